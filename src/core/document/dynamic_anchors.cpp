// Dynamic anchors declared more than once in a document's own resource: the walk of the whole
// document that finds them, and the walk of one self-contained schema that tells whether it can
// reach a "$dynamicRef" to one of them. Both walks keep their own stacks, so a deep document
// costs heap, never the calling thread's stack.
#include "core/document/dynamic_anchors.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/document/hydration.h"
#include "tessaly-referencing/path.h"

namespace quorvela::core::inline document {

namespace {

// Members of an OpenAPI document (or of a schema) whose keys are names, not keywords: a member
// of them called "default" or "examples" is a response, a schema or a path item like any other.
bool is_name_map(std::string_view key) {
  return is_schema_map_keyword(key) || key == "paths" || key == "webhooks" || key == "schemas" ||
         key == "responses" || key == "parameters" || key == "requestBodies" ||
         key == "headers" || key == "securitySchemes" || key == "links" || key == "callbacks" ||
         key == "pathItems" || key == "content" || key == "encoding";
}

// Whether a schema object starts a resource of its own: an "$id" that names more than its
// document (the compiler reads "#" and "" as no identifier, and so does this).
bool starts_resource(json::ValueRef object) {
  const auto id = object.find("$id");
  if (!id || !id->is_string()) return false;
  std::string_view text = id->as_string();
  while (!text.empty() && text.back() == '#') text.remove_suffix(1);
  return !text.empty();
}

// The target of a document pointer (decoded) inside a self-contained copy, and whether it belongs
// to the document's resource: no object on the way below the copy's root (which stands for the
// document, whatever the copied schema declares), nor the target, starts a resource.
std::optional<std::pair<json::ValueRef, bool>> follow_pointer(json::ValueRef root,
                                                              std::string_view pointer) {
  json::ValueRef at = root;
  bool own = true;
  std::string storage;
  std::size_t start = 1;
  while (start <= pointer.size()) {
    const std::size_t slash = pointer.find('/', start);
    const std::string_view raw = pointer.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (at.is_object()) {
      const auto next = at.find(referencing::unescape_pointer_segment(raw, storage));
      if (!next) return std::nullopt;
      at = *next;
    } else if (at.is_array()) {
      const auto index = referencing::parse_canonical_index(raw);
      if (!index || *index >= at.size()) return std::nullopt;
      at = at[static_cast<std::size_t>(*index)];
    } else {
      return std::nullopt;
    }
    if (at.is_object() && starts_resource(at)) own = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::make_pair(at, own);
}

// The fragment of a reference text: what follows its first "#", or none.
std::optional<std::string_view> fragment_of(std::string_view reference) {
  const std::size_t hash = reference.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  return reference.substr(hash + 1);
}

}  // namespace

std::vector<RepeatedAnchor> repeated_dynamic_anchors(json::ValueRef document) {
  // Depth first in member order, so that places come in document order; the stack is the path.
  struct Frame {
    json::ValueRef value;
    bool names;  // a map of names: its members are not keywords
    std::size_t next = 0;
    std::string_view key;  // the step into this frame from its parent: a member name...
    std::size_t index = 0;  // ...or an item index, for an item of an array
  };
  std::vector<Frame> path;
  std::vector<RepeatedAnchor> declared;
  std::unordered_map<std::string_view, std::size_t> by_name;
  const auto place_of = [&path] {
    std::string pointer;
    for (std::size_t i = 1; i < path.size(); ++i) {
      pointer.push_back('/');
      if (path[i - 1].value.is_array()) {
        pointer += std::to_string(path[i].index);
      } else {
        referencing::push_escaped_pointer_segment(pointer, path[i].key);
      }
    }
    return pointer;
  };
  // Enters a value; a schema that starts a resource of its own is left out with all it holds.
  const auto enter = [&](Frame frame) {
    if (frame.value.is_object() && !frame.names) {
      if (starts_resource(frame.value)) return;
      path.push_back(frame);
      const auto anchor = frame.value.find("$dynamicAnchor");
      if (anchor && anchor->is_string()) {
        const std::string_view name = anchor->as_string();
        const auto [at, added] = by_name.try_emplace(name, declared.size());
        if (added) declared.push_back(RepeatedAnchor{std::string(name), {}});
        declared[at->second].places.push_back(place_of());
      }
      return;
    }
    path.push_back(frame);
  };
  enter(Frame{document, false});
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next == top.value.size()) {
      path.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    if (top.value.is_array()) {
      const json::ValueRef item = top.value[i];
      if (item.is_object() || item.is_array()) enter(Frame{item, false, 0, {}, i});
      continue;
    }
    if (!top.value.is_object()) continue;
    const auto member = top.value.members()[i];
    const json::ValueRef value = member.value();
    if (!value.is_object() && !value.is_array()) continue;
    if (!top.names && is_data_keyword(member.key())) continue;
    enter(Frame{value, !top.names && is_name_map(member.key()), 0, member.key()});
  }
  std::erase_if(declared, [](const RepeatedAnchor& a) { return a.places.size() < 2; });
  return declared;
}

const RepeatedAnchor* reached_repeated_anchor(json::ValueRef schema,
                                              const std::vector<RepeatedAnchor>& repeated) {
  if (repeated.empty() || !schema.is_object()) return nullptr;
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < repeated.size(); ++i) index.emplace(repeated[i].name, i);
  struct Item {
    json::ValueRef value;
    bool names;     // a map of names
    bool in_scope;  // the document's resource has been entered on the way here
  };
  // A schema is walked once with the document's resource out of scope and once in it at most.
  std::unordered_set<std::uintptr_t> walked;
  std::optional<std::size_t> first;
  std::vector<Item> work{{schema, false, !starts_resource(schema)}};
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    const json::ValueRef v = item.value;
    if (v.is_array()) {
      for (json::ValueRef e : v.items()) {
        if (e.is_object() || e.is_array()) work.push_back({e, false, item.in_scope});
      }
      continue;
    }
    if (!v.is_object()) continue;
    if (!item.names) {
      const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(v.id()) * 2 + item.in_scope;
      if (!walked.insert(key).second) continue;
      if (const auto ref = v.find("$ref"); ref && ref->is_string() &&
                                           ref->as_string().starts_with("#/")) {
        const auto pointer = referencing::decode_fragment(ref->as_string().substr(1));
        if (const auto target = pointer ? follow_pointer(schema, *pointer) : std::nullopt) {
          work.push_back({target->first, false, item.in_scope || target->second});
        }
      }
      // A pointer's target is not in the copy (hydration follows "$ref" alone), so only a name
      // is read here.
      if (const auto ref = v.find("$dynamicRef"); ref && ref->is_string() && item.in_scope) {
        const auto fragment = fragment_of(ref->as_string());
        if (const auto named = fragment ? index.find(*fragment) : index.end();
            named != index.end()) {
          // The earliest name in the caller's order, whatever order the walk meets them in.
          if (!first || named->second < *first) first = named->second;
          if (*first == 0) break;
        }
      }
    }
    for (auto m : v.members()) {
      const json::ValueRef value = m.value();
      if (!value.is_object() && !value.is_array()) continue;
      if (!item.names && is_data_keyword(m.key())) continue;
      work.push_back({value, !item.names && is_schema_map_keyword(m.key()), item.in_scope});
    }
  }
  return first ? &repeated[*first] : nullptr;
}

}  // namespace quorvela::core::document
