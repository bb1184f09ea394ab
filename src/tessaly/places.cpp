// Places that references reach inside other schemas (places.h): one read of a schema's
// subschemas and the targets of its references.
#include "tessaly/places.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/flat_set.h"
#include "base/hash.h"
#include "base/text.h"
#include "tessaly-referencing/path.h"
#include "tessaly-referencing/registry.h"
#include "tessaly/cycle_sets.h"
#include "tessaly/paths.h"

namespace quorvela::tessaly {

namespace {

using referencing::Draft;

// What a keyword holds, as the place scans read it: one subschema, subschemas by index, or by
// name; and whether the schema that holds it applies them to its own value (the branches of
// allOf, anyOf and oneOf, a dependent schema, not, if, then and else).
enum KeywordKind : std::uint8_t {
  kOneSubschema = 1,
  kSubschemaList = 2,
  kSubschemaMap = 4,
  kAppliedSubschema = 8,
  kBranchList = 16,
  kDependentMap = 32,
};

// Whether `key`, of the text's length (the caller has read its length), is that text: a few word
// compares, with no library call.
template <std::size_t N>
bool spelled(std::string_view key, const char (&text)[N]) {
  return std::memcmp(key.data(), text, N - 1) == 0;
}

// The kinds of `keyword` ("dependencies" also holds lists of names; "items" is one subschema or a
// list). Read by length first: most names are none of these, and the pointers' steps are asked
// at every reference.
std::uint8_t keyword_kind(std::string_view k) {
  switch (k.size()) {
    case 2: return spelled(k, "if") ? kOneSubschema | kAppliedSubschema : 0;
    case 3: return spelled(k, "not") ? kOneSubschema | kAppliedSubschema : 0;
    case 4:
      return spelled(k, "then") || spelled(k, "else") ? kOneSubschema | kAppliedSubschema : 0;
    case 5:
      if (spelled(k, "items")) return kOneSubschema | kSubschemaList;
      return spelled(k, "allOf") || spelled(k, "anyOf") || spelled(k, "oneOf")
                 ? kSubschemaList | kBranchList
                 : 0;
    case 8: return spelled(k, "contains") ? kOneSubschema : 0;
    case 10: return spelled(k, "properties") ? kSubschemaMap : 0;
    case 11: return spelled(k, "prefixItems") ? kSubschemaList : 0;
    case 12: return spelled(k, "dependencies") ? kSubschemaMap | kDependentMap : 0;
    case 13: return spelled(k, "propertyNames") || spelled(k, "contentSchema") ? kOneSubschema : 0;
    case 15: return spelled(k, "additionalItems") ? kOneSubschema : 0;
    case 16:
      if (spelled(k, "unevaluatedItems")) return kOneSubschema;
      return spelled(k, "dependentSchemas") ? kSubschemaMap | kDependentMap : 0;
    case 17: return spelled(k, "patternProperties") ? kSubschemaMap : 0;
    case 20: return spelled(k, "additionalProperties") ? kOneSubschema : 0;
    case 21: return spelled(k, "unevaluatedProperties") ? kOneSubschema : 0;
    default: return 0;
  }
}

// Whether a member's value is data, whatever it holds: const, enum, default, example, examples
// and extension members. Every member of the document is asked: settled by its length first.
bool is_data_member(std::string_view key) {
  if (key.size() > 2 && key[0] == 'x' && key[1] == '-') return true;
  switch (key.size()) {
    case 4: return spelled(key, "enum");
    case 5: return spelled(key, "const");
    case 7: return spelled(key, "default") || spelled(key, "example");
    case 8: return spelled(key, "examples");
    default: return false;
  }
}

bool is_name_map(std::string_view key) {
  switch (key.size()) {
    case 5: return spelled(key, "$defs") || spelled(key, "paths");
    case 7: return spelled(key, "schemas") || spelled(key, "headers") || spelled(key, "content");
    case 8: return spelled(key, "webhooks");
    case 9:
      return spelled(key, "responses") || spelled(key, "callbacks") || spelled(key, "pathItems");
    case 10:
      return spelled(key, "properties") || spelled(key, "components") ||
             spelled(key, "parameters");
    case 11: return spelled(key, "definitions");
    case 12: return spelled(key, "dependencies");
    case 13: return spelled(key, "requestBodies");
    case 16: return spelled(key, "dependentSchemas");
    case 17: return spelled(key, "patternProperties");
    default: return false;
  }
}

// The kinds of the last step of `pointer`, and of the step before it (its container), or none.
struct LastSteps {
  std::uint8_t last = 0;
  std::uint8_t container = 0;
};
LastSteps last_steps(std::string_view pointer) {
  LastSteps steps;
  const std::size_t last = pointer.rfind('/');
  if (last == std::string_view::npos) return steps;
  steps.last = keyword_kind(pointer.substr(last + 1));
  if (last == 0) return steps;
  const std::size_t before = pointer.rfind('/', last - 1);
  if (before == std::string_view::npos) return steps;
  steps.container = keyword_kind(pointer.substr(before + 1, last - before - 1));
  return steps;
}

// Whether the last step of `pointer` goes from a schema into one of its subschemas: a definition
// ("$defs", a document's components) is reached only through references, never in place.
bool leads_into_subschema(std::string_view pointer) {
  const LastSteps steps = last_steps(pointer);
  return (steps.last & kOneSubschema) || (steps.container & (kSubschemaList | kSubschemaMap));
}

// The keywords whose subschemas a schema applies to its own value (for_each_in_place_child), as a
// pointer's steps name them: a branch by its index, a dependent schema by its name, or the one
// subschema (then and else only beside an if, which the text alone does not tell).
bool is_branch_list(std::string_view keyword) { return keyword_kind(keyword) & kBranchList; }
bool is_dependent_map(std::string_view keyword) { return keyword_kind(keyword) & kDependentMap; }
bool is_applied_subschema(std::string_view keyword) {
  return keyword_kind(keyword) & kAppliedSubschema;
}

// Whether the last step of `pointer` (canonical) may go into a subschema its parent applies to
// its own value.
bool applied_in_place(std::string_view pointer) {
  const LastSteps steps = last_steps(pointer);
  return (steps.last & kAppliedSubschema) || (steps.container & (kBranchList | kDependentMap));
}

// An array index as the resolver reads a pointer's step (referencing::parse_lax_index).
std::optional<std::uint64_t> lax_index(std::string_view segment) {
  std::uint64_t index = 0;
  referencing::IndexParseFailure failure;
  if (!referencing::parse_lax_index(segment, index, failure)) return std::nullopt;
  return index;
}

// The targets of the references each object holds: pairs, sorted by holder before they are read
// (most objects hold one reference, and a table of lists would allocate one for each).
class Held {
 public:
  void add(const void* holder, const void* target) { pairs_.emplace_back(holder, target); }
  void seal() { std::sort(pairs_.begin(), pairs_.end()); }
  template <typename Visit>
  void for_each(const void* holder, Visit&& visit) const {
    auto it = std::lower_bound(pairs_.begin(), pairs_.end(),
                               std::pair<const void*, const void*>(holder, nullptr));
    for (; it != pairs_.end() && it->first == holder; ++it) visit(it->second);
  }

