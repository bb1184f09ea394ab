/*
 * Keeps each thread's record of the running 2020-12 checks in one per-thread object: five
 * registration stacks, the cycle guard and the nesting depth. A registration pushes a document's
 * functions on the chosen stacks and pops those same stacks when it is destroyed. A guard enter
 * that answers false needs one matching leave. Both removals take the last entry without looking
 * at it, so whatever began last must end first.
 */
#include "tessaly/meta_checks/draft2020_scope.h"

#include "base/per_thread.h"
#include "tessaly/meta_checks/entry.h"

namespace quorvela::tessaly {

Draft2020Scope& meta_draft2020_scope() { return base::per_thread<Draft2020Scope>(); }

Draft2020Scope* meta_draft2020_scope_if_made() noexcept {
  return base::made_per_thread<Draft2020Scope>();
}

Draft2020Registration::Draft2020Registration(const MetaDocumentChecks& document, unsigned scopes)
    : scope_(meta_draft2020_scope()), scopes_(0) {
  // A stack counts as registered once its push is done, so that a push that runs out of memory
  // takes back those before it, as the destructor would.
  const auto push = [&](unsigned bit, auto& stack, auto check) {
    if (!(scopes & bit)) return;
    stack.push(kMetaDynamicAnchor, check);
    scopes_ |= bit;
  };
  try {
    push(kMetaIsValidScope, scope_.is_valid, document.is_valid);
    push(kMetaEvaluatedPropertyScope, scope_.evaluated_property, document.evaluated_property);
    push(kMetaEvaluatedItemsScope, scope_.evaluated_items, document.evaluated_items);
    push(kMetaValidateScope, scope_.validate, document.validate);
    push(kMetaCollectScope, scope_.collect, document.collect);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the pushes already done are
    // undone here.
    remove();
    throw;
  }
}

Draft2020Registration::~Draft2020Registration() { remove(); }

void Draft2020Registration::remove() noexcept {
  if (scopes_ & kMetaCollectScope) scope_.collect.pop();
  if (scopes_ & kMetaValidateScope) scope_.validate.pop();
  if (scopes_ & kMetaEvaluatedItemsScope) scope_.evaluated_items.pop();
  if (scopes_ & kMetaEvaluatedPropertyScope) scope_.evaluated_property.pop();
  if (scopes_ & kMetaIsValidScope) scope_.is_valid.pop();
  scopes_ = 0;
}

bool meta_draft2020_guard_enter(std::uintptr_t check, json::ValueRef instance) {
  std::vector<Draft2020GuardEntry>& guard = meta_draft2020_scope().guard;
  const void* id = instance.id();
  for (const Draft2020GuardEntry& entry : guard) {
    // Nothing was pushed for a repeated pair, so a leave after this answer would take off another
    // call's pair.
    if (entry.check == check && entry.instance == id) return true;
  }
  guard.push_back({check, id});
  return false;
}

void meta_draft2020_guard_leave() noexcept {
  // An enter made the scope; without one there is nothing to take off.
  Draft2020Scope* scope = meta_draft2020_scope_if_made();
  if (scope != nullptr && !scope->guard.empty()) scope->guard.pop_back();
}

MetaDescent::MetaDescent() : scope_(meta_draft2020_scope()) { ++scope_.depth; }

MetaDescent::~MetaDescent() { --scope_.depth; }

// The constructor has already counted this position, so kMetaCheckDepthLimit nested positions pass
// and the next one is refused.
bool MetaDescent::too_deep() const noexcept { return scope_.depth > kMetaCheckDepthLimit; }

}  // namespace quorvela::tessaly
