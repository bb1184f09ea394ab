// Dynamic anchors declared more than once in one resource of a document: the walk of the whole
// document that finds them, and the walk of one schema that tells whether it can reach a
// "$dynamicRef" to one of them while their resource is in the dynamic scope. Both walks keep their
// own stacks, so a deep document costs heap, never the calling thread's stack.
#include "core/document/dynamic_anchors.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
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

// The target of a document pointer (decoded) and the innermost schema on the way below the
// document's root, the target included, that starts a resource of its own (null when none does:
// the target belongs to the document's resource).
struct PointerTarget {
  json::ValueRef value;
  const void* resource = nullptr;
};

std::optional<PointerTarget> follow_pointer(json::ValueRef root, std::string_view pointer) {
  PointerTarget found{root};
  std::string storage;
  std::size_t start = 1;
  while (start <= pointer.size()) {
    const std::size_t slash = pointer.find('/', start);
    const std::string_view raw = pointer.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    json::ValueRef& at = found.value;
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
    if (at.is_object() && starts_resource(at)) found.resource = at.id();
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return found;
}

// A set of resources in the dynamic scope, by their index among those that repeat a name. One
// word holds the first 64 (a document seldom repeats a name in more than one resource).
class ResourceSet {
 public:
  explicit ResourceSet(std::size_t count) : rest_(count > 64 ? (count - 1) / 64 : 0, 0) {}
  void add(std::size_t i) { word(i) |= bit(i); }
  bool has(std::size_t i) const { return (i < 64 ? first_ : rest_[i / 64 - 1]) & bit(i); }
  // Adds `other`; false when it held nothing new.
  bool merge(const ResourceSet& other) {
    bool grew = (other.first_ & ~first_) != 0;
    first_ |= other.first_;
    for (std::size_t w = 0; w < rest_.size(); ++w) {
      grew |= (other.rest_[w] & ~rest_[w]) != 0;
      rest_[w] |= other.rest_[w];
    }
    return grew;
  }

 private:
  static std::uint64_t bit(std::size_t i) { return std::uint64_t{1} << (i % 64); }
  std::uint64_t& word(std::size_t i) { return i < 64 ? first_ : rest_[i / 64 - 1]; }
  std::uint64_t first_ = 0;
  std::vector<std::uint64_t> rest_;
};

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
    std::size_t resource = 0;  // the resource the frame's value belongs to (0: the document's)
  };
  std::vector<Frame> path;
  std::vector<RepeatedAnchor> declared;
  std::vector<std::string> resources{std::string()};
  std::map<std::pair<std::size_t, std::string_view>, std::size_t> by_name;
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
  // Enters a value; a schema below the document's root that starts a resource starts counting
  // anew for everything it holds.
  const auto enter = [&](Frame frame) {
    path.push_back(frame);
    if (!frame.value.is_object() || frame.names) return;
    Frame& entered = path.back();
    if (path.size() > 1 && starts_resource(frame.value)) {
      entered.resource = resources.size();
      resources.push_back(place_of());
    }
    const auto anchor = frame.value.find("$dynamicAnchor");
    if (anchor && anchor->is_string()) {
      const std::string_view name = anchor->as_string();
      const auto [at, added] = by_name.try_emplace({entered.resource, name}, declared.size());
      if (added) {
        declared.push_back(RepeatedAnchor{std::string(name), {}, resources[entered.resource]});
      }
      declared[at->second].places.push_back(place_of());
    }
  };
  enter(Frame{document, false, 0, {}, 0, 0});
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next == top.value.size()) {
      path.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    const std::size_t resource = top.resource;
    if (top.value.is_array()) {
      const json::ValueRef item = top.value[i];
      if (item.is_object() || item.is_array()) enter(Frame{item, false, 0, {}, i, resource});
      continue;
    }
    if (!top.value.is_object()) continue;
    const auto member = top.value.members()[i];
    const json::ValueRef value = member.value();
    if (!value.is_object() && !value.is_array()) continue;
    if (!top.names && is_data_keyword(member.key())) continue;
    enter(Frame{value, !top.names && is_name_map(member.key()), 0, member.key(), 0, resource});
  }
  std::erase_if(declared, [](const RepeatedAnchor& a) { return a.places.size() < 2; });
  return declared;
}

