// Sets of schemas that reach one another on one value (cycle_sets.h): found once per
// compilation, and decided per value by the rounds of SetSolve.
#include "tessaly/cycle_sets.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/check.h"
#include "base/graph.h"
#include "base/stack.h"
#include "tessaly-referencing/path.h"
#include "tessaly/compile_internal.h"
#include "tessaly/evaluated_flags.h"
#include "tessaly/function_ref.h"
#include "tessaly/in_place.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// ---------------------------------------------------------------- the graph

namespace {

// Adds every object of `schema`'s subtree, however deep, to `seen` (shared between calls, so that
// a subtree met again is not walked again).
void collect_subtree(json::ValueRef schema, std::unordered_set<const void*>& seen) {
  std::vector<json::ValueRef> stack{schema};
  while (!stack.empty()) {
    const json::ValueRef value = stack.back();
    stack.pop_back();
    if (value.is_object()) {
      if (!seen.insert(value.id()).second) continue;
      for (json::ValueRef::MemberRef member : value.members()) {
        if (member.value().is_object() || member.value().is_array()) {
          stack.push_back(member.value());
        }
      }
    } else if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i].is_object() || value[i].is_array()) stack.push_back(value[i]);
      }
    }
  }
}

// A target that a schema object reaches (by a reference it holds, or as a place it stands for),
// with the scope of the target whose body holds the object: an object compiled under two scopes
// reaches a target of each, each from the body of its own target.
struct Reached {
  const SchemaNodeInner* target;
  const referencing::ScopeNode* owner;
};
using ReachedByObject = std::unordered_map<const void*, std::vector<Reached>>;

// Whether two scopes are the same, the same node first: most compilations read no dynamic scope,
// and every scope they hold is null.
bool alike(const referencing::ScopeNode* a, const referencing::ScopeNode* b) noexcept {
  return a == b || same_scope(a, b);
}

// Schema objects, each with a scope it was compiled under: filled, then sorted once, then read.
// Flat, as there is one entry for every object of every set member's body.
class ScopedObjects {
 public:
  void add(const void* object, const referencing::ScopeNode* scope) {
    entries_.emplace_back(object, scope);
  }
  void seal() { std::sort(entries_.begin(), entries_.end()); }
  // Whether `object` was compiled under a scope for which `f(scope)` holds.
  template <typename F>
  bool holds_if(const void* object, F&& f) const {
    for (auto at = std::lower_bound(entries_.begin(), entries_.end(), Entry(object, nullptr));
         at != entries_.end() && at->first == object; ++at) {
      if (f(at->second)) return true;
    }
    return false;
  }

 private:
  using Entry = std::pair<const void*, const referencing::ScopeNode*>;
  std::vector<Entry> entries_;
};

// Calls f(target) for each of `reached` held in the body of a target compiled under `scope`.
template <typename F>
void for_each_under(const std::vector<Reached>& reached, const referencing::ScopeNode* scope,
                    F&& f) {
  for (const Reached& r : reached) {
    if (alike(r.owner, scope)) f(r.target);
  }
}

const SchemaNodeInner* target_of(const ReferenceRecord& record) {
  if (record.pending) return static_cast<const SchemaNodeInner*>(record.pending->node_address());
  return record.target.get();
}

// Marks the members of `set` whose report walks read their bodies negatively: a member that is
// only its reference (places.h, reads_as_its_reference) and stands in place under a not in
// another member's body. In place, that body is the not's reading of the reference's target, the
// set's lenient answer; it is a target of its own only because a pointer names it, and its keywords
// count a value alike whether the pointer or its holder brought it. A member that is more than its
// reference is a vertex of its own wherever it stands, and its body reads positively.
void mark_negated_walks(CycleSet& set, const std::vector<json::ValueRef>& schemas,
                        const std::vector<std::uint32_t>& members, const ReachedByObject& places) {
  std::vector<std::pair<json::ValueRef, bool>> stack;
  for (const std::uint32_t v : members) {
    const json::ValueRef body = schemas[v];
    stack.assign(1, {body, false});
    while (!stack.empty()) {
      // Plain variables, not a structured binding: the walk below captures the side.
      const json::ValueRef schema = stack.back().first;
      const bool negated = stack.back().second;
      stack.pop_back();
      if (!schema.is_object()) continue;
      if (schema.id() != body.id()) {
        if (auto it = places.find(schema.id()); it != places.end()) {
          if (!negated || !reads_as_its_reference(schema)) continue;
          for (const Reached& r : it->second) {
            if (r.target->cycle_set() != &set) continue;
            set.negated_walks.resize(set.size);
            set.negated_walks[r.target->member()] = 1;
          }
          continue;
        }
      }
      for_each_in_place_child(schema, [&](const InPlaceStep& step, json::ValueRef child) {
        stack.emplace_back(child, negated != (step.keyword == "not"));
      });
    }
  }
}

// After a compilation succeeded (mark_cycle_sets): marks every tree it built as in a set's body
// (where `in_body(built)`: its place stands in place in some member's body, as compiled for that
// member) and as a member's own (by `member_of`, which gives the set and index of the member
// that is the tree's place, or null), and gives each set the trees through which walks reach its
// members.
struct MemberPlace {
  std::shared_ptr<CycleSet> set;
  std::uint32_t member;
};
void mark_walk_trees(
    SharedCompileState& shared,
    const FunctionRef<bool(const SharedCompileState::BuiltTree&)>& in_body,
    const FunctionRef<std::optional<MemberPlace>(const SharedCompileState::BuiltTree&)>&
        member_of) {
  for (auto* built : {&shared.built_property_trees, &shared.built_item_trees}) {
    const bool items = built == &shared.built_item_trees;
    for (const SharedCompileState::BuiltTree& entry : *built) {
      const std::shared_ptr<const WalkTree>& tree = entry.tree;
      if (in_body(entry)) tree->in_set = true;
      const std::optional<MemberPlace> place = member_of(entry);
      if (!place || tree->member_set) continue;
      tree->in_set = true;
      tree->member_set = place->set;
      tree->member = place->member;
      auto& trees = items ? place->set->item_trees : place->set->property_trees;
      if (trees.size() < place->set->size) trees.resize(place->set->size);
      if (trees[place->member].expired()) trees[place->member] = tree;
    }
  }
}

}  // namespace

