/*
 * Checks an object against the schemas that the presence of its members switches on.
 * compile_dependencies turns each member of the keyword's value into a Dependency whose node is
 * either a compiled subschema or a wrapped check of required names, so the evaluation methods run
 * both kinds the same way. Those methods walk dependencies_ in compiled order, skip entries whose
 * name the instance lacks and run the node on the whole instance at an unchanged path. is_valid
 * and validate stop at the first failure, while iter_errors, evaluate and trace visit every
 * triggered dependency.
 */
#include "tessaly/keywords/dependencies.h"

#include "tessaly/keywords/required.h"
#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

// Asks only whether the member is there, not what it holds. Callers must have checked that the
// value is an object.
bool triggered(json::ValueRef object, const Dependency& d) {
  return object.find(d.name).has_value();
}

}  // namespace

bool DependenciesValidator::is_valid(json::ValueRef instance, TraceContext& context) const {
  // An empty object has no member that could trigger anything, so the walk is skipped.
  if (!instance.is_object() || instance.empty()) return true;
  for (const Dependency& d : dependencies_) {
    if (triggered(instance, d) && !d.node.is_valid(instance, context)) return false;
  }
  return true;
}

BoxedError DependenciesValidator::validate(json::ValueRef instance, const InstancePath& path,
                                           const EvaluationScope* scope,
                                           TraceContext& context) const {
  if (!instance.is_object()) return nullptr;
  for (const Dependency& d : dependencies_) {
    if (!triggered(instance, d)) continue;
    if (BoxedError e = d.node.validate(instance, path, scope, context)) return e;
  }
  return nullptr;
}

ErrorIterator DependenciesValidator::iter_errors(json::ValueRef instance,
                                                 const InstancePath& path,
                                                 const EvaluationScope* scope,
                                                 TraceContext& context) const {
  if (!instance.is_object()) return ErrorIterator();
  ErrorList errors;
  for (const Dependency& d : dependencies_) {
    if (triggered(instance, d)) {
      extend_error_vec(errors, d.node.iter_errors(instance, path, scope, context));
    }
  }
  return ErrorIterator::list(std::move(errors));
}

EvaluationResult DependenciesValidator::evaluate(json::ValueRef instance,
                                                 const InstancePath& path,
                                                 const EvaluationScope* scope,
                                                 TraceContext& context) const {
  EvaluationResult result;
  if (!instance.is_object()) return result;
  for (const Dependency& d : dependencies_) {
    if (!triggered(instance, d)) continue;
    result.children.push_back(evaluate_child_node(d.node, instance, path, scope, context));
    // Folded in without an early exit, so a failing child does not keep later ones out of the
    // result.
    result.valid &= result.children.back().valid;
  }
  return result;
}

bool DependenciesValidator::trace(json::ValueRef instance, const InstancePath& path,
                                  TraceCallback callback, TraceContext& context) const {
  if (!instance.is_object() || instance.empty() || dependencies_.empty()) {
    callback(TraceEvent{path, location_, TraceOutcome::NotApplicable});
    return true;
  }
  bool any = false;
  bool valid = true;
  for (const Dependency& d : dependencies_) {
    if (!triggered(instance, d)) continue;
    any = true;
    // Traced even after an earlier failure, so the events of later dependencies are not lost.
    const bool held = d.node.trace(instance, path, callback, context);
    if (!d.is_property_list) {
      d.node.report_place(path, instance, outcome_of(held), callback, context);
    }
    valid &= held;
  }
  // With {"a": ["b"]}, the instance {"c": 1} triggers nothing: any stays false, giving
  // NotApplicable, and valid is still true. The instance {"a": 1} triggers the entry and fails for
  // want of b.
  callback(TraceEvent{path, location_, any ? outcome_of(valid) : TraceOutcome::NotApplicable});
  return valid;
}

CompileResult compile_dependencies(const CompileContext& context, json::ValueRef schema,
                                   json::ValueRef value) {
  const CompileContext keyword_context = child_context_for_keyword(context, "dependencies");
  if (!value.is_object()) {
    return base::err(new_compile_error(ValidationErrorKind::type(JsonType::Object), value,
                                       keyword_context.location()));
  }
  std::vector<Dependency> dependencies;
  dependencies.reserve(value.size());
  for (auto member : value.members()) {
    // Errors below the keyword are located under the member's own name, as in dependencies/a.
    const CompileContext member_context = child_context_for_keyword(keyword_context, member.key());
    const json::ValueRef dependency = member.value();
    if (dependency.is_array()) {
      CompileResult list = compile_required_list(member_context, dependency,
                                                 member_context.location());
      if (!list.ok()) return base::err(std::move(list).error());
      // The names check becomes the sole validator of a node of its own, which lets both kinds
      // share Dependency::node.
      std::vector<std::unique_ptr<KeywordValidator>> validators;
      validators.push_back(std::move(list).value());
      dependencies.push_back(Dependency{
          std::string(member.key()), compile_required_node(member_context, std::move(validators)),
          true});
      continue;
    }
    NodeResult node =
        compile_subschema(member_context, dependency, subschema_draft(context, dependency));
    if (!node.ok()) return base::err(std::move(node).error());
    dependencies.push_back(Dependency{std::string(member.key()), std::move(node).value(), false});
  }
  return std::unique_ptr<KeywordValidator>(std::make_unique<DependenciesValidator>(
      std::move(dependencies), keyword_context.location()));
}

void DependenciesValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  if (!instance.is_object()) return;
  for (const Dependency& d : dependencies_) {
    // Name lists are left out: their node holds a required check, not a subschema from the schema
    // document.
    if (!d.is_property_list && triggered(instance, d)) walk.through(d.node, instance);
  }
}
bool DependenciesValidator::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  for (const Dependency& d : dependencies_) {
    if (!d.is_property_list) visit(d.node);
  }
  return false;
}

}  // namespace quorvela::tessaly
