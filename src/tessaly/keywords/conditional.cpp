#include "tessaly/keywords/conditional.h"

#include <algorithm>

#include "tessaly/in_place.h"
#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

NodeResult compile_branch(const CompileContext& context, std::string_view keyword,
                          json::ValueRef value) {
  CompileContext child = child_context_for_keyword(context, keyword);
  return compile_subschema(child, value, subschema_draft(child, value));
}

// The condition under both readings: `holds` for then, and `fails` for else under the negative
// reading. They differ only where the condition read a member of a set being decided; then a
// value for which neither holds takes neither branch and is refused.
struct Condition {
  bool holds;
  bool fails;
};

Condition read_condition(bool holds, const SchemaNode& condition, json::ValueRef instance,
                         TraceContext& context, std::uint64_t reads) {
  return {holds, !negative_reading(condition, holds, reads, instance, context)};
}

Condition check_condition(const SchemaNode& condition, json::ValueRef instance,
                          TraceContext& context) {
  const std::uint64_t reads = context.member_reads;
  const bool holds = read_subschema(condition, instance, context);
  return read_condition(holds, condition, instance, context, reads);
}

// The branch a value takes, given its condition's readings: then where the condition holds
// (where the readings differ, only when then accepts the value), else where it fails under the
// negative reading, neither otherwise. A branch the keyword lacks accepts every value.
enum class Branch { kThen, kElse, kNeither };

template <bool HasThen>
Branch branch_of(const Condition& c, const SchemaNode& then, json::ValueRef instance,
                 TraceContext& context) {
  if (c.holds) {
    if constexpr (!HasThen) {
      return Branch::kThen;
    } else if (!c.fails || then.is_valid(instance, context)) {
      return Branch::kThen;
    }
  }
  return c.fails ? Branch::kElse : Branch::kNeither;
}

// The `if` keyword's own error, at its location: no false schema refused the value.
BoxedError neither_branch_error(json::ValueRef instance, const InstancePath& path,
                                const SchemaNode& condition) {
  std::string message;
  write_compact_json(instance, message);
  message += " takes neither branch: the 'if' condition neither holds nor fails, its answer "
             "resting on itself through a cycle of references";
  return ValidationError::create(ValidationErrorKind::custom("if", std::move(message)), instance,
                                 path_to_location(path), condition.node_location());
}

}  // namespace

template <bool HasThen, bool HasElse>
ErrorIterator ConditionalValidator<HasThen, HasElse>::iter_errors(json::ValueRef instance,
                                                                  const InstancePath& path,
                                                                  const EvaluationScope* scope,
                                                                  TraceContext& context) const {
  switch (branch_of<HasThen>(check_condition(condition_, instance, context), then_, instance,
                             context)) {
    case Branch::kThen:
      if constexpr (HasThen) return then_.iter_errors(instance, path, scope, context);
      return ErrorIterator();
    case Branch::kElse:
      if constexpr (HasElse) return else_.iter_errors(instance, path, scope, context);
      return ErrorIterator();
    case Branch::kNeither:
      break;
  }
  return ErrorIterator::one(neither_branch_error(instance, path, condition_));
}

template <bool HasThen, bool HasElse>
bool ConditionalValidator<HasThen, HasElse>::is_valid(json::ValueRef instance,
                                                      TraceContext& context) const {
  const Condition c = check_condition(condition_, instance, context);
  if (c.holds) {
    bool valid = true;
    if constexpr (HasThen) valid = then_.is_valid(instance, context);
    if (valid || !c.fails) return valid;
  }
  if (!c.fails) return false;
  if constexpr (HasElse) return else_.is_valid(instance, context);
  return true;
}

template <bool HasThen, bool HasElse>
BoxedError ConditionalValidator<HasThen, HasElse>::validate(json::ValueRef instance,
                                                            const InstancePath& path,
                                                            const EvaluationScope* scope,
                                                            TraceContext& context) const {
  switch (branch_of<HasThen>(check_condition(condition_, instance, context), then_, instance,
                             context)) {
    case Branch::kThen:
      if constexpr (HasThen) return then_.validate(instance, path, scope, context);
      return nullptr;
    case Branch::kElse:
      if constexpr (HasElse) return else_.validate(instance, path, scope, context);
      return nullptr;
    case Branch::kNeither:
      break;
  }
  return neither_branch_error(instance, path, condition_);
}