void mark_cycle_sets(SharedCompileState& shared, MemberTreeWalk walk_member_tree) {
  // The references held by each schema object, the objects that hold each target's, and the
  // places standing in place (places.h): each object that is one, with the targets it stands for.
  ReachedByObject held;
  std::unordered_map<const SchemaNodeInner*, std::vector<const void*>> holders;
  ReachedByObject places;
  for (const ReferenceRecord& record : shared.reference_records) {
    const SchemaNodeInner* target = target_of(record);
    if (target == nullptr) continue;
    (record.in_place ? places : held)[record.holder].push_back(
        Reached{target, record.owner_scope.get()});
    if (record.in_place && !target->stands_in_place() && shared.may_mark(*target)) {
      target->set_stands_in_place();
    }
    holders[target].push_back(record.holder);
    if (record.counts_use) {
      shared.count_use(record.pending ? record.pending->node().inner() : record.target);
    }
  }

  // Vertices: the targets this compilation built; edges: the references their bodies apply to
  // the same value.
  std::unordered_map<const SchemaNodeInner*, std::uint32_t> index;
  std::vector<const SchemaNodeInner*> vertices;
  std::vector<json::ValueRef> schemas;
  // The scope each target was built under: the first that names one.
  std::vector<const referencing::ScopeNode*> scopes;
  // Whether the target is given to the cache, which may lend it to other compilations.
  std::vector<bool> lent;
  for (const auto& [inner, schema, scope, given, document_place] : shared.built_targets) {
    // A place of the document stands in place in some compilation the target may be lent to:
    // its place event is kept once per value and side wherever it is built (a reference alone
    // gives it once per value and side anyway).
    if (document_place) inner->set_stands_in_place();
    const auto [at, added] =
        index.emplace(inner.get(), static_cast<std::uint32_t>(vertices.size()));
    if (added) {
      vertices.push_back(inner.get());
      schemas.push_back(schema);
      scopes.push_back(scope.get());
      lent.push_back(given);
    } else {
      if (!scopes[at->second]) scopes[at->second] = scope.get();
      if (given) lent[at->second] = true;
    }
  }
  const std::size_t n = vertices.size();
  std::vector<std::vector<std::uint32_t>> edges(n);
  std::vector<json::ValueRef> stack;
  std::unordered_set<const void*> seen;
  // The target whose body holds each schema object on the body's own value, or `several`.
  std::unordered_map<const void*, const void*> owner;
  const void* const several = &owner;
  // Walks the body of the target `v` on its own value: every object in place in it, with the
  // scope of the target it was compiled for, given to `visit`, and each reference it holds given
  // to `reached`. A place standing in place (another target's object) is reached as a reference to
  // it is, and its body is its own, but where `through_places` (the walk of what stands in place
  // on the body's value, whatever names it): its body is then walked under its own target's scope.
  std::vector<std::pair<json::ValueRef, const referencing::ScopeNode*>> scoped_stack;
  std::vector<json::ValueRef> children;
  const auto walk_body = [&](std::size_t v, const auto& visit, const auto& reached,
                             bool through_places = false) {
    const json::ValueRef body = schemas[v];
    seen.clear();
    scoped_stack.assign(1, {body, scopes[v]});
    while (!scoped_stack.empty()) {
      const json::ValueRef schema = scoped_stack.back().first;
      const referencing::ScopeNode* scope = scoped_stack.back().second;
      scoped_stack.pop_back();
      if (!schema.is_object() || !seen.insert(schema.id()).second) continue;
      if (schema.id() != body.id()) {
        if (auto it = places.find(schema.id()); it != places.end()) {
          bool place = false;
          for_each_under(it->second, scope, [&](const SchemaNodeInner* target) {
            reached(target);
            if (place) return;
            place = true;
            if (const auto at = index.find(target); at != index.end()) scope = scopes[at->second];
          });
          if (place && !through_places) continue;
        }
      }
      visit(schema, scope);
      if (auto it = held.find(schema.id()); it != held.end()) {
        for_each_under(it->second, scope, reached);
      }
      children.clear();
      in_place_children(schema, children);
      for (const json::ValueRef child : children) scoped_stack.emplace_back(child, scope);
    }
  };
  for (std::size_t v = 0; v < n; ++v) {
    walk_body(
        v,
        [&](json::ValueRef schema, const referencing::ScopeNode*) {
          const auto [held_by, first] = owner.emplace(schema.id(), schemas[v].id());
          if (!first && held_by->second != schemas[v].id()) held_by->second = several;
        },
        [&](const SchemaNodeInner* target) {
          if (auto to = index.find(target); to != index.end()) edges[v].push_back(to->second);
        });
  }

  std::vector<std::vector<std::uint32_t>> components = base::strongly_connected(edges);

  // A compilation that read no places has no vertices in its sets' bodies: where a member's body
  // reads negatively a subschema that reaches the set again (places.h, for_each_negated_vertex),
  // the caller compiles again with the places read.
  if (!shared.places_read) {
    const std::vector<std::uint32_t> part_of = base::parts_by_vertex(components, n);
    for (std::uint32_t p = 0; p < components.size() && !shared.negated_vertices_unread; ++p) {
      const std::vector<std::uint32_t>& part = components[p];
      const std::vector<std::uint32_t>& out = edges[part[0]];
      if (part.size() == 1 && std::find(out.begin(), out.end(), part[0]) == out.end()) continue;
      const auto in_part = [&](const SchemaNodeInner* target) {
        const auto to = index.find(target);
        return to != index.end() && part_of[to->second] == p;
      };
      const referencing::ScopeNode* scope = nullptr;
      const auto kind = [&](const void* object) {
        const auto it = places.find(object);
        if (it == places.end()) return VertexKind::kNone;
        VertexKind found = VertexKind::kNone;
        for_each_under(it->second, scope, [&](const SchemaNodeInner* target) {
          if (in_part(target)) {
            found = VertexKind::kMember;
          } else if (found == VertexKind::kNone) {
            found = VertexKind::kOther;
          }
        });
        return found;
      };
      const auto refers_into_set = [&](const void* object) {
        const auto it = held.find(object);
        bool refers = false;
        if (it != held.end()) {
          for_each_under(it->second, scope,
                         [&](const SchemaNodeInner* target) { refers = refers || in_part(target); });
        }
        return refers;
      };
      for (const std::uint32_t v : part) {
        scope = scopes[v];
        for_each_negated_vertex(schemas[v], nullptr, kind, refers_into_set,
                                [&](json::ValueRef, const std::string*) {
                                  shared.negated_vertices_unread = true;
                                });
      }
    }
  }

  // A part with more than one target, or one whose target reaches itself, is a set. Its members
  // keep table entries, and so does every target referenced anywhere inside them: the rounds
  // evaluate a member's body more than once.
  std::unordered_set<const void*> inside_sets;
  // The schema objects in place in the members' bodies, and each member's set and index by its
  // schema object (with its scope: an object compiled under several scopes is several targets).
  ScopedObjects bodies;
  struct Member {
    std::shared_ptr<CycleSet> set;
    std::uint32_t index;
    const referencing::ScopeNode* scope;
  };
  std::unordered_map<const void*, std::vector<Member>> members_by_object;
  for (std::vector<std::uint32_t>& members : components) {
    const std::uint32_t first = members.front();
    const bool cycle = members.size() > 1 || std::find(edges[first].begin(), edges[first].end(),
                                                       first) != edges[first].end();
    if (!cycle) {
      vertices[first]->set_cycle(nullptr, 0);
      continue;
    }
    // The first round evaluates the members in this order: those that reach fewer others first,
    // so that a member refused by its own keywords (a subtype without its marker) is known, and
    // read as such, before the members that read it (the base that lists the subtypes), which
    // lets a set with one consistent answer settle in its first round.
    std::stable_sort(members.begin(), members.end(), [&](std::uint32_t a, std::uint32_t b) {
      return edges[a].size() < edges[b].size();
    });
    auto set = std::make_shared<CycleSet>();
    set->size = static_cast<std::uint32_t>(members.size());
    set->walk_member_tree = walk_member_tree;
    for (std::uint32_t i : members) set->members.push_back(vertices[i]);
    for (std::uint32_t i = 0; i < members.size(); ++i) {
      vertices[members[i]]->set_cycle(set, i);
      collect_subtree(schemas[members[i]], inside_sets);
      members_by_object[schemas[members[i]].id()].push_back(
          Member{set, i, scopes[members[i]]});
      // A place standing in place in the body stands in the set too, whatever else names it: its
      // unevaluated keywords give nothing there, as they would were no reference to name it.
      walk_body(
          members[i],
          [&](json::ValueRef schema, const referencing::ScopeNode* scope) {
            bodies.add(schema.id(), scope);
          },
          [](const SchemaNodeInner*) {}, true);
    }
    mark_negated_walks(*set, schemas, members, places);
  }
  // A place that a compilation reaches through a pointer alone may stand in the body of a member
  // of a set it never compiled (places.h): those the reading of places found stand in a set's
  // body. One place has one answer, whichever readings of the schema that holds it a root
  // compiles: where some reading of the holder is a set's member, the place stands in that set
  // under every scope it is one place under (else its answer would follow the root that reached
  // it); where only a dynamic target closes the set, a place that makes the lookups closing it is
  // in the set only where this compilation finds the set itself (SetBody). Whether it makes them
  // is read under the part of the scope its tree was built for, which fixes where the names it
  // reads lead: a lookup met only through a declaration no scope of that tree gives is none, and
  // counting it would leave the place in the set only under the roots that compile the set. The
  // reading's own set is read where it stands; a document's, found by location, is read in this
  // compilation's copy of the document's parts.
  const std::unordered_map<const void*, SetBody>& read_bodies = shared.place_targets.set_bodies;
  std::unordered_map<const void*, const SetBody*> located_bodies;
  if (shared.document_places != nullptr) {
    for (const auto& [at, body] : shared.document_places->set_body_locations) {
      if (auto object = referencing::lookup_json_pointer(shared.root_schema, at)) {
        located_bodies.emplace(object->id(), &body);
      }
    }
  }
  bodies.seal();
  // A tree is its object's place: the object read under any scope that narrows, for the object,
  // to the part the tree was built for, whichever reading built it first and whatever reached it
  // since (a subschema that reads nothing of the scope is one place under every scope). So what
  // is known of the place under one of those scopes (that it stands in a member's body, that it
  // is a member) is known of the tree.
  using BuiltTree = SharedCompileState::BuiltTree;
  // The last answer narrowed: a tree is asked whether it stands in a body and then whether it is
  // a member, mostly under the same scope.
  std::tuple<const BuiltTree*, const referencing::ScopeNode*, bool> last{nullptr, nullptr, false};
  const auto same_place = [&](const BuiltTree& built, const referencing::ScopeNode* scope) {
    if (built.base == nullptr || shared.scope_reach == nullptr) {
      return alike(scope, built.place_scope.get());
    }
    if (std::get<0>(last) == &built && std::get<1>(last) == scope) return std::get<2>(last);
    const base::Ref<const referencing::ScopeNode> place = shared.scope_reach->narrow(
        base::Ref<const referencing::ScopeNode>(scope), built.base, built.schema, built.draft);
    last = {&built, scope, alike(place.get(), built.place_scope.get())};
    return std::get<2>(last);
  };
  mark_walk_trees(
      shared,
      [&](const BuiltTree& built) {
        const void* object = built.tree->schema;
        const auto here = [&](const referencing::ScopeNode* scope) {
          return same_place(built, scope);
        };
        // The sets the readings found first: they cost no narrowing of a scope. A tree whose
        // place narrows to no resource still makes the lookups its body makes (the resources it
        // enters answer them), so it holds by them as any other.
        const auto holds = [&](const SetBody& body) {
          return body.any_scope ||
                 std::none_of(body.lookups.begin(), body.lookups.end(),
                              [&](const std::string& name) {
                                return shared.scope_reach == nullptr || built.base == nullptr ||
                                       shared.scope_reach->may_look_up(
                                           built.place_scope, built.base, built.schema,
                                           built.draft, name);
                              });
        };
        if (const auto found = read_bodies.find(object);
            found != read_bodies.end() && holds(found->second)) {
          return true;
        }
        if (const auto found = located_bodies.find(object);
            found != located_bodies.end() && holds(*found->second)) {
          return true;
        }
        return bodies.holds_if(object, here);
      },
      [&](const BuiltTree& built) -> std::optional<MemberPlace> {
        const auto found = members_by_object.find(built.tree->schema);
        if (found == members_by_object.end()) return std::nullopt;
        // The member that is the tree's place; none where its object is a member read under
        // other scopes only.
        for (const Member& member : found->second) {
          if (same_place(built, member.scope)) return MemberPlace{member.set, member.index};
        }
        return std::nullopt;
      });
  std::unordered_set<const SchemaNodeInner*> reached_from_sets;
  for (const void* object : inside_sets) {
    for (const auto* by : {&held, &places}) {
      if (auto it = by->find(object); it != by->end()) {
        for (const Reached& r : it->second) reached_from_sets.insert(r.target);
      }
    }
  }
  // The targets that the walks of the unevaluated keywords ask again on the value: each level of
  // such a walk asks the verdicts of the subschemas its schema applies in place, beside the
  // keywords that apply them, so a target reached that way keeps its verdicts (else a chain of
  // levels each walking the next would ask the last level once per path: twice per level).
  std::unordered_set<const SchemaNodeInner*> asked_by_walks;
  seen.clear();
  stack.assign(shared.walked_schemas.begin(), shared.walked_schemas.end());
  while (!stack.empty()) {
    const json::ValueRef schema = stack.back();
    stack.pop_back();
    if (!schema.is_object() || !seen.insert(schema.id()).second) continue;
    for (const auto* by : {&held, &places}) {
      if (auto it = by->find(schema.id()); it != by->end()) {
        for (const Reached& r : it->second) asked_by_walks.insert(r.target);
      }
    }
    in_place_children(schema, stack);
  }
  // A target reached through one place is run once per value by construction: it keeps no
  // entry. Built targets are marked; a node from another compilation only ever gains its entry,
  // which one the cache lent must have already (SharedCompileState::may_mark). A lent node's
  // lending is its one place here: where it has another, the caller refuses it
  // (refuse_reached_twice, compiler.cpp). So a target given to the cache keeps entries, for
  // every holder (not scoped below): a compilation it is lent to may run it from a place of its
  // own too, and takes it as it is.
  const auto keeps_entries = [&shared](const SchemaNodeInner& node) {
    if (!node.tabled() && shared.may_mark(node)) node.set_tabled(true);
  };
  for (std::size_t v = 0; v < n; ++v) {
    const SchemaNodeInner* inner = vertices[v];
    const auto uses = shared.node_uses.find(inner);
    const bool many = uses != shared.node_uses.end() && uses->second.count > 0;
    inner->set_tabled(inner->cycle_set() != nullptr || many || reached_from_sets.count(inner) ||
                      asked_by_walks.count(inner) || lent[v]);
  }
  for (const auto& [object, uses] : shared.node_uses) {
    const SchemaNodeInner* node = uses.node.get();
    if ((uses.count == 0 && !reached_from_sets.count(node)) || node->tabled()) continue;
    if (reached_from_sets.count(node) || !shared.lent.contains(node)) keeps_entries(*node);
  }
  for (const SchemaNodeInner* inner : asked_by_walks) keeps_entries(*inner);
  // A target that keeps entries, on no cycle, whose every use is a reference held in the body of
  // one other target, on that target's value: its pairs are met only during that target's run on
  // the value, which is walked once per value itself, so its verdicts need to live only that
  // long (scoped). A node of another compilation referred to here may have new holders.
  for (const auto& [target, objects] : holders) {
    if (!index.count(target) && target->scoped() && shared.may_mark(*target)) {
      target->set_scoped(false);
    }
  }
  for (std::size_t v = 0; v < n; ++v) {
    const SchemaNodeInner* inner = vertices[v];
    bool scoped = false;
    const auto held_by = holders.find(inner);
    const auto uses = shared.node_uses.find(inner);
    const std::size_t places = 1 + (uses == shared.node_uses.end() ? 0 : uses->second.count);
    if (inner->tabled() && inner->cycle_set() == nullptr && !reached_from_sets.count(inner) &&
        !lent[v] && held_by != holders.end() && held_by->second.size() == places) {
      const void* body = nullptr;
      scoped = true;
      for (const void* object : held_by->second) {
        const auto found = owner.find(object);
        const void* by = found == owner.end() ? several : found->second;
        if (by == several || by == schemas[v].id() || (body != nullptr && by != body)) {
          scoped = false;
          break;
        }
        body = by;
      }
    }
    inner->set_scoped(scoped);
  }
}

