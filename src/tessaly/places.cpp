// Places that references reach inside other schemas (places.h): one read of a schema's text.
#include "tessaly/places.h"

#include <array>
#include <vector>

#include "base/text.h"
#include "tessaly-referencing/path.h"

namespace quorvela::tessaly {

namespace {

// The keywords whose value is one subschema applied by the schema that holds it.
constexpr std::array<std::string_view, 12> kSubschemaKeywords = {
    "not",      "if",           "then",           "else",
    "items",    "additionalItems", "contains",    "additionalProperties",
    "propertyNames", "unevaluatedItems", "unevaluatedProperties", "contentSchema"};
// The keywords whose value holds subschemas by index or by name.
constexpr std::array<std::string_view, 9> kSubschemaContainers = {
    "allOf",      "anyOf",             "oneOf",           "prefixItems",  "items",
    "properties", "patternProperties", "dependentSchemas", "dependencies"};

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  for (const std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

// Whether the last step of `pointer` goes from a schema into one of its subschemas: a definition
// ("$defs", a document's components) is reached only through references, never in place.
bool leads_into_subschema(std::string_view pointer) {
  const std::size_t last = pointer.rfind('/');
  if (last == std::string_view::npos) return false;
  if (one_of(pointer.substr(last + 1), kSubschemaKeywords)) return true;
  if (last == 0) return false;
  const std::size_t before = pointer.rfind('/', last - 1);
  if (before == std::string_view::npos) return false;
  return one_of(pointer.substr(before + 1, last - before - 1), kSubschemaContainers);
}

// `resource`: where the innermost object with an identifier around the reference stands in the
// document (empty at the root), which a pointer of the reference's own resource is read from.
void note_reference(std::string_view reference, std::string_view resource, PlaceTargets& out) {
  const std::size_t hash = reference.find('#');
  if (hash != 0) {
    // A resource named by its URI (with or without a place inside it).
    out.resource_roots = true;
    if (hash == std::string_view::npos) return;
  }
  const std::string_view fragment = reference.substr(hash + 1);
  if (fragment.empty()) {
    out.resource_roots = true;
    return;
  }
  std::string decoded = base::percent_decode(fragment);
  if (decoded.front() != '/') {
    out.anchors.insert(std::move(decoded));
    return;
  }
  if (!leads_into_subschema(decoded)) return;
  // As a reference's own target pointer reads it: bytes that are not UTF-8 show as U+FFFD. Read
  // in the document's resource and in the resource around the reference (a reference to another
  // resource by its URI and a pointer is read as if its resource were one of those: an object
  // left out is compiled in place as before, one added for nothing changes no answer).
  std::string text;
  base::utf8_replace_invalid(decoded, text);
  if (!resource.empty()) out.pointers.insert(std::string(resource) + text);
  out.pointers.insert(std::move(text));
}

void push_segment(std::string& location, std::string_view name) {
  location.push_back('/');
  referencing::push_escaped_pointer_segment(location, name);
}

}  // namespace

bool may_name_a_place(std::string_view reference) {
  // Most references are a pointer to a definition, read here without decoding anything.
  const std::size_t hash = reference.find('#');
  if (hash == 0 && reference.size() > 2 && reference[1] == '/' &&
      reference.find('%') == std::string_view::npos) {
    return leads_into_subschema(reference.substr(1));
  }
  PlaceTargets found;
  note_reference(reference, "", found);
  return !found.empty();
}

bool PlaceTargets::holds(json::ValueRef schema, referencing::Draft draft,
                         std::string_view location) const {
  if (!schema.is_object()) return false;
  if (!pointers.empty() && pointers.contains(std::string(location))) return true;
  if (!anchors.empty()) {
    for (const std::string_view keyword : {"$anchor", "$dynamicAnchor"}) {
      const std::optional<json::ValueRef> name = schema.find(keyword);
      if (name && name->is_string() && anchors.contains(std::string(name->as_string()))) {
        return true;
      }
    }
  }
  return resource_roots && referencing::schema_id(draft, schema).has_value();
}

PlaceTargets collect_place_targets(json::ValueRef root) {
  PlaceTargets out;
  // Each value to read, with where it stands and where the innermost object with an identifier
  // around it stands (both as lengths of `location`, which holds the path of the value last met).
  struct Visit {
    json::ValueRef value;
    std::string location;
    std::size_t resource;
  };
  std::vector<Visit> stack;
  stack.push_back(Visit{root, std::string(), 0});
  while (!stack.empty()) {
    Visit visit = std::move(stack.back());
    stack.pop_back();
    const json::ValueRef value = visit.value;
    if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_object() && !value[i].is_array()) continue;
        std::string at = visit.location;
        push_segment(at, std::to_string(i));
        stack.push_back(Visit{value[i], std::move(at), visit.resource});
      }
      continue;
    }
    if (!value.is_object()) continue;
    std::size_t resource = visit.resource;
    if (value.id() != root.id()) {
      for (const std::string_view keyword : {"$id", "id"}) {
        const std::optional<json::ValueRef> id = value.find(keyword);
        if (id && id->is_string()) resource = visit.location.size();
      }
    }
    const std::string_view resource_at = std::string_view(visit.location).substr(0, resource);
    for (const json::ValueRef::MemberRef member : value.members()) {
      const std::string_view key = member.key();
      const json::ValueRef v = member.value();
      if (v.is_string()) {
        if (key == "$ref" || key == "$dynamicRef") note_reference(v.as_string(), resource_at, out);
        if (key == "$recursiveRef") out.resource_roots = true;
        continue;
      }
      if (!v.is_object() && !v.is_array()) continue;
      std::string at = visit.location;
      push_segment(at, key);
      stack.push_back(Visit{v, std::move(at), resource});
    }
  }
  return out;
}

}  // namespace quorvela::tessaly