 private:
  std::vector<std::pair<const void*, const void*>> pairs_;
};

// Appends the step `step` to the location `at` (a JSON pointer).
void push_step(std::string& at, const InPlaceStep& step) {
  at.push_back('/');
  at += step.keyword;
  if (is_branch_list(step.keyword)) {
    at.push_back('/');
    at += std::to_string(step.index);
  } else if (is_dependent_map(step.keyword)) {
    at.push_back('/');
    referencing::push_escaped_pointer_segment(at, step.name);
  }
}

// Whether a member of a schema only annotates it: a reference beside such members is read as its
// target wherever it stands.
bool is_annotation_member(std::string_view key) {
  if (key.size() > 2 && key[0] == 'x' && key[1] == '-') return true;
  switch (key.size()) {
    case 5: return spelled(key, "title");
    case 7: return spelled(key, "default") || spelled(key, "example");
    case 8:
      return spelled(key, "$comment") || spelled(key, "examples") || spelled(key, "readOnly");
    case 9: return spelled(key, "writeOnly");
    case 10: return spelled(key, "deprecated");
    case 11: return spelled(key, "description");
    default: return false;
  }
}

// Whether the step from `parent` to one of its in-place children reads the child negatively: the
// value of not, a branch of oneOf (its other branches are read against it), the condition of an
// if that has a then or an else.
bool negated_step(const InPlaceStep& step, json::ValueRef parent) {
  const std::string_view k = step.keyword;
  if (k == "not" || k == "oneOf") return true;
  return k == "if" && (parent.find("then") || parent.find("else"));
}

// An object's number among the vertices, or the last walk that met it (0: a free slot): one table
// for each, by open addressing, as the walks meet few objects each and a node-based table would
// allocate for every one.
struct ObjectNumber {
  const void* object = nullptr;
  std::uint32_t number = 0;
  bool empty() const noexcept { return object == nullptr; }
  std::uint64_t hash() const noexcept {
    return base::folded_multiply(reinterpret_cast<std::uintptr_t>(object), 0x9E3779B97F4A7C15ull);
  }
};
using ObjectNumbers = base::FlatSet<ObjectNumber, 0>;
constexpr auto kSameObject = [](const ObjectNumber& a, const ObjectNumber& b) {
  return a.object == b.object;
};

// The graph of `vertices` (the targets of references, each once), with an edge from each to what
// its body reaches on its own value: the targets of the references that objects in place in it
// hold (`held`), and the vertices standing in place in it (whose bodies are their own). A set
// (a part of the graph with a cycle) first gains the subschemas of its members' bodies that
// for_each_negated_vertex gives: each is reported to found(object, location), and the graph is
// made again with them. Then, for each vertex on a cycle, calls mark(object, location) for every
// object at or below another vertex standing in place in its body: a place that belongs to the
// set there, whoever reaches it, and what stands in place in it. `locations` holds each vertex's
// location where it is known, from which each object's is built (else the location given is
// null); it grows with the vertices found.
template <typename Mark, typename Found>
void mark_set_bodies(std::vector<json::ValueRef>& vertices,
                     std::vector<std::optional<std::string>>& locations, const Held& held,
                     Mark&& mark, Found&& found) {
  ObjectNumbers index;
  std::vector<std::vector<std::uint32_t>> edges;
  std::vector<std::vector<std::uint32_t>> parts;
  std::vector<json::ValueRef> stack;
  ObjectNumbers met;
  std::uint32_t walk_number = 0;
  bool added = false;
  // The vertex standing at `object`, if any.
  const auto vertex_at = [&](const void* object) -> std::optional<std::uint32_t> {
    if (const ObjectNumber* found = index.find(ObjectNumber{object, 0}, kSameObject)) {
      return found->number;
    }
    return std::nullopt;
  };
  const auto first_meeting = [&](const void* object) {
    ObjectNumber& at = met.find_or_add(ObjectNumber{object, walk_number}, kSameObject, added);
    if (added) return true;
    if (at.number == walk_number) return false;
    at.number = walk_number;
    return true;
  };
  const auto make_graph = [&](std::uint32_t from) {
    for (std::uint32_t v = from; v < vertices.size(); ++v) {
      index.find_or_add(ObjectNumber{vertices[v].id(), v}, kSameObject, added);
    }
    edges.assign(vertices.size(), {});
    for (std::uint32_t v = 0; v < vertices.size(); ++v) {
      ++walk_number;
      stack.assign(1, vertices[v]);
      while (!stack.empty()) {
        const json::ValueRef schema = stack.back();
        stack.pop_back();
        if (!schema.is_object() || !first_meeting(schema.id())) continue;
        if (schema.id() != vertices[v].id()) {
          if (const auto to = vertex_at(schema.id())) {
            edges[v].push_back(*to);
            continue;
          }
        }
        held.for_each(schema.id(), [&](const void* target) {
          if (const auto to = vertex_at(target)) edges[v].push_back(*to);
        });
        in_place_children(schema, stack);
      }
    }
    parts.clear();
    for (std::vector<std::uint32_t>& part : strongly_connected(edges)) {
      const std::uint32_t first = part.front();
      if (part.size() > 1 ||
          std::find(edges[first].begin(), edges[first].end(), first) != edges[first].end()) {
        parts.push_back(std::move(part));
      }
    }
  };
  make_graph(0);
  // The vertices the sets gain in their members' bodies.
  const std::size_t before = vertices.size();
  std::vector<std::uint32_t> part_of(vertices.size(), ~std::uint32_t{0});
  for (std::uint32_t p = 0; p < parts.size(); ++p) {
    for (const std::uint32_t v : parts[p]) part_of[v] = p;
  }
  for (std::uint32_t p = 0; p < parts.size(); ++p) {
    const auto kind = [&](const void* object) {
      const auto at = vertex_at(object);
      if (!at) return VertexKind::kNone;
      return *at < part_of.size() && part_of[*at] == p ? VertexKind::kMember : VertexKind::kOther;
    };
    const auto refers_into_set = [&](const void* object) {
      bool refers = false;
      held.for_each(object, [&](const void* target) {
        if (kind(target) == VertexKind::kMember) refers = true;
      });
      return refers;
    };
    for (const std::uint32_t v : parts[p]) {
      const std::string* at = locations[v] ? &*locations[v] : nullptr;
      for_each_negated_vertex(vertices[v], at, kind, refers_into_set,
                              [&](json::ValueRef object, const std::string* location) {
                                vertices.push_back(object);
                                locations.push_back(location ? std::optional<std::string>(
                                                                   *location)
                                                             : std::nullopt);
                              });
    }
  }
  if (vertices.size() > before) {
    for (std::size_t v = before; v < vertices.size(); ++v) {
      found(vertices[v], locations[v] ? &*locations[v] : nullptr);
    }
    make_graph(static_cast<std::uint32_t>(before));
  }
  struct Walk {
    json::ValueRef value;
    std::string location;
    bool below_place;
  };
  std::vector<Walk> walk;
  for (const std::vector<std::uint32_t>& part : parts) {
    for (const std::uint32_t v : part) {
      ++walk_number;
      const bool located = locations[v].has_value();
      walk.assign(1, Walk{vertices[v], located ? *locations[v] : std::string(), false});
      while (!walk.empty()) {
        Walk at = std::move(walk.back());
        walk.pop_back();
        if (!at.value.is_object() || !first_meeting(at.value.id())) continue;
        const bool below = at.below_place ||
                           (at.value.id() != vertices[v].id() && vertex_at(at.value.id()));
        if (below) mark(at.value, located ? &at.location : nullptr);
        for_each_in_place_child(at.value, [&](const InPlaceStep& step, json::ValueRef child) {
          std::string location;
          if (located) {
            location = at.location;
            push_step(location, step);
          }
          walk.push_back(Walk{child, std::move(location), below});
        });
      }
    }
  }
}

// One read of a schema: each subschema position met once, each reference resolved once per
// position that holds it; then the graph of the targets it met, to tell which places stand in a
// set's body.
class Scan {
 public:
  Scan(json::ValueRef root, const referencing::RegistryResolver& resolver, Draft draft,
       ObjectLocator locate)
      : root_(root), root_resolver_(resolver), registry_(resolver.registry()), locate_(locate) {
    pending_.push_back(Visit{root, resolver, draft});
  }

