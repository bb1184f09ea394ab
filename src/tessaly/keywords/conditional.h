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
class ConditionalValidator final : public SubschemaHolder<> {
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
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  SchemaNode condition_;
  SchemaNode then_;  // empty without "then"
  SchemaNode else_;  // empty without "else"
};

// An `if` with neither `then` nor `else`: it never refuses and lists nothing, but its condition is
// applied to every value that reaches it, so trace gives the condition's events, each keyword of
// the condition counting the values it sees on either side. Its answer goes nowhere: the `if`
// gives no event of its own and no verdict of another keyword reads it, and the other operations
// do not evaluate it at all (is_valid does not even ask it). A condition that leads back to the
// schema holding it is an edge of the reference graph like any applicator (cycle_sets.h): the set
// it closes is walked once per value, so the condition counts each value once there too.
class LoneIfValidator final : public SubschemaHolder<AcceptingValidator> {
 public:
  explicit LoneIfValidator(SchemaNode condition) : condition_(std::move(condition)) {}

  const Location& location() const noexcept override { return condition_.node_location(); }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    condition_.trace(instance, path, callback, context);
    return true;
  }
  // It judges no kind of value.
  NodeCheck node_check() const noexcept override { return NodeCheck::call(*this, 0); }
  // It never fails, and a condition's failure is never why a value fails.
  void reasons(json::ValueRef, ReasonWalk&) const override {}
  bool reason_children(FunctionRef<void(const SchemaNode&)>) const override { return false; }

 private:
  SchemaNode condition_;
};

using IfThenValidator = ConditionalValidator<true, false>;
using IfElseValidator = ConditionalValidator<false, true>;
using IfThenElseValidator = ConditionalValidator<true, true>;

CompileResult compile_if(const CompileContext& context, json::ValueRef schema,
                         json::ValueRef value);

}  // namespace quorvela::tessaly
