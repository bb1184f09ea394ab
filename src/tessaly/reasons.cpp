#include "tessaly/reasons.h"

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
  // Trace noted every target below which a `false` stands where it failed, but the schema false,
  // which fails wherever it is applied (what credits it twice is one refusal, which the caller
  // counts once). A target that one reference site alone runs is met once per value of the node
  // holding the site, as trace meets it (verdicts.h): only one that several paths reach takes its
  // note, so that the second path finds it taken.
  if (inner.variant() != SchemaNodeInner::Variant::Boolean) {
    const bool several = inner.tabled() || inner.scoped() || inner.cycle_set() != nullptr;
    if (several ? !notes_.take(&inner, value) : !notes_.noted(&inner, value)) return;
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
  // The nodes not marked yet are this compilation's own, reachable from no other thread: their
  // byte holds the walk's state (kVisiting) until they are marked. Found depth first, each listed
  // after what it hands on (children before parents, but along a cycle), then marked by passes
  // over that list until one changes nothing: a node reaches a `false` when it is one or when
  // something it hands on does. Most documents hold no `false`, and one pass finds that; a cycle
  // takes a pass more. Two lists, however large the schema: a load compiles many.
  constexpr std::uint8_t kVisiting = 3;
  const SchemaNodeInner* first = root.inner().get();
  if (first == nullptr || first->false_reach_state() != 0) return;
  std::vector<std::pair<const SchemaNodeInner*, bool>> stack;  // (node, its children pushed)
  std::vector<const SchemaNodeInner*> order;
  const auto push = [&](const SchemaNode& child) {
    const SchemaNodeInner* inner = child.inner().get();
    if (inner == nullptr || inner->false_reach_state() != 0) return;
    inner->set_false_reach_state(kVisiting);
    stack.emplace_back(inner, false);
  };
  // Whether a node is a literal `false`, or one of its keywords is, or hands on a node marked as
  // reaching one.
  const auto reaches = [](const SchemaNodeInner& inner) {
    if (inner.variant() == SchemaNodeInner::Variant::Boolean) {
      return inner.boolean_validator() != nullptr;
    }
    bool found = false;
    for (const KeywordEntry& entry : inner.entries()) {
      found |= entry.validator->reason_children(
          [&](const SchemaNode& child) { found = found || reaches_false(child); });
    }
    return found;
  };
  first->set_false_reach_state(kVisiting);
  stack.emplace_back(first, false);
  while (!stack.empty()) {
    auto& [inner, expanded] = stack.back();
    if (expanded) {
      order.push_back(inner);
      stack.pop_back();
      continue;
    }
    expanded = true;
    const SchemaNodeInner* node = inner;  // push may move the stack
    if (node->variant() != SchemaNodeInner::Variant::Boolean) {
      for (const KeywordEntry& entry : node->entries()) entry.validator->reason_children(push);
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (const SchemaNodeInner* inner : order) {
      if (inner->reaches_false()) continue;
      if (reaches(*inner)) {
        inner->set_false_reach_state(SchemaNodeInner::kReachesFalse);
        changed = true;
      }
    }
  }
  for (const SchemaNodeInner* inner : order) {
    if (!inner->reaches_false()) inner->set_false_reach_state(SchemaNodeInner::kReachesNoFalse);
  }
}

}  // namespace quorvela::tessaly
