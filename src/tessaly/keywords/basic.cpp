// The false schema and the custom-keyword adapter.
#include "tessaly/keywords/custom.h"
#include "tessaly/keywords/false_schema.h"

namespace quorvela::tessaly {

// Builds the error without looking at the instance, so every value that gets here is refused.
BoxedError FalseSchemaValidator::validate(json::ValueRef instance, const InstancePath& path,
                                          const EvaluationScope* scope,
                                          TraceContext& context) const {
  return new_keyword_error(ValidationErrorKind::false_schema(), instance, path, location_, scope);
}

// Keeps only the kind of the keyword's own error: instance, path and location are set afresh from
// this validator's, and whatever the error held for them is dropped.
BoxedError CustomKeywordValidator::rebind(BoxedError error, json::ValueRef instance,
                                          const InstancePath& path) const {
  // Must come before the reset below, which gives up the error this kind is moved from.
  ValidationErrorKind kind = std::move(error->kind());
  if (kind.code() == ValidationErrorKind::Code::Custom) kind.set_custom_keyword(name_);
  error.reset();
  return ValidationError::create(std::move(kind), instance, path_to_location(path), location_);
}

BoxedError CustomKeywordValidator::validate(json::ValueRef instance, const InstancePath& path,
                                            const EvaluationScope* scope,
                                            TraceContext& context) const {
  // An annotation never fails, so its keyword isn't even called here; `trace` does still call it.
  if (annotation_) return nullptr;
  BoxedError e = keyword_->validate(instance, path);
  if (!e) return nullptr;
  return rebind(std::move(e), instance, path);
}

ErrorIterator CustomKeywordValidator::iter_errors(json::ValueRef instance,
                                                  const InstancePath& path,
                                                  const EvaluationScope* scope,
                                                  TraceContext& context) const {
  if (annotation_) return ErrorIterator();
  ErrorIterator it = keyword_->iter_errors(instance, path);
  // Drained in full before returning, in the keyword's order, because each error has to pass
  // through `rebind`.
  ErrorList errors;
  while (BoxedError e = it.next()) errors.push_back(rebind(std::move(e), instance, path));
  return ErrorIterator::list(std::move(errors));
}

bool CustomKeywordValidator::trace(json::ValueRef instance, const InstancePath& path,
                                   TraceCallback callback, TraceContext& context) const {
  const bool valid = keyword_->is_valid(instance);
  callback(TraceEvent{path, location_, outcome_of(valid)});
  // The event carries the keyword's real answer, the return value the effective one: an annotation
  // whose keyword says false reports the outcome of false, yet returns true.
  return valid || annotation_;
}

}  // namespace quorvela::tessaly
