/*
 * Checks an object's member names, not its values, against one compiled subschema, and reports a
 * refused name as a failure of the object. compile_property_names chooses the form: an object
 * value is compiled into the node of a PropertyNamesValidator, while `false` gets
 * PropertyNamesFalseValidator, which only has to ask whether the object is empty. In the first
 * form is_valid and validate stop at the first refused name, whereas iter_errors, evaluate and
 * trace go through them all.
 */
#include "tessaly/keywords/property_names.h"

#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

// A member's key as a JSON string value: the key node itself, so no name is copied.
json::ValueRef name_value(const json::ValueRef::MemberRef& member) noexcept {
  return json::ValueRef(&member.raw()->key);
}

}  // namespace

// Wraps `inner`, an error about one name, into an error about the object: the instance and its
// path are the object's, and the inner error is made an owned one before it is stored.
BoxedError new_property_names_error(const Location& schema_path, EvaluationPath evaluation_path,
                                    Location instance_path, json::ValueRef instance,
                                    BoxedError inner) {
  return ValidationError::create(
      ValidationErrorKind::property_names(error_into_owned(std::move(inner))), instance,
      std::move(instance_path), schema_path, std::move(evaluation_path));
}

ErrorIterator PropertyNamesValidator::iter_errors(json::ValueRef instance,
                                                  const InstancePath& path,
                                                  const EvaluationScope* scope,
                                                  TraceContext& context) const {
  if (!instance.is_object()) return ErrorIterator();
  ErrorList errors;
  for (auto member : instance.members()) {
    ErrorIterator it = node_.iter_errors(name_value(member), path, scope, context);
    while (BoxedError e = it.next()) {
      // Copied before the call below, because `e` is moved into that same call and the order in
      // which arguments are evaluated is not fixed: reading the path there could meet an already
      // emptied pointer.
      const Location schema_path = e->schema_path();
      errors.push_back(new_property_names_error(schema_path,
                                                deferred_evaluation_path(scope, schema_path),
                                                path_to_location(path), instance, std::move(e)));
    }
  }
  return ErrorIterator::list(std::move(errors));
}

bool PropertyNamesValidator::is_valid(json::ValueRef instance, TraceContext& context) const {
  if (!instance.is_object()) return true;
  for (auto member : instance.members()) {
    // With {"maxLength": 1} and the instance {"a": 1, "bb": 2}, `a` passes and `bb` returns false;
    // the values 1 and 2 are never looked at.
    if (!node_.is_valid(name_value(member), context)) return false;
  }
  return true;
}

BoxedError PropertyNamesValidator::validate(json::ValueRef instance, const InstancePath& path,
                                            const EvaluationScope* scope,
                                            TraceContext& context) const {
  if (!instance.is_object()) return nullptr;
  for (auto member : instance.members()) {
    if (BoxedError e = node_.validate(name_value(member), path, scope, context)) {
      const Location schema_path = e->schema_path();
      return new_property_names_error(schema_path, deferred_evaluation_path(scope, schema_path),
                                      path_to_location(path), instance, std::move(e));
    }
  }
  return nullptr;
}

EvaluationResult PropertyNamesValidator::evaluate(json::ValueRef instance,
                                                  const InstancePath& path,
                                                  const EvaluationScope* scope,
                                                  TraceContext& context) const {
  EvaluationResult result;
  if (!instance.is_object()) return result;
  result.children.reserve(instance.size());
  for (auto member : instance.members()) {
    EvaluationNode child = evaluate_child_node(node_, name_value(member), path, scope, context);
    // A failure only clears the flag and the loop goes on, so that result.children holds one node
    // per member, passing names included.
    if (!child.valid) result.valid = false;
    result.children.push_back(std::move(child));
  }
  return result;
}

bool PropertyNamesValidator::trace(json::ValueRef instance, const InstancePath& path,
                                   TraceCallback callback, TraceContext& context) const {
  // An empty object has no name to show the subschema, so it is reported just as a non-object is,
  // and the keyword holds.
  if (!instance.is_object() || instance.empty()) {
    callback(TraceEvent{path, node_.node_location(), TraceOutcome::NotApplicable});
    return true;
  }
  bool valid = true;
  {
    // The outer name comes back however the names' traces end.
    struct Names {
      TraceContext& context;
      // Initialised from `context`, so it must stay declared after it: members are initialised in
      // declaration order.
      const void* outer = context.traced_name;
      ~Names() { context.traced_name = outer; }
    } names{context};
    for (auto member : instance.members()) {
      const json::ValueRef name = name_value(member);
      context.traced_name = name.id();
      // `&=` does not short-circuit: after a refused name the remaining ones are still traced and
      // give their events.
      valid &= node_.trace(name, path, callback, context);
    }
  }
  // Comes after the block above has closed, so the object's own event is given with the outer
  // traced_name back in place.
  node_.report_place(path, instance, outcome_of(valid), callback, context);
  return valid;
}

BoxedError PropertyNamesFalseValidator::validate(json::ValueRef instance,
                                                 const InstancePath& path,
                                                 const EvaluationScope* scope,
                                                 TraceContext&) const {
  if (!instance.is_object() || instance.empty()) return nullptr;
  return new_keyword_error(ValidationErrorKind::false_schema(), instance, path, location_, scope);
}

bool PropertyNamesFalseValidator::trace(json::ValueRef instance, const InstancePath& path,
                                        TraceCallback callback, TraceContext&) const {
  if (!instance.is_object()) {
    callback(TraceEvent{path, location_, TraceOutcome::NotApplicable});
    return true;
  }
  // Unlike in the subschema form, an empty object counts as applicable here: 3 gives
  // NotApplicable, {} a valid outcome and {"a": 1} an invalid one.
  const bool valid = instance.empty();
  callback(TraceEvent{path, location_, outcome_of(valid)});
  return valid;
}

CompileResult compile_property_names(const CompileContext& context, json::ValueRef,
                                     json::ValueRef value) {
  if (value.is_object()) {
    CompileContext child = child_context_for_keyword(context, "propertyNames");
    NodeResult node = compile_subschema(child, value, subschema_draft(child, value));
    if (!node.ok()) return base::err(std::move(node).error());
    return std::unique_ptr<KeywordValidator>(
        std::make_unique<PropertyNamesValidator>(std::move(node).value()));
  }
  if (value.is_bool() && !value.as_bool()) {
    return std::unique_ptr<KeywordValidator>(std::make_unique<PropertyNamesFalseValidator>(
        location_join(context.location(), "propertyNames")));
  }
  // A successful result holding a null pointer: `true` refuses no name, so there is nothing to
  // check. Values of other types end here too, without an error.
  return std::unique_ptr<KeywordValidator>();
}

// ---------------------------------------------------------------- why they fail

void PropertyNamesValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  if (!instance.is_object() || instance.empty()) return;
  if (!walk.refused_by_holder(node_, instance)) walk.names(node_, instance);
}
bool PropertyNamesValidator::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  visit(node_);
  return false;
}

void PropertyNamesFalseValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  // The same condition under which validate gives its error, and the same location: one refusal
  // for the whole object, not one per name.
  if (instance.is_object() && !instance.empty()) walk.refused(location_, instance);
}
bool PropertyNamesFalseValidator::reason_children(FunctionRef<void(const SchemaNode&)>) const {
  return true;
}

}  // namespace quorvela::tessaly
