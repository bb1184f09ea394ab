#include "tessaly/reasons.h"

#include <unordered_map>
#include <vector>

namespace quorvela::tessaly {

void ReasonWalk::walk(const SchemaNodeInner& inner, const Location& location,
                      json::ValueRef value) {
  if (inner.variant() == SchemaNodeInner::Variant::Boolean) {
    if (inner.boolean_validator() != nullptr) refused(location, value);
    return;
  }
  // A node fails where one of its keywords does, and each keyword says where its failure passes.
  for (const KeywordEntry& entry : inner.entries()) entry.validator->reasons(value, *this);
}

void ReasonWalk::target(const SchemaNodeInner& inner, const Location& location,
                        json::ValueRef value) {
  if (!inner.reaches_false()) return;
  // A target that one reference site alone runs is met once per value of the node holding the
  // site, as trace meets it (verdicts.h): only those that several paths reach are remembered.
  if (inner.tabled() || inner.scoped() || inner.cycle_set() != nullptr) {
    const TraceIdentity id{&inner, value.id()};
    const std::uint64_t hash = VerdictTable::hash(id);
    if (met_.find(id, hash).decided) return;
    met_.keep(id, hash, true);
  }
  base::with_stack(stack_room_, [&] { walk(inner, location, value); });
}

void ReasonWalk::names(const SchemaNode& names, json::ValueRef object) {
  if (!reaches_false(names) || !object.is_object()) return;
  const std::optional<json::ValueRef> outer = holder_;
  holder_ = object;
  for (auto member : object.members()) {
    // The key node itself, as propertyNames applies it.
    through(names, json::ValueRef(&member.raw()->key));
  }
  holder_ = outer;
}

void SchemaNode::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  walk.through(*this, instance);
}

bool SchemaNode::stands_for_false() const noexcept {
  if (is_false()) return true;
  if (!is_place()) return false;
  const auto* target = static_cast<const SchemaNodeInner*>(
      inner_->entries().front().validator->target_identity());
  return target != nullptr && target->variant() == SchemaNodeInner::Variant::Boolean &&
         target->boolean_validator() != nullptr;
}

void PendingTargetValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  const auto* inner = static_cast<const SchemaNodeInner*>(target_->node_address());
  if (inner != nullptr) walk.target(*inner, target_->location(), instance);
}

bool PendingTargetValidator::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  visit(target_->node());
  return false;
}

void mark_false_reach(const SchemaNode& root) {
  // The nodes not yet marked, with the unmarked nodes their keywords hand on; a marked one is
  // final and answers at once.
  struct Vertex {
    const SchemaNodeInner* inner;
    std::vector<std::uint32_t> children;
    bool reaches = false;
  };
  std::vector<Vertex> vertices;
  std::unordered_map<const SchemaNodeInner*, std::uint32_t> index;
  constexpr std::int64_t kReaches = -1, kReachesNot = -2;
  const auto vertex_of = [&](const SchemaNode& node) -> std::int64_t {
    const SchemaNodeInner* inner = node.inner().get();
    if (inner == nullptr) return kReachesNot;
    if (inner->false_reach_marked()) return inner->reaches_false() ? kReaches : kReachesNot;
    const auto [at, added] = index.emplace(inner, static_cast<std::uint32_t>(vertices.size()));
    if (added) vertices.push_back(Vertex{inner, {}, false});
    return at->second;
  };
  vertex_of(root);
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    const SchemaNodeInner& inner = *vertices[v].inner;
    if (inner.variant() == SchemaNodeInner::Variant::Boolean) {
      vertices[v].reaches = inner.boolean_validator() != nullptr;
      continue;
    }
    bool reaches = false;
    std::vector<std::uint32_t> children;
    for (const KeywordEntry& entry : inner.entries()) {
      const bool literal_false = entry.validator->reason_children([&](const SchemaNode& child) {
        const std::int64_t c = vertex_of(child);
        if (c == kReaches) {
          reaches = true;
        } else if (c >= 0) {
          children.push_back(static_cast<std::uint32_t>(c));
        }
      });
      reaches |= literal_false;
    }
    vertices[v].reaches = reaches;
    vertices[v].children = std::move(children);
  }
  // What reaches a node that reaches a `false` reaches it too: followed back from those.
  std::vector<std::vector<std::uint32_t>> parents(vertices.size());
  std::vector<std::uint32_t> reached;
  for (std::uint32_t v = 0; v < vertices.size(); ++v) {
    for (const std::uint32_t c : vertices[v].children) parents[c].push_back(v);
    if (vertices[v].reaches) reached.push_back(v);
  }
  while (!reached.empty()) {
    const std::uint32_t v = reached.back();
    reached.pop_back();
    for (const std::uint32_t p : parents[v]) {
      if (vertices[p].reaches) continue;
      vertices[p].reaches = true;
      reached.push_back(p);
    }
  }
  for (const Vertex& v : vertices) v.inner->mark_false_reach(v.reaches);
}

}  // namespace quorvela::tessaly
