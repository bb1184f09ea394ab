#include "tessaly/keywords/conditional.h"

namespace quorvela::tessaly {

namespace {

NodeResult compile_branch(const CompileContext& context, std::string_view keyword,
                          json::ValueRef value) {
  CompileContext child = child_context_for_keyword(context, keyword);
  return compile_subschema(child, value, subschema_draft(child, value));
}

}  // namespace

template <bool HasThen, bool HasElse>
ErrorIterator ConditionalValidator<HasThen, HasElse>::iter_errors(json::ValueRef instance,
                                                                  const InstancePath& path,
                                                                  const EvaluationScope* scope,
                                                                  TraceContext& context) const {
  const CycleRules::Negation negation(context.rules);
  if (condition_.is_valid(instance, context)) {
    if constexpr (HasThen) return then_.iter_errors(instance, path, scope, context);
  } else {
    if constexpr (HasElse) return else_.iter_errors(instance, path, scope, context);
  }
  return ErrorIterator();
}

template <bool HasThen, bool HasElse>
bool ConditionalValidator<HasThen, HasElse>::is_valid(json::ValueRef instance,
                                                      TraceContext& context) const {
  const CycleRules::Negation negation(context.rules);
  if (condition_.is_valid(instance, context)) {
    if constexpr (HasThen) return then_.is_valid(instance, context);
  } else {
    if constexpr (HasElse) return else_.is_valid(instance, context);
  }
  return true;
}

template <bool HasThen, bool HasElse>
BoxedError ConditionalValidator<HasThen, HasElse>::validate(json::ValueRef instance,
                                                            const InstancePath& path,
                                                            const EvaluationScope* scope,
                                                            TraceContext& context) const {
  const CycleRules::Negation negation(context.rules);
  if (condition_.is_valid(instance, context)) {
    if constexpr (HasThen) return then_.validate(instance, path, scope, context);
  } else {
    if constexpr (HasElse) return else_.validate(instance, path, scope, context);
  }
  return nullptr;
}

template <bool HasThen, bool HasElse>
EvaluationResult ConditionalValidator<HasThen, HasElse>::evaluate(json::ValueRef instance,
                                                                  const InstancePath& path,
                                                                  const EvaluationScope* scope,
                                                                  TraceContext& context) const {
  const CycleRules::Negation negation(context.rules);
  EvaluationResult result;
  EvaluationNode condition = evaluate_child_node(condition_, instance, path, scope, context);
  if (condition.valid) {
    result.children.push_back(std::move(condition));
    if constexpr (HasThen) {
      EvaluationNode branch = evaluate_child_node(then_, instance, path, scope, context);
      result.valid = branch.valid;
      result.children.push_back(std::move(branch));
    }
    return result;
  }
  // A failed condition's evaluation is not kept.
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
  const CycleRules::Negation negation(context.rules);
  const bool condition = condition_.trace(instance, path, callback, context);
  callback(TraceEvent{path, condition_.node_location(), outcome_of(condition)});
  const SchemaNode* branch = nullptr;
  if (condition) {
    if constexpr (HasThen) branch = &then_;
  } else {
    if constexpr (HasElse) branch = &else_;
  }
  if (branch == nullptr) return true;
  const bool valid = branch->trace(instance, path, callback, context);
  callback(TraceEvent{path, branch->node_location(), outcome_of(valid)});
  return valid;
}

template class ConditionalValidator<true, false>;
template class ConditionalValidator<false, true>;
template class ConditionalValidator<true, true>;

CompileResult compile_if(const CompileContext& context, json::ValueRef schema,
                         json::ValueRef value) {
  const std::optional<json::ValueRef> then_value = schema.find("then");
  const std::optional<json::ValueRef> else_value = schema.find("else");
  if (!then_value && !else_value) return std::unique_ptr<KeywordValidator>();
  NodeResult condition = compile_branch(context, "if", value);
  if (!condition.ok()) return base::err(std::move(condition).error());
  SchemaNode then_node;
  SchemaNode else_node;
  if (then_value) {
    NodeResult r = compile_branch(context, "then", *then_value);
    if (!r.ok()) return base::err(std::move(r).error());
    then_node = std::move(r).value();
  }
  if (else_value) {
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