  PlaceTargets run() {
    // The holders of the places met are read too, until no new one is met.
    std::size_t placed = 0;
    do {
      while (!pending_.empty()) {
        Visit visit = std::move(pending_.back());
        pending_.pop_back();
        read(std::move(visit));
      }
      for (; placed < places_.size(); ++placed) read_holder(places_[placed]);
    } while (!pending_.empty());
    // Only a set can gain vertices in its members' bodies, and only where one reads a subschema
    // negatively; and only a place that its parent applies to its own value stands in a set's body.
    if (!places_.empty() || (negations_ && !targets_.empty())) find_set_bodies();
    return std::move(out_);
  }

 private:
  struct Visit {
    json::ValueRef value;
    referencing::RegistryResolver resolver;
    Draft draft;
    // The resolver is already the value's own resource's: a reference's lookup enters the
    // resource of its target, whose identifier must not be applied a second time.
    bool entered = false;
  };
  struct Place {
    json::ValueRef value;
    std::string location;
  };

  void read(Visit visit) {
    const json::ValueRef schema = visit.value;
    if (!schema.is_object() || !read_.insert(schema.id()).second) return;
    Draft draft = referencing::draft_of_schema(visit.draft, schema);
    referencing::RegistryResolver resolver = std::move(visit.resolver);
    if (!visit.entered && schema.id() != root_.id() && referencing::schema_id(draft, schema)) {
      auto inner = referencing::in_subresource(resolver, schema, draft);
      if (!inner.ok()) return;
      resolver = std::move(inner).value();
    }
    const bool legacy = draft == Draft::Draft4 || draft == Draft::Draft6 || draft == Draft::Draft7;
    if (legacy) {
      // An object with "$ref" is a reference and nothing else.
      if (const std::optional<json::ValueRef> ref = schema.find("$ref")) {
        if (ref->is_string()) note(schema, ref->as_string(), false, resolver);
        return;
      }
    }
    for (const json::ValueRef::MemberRef member : schema.members()) {
      const std::string_view key = member.key();
      const json::ValueRef value = member.value();
      if (key == "$ref" || key == "$dynamicRef") {
        if (value.is_string()) note(schema, value.as_string(), key == "$dynamicRef", resolver);
        continue;
      }
      if (key == "$recursiveRef") {
        out_.resource_roots = true;
        if (value.is_string()) note(schema, value.as_string(), false, resolver);
        continue;
      }
      const std::uint8_t kind = keyword_kind(key);
      if (key == "not" || key == "oneOf" || key == "if") negations_ = true;
      if ((kind & kSubschemaList) && value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) push(value[i], resolver, draft);
      } else if (kind & kOneSubschema) {
        push(value, resolver, draft);
      } else if ((kind & kSubschemaMap) && value.is_object()) {
        for (const json::ValueRef::MemberRef entry : value.members()) {
          push(entry.value(), resolver, draft);
        }
      }
    }
  }