// ---------------------------------------------------------------- SetSolve

void SetSolve::open(const CycleSet* set, json::ValueRef value, std::uint64_t& readings_epoch) {
  set_ = set;
  readings_epoch_ = &readings_epoch;
  ++readings_epoch;
  value_ = value;
  value_id_ = value.id();
  const std::size_t n = set->size;
  state_.assign(n, 0);
  marks_.assign(n, 0);
  head_.assign(n, kNoEdge);
  reads_.assign(n, kNoEdge);
  stamp_.assign(n, 0);
  looks_.assign(n, 0);
  evaluation_ = 0;
  work_.truncate(0);
  edges_.truncate(0);
  queue_.truncate(0);
  phase_ = Phase::kOpen;
  walking_ = 0;
  evaluations = 0;
  rounds = 0;
  unwalked_.assign(n, 0);
  own_read_.assign(n, kOwnUnread);
  // Annotations are tracked where walks reach the members through trees of the value's kind.
  tracked_ = Tracked::kNone;
  const std::vector<std::weak_ptr<const WalkTree>>* trees = nullptr;
  if (value.is_object() && !set->property_trees.empty()) {
    tracked_ = Tracked::kProperties;
    trees = &set->property_trees;
  } else if (value.is_array() && !set->item_trees.empty()) {
    tracked_ = Tracked::kItems;
    trees = &set->item_trees;
  }
  tree_list_ = trees;
  if (tracked_ == Tracked::kNone) return;
  local_words_ = (value.size() + 63) / 64;
  stride_ = 1 + local_words_ + (n + 63) / 64;
  given_stride_ = 1 + local_words_;
  now_ = assumed_ = harsh_states_ = lenient_states_ = 0;
  // The states and parts are made when a part is first read (prepare_parts): until then no
  // member is walked, and most sets on most values are never read that way.
}

