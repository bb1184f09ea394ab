#include "zembra/premarks.h"

#include <string>
#include <string_view>

#include "tessaly-referencing/path.h"
#include "zembra/satisfiability.h"

namespace quorvela::zembra {
namespace {

constexpr KeywordSlot kKeywordAcceptsAll =
    KeywordSlot::make(SlotKind::Keyword, ImpossibleSide::InvalidImpossible);
constexpr KeywordSlot kSchemaAcceptsAll =
    KeywordSlot::make(SlotKind::Schema, ImpossibleSide::InvalidImpossible);

void mark_keyword(KeywordCoverageMap& map, const Location& location) {
  put_slot(map, location, kKeywordAcceptsAll);
}
void mark_schema(KeywordCoverageMap& map, const Location& location) {
  put_slot(map, location, kSchemaAcceptsAll);
}

Location child(const Location& parent, std::string_view segment) {
  return join_slot_path(parent, segment);
}
Location child(const Location& parent, std::size_t index) {
  return join_slot_path(parent, std::to_string(index));
}

// A string "type", or an array of types, that names "string".
bool names_string_type(json::ValueRef schema) {
  auto type = schema.find("type");
  if (!type) return false;
  if (type->is_string()) return type->as_string() == "string";
  if (type->is_array()) {
    for (json::ValueRef item : type->items()) {
      if (item.is_string() && item.as_string() == "string") return true;
    }
  }
  return false;
}

// Every member is `keyword` or an annotation keyword.
bool only_member_besides_annotations(json::ValueRef schema, std::string_view keyword) {
  for (auto member : schema.members()) {
    if (member.key() != keyword && !is_annotation_keyword(member.key())) return false;
  }
  return true;
}

// An alternative that accepts any text: true, an object without members or with annotations only,
// or one whose only other member is a "type" naming "string". One that constrains its text
// further ({"type": "string", "minLength": 2}) can fail, and so can the "anyOf" holding it.
bool accepts_any_text(json::ValueRef alternative) {
  if (alternative.is_bool()) return alternative.as_bool();
  if (!alternative.is_object()) return false;
  for (auto member : alternative.members()) {
    if (member.key() == "type" && names_string_type(alternative)) continue;
    if (!is_annotation_keyword(member.key())) return false;
  }
  return true;
}

// An alternative no text passes: false, or one whose "type" does not name "string".
bool refuses_every_text(json::ValueRef alternative) {
  if (alternative.is_bool()) return !alternative.as_bool();
  if (!alternative.is_object()) return false;
  return alternative.contains("type") && !names_string_type(alternative);
}

// Whether the alternatives of `keyword` hold for every text: for "anyOf", one accepts any text;
// for "oneOf", one does and every other refuses every text (two that pass fail the "oneOf").
bool holds_for_every_text(std::string_view keyword, json::ValueRef alternatives) {
  std::size_t accepting = 0;
  std::size_t refusing = 0;
  for (json::ValueRef alternative : alternatives.items()) {
    if (accepts_any_text(alternative)) {
      ++accepting;
      if (keyword == "anyOf") return true;
    } else if (refuses_every_text(alternative)) {
      ++refusing;
    }
  }
  return accepting == 1 && accepting + refusing == alternatives.size();
}

struct LocalTarget {
  json::ValueRef target;
  Location location;
};

// The target of a local reference and its location: the decoded pointer text. Nothing when the
// text is not UTF-8 once decoded or names nothing in root.
std::optional<LocalTarget> resolve_local(json::ValueRef root, std::string_view ref) {
  auto pointer = decode_local_reference(ref);
  if (!pointer) return std::nullopt;
  auto target = referencing::lookup_json_pointer(root, *pointer);
  if (!target) return std::nullopt;
  return LocalTarget{*target, Location::from_text(*pointer)};
}

struct StringTypedWalk {
  json::ValueRef root;
  KeywordCoverageMap& map;
  // Reference targets already marked; marking one again at the same location would put the same
  // slots, so a target met again (a cycle or a second reference) is only checked, not walked.
  VisitedTargets targets;

