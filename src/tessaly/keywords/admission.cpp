#include "tessaly/keywords/admission.h"

#include "base/release.h"
#include "tessaly/reasons.h"

namespace quorvela::tessaly {

AdmittingValidator::~AdmittingValidator() {
  base::ReleaseScope scope;
  if (scope.deep()) scope.hand_over(std::move(keyword_));
  keyword_.reset();
}

// An admitted value is valid here whatever the keyword says: it has no error to list, whether or
// not the keyword would list one.
BoxedError AdmittingValidator::validate(json::ValueRef instance, const InstancePath& path,
                                        const EvaluationScope* scope,
                                        TraceContext& context) const {
  if (admits_(instance)) return nullptr;
  return keyword_->validate(instance, path, scope, context);
}

ErrorIterator AdmittingValidator::iter_errors(json::ValueRef instance, const InstancePath& path,
                                              const EvaluationScope* scope,
                                              TraceContext& context) const {
  if (admits_(instance)) return ErrorIterator();
  return keyword_->iter_errors(instance, path, scope, context);
}

// Whether an admitted value passes the keyword unseen: always, but where the keyword judges such
// values and accepts this one. A keyword that judges them applies no subschema, so asking it
// before it runs costs a comparison or two and decides no pair of the call's.
bool AdmittingValidator::passes(json::ValueRef instance, TraceContext& context) const {
  return !counted_ || !keyword_->is_valid(instance, context);
}

EvaluationResult AdmittingValidator::evaluate(json::ValueRef instance, const InstancePath& path,
                                              const EvaluationScope* scope,
                                              TraceContext& context) const {
  if (admits_(instance) && passes(instance, context)) return EvaluationResult::valid_result();
  return keyword_->evaluate(instance, path, scope, context);
}

bool AdmittingValidator::trace(json::ValueRef instance, const InstancePath& path,
                               TraceCallback callback, TraceContext& context) const {
  if (admits_(instance) && passes(instance, context)) [[unlikely]] return true;
  return keyword_->trace(instance, path, callback, context);
}

NodeCheck AdmittingValidator::node_check() const noexcept {
  const NodeCheck own = keyword_->node_check();
  return NodeCheck::call(*this, own.op == NodeCheck::Op::Call ? own.kinds : kAllKinds);
}

// An admitted value passed the keyword or was accepted by it: no part of why anything fails.
void AdmittingValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  if (admits_(instance)) return;
  keyword_->reasons(instance, walk);
}

}  // namespace quorvela::tessaly