void SetSolve::prepare_parts() {
  const std::size_t n = set_->size;
  trees_.assign(n, nullptr);
  for (std::size_t m = 0; m < n && m < tree_list_->size(); ++m) {
    trees_[m] = (*tree_list_)[m].lock();
  }
  // Nothing walked yet: every state is empty, and every member gives everything.
  for (std::vector<std::uint64_t>& buffer : states_) buffer.assign(n * stride_, 0);
  for (std::vector<std::uint64_t>& buffer : given_) give_everything(buffer);
  walked_.assign(stride_, 0);
}

bool SetSolve::has_tree(std::uint32_t m) const noexcept {
  return m < tree_list_->size() && !(*tree_list_)[m].expired();
}

bool SetSolve::same_state(std::uint8_t a, std::uint8_t b, std::uint32_t m) const noexcept {
  const std::uint64_t* x = states_[a].data() + m * stride_;
  const std::uint64_t* y = states_[b].data() + m * stride_;
  return std::equal(x, x + stride_, y);
}

void SetSolve::add_given(const std::uint64_t* given, EvaluatedFlags& flags) {
  if (given[0] & kGivesAll) {
    flags.set_first(flags.size());
  } else {
    flags.set_words(given + 1);
  }
}

// Both in line: they run for every member of every part found.
[[gnu::always_inline]] inline void SetSolve::join_local_part(std::uint64_t* part,
                                                             const std::uint64_t* state,
                                                             bool fixed) const noexcept {
  if (!fixed) part[0] &= ~kRestsOnFixed;
  // A member not walked yet gives everything, whatever else the part holds.
  if ((state[0] & 1) == 0) {
    part[0] |= kGivesAll;
  } else if (!(part[0] & kGivesAll)) {
    for (std::size_t w = 0; w < local_words_; ++w) part[1 + w] |= state[1 + w];
  }
}

[[gnu::always_inline]] inline void SetSolve::finish_part(std::uint64_t* part) const noexcept {
  // Everything, however found, is written one way: a reader reads the same from both.
  if (!(part[0] & kGivesAll) && covers_all(part + 1)) part[0] |= kGivesAll;
  if (part[0] & kGivesAll) std::fill(part + 1, part + given_stride_, 0);
}

// What compute_given finds, for a set of at most kSmallSet members: the members each member
// reaches, as bits, closed in at most n passes, and a union of parts per member reached.
template <typename Accepts, typename StateOf, typename Fixed>
void SetSolve::compute_small_given(std::vector<std::uint64_t>& out, Accepts&& accepts,
                                   StateOf&& state_of, Fixed&& fixed) {
  const std::uint32_t n = set_->size;
  std::uint64_t accepting = 0;
  for (std::uint32_t x = 0; x < n; ++x) {
    if (accepts(x)) accepting |= std::uint64_t{1} << x;
  }
  std::array<std::uint64_t, kSmallSet> reach{};
  for (std::uint32_t x = 0; x < n; ++x) {
    if ((accepting >> x) & 1) {
      reach[x] = (std::uint64_t{1} << x) | (state_of(x)[1 + local_words_] & accepting);
    }
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (std::uint32_t x = 0; x < n; ++x) {
      std::uint64_t r = reach[x];
      for (std::uint64_t bits = r & ~(std::uint64_t{1} << x); bits != 0; bits &= bits - 1) {
        r |= reach[std::countr_zero(bits)];
      }
      if (r != reach[x]) {
        reach[x] = r;
        grew = true;
      }
    }
  }
  for (std::uint32_t x = 0; x < n; ++x) {
    std::uint64_t* part = out.data() + std::size_t{x} * given_stride_;
    if (!((accepting >> x) & 1)) {
      part[0] = fixed(x) ? kRestsOnFixed : 0;
      continue;
    }
    part[0] = kRestsOnFixed;
    for (std::uint64_t bits = reach[x]; bits != 0; bits &= bits - 1) {
      const std::uint32_t z = static_cast<std::uint32_t>(std::countr_zero(bits));
      join_local_part(part, state_of(z), fixed(z));
    }
    finish_part(part);
  }
}