  void push(json::ValueRef value, const referencing::RegistryResolver& resolver, Draft draft,
            bool entered = false) {
    if (value.is_object() && !read_.contains(value.id())) {
      pending_.push_back(Visit{value, resolver, draft, entered});
    }
  }

  // A reference at a schema position, held by `holder`: its target is read as a schema, and kept
  // where it may stand in place.
  void note(json::ValueRef holder, std::string_view reference, bool dynamic,
            const referencing::RegistryResolver& resolver) {
    const std::size_t hash = reference.find('#');
    const std::string_view fragment =
        hash == std::string_view::npos ? std::string_view() : reference.substr(hash + 1);
    if (dynamic) {
      if (fragment.empty()) {
        out_.resource_roots = true;
      } else if (fragment.front() != '/') {
        out_.dynamic_anchors.insert(base::percent_decode(fragment));
      }
    }
    auto uri = referencing::resolve_against_base(registry_, resolver.base(), reference);
    if (!uri.ok()) return;
    auto target = referencing::resolver_lookup(resolver, reference);
    // The compiler reports what does not resolve.
    if (!target.ok()) return;
    const referencing::Resolved& resolved = target.value();
    const json::ValueRef contents = resolved.contents;
    held_.add(holder.id(), contents.id());
    const auto [known, added] = targets_.try_emplace(contents.id(), Target{contents, {}});
    if (added) {
      if (std::optional<std::string> at = where(contents, uri.value()->uri())) {
        if (leads_into_subschema(*at)) {
          out_.pointers.insert(Location::from_text(*at));
          places_.push_back(Place{contents, *at});
        }
        known->second.location = std::move(at);
      }
    }
    push(contents, resolved.resolver, resolved.draft, true);
  }

