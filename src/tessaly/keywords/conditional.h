// `if` / `then` / `else`, compiled together when `if` is met (`then` and `else` alone compile to
// nothing, and so does `if` without either). The condition is traced first; only the branch it
// selects is traced; the events carry the instance's own path. No error comes from the
// conditional itself: every error is the selected branch's.
#pragma once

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

using IfThenValidator = ConditionalValidator<true, false>;
using IfElseValidator = ConditionalValidator<false, true>;
using IfThenElseValidator = ConditionalValidator<true, true>;

CompileResult compile_if(const CompileContext& context, json::ValueRef schema,
                         json::ValueRef value);

}  // namespace quorvela::tessaly