const RepeatedAnchor* reached_repeated_anchor(json::ValueRef schema, json::ValueRef document,
                                              const std::vector<RepeatedAnchor>& repeated) {
  if (repeated.empty() || !schema.is_object()) return nullptr;
  // The resources that repeat a name, each with its index in the scope sets: the document's by
  // its own index, those under an "$id" by the schema that starts them.
  std::optional<std::size_t> document_resource;
  std::unordered_map<const void*, std::size_t> resource_of;
  // Per name, the entries of `repeated` that hold it and their resources' indices.
  std::unordered_map<std::string_view, std::vector<std::pair<std::size_t, std::size_t>>> by_name;
  std::unordered_map<std::string_view, std::size_t> index_of_place;
  for (std::size_t i = 0; i < repeated.size(); ++i) {
    const std::string& place = repeated[i].resource;
    const auto [at, added] = index_of_place.try_emplace(place, index_of_place.size());
    if (added) {
      if (place.empty()) {
        document_resource = at->second;
      } else if (const auto found = follow_pointer(document, place)) {
        resource_of.emplace(found->value.id(), at->second);
      }
    }
    by_name[repeated[i].name].emplace_back(i, at->second);
  }
  const std::size_t count = index_of_place.size();
  // The set of a schema entered with `scope` around it: a schema starting a resource that
  // repeats a name adds it.
  const auto entering = [&](json::ValueRef v, ResourceSet scope) {
    if (starts_resource(v)) {
      if (const auto it = resource_of.find(v.id()); it != resource_of.end()) scope.add(it->second);
    }
    return scope;
  };
  struct Item {
    json::ValueRef value;
    bool names;     // a map of names
    ResourceSet scope;  // the resources entered on the way here that repeat a name
  };
  // A schema's walk only depends on the resources in scope around it, and walking it under a set
  // reaches what walking it under each of that set's parts reaches: so each schema is walked again
  // only when a way to it brings a resource it was not yet walked with, and then with all of them.
  std::unordered_map<const void*, ResourceSet> walked;
  std::optional<std::size_t> first;
  ResourceSet outermost(count);
  if (!starts_resource(schema) && document_resource) outermost.add(*document_resource);
  std::vector<Item> work{{schema, false, std::move(outermost)}};
  while (!work.empty()) {
    Item item = std::move(work.back());
    work.pop_back();
    const json::ValueRef v = item.value;
    if (v.is_array()) {
      for (json::ValueRef e : v.items()) {
        if (e.is_object() || e.is_array()) work.push_back({e, false, item.scope});
      }
      continue;
    }
    if (!v.is_object()) continue;
    if (!item.names) {
      ResourceSet scope = entering(v, std::move(item.scope));
      const auto [seen, added] = walked.try_emplace(v.id(), count);
      if (!seen->second.merge(scope) && !added) continue;
      item.scope = seen->second;
      if (const auto ref = v.find("$ref"); ref && ref->is_string() &&
                                           ref->as_string().starts_with("#/")) {
        const auto pointer = referencing::decode_fragment(ref->as_string().substr(1));
        if (const auto target = pointer ? follow_pointer(document, *pointer) : std::nullopt) {
          ResourceSet entered = item.scope;
          if (target->resource == nullptr) {
            if (document_resource) entered.add(*document_resource);
          } else if (const auto it = resource_of.find(target->resource);
                     it != resource_of.end()) {
            entered.add(it->second);
          }
          work.push_back({target->value, false, std::move(entered)});
        }
      }
      // A pointer's target is not followed (the compiler reads "$dynamicRef" by its name), so
      // only a name is read here.
      if (const auto ref = v.find("$dynamicRef"); ref && ref->is_string()) {
        const auto fragment = fragment_of(ref->as_string());
        if (const auto named = fragment ? by_name.find(*fragment) : by_name.end();
            named != by_name.end()) {
          for (const auto& [entry, resource] : named->second) {
            // The earliest entry in the caller's order, whatever order the walk meets them in.
            if (item.scope.has(resource) && (!first || entry < *first)) first = entry;
          }
          if (first == 0) break;
        }
      }
    }
    for (auto m : v.members()) {
      const json::ValueRef value = m.value();
      if (!value.is_object() && !value.is_array()) continue;
      if (!item.names && is_data_keyword(m.key())) continue;
      work.push_back({value, !item.names && is_schema_map_keyword(m.key()), item.scope});
    }
  }
  return first ? &repeated[*first] : nullptr;
}

}  // namespace quorvela::core::document