  // Where a reference's target stands in the root, canonically; none outside the root.
  std::optional<std::string> where(json::ValueRef target, const referencing::Uri& uri) {
    const std::string_view fragment = uri.has_fragment() ? uri.fragment() : std::string_view();
    if (!fragment.empty() && fragment.front() == '/') {
      const referencing::ResourceEntry* resource =
          referencing::registry_get_resource(registry_, uri.text_without_fragment());
      if (resource == nullptr) return std::nullopt;
      const Location* resource_at = located(resource->contents);
      if (resource_at == nullptr) return std::nullopt;
      auto decoded = referencing::decode_fragment(fragment);
      if (!decoded.ok()) return std::nullopt;
      std::optional<std::string> inside = canonical_pointer(resource->contents, decoded.value());
      if (!inside) return std::nullopt;
      return std::string(resource_at->text()) + *inside;
    }
    // An anchor or a whole resource: an object, found where it stands.
    const Location* at = located(target);
    if (at == nullptr) return std::nullopt;
    return std::string(at->text());
  }

  const Location* located(json::ValueRef object) {
    if (object.id() == root_.id()) return &Location::root();
    return object.is_object() ? locate_(object) : nullptr;
  }

  // The schema whose body holds a place in place (through allOf, anyOf, oneOf, not, if, then and
  // else beside an if, dependentSchemas and dependencies), from the outermost schema the steps
  // reach that way, read as a schema: whether a target around the place stands on a cycle decides
  // what the place belongs to. Nothing where the place's parent applies it to another value (a
  // property, an item).
  void read_holder(const Place& place) {
    std::vector<std::string_view> steps;
    for (std::size_t at = 1; at <= place.location.size();) {
      const std::size_t next = std::min(place.location.find('/', at), place.location.size());
      steps.push_back(std::string_view(place.location).substr(at, next - at));
      at = next + 1;
    }
    // The value at each prefix of the place's location.
    std::vector<json::ValueRef> values{root_};
    std::string storage;
    for (const std::string_view step : steps) {
      const json::ValueRef at = values.back();
      if (at.is_array()) {
        const std::optional<std::uint64_t> index = lax_index(step);
        if (!index || *index >= at.size()) return;
        values.push_back(at[static_cast<std::size_t>(*index)]);
      } else if (at.is_object()) {
        const std::optional<json::ValueRef> member =
            at.find(referencing::unescape_pointer_segment(step, storage));
        if (!member) return;
        values.push_back(*member);
      } else {
        return;
      }
    }
    std::size_t child = steps.size();
    while (child > 0) {
      const std::string_view last = steps[child - 1];
      const std::string_view container = child >= 2 ? steps[child - 2] : std::string_view();
      // What the last step is taken in: the keyword's list or map, or the schema itself.
      const json::ValueRef from = values[child - 1];
      if ((is_branch_list(container) && from.is_array()) ||
          (is_dependent_map(container) && from.is_object())) {
        child -= 2;
      } else if (is_applied_subschema(last) && ((last != "then" && last != "else") ||
                                                (from.is_object() && from.find("if")))) {
        child -= 1;
      } else {
        break;
      }
    }
    if (child == steps.size() || read_.contains(values[child].id())) return;
    std::string pointer;
    for (std::size_t i = 0; i < child; ++i) {
      pointer.push_back('/');
      pointer += steps[i];
    }
    std::string reference = "#";
    referencing::push_percent_encoded_fragment(pointer, reference);
    auto found = referencing::resolver_lookup(root_resolver_, reference);
    if (found.ok()) {
      const referencing::Resolved& resolved = found.value();
      push(resolved.contents, resolved.resolver, resolved.draft, true);
    }
  }