// What a member gives its readers is the union of the local parts of the members its edges reach
// through members that accept the value (itself first: a member that refuses gives nothing), or
// everything where one of them has not been walked yet. Members that reach one another give the
// same, so the parts are joined per strongly connected component of the accepting members' edges,
// each after the components it reaches (Tarjan's algorithm gives them in that order, here without
// recursion): one pass over the members and their edges, and a union of parts per edge between
// components. A set of a few members finds the same parts from the members each reaches, as bits
// (compute_small_given), with less to set up.
template <typename Accepts, typename StateOf, typename Fixed>
[[gnu::noinline]] void SetSolve::compute_given(std::vector<std::uint64_t>& out, Accepts&& accepts,
                                               StateOf&& state_of, Fixed&& fixed) {
  const std::uint32_t n = set_->size;
  const std::size_t edge_words = stride_ - 1 - local_words_;
  out.assign(std::size_t{n} * given_stride_, 0);
  if (n <= kSmallSet) {
    compute_small_given(out, accepts, state_of, fixed);
    return;
  }
  // The edges between members that accept the value, as lists (first_edge_[x] to
  // first_edge_[x + 1] in edge_to_).
  first_edge_.assign(n + 1, 0);
  edge_to_.clear();
  for (std::uint32_t x = 0; x < n; ++x) {
    first_edge_[x] = static_cast<std::uint32_t>(edge_to_.size());
    if (!accepts(x)) continue;
    const std::uint64_t* edges = state_of(x) + 1 + local_words_;
    for (std::size_t w = 0; w < edge_words; ++w) {
      for (std::uint64_t bits = edges[w]; bits != 0; bits &= bits - 1) {
        const std::uint32_t y = static_cast<std::uint32_t>(w * 64 + std::countr_zero(bits));
        if (y < n && accepts(y)) edge_to_.push_back(y);
      }
    }
  }
  first_edge_[n] = static_cast<std::uint32_t>(edge_to_.size());
  constexpr std::uint32_t kUnvisited = ~std::uint32_t{0};
  constexpr std::uint32_t kDone = kUnvisited - 1;
  order_.assign(n, kUnvisited);
  low_.assign(n, 0);
  component_.assign(n, kUnvisited);
  path_.clear();
  calls_.clear();
  std::uint32_t counter = 0;
  for (std::uint32_t root = 0; root < n; ++root) {
    if (!accepts(root)) {
      // It gives nothing; whether that rests on fixed answers alone is its own fixedness.
      out[std::size_t{root} * given_stride_] = fixed(root) ? kRestsOnFixed : 0;
      continue;
    }
    if (order_[root] != kUnvisited) continue;
    order_[root] = low_[root] = counter++;
    path_.push_back(root);
    calls_.emplace_back(root, first_edge_[root]);
    while (!calls_.empty()) {
      auto& [x, next] = calls_.back();
      if (next < first_edge_[x + 1]) {
        const std::uint32_t y = edge_to_[next++];
        if (order_[y] == kUnvisited) {
          order_[y] = low_[y] = counter++;
          path_.push_back(y);
          calls_.emplace_back(y, first_edge_[y]);
        } else if (component_[y] == kUnvisited) {
          low_[x] = std::min(low_[x], order_[y]);
        }
        continue;
      }
      const std::uint32_t done = x;
      calls_.pop_back();
      if (!calls_.empty()) {
        std::uint32_t& parent = low_[calls_.back().first];
        parent = std::min(parent, low_[done]);
      }
      if (low_[done] != order_[done]) continue;
      // A component, every component it reaches done already: its part is its members' own and
      // those of the components its edges lead to.
      std::size_t first = path_.size() - 1;
      while (path_[first] != done) --first;
      for (std::size_t k = first; k < path_.size(); ++k) component_[path_[k]] = done;
      std::uint64_t* part = out.data() + std::size_t{done} * given_stride_;
      part[0] = kRestsOnFixed;
      for (std::size_t k = first; k < path_.size(); ++k) {
        const std::uint32_t z = path_[k];
        join_local_part(part, state_of(z), fixed(z));
        for (std::uint32_t e = first_edge_[z]; e < first_edge_[z + 1]; ++e) {
          const std::uint32_t to = edge_to_[e];
          if (component_[to] == done) continue;
          const std::uint64_t* other = out.data() + std::size_t{to} * given_stride_;
          part[0] = (part[0] | (other[0] & kGivesAll)) & (~kRestsOnFixed | other[0]);
          for (std::size_t w = 0; w < local_words_; ++w) part[1 + w] |= other[1 + w];
        }
      }
      finish_part(part);
      for (std::size_t k = first; k < path_.size(); ++k) {
        if (path_[k] != done) {
          std::copy(part, part + given_stride_, out.data() + std::size_t{path_[k]} * given_stride_);
        }
        component_[path_[k]] = kDone;
      }
      path_.resize(first);
    }
  }
}

bool SetSolve::covers_all(const std::uint64_t* words) const noexcept {
  const std::size_t s = value_.size();
  for (std::size_t w = 0; w < local_words_; ++w) {
    const std::size_t bits = std::min<std::size_t>(64, s - w * 64);
    const std::uint64_t full = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    if ((words[w] & full) != full) return false;
  }
  return true;
}

void SetSolve::find_round_given() {
  given_stale_ = false;
  compute_given(
      given_[now_], [&](std::uint32_t x) { return (state_[x] & kCurrent) != 0; },
      [&](std::uint32_t x) { return state(now_, x); },
      [&](std::uint32_t x) { return (state_[x] & kFixed) != 0; });
}

void SetSolve::give_everything(std::vector<std::uint64_t>& out) const {
  const std::size_t n = set_->size;
  const std::size_t stride = given_stride_;
  out.assign(n * stride, 0);
  for (std::size_t m = 0; m < n; ++m) out[m * stride] = kGivesAll;
}

bool SetSolve::refresh_given(std::uint64_t& queued) {
  std::vector<std::uint64_t>& now = given_[now_];
  previous_given_.swap(now);
  find_round_given();
  if (previous_given_.size() != now.size()) return false;
  bool sent = false;
  for (std::uint32_t m = 0; m < set_->size; ++m) {
    // The part alone: whether it rests on fixed members changes what a reading marks, not what
    // it reads.
    const std::uint64_t* was = previous_given_.data() + std::size_t{m} * given_stride_;
    const std::uint64_t* is = now.data() + std::size_t{m} * given_stride_;
    if (((was[0] ^ is[0]) & kGivesAll) == 0 &&
        std::equal(was + 1, was + given_stride_, is + 1)) {
      continue;
    }
    // Its part changed: whatever read it reads again.
    for (std::uint32_t e = head_[m]; e != kNoEdge; e = edges_[e].next) {
      const std::uint32_t reader = edges_[e].reader;
      if (state_[reader] & (kWorking | kFixed)) continue;
      state_[reader] |= kWorking;
      again_.emplace_back(std::uint64_t{looks_[reader]} << 40 | queued++, reader);
      std::push_heap(again_.begin(), again_.end(), std::greater<>());
      sent = true;
    }
  }
  return sent;
}

void SetSolve::first_part_reading(std::uint32_t m, TraceContext& context) {
  // From here on every member evaluation walks the member's tree.
  prepare_parts();
  if (phase_ == Phase::kOpen) asked_ = m;
  note_parts_read(context);
  if (phase_ == Phase::kVerdictRounds) {
    // Until now nothing read the parts, so none was found at the ends of the sweeps: found here
    // from the states as they stand (no member is walked yet, so a part is everything or, for a
    // refusing member, nothing). A part only shrinks within a round, and one found later than the
    // sweep's end is at most the sweep's: its readers are sent back as before when it shrinks
    // again.
    if (given_stale_) find_round_given();
    // In the first round the members' states started from nothing walked, as a walking round's
    // do: the members evaluated before without their walks look again at the sweep's end (their
    // parts read "everything" until then, as a member not walked yet gives). A later round's
    // assumption lacks the states of the rounds before, so the rounds start again, walking, once
    // the evaluation under way ends.
    phase_ = rounds > 1 ? Phase::kRestart : Phase::kCatchUp;
    return;
  }
  // Not decided yet (kOpen), or settled without reading a part (kSettledOnVerdicts): decided
  // (again), walking as it goes.
  for (std::uint32_t x = 0; x < set_->size; ++x) state_[x] = 0;
  solve(m, true, context);
}

