// `if` / `then` / `else`, compiled together when `if` is met (`then` and `else` alone compile to
// nothing). The condition is traced first; only the branch it selects is traced; the events carry
// the instance's own path. No error comes from the conditional itself: every error is the
// selected branch's. An `if` with neither `then` nor `else` applies nothing (LoneIfValidator).
#pragma once

#include <memory>
#include <vector>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

template <bool HasThen, bool HasElse>
class ConditionalValidator final : public KeywordValidator {
 public:
  ConditionalValidator(SchemaNode condition, SchemaNode then_node, SchemaNode else_node)
      : condition_(std::move(condition)),
        then_(std::move(then_node)),
        else_(std::move(else_node)) {}

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return condition_.node_location(); }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;

 private:
  SchemaNode condition_;
  SchemaNode then_;  // empty without "then"
  SchemaNode else_;  // empty without "else"
};

// What the compilation that built an `if` with neither `then` nor `else` learns of its condition
// once it has succeeded (mark_cycle_sets): where the condition reaches again, on the same value
// through references and outside a set that decides them together, a target whose body holds the
// `if`, every target on the cycles it closes (the targets whose bodies hold the `if`, those the
// condition reaches, and those between). Empty for a condition that leads back to no such target.
struct LoneIfReach {
  std::vector<const SchemaNodeInner*> owners;
};

// An `if` with neither `then` nor `else`: it never refuses and lists nothing, but its condition is
// applied to every value that reaches it, so trace gives the condition's events, each keyword of
// the condition counting the values it sees on either side. Its answer goes nowhere: the `if`
// gives no event of its own and no verdict of another keyword reads it, and the other operations
// do not evaluate it at all (is_valid does not even ask it).
//
// A condition that leads back to a target holding the `if` is applied once per value too: while it
// is traced on a value, a reference it meets to a target of such a cycle that trace is walking
// on the same value already, further out, answers with the target's verdict, which the `if` never
// changes, without walking the target again inside itself (every keyword between would count the
// value twice; reenters_lone_condition), and the `if` met again on that value adds nothing. A
// target the condition meets first is walked there, once, as any keyword the condition applies.
class LoneIfValidator final : public AcceptingValidator {
 public:
  LoneIfValidator(SchemaNode condition, std::shared_ptr<const LoneIfReach> reach)
      : condition_(std::move(condition)), reach_(std::move(reach)) {}

  const Location& location() const noexcept override { return condition_.node_location(); }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  // It judges no kind of value.
  NodeCheck node_check() const noexcept override { return NodeCheck::call(*this, 0); }

 private:
  SchemaNode condition_;
  std::shared_ptr<const LoneIfReach> reach_;
};

// Whether a reference to `target` on `value`, met inside the condition of an `if` alone traced on
// that value, leads back into a target that holds the `if` (LoneIfReach). Asked only while
// TraceContext::lone_conditions holds an entry.
bool reenters_lone_condition(const SchemaNodeInner& target, json::ValueRef value,
                             const TraceContext& context) noexcept;

using IfThenValidator = ConditionalValidator<true, false>;
using IfElseValidator = ConditionalValidator<false, true>;
using IfThenElseValidator = ConditionalValidator<true, true>;

CompileResult compile_if(const CompileContext& context, json::ValueRef schema,
                         json::ValueRef value);

}  // namespace quorvela::tessaly