  void find_set_bodies() {
    std::vector<json::ValueRef> vertices{root_};
    std::vector<std::optional<std::string>> locations{std::string()};
    for (const auto& [id, target] : targets_) {
      if (id == root_.id()) continue;
      vertices.push_back(target.value);
      locations.push_back(target.location);
    }
    held_.seal();
    mark_set_bodies(
        vertices, locations, held_,
        [&](json::ValueRef schema, const std::string*) { out_.set_bodies.insert(schema.id()); },
        [&](json::ValueRef, const std::string* at) {
          if (at != nullptr) out_.pointers.insert(Location::from_text(*at));
        });
  }

  json::ValueRef root_;
  referencing::RegistryResolver root_resolver_;
  const referencing::Registry& registry_;
  ObjectLocator locate_;
  std::vector<Visit> pending_;
  std::unordered_set<const void*> read_;
  // The targets of the references met, each with where it stands in the root (none outside it),
  // and the targets of the references each object holds.
  struct Target {
    json::ValueRef value;
    std::optional<std::string> location;
  };
  std::unordered_map<const void*, Target> targets_;
  Held held_;
  // The targets met that may stand in place, with where they stand.
  std::vector<Place> places_;
  // Whether some schema read holds not, oneOf or if.
  bool negations_ = false;
  PlaceTargets out_;
};

}  // namespace

std::optional<std::string> canonical_pointer(json::ValueRef from, std::string_view pointer,
                                             json::ValueRef* target) {
  std::string out;
  if (pointer.empty()) {
    if (target != nullptr) *target = from;
    return out;
  }
  if (pointer.front() != '/') return std::nullopt;
  // Written as read, nearly always: a canonical pointer is as long as its text.
  out.reserve(pointer.size());
  std::string storage;
  json::ValueRef at = from;
  std::size_t begin = 1;
  while (true) {
    const std::size_t slash = pointer.find('/', begin);
    const std::string_view segment = pointer.substr(
        begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin);
    out.push_back('/');
    if (at.is_array()) {
      const std::optional<std::uint64_t> index = lax_index(segment);
      if (!index || *index >= at.size()) return std::nullopt;
      out += std::to_string(*index);
      at = at[static_cast<std::size_t>(*index)];
    } else if (at.is_object()) {
      const std::string_view name = referencing::unescape_pointer_segment(segment, storage);
      const std::optional<json::ValueRef> member = at.find(name);
      if (!member) return std::nullopt;
      // A segment with no "~" (nearly every one) is its own escaped form.
      if (name.data() == segment.data()) {
        out += segment;
      } else {
        referencing::push_escaped_pointer_segment(out, name);
      }
      at = *member;
    } else {
      return std::nullopt;
    }
    if (slash == std::string_view::npos) {
      if (target != nullptr) *target = at;
      return out;
    }
    begin = slash + 1;
  }
}

