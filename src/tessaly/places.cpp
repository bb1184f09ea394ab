// Places that references reach inside other schemas (places.h): one read of a schema's
// subschemas and the targets of its references.
#include "tessaly/places.h"

#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include "base/flat_set.h"
#include "base/graph.h"
#include "base/hash.h"
#include "base/text.h"
#include "tessaly-referencing/path.h"
#include "tessaly-referencing/registry.h"
#include "tessaly-referencing/registry/crawl.h"
#include "tessaly/in_place.h"

namespace quorvela::tessaly {

namespace {

using referencing::Draft;
using referencing::next_pointer_step;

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

// Whether the last step of `pointer` is of a kind in `last`, or the step before it (its
// container) of a kind in `container`.
bool last_step_is(std::string_view pointer, std::uint8_t last, std::uint8_t container) {
  const std::size_t at = pointer.rfind('/');
  if (at == std::string_view::npos) return false;
  if (keyword_kind(pointer.substr(at + 1)) & last) return true;
  const std::size_t before = at == 0 ? std::string_view::npos : pointer.rfind('/', at - 1);
  return before != std::string_view::npos &&
         (keyword_kind(pointer.substr(before + 1, at - before - 1)) & container);
}

// Whether the last step of `pointer` goes from a schema into one of its subschemas: a definition
// ("$defs", a document's components) is reached only through references, never in place.
bool leads_into_subschema(std::string_view pointer) {
  return last_step_is(pointer, kOneSubschema, kSubschemaList | kSubschemaMap);
}

// An array index as the resolver reads a pointer's step (referencing::parse_lax_index).
std::optional<std::uint64_t> lax_index(std::string_view segment) {
  std::uint64_t index = 0;
  referencing::IndexParseFailure failure;
  if (!referencing::parse_lax_index(segment, index, failure)) return std::nullopt;
  return index;
}

// The member or item of `from` that the pointer step `step` (escaped) names, or none.
std::optional<json::ValueRef> step_into(json::ValueRef from, std::string_view step,
                                        std::string& storage) {
  if (from.is_array()) {
    const std::optional<std::uint64_t> index = lax_index(step);
    if (!index || *index >= from.size()) return std::nullopt;
    return from[static_cast<std::size_t>(*index)];
  }
  if (!from.is_object()) return std::nullopt;
  return from.find(referencing::unescape_pointer_segment(step, storage));
}

// Whether `key` holds a reference (most keys are settled by their first bytes).
inline bool is_reference_keyword(std::string_view key) {
  return key.size() >= 4 && key.front() == '$' &&
         (key == "$ref" || key == "$dynamicRef" || key == "$recursiveRef");
}

// The targets of the references each object holds: (holder, target, lookup) triples, sorted
// before they are read (most objects hold one reference, and a table of lists would allocate one
// for each). `lookup`: the dynamic anchor's name ("" for "$recursiveRef") through which a scope
// may give the target, null where every scope gives it.
struct Held {
  using Pair = std::tuple<const void*, const void*, const std::string*>;
  std::vector<Pair> pairs;
  // Calls visit(target, lookup) for each target `holder` holds.
  template <typename Visit>
  void for_each(const void* holder, Visit&& visit) const {
    auto it = std::lower_bound(pairs.begin(), pairs.end(), Pair(holder, nullptr, nullptr));
    for (; it != pairs.end() && std::get<0>(*it) == holder; ++it) {
      visit(std::get<1>(*it), std::get<2>(*it));
    }
  }
};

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

// Walks the objects standing in place at and below `from` (at `location`, when given), depth
// first: visit(object, its location or null, negated) says whether to walk below it; `negated`:
// the step to it reads it negatively. The location given lives until the next visit: one text,
// cut back to the parent's as each object is met (all met since the parent stand below it).
template <typename Visit>
void walk_in_place(json::ValueRef from, const std::string* location, Visit&& visit) {
  struct At {
    json::ValueRef value;
    std::size_t parent_end;  // the length of its parent's location (none for `from`)
    InPlaceStep step;
    bool negated;
  };
  std::string at_location = location ? *location : std::string();
  std::vector<At> walk{At{from, std::string::npos, {}, false}};
  while (!walk.empty()) {
    const At at = walk.back();
    walk.pop_back();
    if (!at.value.is_object()) continue;
    if (location && at.parent_end != std::string::npos) {
      // The step's keyword, and a branch by its index or a dependent schema by its name.
      at_location.resize(at.parent_end);
      at_location.append(1, '/').append(at.step.keyword);
      const std::uint8_t kind = keyword_kind(at.step.keyword);
      if (kind & kBranchList) {
        at_location.append(1, '/').append(std::to_string(at.step.index));
      } else if (kind & kDependentMap) {
        at_location.push_back('/');
        referencing::push_escaped_pointer_segment(at_location, at.step.name);
      }
    }
    if (!visit(at.value, location ? &at_location : nullptr, at.negated)) continue;
    const std::size_t end = at_location.size();
    for_each_in_place_child(at.value, [&](const InPlaceStep& step, json::ValueRef child) {
      // Read negatively: the value of not, a branch of oneOf (its other branches are read
      // against it), the condition of an if that has a then or an else.
      const std::string_view k = step.keyword;
      const bool negated = k == "not" || k == "oneOf" ||
                           (k == "if" && (at.value.find("then") || at.value.find("else")));
      walk.push_back(At{child, end, step, negated});
    });
  }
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
// for_each_negated_vertex gives: each becomes a place of `out` where its location is known, and
// the graph is made again with them. Then, for each vertex on a cycle, every object at or below
// another vertex standing in place in its body is kept in `out` (by object, else by location),
// with the scopes under which it holds there: a place that belongs to the set there, whoever
// reaches it, and what stands in place in it. `locations` holds each vertex's location where it
// is known, from which each object's is built; it grows with the vertices found.
void mark_set_bodies(std::vector<json::ValueRef>& vertices,
                     std::vector<std::optional<std::string>>& locations, const Held& held,
                     bool by_object, PlaceTargets& out) {
  ObjectNumbers index;
  std::vector<std::vector<std::uint32_t>> edges, static_edges;
  std::vector<std::vector<std::pair<std::uint32_t, const std::string*>>> lookups;
  std::vector<std::vector<std::uint32_t>> parts;
  ObjectNumbers met;
  std::uint32_t walk_number = 0;
  bool added = false;
  // The vertex standing at `object`, if any.
  const auto vertex_at = [&](const void* object) -> std::optional<std::uint32_t> {
    const ObjectNumber* at = index.find(ObjectNumber{object, 0}, kSameObject);
    return at ? std::optional(at->number) : std::nullopt;
  };
  // The parts of `graph` that hold a cycle: more than one vertex, or one that reaches itself.
  const auto cycles = [](const std::vector<std::vector<std::uint32_t>>& graph) {
    std::vector<std::vector<std::uint32_t>> out;
    for (std::vector<std::uint32_t>& part : base::strongly_connected(graph)) {
      const std::vector<std::uint32_t>& from = graph[part.front()];
      if (part.size() > 1 || std::find(from.begin(), from.end(), part.front()) != from.end()) {
        out.push_back(std::move(part));
      }
    }
    return out;
  };
  const auto first_meeting = [&](const void* object) {
    ObjectNumber& at = met.find_or_add(ObjectNumber{object, walk_number}, kSameObject, added);
    return added || std::exchange(at.number, walk_number) != walk_number;
  };
  const auto make_graph = [&](std::uint32_t from) {
    for (std::uint32_t v = from; v < vertices.size(); ++v) {
      index.find_or_add(ObjectNumber{vertices[v].id(), v}, kSameObject, added);
    }
    edges.assign(vertices.size(), {});
    static_edges.assign(vertices.size(), {});
    lookups.assign(vertices.size(), {});
    for (std::uint32_t v = 0; v < vertices.size(); ++v) {
      ++walk_number;
      walk_in_place(vertices[v], nullptr, [&](json::ValueRef schema, const std::string*, bool) {
        if (!first_meeting(schema.id())) return false;
        if (const auto to = vertex_at(schema.id()); to && *to != v) {
          edges[v].push_back(*to);
          static_edges[v].push_back(*to);
          return false;
        }
        held.for_each(schema.id(), [&](const void* target, const std::string* lookup) {
          if (const auto to = vertex_at(target)) {
            edges[v].push_back(*to);
            if (lookup == nullptr) {
              static_edges[v].push_back(*to);
            } else {
              lookups[v].emplace_back(*to, lookup);
            }
          }
        });
        return true;
      });
    }
    parts = cycles(edges);
  };
  make_graph(0);
  // The vertices the sets gain in their members' bodies.
  const std::size_t before = vertices.size();
  const std::vector<std::uint32_t> part_of = base::parts_by_vertex(parts, vertices.size());
  for (std::uint32_t p = 0; p < parts.size(); ++p) {
    const auto kind = [&](const void* object) {
      const auto at = vertex_at(object);
      if (!at) return VertexKind::kNone;
      return *at < part_of.size() && part_of[*at] == p ? VertexKind::kMember : VertexKind::kOther;
    };
    const auto refers_into_set = [&](const void* object) {
      bool refers = false;
      held.for_each(object, [&](const void* target, const std::string*) {
        if (kind(target) == VertexKind::kMember) refers = true;
      });
      return refers;
    };
    for (const std::uint32_t v : parts[p]) {
      const std::string* at = locations[v] ? &*locations[v] : nullptr;
      for_each_negated_vertex(vertices[v], at, kind, refers_into_set,
                              [&](json::ValueRef object, const std::string* location) {
                                if (location) out.pointers.insert(Location::from_text(*location));
                                vertices.push_back(object);
                                locations.emplace_back();
                                if (location) locations.back() = *location;
                              });
    }
  }
  if (vertices.size() > before) make_graph(static_cast<std::uint32_t>(before));
  // A set closed by static targets is one under every scope. One that a dynamic target closes
  // is a set only under the scopes whose lookups give its targets: what stands in its members'
  // bodies holds of a place that makes none of those lookups (one place, whichever reading of the
  // holder reached it), and of one that makes them only where the compilation finds the set
  // itself. The sets closed statically first, then one walk for all the vertices: what stands
  // below an object met is marked already (a vertex met first as a walk's start is marked when
  // another's walk reaches it). Without a dynamic target every set is closed statically.
  const bool any_lookup =
      std::any_of(lookups.begin(), lookups.end(), [](const auto& l) { return !l.empty(); });
  std::vector<bool> closed_statically(vertices.size(), false);
  for (const std::vector<std::uint32_t>& part : any_lookup ? cycles(static_edges) : parts) {
    for (const std::uint32_t v : part) closed_statically[v] = true;
  }
  const std::vector<std::uint32_t> set_of = base::parts_by_vertex(parts, vertices.size());
  ++walk_number;
  std::vector<const std::string*> closing;
  for (const bool any_scope : {true, false}) {
    for (std::uint32_t p = 0; p < parts.size(); ++p) {
      closing.clear();
      for (const std::uint32_t v : parts[p]) {
        if (any_scope) break;
        for (const auto& [to, lookup] : lookups[v]) {
          if (set_of[to] == p) closing.push_back(lookup);
        }
      }
      for (const std::uint32_t v : parts[p]) {
        if (closed_statically[v] != any_scope) continue;
        walk_in_place(
            vertices[v], locations[v] ? &*locations[v] : nullptr,
            [&](json::ValueRef object, const std::string* location, bool) {
              if (object.id() != vertices[v].id()) {
                (by_object ? out.set_bodies[object.id()] : out.set_body_locations[*location])
                    .add(any_scope ? nullptr : &closing);
              }
              return first_meeting(object.id());
            });
      }
    }
  }
}

// One reading of places, by the same rules wherever it starts (places.h), then the graph of the
// targets, for what stands in a set's body and which negated subschemas are vertices.
// `Resolution` says how a reference is resolved and in what context a schema is read: against a
// registry, in the resource the lookup entered (a schema), or as a pointer into the document (an
// API description, whose references ignore "$id").
template <typename Resolution>
class Reading {
 public:
  using Context = typename Resolution::Context;

  explicit Reading(Resolution& resolution) : resolution_(resolution) {}

  // Reads `schema` and what its references reach, in `context`; `entered`: the context is the
  // schema's own resource already (a reference's lookup entered it).
  void read_from(json::ValueRef schema, Context context, bool entered) {
    push(schema, std::move(context), entered);
    drain();
  }

  // A reference at a schema position (or, in a document, anywhere outside data), held by `holder`
  // and read in `context`: each target it can have is read as a schema, and kept where it stands.
  void note(json::ValueRef holder, std::string_view key, std::string_view reference,
            const Context& context) {
    const std::size_t hash = reference.find('#');
    const std::string_view fragment =
        hash == std::string_view::npos ? std::string_view() : reference.substr(hash + 1);
    if (key == "$recursiveRef" || (key == "$dynamicRef" && fragment.empty())) {
      out_.resource_roots = true;
    } else if (key == "$dynamicRef" && fragment.front() != '/') {
      const std::string& name = *out_.dynamic_anchors.insert(base::percent_decode(fragment)).first;
      if constexpr (Resolution::kDefersAnchors) {
        deferred_.push_back(Deferred{holder, name});
        return;
      }
    }
    const auto each = [&](auto* target, std::string_view lookup, bool dynamic) {
      add(holder, target, dynamic ? &*lookups_.insert(std::string(lookup)).first : nullptr);
    };
    // The compiler reports what does not resolve.
    resolution_.resolve(key, reference, context, each);
  }

  // `target` as a target of a reference that `holder` holds (`lookup`: the dynamic anchor's name
  // through which a scope may give it, null where every scope gives it).
  void add(json::ValueRef holder, typename Resolution::Target* target,
           const std::string* lookup) {
    held_.pairs.emplace_back(holder.id(), target->value.id(), lookup);
    if (target->noted) return;
    target->noted = true;
    targets_.push_back(target);
    if (target->location && leads_into_subschema(*target->location)) {
      // One its parent may apply to its own value.
      applied_in_place_ = applied_in_place_ ||
                          last_step_is(*target->location, kAppliedSubschema,
                                       kBranchList | kDependentMap);
      out_.pointers.insert(Location::from_text(*target->location));
    }
    if (target->read) push(target->value, target->context, true);
  }

  // The dynamic references to anchors met so far, each with the anchor's name: `declarations` calls
  // found(object, location, name, in_own_resource, read_in_place) for every object declaring one of
  // `names` as a dynamic anchor, and each reference gains as targets those of its name.
  template <typename Declarations>
  void resolve_deferred(Declarations&& declarations) {
    if (deferred_.empty()) return;
    std::unordered_set<std::string> names;
    for (const Deferred& d : deferred_) names.insert(d.name);
    // Those of the document's own resource, which every scope holds first, where the name has
    // one; else all.
    std::unordered_map<std::string, std::vector<typename Resolution::Target*>> by_name, own;
    declarations(names, [&](json::ValueRef object, std::string location, std::string_view name,
                            bool in_own_resource, bool in_place) {
      typename Resolution::Target* target =
          resolution_.target_at(std::move(location), object, in_place);
      by_name[std::string(name)].push_back(target);
      if (in_own_resource) own[std::string(name)].push_back(target);
    });
    for (auto& [name, targets] : own) by_name[name] = std::move(targets);
    for (const Deferred& d : deferred_) {
      if (const auto found = by_name.find(d.name); found != by_name.end()) {
        const std::string* lookup = &*lookups_.insert(d.name).first;
        for (typename Resolution::Target* target : found->second) add(d.holder, target, lookup);
      }
    }
    deferred_.clear();
    drain();
  }

  // Reads every schema pushed and not read yet.
  void drain() {
    while (!pending_.empty()) {
      Visit visit = std::move(pending_.back());
      pending_.pop_back();
      const json::ValueRef schema = visit.value;
      Context& context = visit.context;
      if (!resolution_.enter(schema, context, visit.entered)) continue;
      if (context.draft <= Draft::Draft7) {
        // An object with "$ref" is a reference and nothing else.
        if (const std::optional<json::ValueRef> ref = schema.find("$ref")) {
          if (ref->is_string()) note(schema, "$ref", ref->as_string(), context);
          continue;
        }
      }
      for (const json::ValueRef::MemberRef member : schema.members()) {
        const std::string_view key = member.key();
        const json::ValueRef value = member.value();
        if (is_reference_keyword(key)) {
          if (value.is_string()) note(schema, key, value.as_string(), context);
          continue;
        }
        const std::uint8_t kind = keyword_kind(key);
        if (kind == 0) continue;
        if (key == "not" || key == "oneOf" || key == "if") negations_ = true;
        if ((kind & kSubschemaList) && value.is_array()) {
          for (std::size_t i = 0; i < value.size(); ++i) push(value[i], context, false);
        } else if (kind & kOneSubschema) {
          push(value, context, false);
        } else if ((kind & kSubschemaMap) && value.is_object()) {
          for (const auto entry : value.members()) push(entry.value(), context, false);
        }
      }
    }
  }

  // The targets met, each once, in the order first met; a reading started later adds to them.
  const std::vector<typename Resolution::Target*>& targets() const noexcept { return targets_; }

  // The places read, once everything is read, with the set-body graph of the targets (with
  // `root` first, when given): what stands in place in a set's body is kept by object when
  // reading a root (the compilation reads the same root), else by location; and each negated
  // subschema that is a vertex of a set becomes a place.
  PlaceTargets finish(const std::optional<json::ValueRef>& root) {
    // Only a place that its parent applies to its own value (a branch of allOf, anyOf or oneOf,
    // not, if, then, else, a dependent schema) can stand in a set's body, and only a set that
    // reads a subschema negatively gains vertices in its members' bodies.
    if (targets_.empty() || (!applied_in_place_ && !negations_)) return std::move(out_);
    std::vector<json::ValueRef> vertices;
    std::vector<std::optional<std::string>> locations;
    if (root) {
      vertices.push_back(*root);
      locations.push_back(std::string());
    }
    for (const typename Resolution::Target* target : targets_) {
      if (root && target->value.id() == root->id()) continue;
      vertices.push_back(target->value);
      locations.push_back(target->location);
    }
    std::sort(held_.pairs.begin(), held_.pairs.end());
    mark_set_bodies(vertices, locations, held_, root.has_value(), out_);
    return std::move(out_);
  }

 private:
  struct Visit {
    json::ValueRef value;
    Context context;
    bool entered;
  };

  void push(json::ValueRef value, Context context, bool entered) {
    if (value.is_object()) pending_.push_back(Visit{value, std::move(context), entered});
  }

  struct Deferred {
    json::ValueRef holder;
    std::string name;
  };

  Resolution& resolution_;
  std::vector<Visit> pending_;
  std::vector<Deferred> deferred_;
  std::vector<typename Resolution::Target*> targets_;  // in the order first met
  Held held_;
  std::set<std::string> lookups_;  // the names held's dynamic targets are looked up by
  bool applied_in_place_ = false;
  bool negations_ = false;
  PlaceTargets out_;
};

// A target of a reference, as a reading keeps it: the value, where it stands (none outside the
// document read), the context its own references are read in, and whether the reading must read
// it (a document's schemas are read where they stand, and a target among them needs no second
// reading).
template <typename Context>
struct TargetOf {
  json::ValueRef value;
  std::optional<std::string> location;
  Context context;
  bool read = true;
  bool noted = false;
};

// Resolution against a registry, as the compiler resolves: a reference is looked up in the resource
// it is read in, and its target read in the resource the lookup entered, whose identifier is not
// applied again; a schema met in place enters the resource its identifier names.
class RegistryResolution {
 public:
  struct Context {
    referencing::RegistryResolver resolver;
    Draft draft;
  };
  using Target = TargetOf<Context>;
  static constexpr bool kDefersAnchors = false;

  RegistryResolution(json::ValueRef root, const referencing::RegistryResolver& resolver,
                     ObjectLocator locate)
      : root_(root), root_base_(resolver.base()), registry_(resolver.registry()), locate_(locate) {}

  // Whether `schema` is read here (each object once), in `context` made its own.
  bool enter(json::ValueRef schema, Context& context, bool entered) {
    if (!read_.insert(schema.id()).second) return false;
    context.draft = referencing::draft_of_schema(context.draft, schema);
    if (entered || schema.id() == root_.id() || !referencing::schema_id(context.draft, schema)) {
      return true;
    }
    auto inner = referencing::in_subresource(context.resolver, schema, context.draft);
    if (!inner.ok()) return false;
    context.resolver = std::move(inner).value();
    return true;
  }

  // Calls each(target) for every target the reference can have (referencing::possible_targets):
  // the one its lookup in the context's scope finds, and for a dynamic reference every other
  // declaration of its anchor, since the scopes the reference is read under are not known here.
  template <typename Each>
  void resolve(std::string_view keyword, std::string_view reference, const Context& context,
               Each&& each) {
    auto found = referencing::possible_targets(context.resolver, keyword, reference, root_base_);
    if (!found.ok()) return;
    for (referencing::Resolved& resolved : found.value()) {
      auto target = targets_.find(resolved.contents.id());
      if (target == targets_.end()) {
        // Where it stands is read before its resolver moves into its context.
        Target made{resolved.contents, where(resolved, reference, context),
                    Context{std::move(resolved.resolver), resolved.draft}};
        target = targets_.emplace(resolved.contents.id(), std::move(made)).first;
      }
      each(&target->second, resolved.dynamic_anchor,
           keyword == "$recursiveRef" || !resolved.dynamic_anchor.empty());
    }
  }

  // Where `object` stands in the root, or null.
  const Location* located(json::ValueRef object) {
    if (object.id() == root_.id()) return &Location::root();
    return object.is_object() ? locate_(object) : nullptr;
  }

 private:
  // Where a reference's target stands in the root, canonically; none outside the root. A pointer is
  // read in the resource the reference names (`pointer_resource`, which a lookup through an anchor
  // or a "$recursiveRef" never gives); anything else is an object, found where it stands.
  std::optional<std::string> where(const referencing::Resolved& resolved,
                                   std::string_view reference, const Context& context) {
    if (resolved.pointer_resource) {
      auto uri = referencing::resolve_against_base(registry_, context.resolver.base(), reference);
      if (!uri.ok()) return std::nullopt;
      const std::string_view fragment =
          uri.value()->uri().has_fragment() ? uri.value()->uri().fragment() : std::string_view();
      const Location* resource_at = located(*resolved.pointer_resource);
      if (resource_at == nullptr) return std::nullopt;
      auto decoded = referencing::decode_fragment(fragment);
      if (!decoded.ok()) return std::nullopt;
      std::optional<std::string> inside =
          canonical_pointer(*resolved.pointer_resource, decoded.value());
      if (!inside) return std::nullopt;
      return std::string(resource_at->text()) + *inside;
    }
    const Location* at = located(resolved.contents);
    if (at == nullptr) return std::nullopt;
    return std::string(at->text());
  }

  json::ValueRef root_;
  // The root's resource, the first of every dynamic scope.
  referencing::SharedUri root_base_;
  const referencing::Registry& registry_;
  ObjectLocator locate_;
  std::unordered_set<const void*> read_;
  std::unordered_map<const void*, Target> targets_;
};

// Resolution inside an API description: a reference is a JSON pointer into the document,
// whatever identifier stands around it, read once per text; a target is read where it stands
// when a schema of the document holds it at a schema position (the reading of the document
// reaches it there), else as a schema of its own.
class DocumentResolution {
 public:
  struct Context {
    Draft draft;
  };
  using Target = TargetOf<Context>;
  // A dynamic reference to an anchor may end at any declaration of the anchor, known once the
  // whole document is read.
  static constexpr bool kDefersAnchors = true;

  DocumentResolution(json::ValueRef document, Draft draft) : document_(document), draft_(draft) {
    const std::optional<json::ValueRef> components = document.find("components");
    if (auto at = components ? components->find("schemas") : std::nullopt) schemas_ = at->id();
    if (const auto at = document.find("definitions")) definitions_ = at->id();
  }

  // How the reading of the document reads a value, by the steps that lead to it from the root:
  // outside schemas and data (every reference read), as a schema (below one of the document's
  // own schemas, a "schema" member or an entry of components/schemas or of a Swagger document's
  // definitions, by schema positions alone), as a keyword whose entries are schemas, or not.
  enum class Reach : std::uint8_t { kOutside, kSchema, kEntries, kUnread };
  // The reach of `to`, the member `name` (or item) of `from`, whose reach is `reach`; `names`:
  // `from`'s members are names (is_name_map of the step to it).
  Reach next_reach(Reach reach, json::ValueRef from, std::string_view name, bool names,
                   json::ValueRef to) const {
    switch (reach) {
      case Reach::kOutside:
        if (!from.is_object()) return Reach::kOutside;
        if (!names && referencing::is_data_keyword(name)) return Reach::kUnread;
        return (!names && name == "schema") || from.id() == schemas_ || from.id() == definitions_
                   ? Reach::kSchema
                   : Reach::kOutside;
      case Reach::kSchema: {
        // A keyword's one subschema, or an entry of its list or map; in a legacy draft nothing
        // beside "$ref" is one.
        if (!from.is_object() || (draft_ <= Draft::Draft7 && from.find("$ref"))) {
          return Reach::kUnread;
        }
        const std::uint8_t kind = keyword_kind(name);
        if ((kind & kOneSubschema) && !((kind & kSubschemaList) && to.is_array())) {
          return Reach::kSchema;
        }
        return kind & (kSubschemaList | kSubschemaMap) ? Reach::kEntries : Reach::kUnread;
      }
      case Reach::kEntries: return Reach::kSchema;
      default: return Reach::kUnread;
    }
  }

  // The document's schemas are trees, read where they stand, and a target outside them once.
  static bool enter(json::ValueRef, Context&, bool) { return true; }

  // Calls each(target) for the target of a pointer into the document, if it leads somewhere (a
  // dynamic reference to an anchor is resolved once the whole document is read:
  // Reading::resolve_deferred). Nothing else compiles in a description: a reference out of it is
  // a load problem, and its dialect has no "$recursiveRef".
  template <typename Each>
  void resolve(std::string_view keyword, std::string_view reference, const Context&, Each&& each) {
    if (keyword == "$recursiveRef" || reference.empty() || reference.front() != '#') return;
    // A reference text met before (a definition's name, written at every use) is read once.
    const auto [text, first] = texts_.try_emplace(reference, nullptr);
    std::string storage;
    const std::optional<std::string_view> pointer =
        first ? referencing::fragment_pointer(reference.substr(1), storage) : std::nullopt;
    json::ValueRef value;
    if (std::optional<std::string> at =
            pointer ? canonical_pointer(document_, *pointer, &value) : std::nullopt) {
      const bool in_place = read_in_place(*at);
      text->second = target_at(std::move(*at), value, in_place);
    }
    if (text->second != nullptr) each(text->second, std::string_view(), false);
  }

  // The target standing at `location` (canonical), `value`, which the reading of the document
  // reads where it stands or not (`in_place`).
  Target* target_at(std::string location, json::ValueRef value, bool in_place) {
    return &targets_
                .try_emplace(value.id(),
                             Target{value, std::move(location), Context{draft_}, !in_place})
                .first->second;
  }

 private:
  // Whether the reading of the document reads the value at `location` (canonical) where it
  // stands (its reach, step by step from the root, is not kUnread or kEntries).
  bool read_in_place(const std::string& location) const {
    Reach reach = Reach::kOutside;
    json::ValueRef at = document_;
    std::string storage;
    bool names = false;
    for (std::size_t begin = 1; begin <= location.size();) {
      const std::string_view step = next_pointer_step(location, begin);
      const std::optional<json::ValueRef> next = step_into(at, step, storage);
      if (!next) return false;
      const std::string_view name =
          at.is_object() ? referencing::unescape_pointer_segment(step, storage) : step;
      if ((reach = next_reach(reach, at, name, names, *next)) == Reach::kUnread) return false;
      names = referencing::is_name_map(step);
      at = *next;
    }
    return reach != Reach::kEntries;
  }

  json::ValueRef document_;
  Draft draft_;
  // The document's components/schemas and definitions, whose entries are its schemas.
  const void* schemas_ = nullptr;
  const void* definitions_ = nullptr;
  std::unordered_map<std::string_view, Target*> texts_;
  std::unordered_map<const void*, Target> targets_;
};

// The schema whose body holds a place in place (through allOf, anyOf, oneOf, not, if, then and
// else beside an if, dependentSchemas and dependencies), from the outermost schema the place's
// location reaches that way: the location is read from the root by schema positions, so a
// property named like an applicator is read as the property it is. Nothing where the place's
// parent applies it to another value (a property, an item), or where the location leaves the
// schema positions. The holder's pointer, as a fragment of the root's resource.
std::optional<std::string> holder_reference(json::ValueRef root, const std::string& location) {
  // The holder's end in the location: the parent of the first step of the last run of steps that
  // apply a schema in place to its parent's value; none while the last step does not.
  constexpr std::size_t kNone = std::string::npos;
  std::size_t end = kNone;
  json::ValueRef at = root;
  std::string storage;
  for (std::size_t begin = 1; begin <= location.size();) {
    if (!at.is_object()) return std::nullopt;
    const std::size_t parent_end = begin - 1;
    const json::ValueRef parent = at;
    const std::string_view key =
        referencing::unescape_pointer_segment(next_pointer_step(location, begin), storage);
    const std::uint8_t kind = keyword_kind(key);
    const std::optional<json::ValueRef> value = parent.find(key);
    if (!value) return std::nullopt;
    bool in_place = (kind & (kBranchList | kDependentMap)) != 0;
    if ((kind & kOneSubschema) && !((kind & kSubschemaList) && value->is_array())) {
      at = *value;
      in_place = (kind & kAppliedSubschema) &&
                 ((key != "then" && key != "else") || applies_branch(parent, key));
    } else {
      // A list or map of subschemas (or "$defs", whose entries are schemas no value reaches in
      // place), entered by one more step.
      const bool defs = key == "$defs" || key == "definitions";
      if (!(kind & (kSubschemaList | kSubschemaMap)) && !defs) return std::nullopt;
      const std::optional<json::ValueRef> inner =
          begin <= location.size() ? step_into(*value, next_pointer_step(location, begin), storage)
                                   : std::nullopt;
      if (!inner) return std::nullopt;
      at = *inner;
    }
    end = !in_place ? kNone : end == kNone ? parent_end : end;
  }
  if (end == kNone) return std::nullopt;
  std::string reference = "#";
  referencing::push_percent_encoded_fragment(std::string_view(location).substr(0, end), reference);
  return reference;
}

}  // namespace

std::optional<std::string> canonical_pointer(json::ValueRef from, std::string_view pointer,
                                             json::ValueRef* target) {
  if (!pointer.empty() && pointer.front() != '/') return std::nullopt;
  // Written as read, nearly always: a canonical pointer is as long as its text.
  std::string out;
  out.reserve(pointer.size());
  std::string storage;
  json::ValueRef at = from;
  for (std::size_t begin = 1; begin <= pointer.size();) {
    const std::string_view segment = next_pointer_step(pointer, begin);
    const std::optional<json::ValueRef> next = step_into(at, segment, storage);
    if (!next) return std::nullopt;
    out.push_back('/');
    if (at.is_array()) {
      out += std::to_string(*lax_index(segment));
    } else if (segment.find('~') == std::string_view::npos) {
      out += segment;  // its own escaped form, as nearly every segment is
    } else {
      referencing::push_escaped_pointer_segment(out, storage);
    }
    at = *next;
  }
  if (target != nullptr) *target = at;
  return out;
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

bool may_be_negated_vertex(json::ValueRef schema) {
  if (!schema.is_object() || reads_as_its_reference(schema)) return false;
  for (const json::ValueRef::MemberRef member : schema.members()) {
    const std::string_view key = member.key();
    if (is_reference_keyword(key)) return true;
    const std::uint8_t kind = keyword_kind(key);
    if ((kind & (kAppliedSubschema | kBranchList | kDependentMap)) &&
        (member.value().is_object() || member.value().is_array())) {
      return true;
    }
  }
  return false;
}

void for_each_negated_vertex(json::ValueRef body, const std::string* location,
                             FunctionRef<VertexKind(const void*)> vertex,
                             FunctionRef<bool(const void*)> refers_into_set,
                             FunctionRef<void(json::ValueRef, const std::string*)> found) {
  // Whether what stands in place in `start` reaches the set: a member standing in place, or a
  // reference to one. Another vertex reaches the set only by being in it.
  const auto reaches = [&](json::ValueRef start) {
    bool reached = false;
    walk_in_place(start, nullptr, [&](json::ValueRef at, const std::string*, bool) {
      if (reached) return false;
      const VertexKind kind = at.id() == start.id() ? VertexKind::kNone : vertex(at.id());
      reached = kind == VertexKind::kMember ||
                (kind == VertexKind::kNone && refers_into_set(at.id()));
      return kind == VertexKind::kNone && !reached;
    });
    return reached;
  };
  walk_in_place(body, location, [&](json::ValueRef at, const std::string* where, bool negated) {
    if (at.id() != body.id() && vertex(at.id()) != VertexKind::kNone) return false;
    if (negated && !reads_as_its_reference(at) && reaches(at)) found(at, where);
    return true;
  });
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

PlaceTargets collect_document_place_targets(json::ValueRef document, Draft draft) {
  DocumentResolution resolution(document, draft);
  Reading<DocumentResolution> reading(resolution);
  const DocumentResolution::Context context{draft};
  // The description's own objects, read for their references wherever data does not stand, and
  // its schemas, read by schema positions. Each value goes with whether its members are names
  // (of paths, responses, components; a response named "default" is no data).
  using Reach = DocumentResolution::Reach;
  struct At {
    json::ValueRef value;
    bool names;
  };
  std::vector<At> stack{At{document, false}};
  while (!stack.empty()) {
    const At at = stack.back();
    stack.pop_back();
    if (at.value.is_array()) {
      for (const json::ValueRef item : at.value.items()) stack.push_back(At{item, false});
      continue;
    }
    if (!at.value.is_object()) continue;
    for (const json::ValueRef::MemberRef member : at.value.members()) {
      const std::string_view key = member.key();
      const json::ValueRef v = member.value();
      if (v.is_string() && !at.names && is_reference_keyword(key)) {
        reading.note(at.value, key, v.as_string(), context);
      }
      if (!v.is_object() && !v.is_array()) continue;
      const Reach reach = resolution.next_reach(Reach::kOutside, at.value, key, at.names, v);
      if (reach == Reach::kSchema) {
        reading.read_from(v, context, true);
      } else if (reach == Reach::kOutside) {
        stack.push_back(At{v, referencing::is_name_map(key)});
      }
    }
  }
  // A dynamic reference to an anchor may end at every declaration of it in the description.
  reading.resolve_deferred([&](const std::unordered_set<std::string>& names, auto&& found) {
    constexpr std::size_t kNone = std::string::npos;
    struct Item {
      json::ValueRef value;
      std::size_t parent_end;  // the length of its parent's location (none for the document)
      std::string_view key;    // its name in its parent, or none (an item, at `index`)
      std::size_t index;
      bool names;
      bool own_resource;  // no "$id" stands on its way from the document's root
      Reach reach;
    };
    // The location of the value met last, cut back to the parent's as each is met (all met since
    // the parent stand below it).
    std::string location;
    std::vector<Item> walk{Item{document, kNone, {}, kNone, false, true, Reach::kOutside}};
    while (!walk.empty()) {
      const Item item = walk.back();
      walk.pop_back();
      if (item.parent_end != kNone) {
        location.resize(item.parent_end);
        location.push_back('/');
        if (item.index == kNone) {
          referencing::push_escaped_pointer_segment(location, item.key);
        } else {
          location += std::to_string(item.index);
        }
      }
      // A child worth walking: `key` its name, or none for an item (at `index`).
      const auto push = [&](json::ValueRef v, std::string_view key, std::size_t index, bool own) {
        if (!v.is_object() && !v.is_array()) return;
        walk.push_back(Item{v, location.size(), key, index, referencing::is_name_map(key), own,
                            resolution.next_reach(item.reach, item.value, key, item.names, v)});
      };
      if (item.value.is_array()) {
        for (std::size_t i = 0; i < item.value.size(); ++i) {
          push(item.value[i], {}, i, item.own_resource);
        }
        continue;
      }
      const std::optional<json::ValueRef> id = item.value.find("$id");
      const bool own = item.own_resource && !(id && id->is_string());
      if (const std::optional<json::ValueRef> anchor = item.value.find("$dynamicAnchor");
          anchor && anchor->is_string() && names.contains(std::string(anchor->as_string()))) {
        found(item.value, location, anchor->as_string(), own,
              item.reach != Reach::kUnread && item.reach != Reach::kEntries);
      }
      for (const json::ValueRef::MemberRef member : item.value.members()) {
        if (item.names || !referencing::is_data_keyword(member.key())) {
          push(member.value(), member.key(), kNone, own);
        }
      }
    }
  });

  return reading.finish(std::nullopt);
}

PlaceTargets collect_place_targets(json::ValueRef root,
                                   const referencing::RegistryResolver& resolver, Draft draft,
                                   ObjectLocator locate) {
  RegistryResolution resolution(root, resolver, locate);
  Reading<RegistryResolution> reading(resolution);
  reading.read_from(root, RegistryResolution::Context{resolver, draft}, false);
  // The holder of each place met is read too (what a place belongs to is read with the schema
  // whose body holds it, whether or not the root reaches that schema), until no new one is met;
  // a target that stands in place in none has no holder.
  for (std::size_t i = 0; i < reading.targets().size(); ++i) {
    const std::optional<std::string>& location = reading.targets()[i]->location;
    if (!location) continue;
    const std::optional<std::string> holder = holder_reference(root, *location);
    if (!holder) continue;
    auto found = referencing::resolver_lookup(resolver, *holder);
    if (!found.ok()) continue;
    referencing::Resolved& resolved = found.value();
    reading.read_from(resolved.contents,
                      RegistryResolution::Context{std::move(resolved.resolver), resolved.draft},
                      true);
  }
  return reading.finish(root);
}

}  // namespace quorvela::tessaly