void SetSolve::annotations(std::uint32_t m, bool negated, TraceContext& context,
                           EvaluatedFlags& flags) {
  if (tracked_ == Tracked::kNone) return;
  if (!parts_read()) [[unlikely]] first_part_reading(m, context);
  if (deciding()) {
    if (negated) {
      // The round's assumption, as a negative reading of a verdict reads it (a fixed member
      // reads the same both ways: its answer and annotations of this round).
      if (!assumed_given_ready_) {
        compute_given(
            given_assumed_,
            [&](std::uint32_t x) {
              return (state_[x] & ((state_[x] & kFixed) ? kCurrent : kAssumed)) != 0;
            },
            [&](std::uint32_t x) { return state((state_[x] & kFixed) ? now_ : assumed_, x); },
            [&](std::uint32_t x) { return (state_[x] & kFixed) != 0; });
        assumed_given_ready_ = true;
      }
      const std::uint64_t* part = given(given_assumed_, m);
      if (!(part[0] & kRestsOnFixed)) {
        doubtful_ = true;
        state_[m] |= kAnnotationsReadNegatively;
      }
      add_given(part, flags);
      return;
    } else {
      // What the member gives as the round's last sweep found it: a member whose part shrinks
      // at the end of a sweep sends its readers back. A refusal resting on a member's
      // annotations is not final for the rounds after (doubtful_), unless everything the part
      // rests on is fixed: unlike its answer, what an accepting member gives may grow in a
      // later round.
      const std::uint64_t* part = given(given_[now_], m);
      if (!(part[0] & kRestsOnFixed)) doubtful_ = true;
      add_reader(m, evaluating_);
      add_given(part, flags);
      return;
    }
  }
  const std::uint8_t settled = walking_ != 0 && negated ? lenient_states_ : harsh_states_;
  add_given(given(given_[settled], m), flags);
}

std::vector<std::uint64_t> SetSolve::settled_annotations() const {
  // A set whose parts nobody read kept none: a later reader decides it again.
  if (!has_settled_annotations()) return {};
  std::vector<std::uint64_t> out;
  out.reserve(given_[harsh_states_].size() + 1);
  out.push_back(given_stride_);
  out.insert(out.end(), given_[harsh_states_].begin(), given_[harsh_states_].end());
  return out;
}

void SetSolve::annotations_of(const std::vector<std::uint64_t>& state, std::uint32_t size,
                              std::uint32_t m, EvaluatedFlags& flags) {
  if (state.empty() || m >= size) return;
  add_given(state.data() + 1 + m * state[0], flags);
}

bool SetSolve::walk_member(std::uint32_t m, TraceContext& context) {
  std::fill(walked_.begin(), walked_.end(), 0);
  walked_[0] = 1;
  set_->walk_member_tree(*trees_[m], tracked_ == Tracked::kItems, value_, context, set_,
                         walked_.data() + 1, walked_.data() + 1 + local_words_);
  std::uint64_t* s = state(now_, m);
  if (std::equal(walked_.begin(), walked_.end(), s)) return false;
  std::copy(walked_.begin(), walked_.end(), s);
  return true;
}

void SetSolve::walk_member_for(TraceContext& context, EvaluatedFlags& flags) {
  walk_pending_ = false;
  walked_here_ = true;
  const std::uint32_t m = evaluating_;
  const std::uint64_t reads = context.member_reads;
  {
    // At the round's depth, as the round would walk it.
    struct Depth {
      TraceContext& context;
      std::size_t depth;
      ~Depth() { context.walk_depth = depth; }
    } restore{context, std::exchange(context.walk_depth, round_walk_depth_)};
    walked_changed_ = walk_member(m, context);
  }
  walked_read_ = context.member_reads != reads;
  // The keyword's own walk of the tree: the member's local part, and what each member its
  // passing subschemas reach gives, read as that walk reads it.
  const std::uint64_t* s = state(now_, m);
  flags.set_words(s + 1);
  const std::uint64_t* edges = s + 1 + local_words_;
  const std::size_t edge_words = stride_ - 1 - local_words_;
  for (std::size_t w = 0; w < edge_words; ++w) {
    for (std::uint64_t bits = edges[w]; bits != 0 && !flags.all(); bits &= bits - 1) {
      annotations(static_cast<std::uint32_t>(w * 64 + std::countr_zero(bits)), false, context,
                  flags);
    }
  }
}

void SetSolve::add_reader(std::uint32_t m, std::uint32_t reader) {
  // Once per round for each (member, reader): the members the reader read in an earlier
  // evaluation of the round are stamped before it is evaluated again (see round).
  if (stamp_[m] == evaluation_) return;
  stamp_[m] = evaluation_;
  edges_.push(Edge{reader, head_[m], m, reads_[reader]});
  head_[m] = static_cast<std::uint32_t>(edges_.size() - 1);
  reads_[reader] = head_[m];
}

bool SetSolve::read(std::uint32_t m, bool negated, TraceContext& context) {
  if (!settled()) {
    if (phase_ == Phase::kOpen) {
      solve(m, false, context);
    } else {
      // A fixed member reads the same both ways and in every round.
      if (state_[m] & kFixed) return (state_[m] & kCurrent) != 0;
      if (negated) {
        doubtful_ = true;
        state_[m] |= kReadNegatively;
        return (state_[m] & kAssumed) != 0;
      }
      // A member already refused in this round cannot refuse again: only an accepted one needs
      // to know who read it, and only once (its reader reads it again after every refusal that
      // sent it back).
      if (!(state_[m] & kCurrent)) {
        doubtful_ = true;
        return false;
      }
      add_reader(m, evaluating_);
      return true;
    }
  }
  // Outside the walks of the members' bodies, a reading comes from a schema outside the set,
  // which reads the final verdict whatever its polarity: only the members' own keywords count
  // the lenient answer under a negation.
  if (walking_ == 0 || !negated) return (state_[m] & kHarsh) != 0;
  return (state_[m] & kLenient) != 0;
}

bool SetSolve::decide(std::uint32_t m, TraceContext& context) {
  if (phase_ == Phase::kOpen) solve(m, false, context);
  return (state_[m] & kHarsh) != 0;
}

