/*
 * Applies a list of subschemas to the leading elements of an array, pairing them by index, and
 * compiles that list from the schema. The validating, tracing and reason walks loop up to
 * covered(), the smaller of the list's and the array's lengths, so neither side is indexed past
 * its end. A value that is not an array passes untouched. The methods differ in how far they go:
 * is_valid and validate stop at the first failing element, while iter_errors, evaluate and trace
 * visit each covered one.
 */
#include "tessaly/keywords/prefix_items.h"

#include <algorithm>

#include "tessaly/reasons.h"

namespace quorvela::tessaly {

ErrorIterator PrefixItemsValidator::iter_errors(json::ValueRef instance,
                                                const InstancePath& path,
                                                const EvaluationScope* scope,
                                                TraceContext& context) const {
  if (!instance.is_array()) return ErrorIterator();
  ErrorList errors;
  const std::size_t m = covered(instance);
  for (std::size_t i = 0; i < m; ++i) {
    // The path is extended per element, so an error inside element 2 is reported at that element
    // rather than at the array.
    InstancePath item = path.push_index(i);
    extend_error_vec(errors, schemas_[i].iter_errors(instance[i], item, scope, context));
  }
  return ErrorIterator::list(std::move(errors));
}

bool PrefixItemsValidator::is_valid(json::ValueRef instance, TraceContext& context) const {
  if (!instance.is_array()) return true;
  const std::size_t m = covered(instance);
  for (std::size_t i = 0; i < m; ++i) {
    if (!schemas_[i].is_valid(instance[i], context)) return false;
  }
  return true;
}

BoxedError PrefixItemsValidator::validate(json::ValueRef instance, const InstancePath& path,
                                          const EvaluationScope* scope,
                                          TraceContext& context) const {
  if (!instance.is_array()) return nullptr;
  const std::size_t m = covered(instance);
  for (std::size_t i = 0; i < m; ++i) {
    InstancePath item = path.push_index(i);
    // The first error in index order ends the walk, so later elements are not looked at.
    if (BoxedError e = schemas_[i].validate(instance[i], item, scope, context)) return e;
  }
  return nullptr;
}

EvaluationResult PrefixItemsValidator::evaluate(json::ValueRef instance, const InstancePath& path,
                                                const EvaluationScope* scope,
                                                TraceContext& context) const {
  EvaluationResult result;
  // An empty array returns early and so carries no annotation, unlike an array whose elements are
  // all covered.
  if (!instance.is_array() || instance.empty()) return result;
  const std::size_t m = covered(instance);
  result.children.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    InstancePath item = path.push_index(i);
    EvaluationNode child = evaluate_child_node(schemas_[i], instance[i], item, scope, context);
    if (!child.valid) result.valid = false;
    result.children.push_back(std::move(child));
  }
  json::Builder b;
  // The annotation is true when the list reached the end of the array, otherwise the last covered
  // index. With 2 subschemas, an array of 2 gives true and an array of 5 gives 1. The test for
  // zero keeps the unsigned m - 1 from wrapping.
  if (m == instance.size()) {
    result.annotations = b.finish(b.boolean(true));
  } else {
    result.annotations = b.finish(b.number(static_cast<std::uint64_t>(m == 0 ? 0 : m - 1)));
  }
  return result;
}

bool PrefixItemsValidator::trace(json::ValueRef instance, const InstancePath& path,
                                 TraceCallback callback, TraceContext& context) const {
  if (!instance.is_array()) {
    callback(TraceEvent{path, location_, TraceOutcome::NotApplicable});
    return true;
  }
  const std::size_t m = covered(instance);
  bool valid = true;
  for (std::size_t i = 0; i < m; ++i) {
    InstancePath item = path.push_index(i);
    const bool item_valid = schemas_[i].trace(instance[i], item, callback, context);
    // Comes after the element's own events, since it needs their outcome.
    schemas_[i].report_place(item, instance[i], outcome_of(item_valid), callback, context);
    // No early exit here: a failed element must not suppress the events of those after it.
    valid &= item_valid;
  }
  callback(TraceEvent{path, location_, outcome_of(valid)});
  return valid;
}

CompileResult compile_prefix_items(const CompileContext& context, json::ValueRef,
                                   json::ValueRef value) {
  CompileContext keyword = child_context_for_keyword(context, "prefixItems");
  if (!value.is_array()) {
    return base::err(new_compile_error(ValidationErrorKind::type(JsonType::Array), value,
                                       keyword.location()));
  }
  std::vector<SchemaNode> schemas;
  schemas.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    CompileContext child = child_context_for_index(keyword, i);
    NodeResult node = compile_subschema(child, value[i], subschema_draft(child, value[i]));
    // The first subschema that fails to compile ends the compilation with its error, and the nodes
    // built so far are dropped.
    if (!node.ok()) return base::err(std::move(node).error());
    schemas.push_back(std::move(node).value());
  }
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<PrefixItemsValidator>(std::move(schemas), keyword.location()));
}

void PrefixItemsValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  if (!instance.is_array()) return;
  // Elements past the list have no subschema here, so they add nothing to the walk.
  const std::size_t m = covered(instance);
  for (std::size_t i = 0; i < m; ++i) walk.through(schemas_[i], instance[i]);
}
bool PrefixItemsValidator::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  return visit_each(schemas_, visit);
}

}  // namespace quorvela::tessaly