template <bool HasThen, bool HasElse>
EvaluationResult ConditionalValidator<HasThen, HasElse>::evaluate(json::ValueRef instance,
                                                                  const InstancePath& path,
                                                                  const EvaluationScope* scope,
                                                                  TraceContext& context) const {
  EvaluationResult result;
  const std::uint64_t reads = context.member_reads;
  // The condition's output is kept only when it holds.
  EvaluationNode condition = [&] {
    const TraceContext::Unlisted unlisted(context);
    return evaluate_child_node(condition_, instance, path, scope, context);
  }();
  const Branch branch = branch_of<HasThen>(
      read_condition(condition.valid, condition_, instance, context, reads), then_, instance,
      context);
  if (branch == Branch::kThen) {
    result.children.push_back(std::move(condition));
    if constexpr (HasThen) {
      EvaluationNode branch = evaluate_child_node(then_, instance, path, scope, context);
      result.valid = branch.valid;
      result.children.push_back(std::move(branch));
    }
    return result;
  }
  // A failed condition's evaluation is not kept.
  if (branch == Branch::kNeither) {
    result.valid = false;
    result.errors.push_back(
        error_description_from_error(*neither_branch_error(instance, path, condition_)));
    return result;
  }
  if constexpr (HasElse) {
    EvaluationNode branch = evaluate_child_node(else_, instance, path, scope, context);
    result.valid = branch.valid;
    result.children.push_back(std::move(branch));
  }
  return result;
}

template <bool HasThen, bool HasElse>
bool ConditionalValidator<HasThen, HasElse>::trace(json::ValueRef instance,
                                                   const InstancePath& path,
                                                   TraceCallback callback,
                                                   TraceContext& context) const {
  const std::uint64_t reads = context.member_reads;
  const bool holds = condition_.trace(instance, path, callback, context);
  condition_.report_place(path, instance, outcome_of(holds), callback, context);
  const Condition c = read_condition(holds, condition_, instance, context, reads);
  // A branch taken that fails is why the keyword fails; noted where that is the answer.
  bool then_failed = false;
  if (c.holds) {
    bool valid = true;
    if constexpr (HasThen) {
      valid = then_.trace(instance, path, callback, context);
      then_.report_place(path, instance, outcome_of(valid), callback, context);
    }
    if (valid || !c.fails) {
      if (!valid && reaches_false(then_)) [[unlikely]] note_reason(context, &then_, instance);
      return valid;
    }
    then_failed = !valid;
  }
  if (!c.fails) return false;
  if constexpr (HasElse) {
    const bool valid = else_.trace(instance, path, callback, context);
    else_.report_place(path, instance, outcome_of(valid), callback, context);
    if (!valid) [[unlikely]] {
      if (reaches_false(else_)) note_reason(context, &else_, instance);
      if (then_failed && reaches_false(then_)) note_reason(context, &then_, instance);
    }
    return valid;
  }
  return true;
}

template <bool HasThen, bool HasElse>
void ConditionalValidator<HasThen, HasElse>::reasons(json::ValueRef instance,
                                                     ReasonWalk& walk) const {
  // Never the condition: its failure only chooses the branch.
  if constexpr (HasThen) {
    if (walk.noted(&then_, instance)) walk.through(then_, instance);
  }
  if constexpr (HasElse) {
    if (walk.noted(&else_, instance)) walk.through(else_, instance);
  }
}

template <bool HasThen, bool HasElse>
bool ConditionalValidator<HasThen, HasElse>::reason_children(
    FunctionRef<void(const SchemaNode&)> visit) const {
  if constexpr (HasThen) visit(then_);
  if constexpr (HasElse) visit(else_);
  return false;
}

template class ConditionalValidator<true, false>;
template class ConditionalValidator<false, true>;
template class ConditionalValidator<true, true>;

CompileResult compile_if(const CompileContext& context, json::ValueRef schema,
                         json::ValueRef value) {
  const std::optional<json::ValueRef> then_value = schema.find("then");
  const std::optional<json::ValueRef> else_value = schema.find("else");
  // A lone condition is compiled as every subschema is, its errors included: the targets it
  // reaches first are compiled here for every later reference to them.
  NodeResult condition = compile_branch(context, "if", value);
  if (!condition.ok()) return base::err(std::move(condition).error());
  if (!then_value && !else_value) {
    return std::unique_ptr<KeywordValidator>(
        std::make_unique<LoneIfValidator>(std::move(condition).value()));
  }
  // A branch a boolean condition never takes is compiled to nothing, as a then or an else with
  // no if is: no value enters it, so nothing it refers to is read on this way. The keyword keeps
  // its form (and its condition's event).
  SchemaNode then_node;
  SchemaNode else_node;
  if (then_value && applies_branch(schema, "then")) {
    NodeResult r = compile_branch(context, "then", *then_value);
    if (!r.ok()) return base::err(std::move(r).error());
    then_node = std::move(r).value();
  }
  if (else_value && applies_branch(schema, "else")) {
    NodeResult r = compile_branch(context, "else", *else_value);
    if (!r.ok()) return base::err(std::move(r).error());
    else_node = std::move(r).value();
  }
  SchemaNode c = std::move(condition).value();
  if (then_value && else_value) {
    return std::unique_ptr<KeywordValidator>(std::make_unique<IfThenElseValidator>(
        std::move(c), std::move(then_node), std::move(else_node)));
  }
  if (then_value) {
    return std::unique_ptr<KeywordValidator>(
        std::make_unique<IfThenValidator>(std::move(c), std::move(then_node), SchemaNode()));
  }
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<IfElseValidator>(std::move(c), SchemaNode(), std::move(else_node)));
}

}  // namespace quorvela::tessaly