[[gnu::noinline]] void SetSolve::round(TraceContext& context, int start) {
  work_.truncate(0);
  edges_.truncate(0);
  again_.clear();
  assumed_given_ready_ = false;
  std::uint64_t queued = 0;
  std::uint64_t round_evaluations = 0;
  const bool tracked = tracked_ != Tracked::kNone;
  // Whether members' trees are walked (a part has been read): until then every state is empty.
  const bool walked = phase_ == Phase::kWalkingRounds;
  const std::uint64_t n = set_->size;
  const std::uint64_t s = tracked ? value_.size() : 0;
  // The bound of a round (see cycle_sets.h): each member is evaluated once, again when a member
  // it read positively refuses (each refuses at most once in the round), and again when a part
  // it read shrinks at the end of a sweep (each part at most s + 1 times).
  const std::uint64_t bound = n + n * n + (tracked ? n * n * (s + 1) : 0);
  for (std::uint32_t m = 0; m < set_->size; ++m) {
    head_[m] = kNoEdge;
    reads_[m] = kNoEdge;
    looks_[m] = 0;
    state_[m] &= ~(kReadNegatively | kAnnotationsReadNegatively);
    unwalked_[m] = 0;
    // A fixed member keeps its answer, and its annotations: it is not evaluated again (one whose
    // tree went unwalked is never fixed).
    if (state_[m] & kFixed) {
      if (walked) std::copy(state(assumed_, m), state(assumed_, m) + stride_, state(now_, m));
      continue;
    }
    // From the start answer (see solve): a member it refuses refuses in this round too.
    if (walked) {
      if (start < 0) {
        std::fill(state(now_, m), state(now_, m) + stride_, 0);
      } else {
        const std::uint8_t from = static_cast<std::uint8_t>(start);
        std::copy(state(from, m), state(from, m) + stride_, state(now_, m));
      }
    }
    if (start >= 0 && !results_[start][m]) {
      state_[m] &= ~kCurrent;
      continue;
    }
    state_[m] |= kCurrent | kWorking;
    work_.push(m);
  }
  // Members refused by their own checks (those that read only the value and its members or items,
  // SchemaNodeInner::own_checks) are refused whatever the others answer, in every round: they are
  // found before any member is evaluated, so that the members that read one read its refusal at
  // once (a base refused by its tag, read by its subtypes, is not assumed to hold while each
  // subtype walks its tree). The others go on from the checks after those. The checks read the
  // value alone, so each member's are run once in the solve (a restart only fixes the refused
  // again).
  for (std::size_t i = 0; i < work_.size(); ++i) {
    const std::uint32_t m = work_[i];
    const SchemaNodeInner& member = *set_->members[m];
    const std::uint32_t own = member.own_checks();
    if (own == 0 || member.settled() || own_read_[m] == kOwnPassed) continue;
    if (own_read_[m] == kOwnUnread) {
      evaluating_ = m;
      ++context.readings_epoch;
      const bool valid = base::with_stack(context.stack_room, [&] {
        return SchemaNodeInner::run_checks(member.checks(), member.checks() + own, value_,
                                           context);
      });
      own_read_[m] = valid ? kOwnPassed : kOwnRefused;
      // A member that passes is counted where the sweep evaluates the rest of it.
      if (valid) continue;
      ++evaluations;
    }
    state_[m] = static_cast<std::uint8_t>((state_[m] & ~(kCurrent | kWorking)) | kFixed);
    if (tracked) given_stale_ = true;
  }
  // The members' parts at the round's start: what fixed members give and what the start answer
  // gives, everything elsewhere (the first round of a set with none fixed has nothing to find).
  // Before any part is read, they are found at the first reading (annotations) where they are
  // not everything.
  if (tracked) {
    bool any_fixed = start >= 0;
    for (std::uint32_t m = 0; m < set_->size && !any_fixed; ++m) {
      any_fixed = (state_[m] & kFixed) != 0;
    }
    if (!walked) {
      given_stale_ = any_fixed;
    } else if (any_fixed) {
      given_stale_ = true;
      refresh_given(queued);
    } else {
      give_everything(given_[now_]);
      given_stale_ = false;
    }
  }
  // Member bodies read their members from the start of a body: positively.
  const TraceContext::Polarity positive(context, false);
  // Every member is evaluated once, in order; then a member sent back by a refusal waits behind
  // those evaluated fewer times in the round (first in, first out among equals). So a member
  // that many others read (a base that lists its subtypes, a hub that lists a ring) looks again
  // once after a wave or a chain of refusals rather than once per refusal. Once none waits (a
  // sweep), what each member gives is found again from the states the sweep left, and the
  // readers of a part that shrank are sent back.
  for (std::size_t next = 0;;) {
    // A part first read in a later round starts the rounds again (annotations): what is left of
    // this one would be thrown away.
    if (phase_ == Phase::kRestart) [[unlikely]] break;
    if (next >= work_.size() && again_.empty()) {
      if (phase_ == Phase::kCatchUp) {
        // A part was read: the members evaluated without walking their trees look again.
        phase_ = Phase::kWalkingRounds;
        for (std::uint32_t x = 0; x < set_->size; ++x) {
          if (!unwalked_[x] || (state_[x] & kWorking)) continue;
          unwalked_[x] = 0;
          state_[x] |= kWorking;
          again_.emplace_back(std::uint64_t{looks_[x]} << 40 | queued++, x);
          std::push_heap(again_.begin(), again_.end(), std::greater<>());
        }
        if (!again_.empty()) continue;
      }
      if (!given_stale_ || phase_ != Phase::kWalkingRounds || !refresh_given(queued)) break;
      continue;
    }
    std::uint32_t m;
    if (next < work_.size()) {
      m = work_[next++];
      // Refused by its own checks before the sweep.
      if (!(state_[m] & kWorking)) continue;
    } else {
      std::pop_heap(again_.begin(), again_.end(), std::greater<>());
      m = again_.back().second;
      again_.pop_back();
    }
    state_[m] &= ~kWorking;
    QV_CHECK(++round_evaluations <= bound, "a set's round evaluated its members past its bound");
    ++looks_[m];
    evaluating_ = m;
    // The readings this evaluation makes differ from the last one's (another reader, answers
    // refused since).
    ++context.readings_epoch;
    ++evaluations;
    if (++evaluation_ == 0) {
      // The stamps wrapped round: none may match a later evaluation by accident.
      for (std::uint32_t i = 0; i < set_->size; ++i) stamp_[i] = 0;
      evaluation_ = 1;
    }
    for (std::uint32_t e = reads_[m]; e != kNoEdge; e = edges_[e].next_read) {
      stamp_[edges_[e].member] = evaluation_;
    }
    const SchemaNodeInner& member = *set_->members[m];
    const std::uint64_t reads = context.member_reads;
    doubtful_ = false;
    // Its annotations, where walks read them: its own walk, as part of the same evaluation, once
    // a part has been read (until then nothing needs them, and a set whose parts nobody reads
    // walks no tree). Its unevaluated keyword may make that walk as it walks the same tree.
    walk_pending_ = parts_read() && trees_[m];
    walked_here_ = false;
    round_walk_depth_ = context.walk_depth;
    // A member's body nests like a run's: on a segment of its own where the stack is short.
    const bool valid = [&] {
      struct Pending {
        SetSolve& solve;
        TraceContext& context;
        SetSolve* outer;
        ~Pending() {
          solve.walk_pending_ = false;
          context.member_walk = outer;
        }
      } pending{*this, context, std::exchange(context.member_walk, this)};
      // Its own checks passed before the sweep, and read the value alone.
      const NodeCheck* first =
          member.checks() + (own_read_[m] == kOwnPassed ? member.own_checks() : 0);
      return member.settled() ? member.settled_verdict(value_)
                              : base::with_stack(context.stack_room, [&] {
                                  return SchemaNodeInner::run_checks(
                                      first, member.checks() + member.check_count(), value_,
                                      context);
                                });
    }();
    const std::uint64_t walk_reads = context.member_reads;
    const bool walks = parts_read() && trees_[m];
    const bool unwalked = tracked && !parts_read() && has_tree(m);
    if (unwalked) unwalked_[m] = 1;
    const bool changed =
        walks && (walked_here_ ? walked_changed_
                               : base::with_stack(context.stack_room,
                                                  [&] { return walk_member(m, context); }));
    const bool walk_read =
        walked_here_ ? walked_read_ || context.member_reads != walk_reads
                     : context.member_reads != walk_reads;
    // Answers that hold whatever the others answer are final in this round and every later one:
    // one that read no member, and a refusal while every member it read accepted and it read
    // none negatively (a subtype refused by its own marker), since positive readings only lose,
    // where its annotations read no member either.
    // (A member whose tree was not walked is not known to be: its part may read others.)
    if (!unwalked && (context.member_reads == reads || (!valid && !doubtful_ && !walk_read))) {
      state_[m] |= kFixed;
    }
    const bool refused = !valid && (state_[m] & kCurrent);
    if (changed || refused) given_stale_ = true;
    if (!refused) continue;
    state_[m] &= ~kCurrent;
    // A refusal sends back the readers still accepted at once.
    for (std::uint32_t e = head_[m]; e != kNoEdge; e = edges_[e].next) {
      const std::uint32_t reader = edges_[e].reader;
      if ((state_[reader] & (kCurrent | kWorking)) == kCurrent) {
        state_[reader] |= kWorking;
        again_.emplace_back(std::uint64_t{looks_[reader]} << 40 | queued++, reader);
        std::push_heap(again_.begin(), again_.end(), std::greater<>());
      }
    }
  }
}

