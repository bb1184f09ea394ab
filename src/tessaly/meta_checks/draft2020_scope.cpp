#include "tessaly/meta_checks/draft2020_scope.h"

#include "tessaly/meta_checks/entry.h"

namespace quorvela::tessaly {

Draft2020Scope& meta_draft2020_scope() noexcept {
  thread_local Draft2020Scope scope;
  return scope;
}

Draft2020Registration::Draft2020Registration(const MetaDocumentChecks& document, unsigned scopes)
    : scope_(meta_draft2020_scope()), scopes_(scopes) {
  if (scopes & kMetaIsValidScope) scope_.is_valid.push(kMetaDynamicAnchor, document.is_valid);
  if (scopes & kMetaEvaluatedPropertyScope) {
    scope_.evaluated_property.push(kMetaDynamicAnchor, document.evaluated_property);
  }
  if (scopes & kMetaEvaluatedItemsScope) {
    scope_.evaluated_items.push(kMetaDynamicAnchor, document.evaluated_items);
  }
  if (scopes & kMetaValidateScope) scope_.validate.push(kMetaDynamicAnchor, document.validate);
  if (scopes & kMetaCollectScope) scope_.collect.push(kMetaDynamicAnchor, document.collect);
}

Draft2020Registration::~Draft2020Registration() {
  if (scopes_ & kMetaCollectScope) scope_.collect.pop();
  if (scopes_ & kMetaValidateScope) scope_.validate.pop();
  if (scopes_ & kMetaEvaluatedItemsScope) scope_.evaluated_items.pop();
  if (scopes_ & kMetaEvaluatedPropertyScope) scope_.evaluated_property.pop();
  if (scopes_ & kMetaIsValidScope) scope_.is_valid.pop();
}

bool meta_draft2020_guard_enter(std::uintptr_t check, json::ValueRef instance) {
  std::vector<Draft2020GuardEntry>& guard = meta_draft2020_scope().guard;
  const void* id = instance.id();
  for (const Draft2020GuardEntry& entry : guard) {
    if (entry.check == check && entry.instance == id) return true;
  }
  guard.push_back({check, id});
  return false;
}

void meta_draft2020_guard_leave() noexcept {
  std::vector<Draft2020GuardEntry>& guard = meta_draft2020_scope().guard;
  if (!guard.empty()) guard.pop_back();
}

MetaDescent::MetaDescent() noexcept : scope_(meta_draft2020_scope()) { ++scope_.depth; }

MetaDescent::~MetaDescent() { --scope_.depth; }

bool MetaDescent::too_deep() const noexcept { return scope_.depth > kMetaCheckDepthLimit; }

}  // namespace quorvela::tessaly