bool reads_as_its_reference(json::ValueRef schema) {
  if (!schema.is_object()) return false;
  int references = 0;
  for (const json::ValueRef::MemberRef member : schema.members()) {
    const std::string_view key = member.key();
    if (key == "$ref" || key == "$dynamicRef") {
      ++references;
    } else if (!is_annotation_member(key)) {
      return false;
    }
  }
  return references == 1;
}

void for_each_negated_vertex(json::ValueRef body, const std::string* location,
                             FunctionRef<VertexKind(const void*)> vertex,
                             FunctionRef<bool(const void*)> refers_into_set,
                             FunctionRef<void(json::ValueRef, const std::string*)> found) {
  // Whether what stands in place in `start` reaches the set: a member standing in place, or a
  // reference to one. Another vertex reaches the set only by being in it.
  std::vector<json::ValueRef> stack;
  const auto reaches = [&](json::ValueRef start) {
    stack.assign(1, start);
    while (!stack.empty()) {
      const json::ValueRef at = stack.back();
      stack.pop_back();
      if (!at.is_object()) continue;
      if (at.id() != start.id()) {
        const VertexKind kind = vertex(at.id());
        if (kind == VertexKind::kMember) return true;
        if (kind == VertexKind::kOther) continue;
      }
      if (refers_into_set(at.id())) return true;
      in_place_children(at, stack);
    }
    return false;
  };
  struct At {
    json::ValueRef value;
    std::string location;
    bool negated;
  };
  std::vector<At> walk{At{body, location ? *location : std::string(), false}};
  while (!walk.empty()) {
    At at = std::move(walk.back());
    walk.pop_back();
    if (!at.value.is_object()) continue;
    if (at.value.id() != body.id() && vertex(at.value.id()) != VertexKind::kNone) continue;
    if (at.negated && !reads_as_its_reference(at.value) && reaches(at.value)) {
      found(at.value, location ? &at.location : nullptr);
    }
    for_each_in_place_child(at.value, [&](const InPlaceStep& step, json::ValueRef child) {
      std::string child_location;
      if (location) {
        child_location = at.location;
        push_step(child_location, step);
      }
      walk.push_back(At{child, std::move(child_location), negated_step(step, at.value)});
    });
  }
}

bool may_name_a_place(std::string_view reference) {
  const std::size_t hash = reference.find('#');
  // A resource named by its URI (with or without a place inside it), or a resource's root.
  if (hash != 0 || reference.size() == 1) return true;
  std::string_view fragment = reference.substr(1);
  if (fragment.find('%') == std::string_view::npos) {
    return fragment.front() != '/' || leads_into_subschema(fragment);
  }
  if (fragment.front() == '/') {
    // Only the last two steps matter, and no escape spans a "/": the text from the slash before
    // them decodes to the end of the whole pointer's decoding.
    const std::size_t last = fragment.rfind('/');
    if (last > 0) fragment.remove_prefix(fragment.rfind('/', last - 1));
    if (fragment.find('%') == std::string_view::npos) return leads_into_subschema(fragment);
    return leads_into_subschema(base::percent_decode(fragment));
  }
  const std::string decoded = base::percent_decode(fragment);
  return decoded.empty() || decoded.front() != '/' || leads_into_subschema(decoded);
}

bool PlaceTargets::holds(json::ValueRef schema, Draft draft, const Location& location) const {
  if (!pointers.empty() && pointers.contains(location)) return true;
  if (!schema.is_object()) return false;
  if (!dynamic_anchors.empty()) {
    const std::optional<json::ValueRef> name = schema.find("$dynamicAnchor");
    if (name && name->is_string() && dynamic_anchors.contains(std::string(name->as_string()))) {
      return true;
    }
  }
  return resource_roots && referencing::schema_id(draft, schema).has_value();
}