bool SetSolve::parts_read_before(std::uint32_t m, const TraceContext& context) const noexcept {
  return context.parts_readers.find([&](const TraceContext::PartsReader& r) {
    return r.set == set_ && r.member == m && r.kind == static_cast<std::uint8_t>(tracked_);
  }) != nullptr;
}

void SetSolve::note_parts_read(TraceContext& context) const {
  if (parts_read_before(asked_, context)) return;
  context.parts_readers.push(
      TraceContext::PartsReader{set_, asked_, static_cast<std::uint8_t>(tracked_)});
}

[[gnu::noinline]] void SetSolve::solve(std::uint32_t m, bool walking, TraceContext& context) {
  asked_ = m;
  // A solve opened as one that read parts earlier in the call walks from the start, as the
  // rounds would once they started again at its first reading (annotations): on a value with
  // no members or items there is nothing to walk.
  if (!walking && tracked_ != Tracked::kNone && value_.size() != 0 &&
      parts_read_before(m, context)) {
    prepare_parts();
    walking = true;
  }
  phase_ = walking ? Phase::kWalkingRounds : Phase::kVerdictRounds;
  // results_[k % 3]: the answer of round k, round 0 being the assumption that every member
  // accepts.
  const std::size_t n = set_->size;
  const auto snapshot = [&](PerMember<std::uint8_t>& out) {
    out.assign(n, 0);
    for (std::size_t m = 0; m < n; ++m) out[m] = (state_[m] & kCurrent) != 0;
  };
  const auto same = [&](const PerMember<std::uint8_t>& a, const PerMember<std::uint8_t>& b) {
    for (std::size_t m = 0; m < n; ++m) {
      if (a[m] != b[m]) return false;
    }
    return true;
  };
  const bool tracked = tracked_ != Tracked::kNone;
  // The annotation states of rounds k, k - 1 and k - 2 are states_[k % 3] and so on, round 0's
  // (the first assumption) nothing walked yet.
  const auto same_states = [&](std::uint8_t a, std::uint8_t b) {
    if (phase_ != Phase::kWalkingRounds) return true;
    for (std::uint32_t m = 0; m < n; ++m) {
      if (!same_state(a, b, m)) return false;
    }
    return true;
  };
  const auto settle = [&](const PerMember<std::uint8_t>& harsh,
                          const PerMember<std::uint8_t>& lenient,
                          std::uint8_t harsh_states, std::uint8_t lenient_states) {
    for (std::size_t m = 0; m < n; ++m) {
      state_[m] = static_cast<std::uint8_t>((harsh[m] ? kHarsh : 0) | (lenient[m] ? kLenient : 0));
    }
    harsh_states_ = harsh_states;
    lenient_states_ = lenient_states;
    phase_ = phase_ == Phase::kWalkingRounds ? Phase::kSettled : Phase::kSettledOnVerdicts;
    ++context.readings_epoch;
  };
  // The rounds end when they repeat, at the latest by the bounds proved in cycle_sets.h: those
  // of the phase under way, counted from its first round, and all the solve's, the rounds of a
  // decision before this one and those a restart cut short included; one that would go past
  // either is a broken invariant, never an answer.
  const std::uint64_t s = tracked ? value_.size() : 0;
  std::uint64_t bound = round_bound(n, s, tracked);
  if (context.round_cap != 0) bound = std::min(bound, context.round_cap);
  const auto begin = [&] {
    for (std::size_t m = 0; m < n; ++m) state_[m] = kAssumed;
    results_[0].assign(n, 1);
    if (phase_ == Phase::kWalkingRounds) {
      for (std::vector<std::uint64_t>& buffer : states_) std::fill(buffer.begin(), buffer.end(), 0);
      for (std::size_t m = 0; m < n; ++m) given_[0][m * given_stride_] = kGivesAll;
    }
  };
  begin();
  for (std::size_t k = 1;; ++k) {
    const std::uint64_t phase_bound =
        phase_ == Phase::kWalkingRounds ? walking_round_bound(n, s) : verdict_round_bound(n);
    QV_CHECK(k <= phase_bound && rounds < bound,
             "a set's rounds went past their bound without repeating");
    ++rounds;
    now_ = static_cast<std::uint8_t>(k % 3);
    assumed_ = static_cast<std::uint8_t>((k + 2) % 3);
    // A round starts from the last lenient answer rather than from every member accepting: the
    // lenient answers only shrink and each lies above the rounds after it (see cycle_sets.h), so
    // the round's greatest answer is reached from there too, and sooner.
    const int start = k < 3 ? -1 : k % 2 == 1 ? static_cast<int>((k + 2) % 3)
                                                : static_cast<int>((k + 1) % 3);
    round(context, start);
    if (phase_ == Phase::kRestart) [[unlikely]] {
      // A part was first read in this round (see annotations): the rounds start again, walking.
      phase_ = Phase::kWalkingRounds;
      begin();
      k = 0;
      continue;
    }
    PerMember<std::uint8_t>& now = results_[k % 3];
    snapshot(now);
    // What each member gives as the round ended (kept for the rounds after and for settling).
    if (tracked) {
      std::uint64_t queued = 0;
      if (given_stale_ && phase_ == Phase::kWalkingRounds) refresh_given(queued);
      again_.clear();
    }
    const PerMember<std::uint8_t>& before = results_[(k + 1) % 3];  // round k - 2
    const PerMember<std::uint8_t>& last = results_[(k + 2) % 3];    // round k - 1
    // A round that gives back its own assumption wherever it read the assumption (the members
    // read negatively) is a consistent answer: the next round, assuming it, would read the same
    // everywhere and give it again, so harsh and lenient answers meet there. A round with no
    // negative reading is one.
    bool consistent = true;
    for (std::size_t m = 0; m < n && consistent; ++m) {
      const bool answer_kept = now[m] == ((state_[m] & kAssumed) != 0);
      consistent = (!(state_[m] & kReadNegatively) || answer_kept) &&
                   (!(state_[m] & kAnnotationsReadNegatively) ||
                    std::equal(given(given_[now_], static_cast<std::uint32_t>(m)),
                               given(given_[now_], static_cast<std::uint32_t>(m)) + given_stride_,
                               given(given_assumed_, static_cast<std::uint32_t>(m))));
    }
    if (consistent) {
      settle(now, now, now_, now_);
      return;
    }
    const std::uint8_t before_states = static_cast<std::uint8_t>((k + 1) % 3);
    if (k >= 2 && same(now, before) && same_states(now_, before_states)) {
      if (k % 2 == 1) {
        settle(now, last, now_, assumed_);
      } else {
        settle(last, now, assumed_, now_);
      }
      return;
    }
    for (std::size_t m = 0; m < n; ++m) {
      state_[m] = now[m] ? (state_[m] | kAssumed) : (state_[m] & ~kAssumed);
    }
  }
}

}  // namespace quorvela::tessaly