  void mark(json::ValueRef schema, const Location& location, int depth) {
    if (!schema.is_object() || schema.empty() || depth > kMaxPreMarkDepth) return;

    if (auto ref = schema.find("$ref"); ref && ref->is_string()) {
      auto resolved = resolve_local(root, ref->as_string());
      if (!resolved) return;
      if (targets.insert(resolved->target.id()).second) {
        mark(resolved->target, resolved->location, depth + 1);
      }
      const KeywordSlot* slot = map.find(resolved->location);
      if (slot && slot->kind == SlotKind::Schema &&
          slot->impossible_side() == ImpossibleSide::InvalidImpossible) {
        mark_keyword(map, child(location, "$ref"));
      }
      return;
    }

    if (names_string_type(schema)) {
      mark_keyword(map, child(location, "type"));
      if (only_member_besides_annotations(schema, "type")) mark_schema(map, location);
    }

    if (auto items = schema.find("items")) mark(*items, child(location, "items"), depth + 1);

    for (std::string_view keyword : {std::string_view("anyOf"), std::string_view("oneOf")}) {
      auto alternatives = schema.find(keyword);
      if (!alternatives || !alternatives->is_array() || alternatives->empty()) continue;
      Location keyword_location = child(location, keyword);
      if (holds_for_every_text(keyword, *alternatives)) {
        mark_keyword(map, keyword_location);
        if (only_member_besides_annotations(schema, keyword)) mark_schema(map, location);
      }
      std::size_t index = 0;
      for (json::ValueRef alternative : alternatives->items()) {
        mark(alternative, child(keyword_location, index++), depth + 1);
      }
    }

    if (auto all_of = schema.find("allOf"); all_of && all_of->is_array()) {
      Location keyword_location = child(location, "allOf");
      std::size_t index = 0;
      for (json::ValueRef part : all_of->items()) {
        mark(part, child(keyword_location, index++), depth + 1);
      }
    }
  }
};

void walk_schema_at(json::ValueRef root, json::ValueRef schema, KeywordCoverageMap& map,
                    Location location, VisitedTargets& visited, int depth, Draft draft) {
  if (depth > kMaxPreMarkDepth) return;
  // A chain of references is followed in this loop, each target counting as one step deeper.
  for (;;) {
    if (!visited.insert(schema.id()).second || !schema.is_object() || schema.empty()) return;
    auto ref = schema.find("$ref");
    if (!ref || !ref->is_string()) break;
    auto resolved = resolve_local(root, ref->as_string());
    if (!resolved) return;
    schema = resolved->target;
    location = std::move(resolved->location);
    if (++depth > kMaxPreMarkDepth) return;
  }

  if (auto names = schema.find("propertyNames");
      names && keyword_read_in_draft("propertyNames", draft)) {
    mark_string_typed_slots(root, *names, map, child(location, "propertyNames"));
  }
  for (std::string_view keyword :
       {std::string_view("properties"), std::string_view("patternProperties")}) {
    auto members = schema.find(keyword);
    if (!members || !members->is_object()) continue;
    Location keyword_location = child(location, keyword);
    for (auto member : members->members()) {
      walk_schema_at(root, member.value(), map, child(keyword_location, member.key()), visited,
                     depth + 1, draft);
    }
  }
  if (auto additional = schema.find("additionalProperties");
      additional && additional->is_object()) {
    walk_schema_at(root, *additional, map, child(location, "additionalProperties"), visited,
                   depth + 1, draft);
  }
  if (auto items = schema.find("items")) {
    walk_schema_at(root, *items, map, child(location, "items"), visited, depth + 1, draft);
  }
  for (std::string_view keyword :
       {std::string_view("anyOf"), std::string_view("oneOf"), std::string_view("allOf")}) {
    auto parts = schema.find(keyword);
    if (!parts || !parts->is_array()) continue;
    Location keyword_location = child(location, keyword);
    std::size_t index = 0;
    for (json::ValueRef part : parts->items()) {
      walk_schema_at(root, part, map, child(keyword_location, index++), visited, depth + 1, draft);
    }
  }
}

}  // namespace

bool is_binary_string_schema(json::ValueRef schema) noexcept {
  if (!schema.is_object()) return false;
  auto type = schema.find("type");
  auto format = schema.find("format");
  if (!type || !type->is_string() || type->as_string() != "string") return false;
  if (!format || !format->is_string() || format->as_string() != "binary") return false;
  for (auto member : schema.members()) {
    std::string_view key = member.key();
    if (key != "type" && key != "format" && !is_annotation_keyword(key)) return false;
  }
  return true;
}

bool mark_binary_string_slots(json::ValueRef schema, KeywordCoverageMap& map) {
  if (!is_binary_string_schema(schema)) return false;
  const Location& root = Location::root();
  mark_schema(map, root);
  mark_keyword(map, child(root, "type"));
  mark_keyword(map, child(root, "format"));
  return true;
}

void mark_string_typed_slots(json::ValueRef root, json::ValueRef schema, KeywordCoverageMap& map,
                             const Location& location) {
  StringTypedWalk walk{root, map, {}};
  walk.mark(schema, location, 0);
}

void mark_string_typed_locations(json::ValueRef schema, KeywordCoverageMap& map, Draft draft) {
  VisitedTargets visited;
  walk_schema(schema, schema, map, Location::root(), visited, draft);
}

void walk_schema(json::ValueRef root, json::ValueRef schema, KeywordCoverageMap& map,
                 const Location& location, VisitedTargets& visited, Draft draft) {
  walk_schema_at(root, schema, map, location, visited, 0, draft);
}

std::vector<PreMark> pre_marks_of(const KeywordCoverageMap& map) {
  std::vector<PreMark> marks;
  marks.reserve(map.size());
  for (const auto& entry : map.entries()) marks.push_back(PreMark{entry.location, entry.slot});
  return marks;
}

}  // namespace quorvela::zembra