PlaceTargets collect_document_place_targets(json::ValueRef document) {
  PlaceTargets out;
  // The targets of the pointers, each with where it stands, and the targets each object holds.
  std::vector<json::ValueRef> targets;
  std::vector<std::optional<std::string>> locations;
  std::unordered_map<const void*, std::uint32_t> target_index;
  Held held;
  // The target of each reference text read, by its index in `targets`.
  constexpr std::uint32_t kUnresolved = ~std::uint32_t{0};
  std::unordered_map<std::string_view, std::uint32_t> read_texts;
  // Whether some pointer names a place that its parent applies to its own value, and whether some
  // member is not, oneOf or if (a set may read a subschema negatively).
  bool any_applied_in_place = false;
  bool any_negation = false;
  // Each value, with whether its members are names (of properties, definitions, components,
  // paths): a property named "default" is a schema.
  std::vector<std::pair<json::ValueRef, bool>> stack{{document, true}};
  while (!stack.empty()) {
    const auto [value, names] = stack.back();
    stack.pop_back();
    if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i].is_object() || value[i].is_array()) stack.emplace_back(value[i], false);
      }
      continue;
    }
    if (!value.is_object()) continue;
    for (const json::ValueRef::MemberRef member : value.members()) {
      const std::string_view key = member.key();
      const json::ValueRef v = member.value();
      if (v.is_string()) {
        // Only "$ref", "$dynamicRef" and "$recursiveRef" matter among strings.
        if (names || key.empty() || key.front() != '$') continue;
        const std::string_view reference = v.as_string();
        if (key == "$recursiveRef") out.resource_roots = true;
        if (key != "$ref" && key != "$dynamicRef") continue;
        if (reference.empty() || reference.front() != '#') continue;
        const std::string_view fragment = reference.substr(1);
        if (key == "$dynamicRef" && (fragment.empty() || fragment.front() != '/')) {
          if (fragment.empty()) {
            out.resource_roots = true;
          } else {
            out.dynamic_anchors.insert(base::percent_decode(fragment));
          }
          continue;
        }
        // A reference text met before (a definition's name, written at every use) is read once.
        const auto [read, first] = read_texts.try_emplace(reference, kUnresolved);
        if (first) {
          std::string storage;
          const std::optional<std::string_view> pointer =
              referencing::fragment_pointer(fragment, storage);
          if (!pointer) continue;
          json::ValueRef target;
          std::optional<std::string> at = canonical_pointer(document, *pointer, &target);
          if (!at) continue;
          if (leads_into_subschema(*at)) {
            any_applied_in_place = any_applied_in_place || applied_in_place(*at);
            out.pointers.insert(Location::from_text(*at));
          }
          const auto [known, added] =
              target_index.try_emplace(target.id(), static_cast<std::uint32_t>(targets.size()));
          if (added) {
            targets.push_back(target);
            locations.push_back(std::move(*at));
          }
          read->second = known->second;
        }
        if (read->second != kUnresolved) held.add(value.id(), targets[read->second].id());
        continue;
      }
      if (!v.is_object() && !v.is_array()) continue;
      if (!names && is_data_member(key)) continue;
      if (!names && (key.size() == 2 || key.size() == 3 || key.size() == 5)) {
        any_negation = any_negation || key == "if" || key == "not" || key == "oneOf";
      }
      stack.emplace_back(v, is_name_map(key));
    }
  }
  // Only a place that its parent applies to its own value (a branch of allOf, anyOf or oneOf, not,
  // if, then, else, a dependent schema) can stand in a set's body, and only a set that reads a
  // subschema negatively gains vertices in its members' bodies.
  if (any_applied_in_place || (any_negation && !targets.empty())) {
    held.seal();
    mark_set_bodies(
        targets, locations, held,
        [&](json::ValueRef, const std::string* at) { out.set_body_locations.insert(*at); },
        [&](json::ValueRef, const std::string* at) {
          out.pointers.insert(Location::from_text(*at));
        });
  }
  return out;
}

PlaceTargets collect_place_targets(json::ValueRef root,
                                   const referencing::RegistryResolver& resolver, Draft draft,
                                   ObjectLocator locate) {
  return Scan(root, resolver, draft, locate).run();
}

}  // namespace quorvela::tessaly
