// The per-thread dynamic scope of the draft 2020-12 meta-schema checks.
//
// Every 2020-12 meta-schema document names its subschema positions with "$dynamicRef": "#meta",
// and every document carries the dynamic anchor "meta". A position is therefore bound at run time:
// the checks register their functions under "meta" as they enter a document, and a position calls
// the function of the OUTERMOST "meta" entry of its form's stack. Through the 2020-12 entry that is
// always the root meta-schema's check, so a nested subschema is held to the whole meta-schema.
//
// One stack per check form (is_valid, evaluated-property, evaluated-items, validate, collect) and
// one cycle guard (the pairs (check, instance identity) of the dynamically resolved calls now
// running), all per thread: checks on different threads never see each other's entries. Every
// registration is made by a Draft2020Registration (RAII) and every guard pair by a MetaGuardedCall, so
// a check leaves the scope exactly as it found it on every way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "tessaly/error.h"
#include "tessaly/paths.h"

namespace quorvela::tessaly {

// The signatures of the five check forms.
using MetaValidateCheck = BoxedError (*)(json::ValueRef instance, const InstancePath& path);
using MetaIsValidCheck = bool (*)(json::ValueRef instance);
using MetaCollectCheck = void (*)(json::ValueRef instance, const InstancePath& path,
                                  ErrorList& out);
using MetaEvaluatedPropertyCheck = bool (*)(std::string_view name);
using MetaEvaluatedItemsCheck = bool (*)();

// The anchor every 2020-12 registration is filed under.
inline constexpr std::string_view kMetaDynamicAnchor = "meta";

template <typename Check>
struct DynamicScopeEntry {
  std::string_view anchor;  // static text
  Check check;
};

// One running dynamically resolved call: the identities of the check and of the instance (its
// place in the document, so equal values at different places differ).
struct Draft2020GuardEntry {
  std::uintptr_t check;
  const void* instance;
};

// One form's stack of registrations; index 0 is the outermost.
template <typename Check>
class DynamicScopeStack {
 public:
  void push(std::string_view anchor, Check check) { entries_.push_back({anchor, check}); }
  // Removes the last entry without looking at it; nothing on an empty stack.
  void pop() noexcept {
    if (!entries_.empty()) entries_.pop_back();
  }
  // The check of the first entry, from the outermost, whose anchor is exactly "meta"; null when
  // there is none.
  Check resolve() const noexcept {
    for (const DynamicScopeEntry<Check>& entry : entries_) {
      if (entry.anchor == kMetaDynamicAnchor) return entry.check;
    }
    return nullptr;
  }
  std::size_t size() const noexcept { return entries_.size(); }
  const DynamicScopeEntry<Check>& operator[](std::size_t i) const noexcept { return entries_[i]; }

 private:
  std::vector<DynamicScopeEntry<Check>> entries_;
};

struct Draft2020Scope {
  DynamicScopeStack<MetaIsValidCheck> is_valid;
  DynamicScopeStack<MetaEvaluatedPropertyCheck> evaluated_property;
  DynamicScopeStack<MetaEvaluatedItemsCheck> evaluated_items;
  DynamicScopeStack<MetaValidateCheck> validate;
  DynamicScopeStack<MetaCollectCheck> collect;
  std::vector<Draft2020GuardEntry> guard;
  // Subschema positions now being checked, one inside the other: the nesting bound counts them.
  std::size_t depth = 0;

  // True when nothing is registered, guarded or being descended into (between two checks).
  bool is_empty() const noexcept {
    return is_valid.size() == 0 && evaluated_property.size() == 0 &&
           evaluated_items.size() == 0 && validate.size() == 0 && collect.size() == 0 &&
           guard.empty() && depth == 0;
  }
};

// The calling thread's scope, created empty on first use (std::bad_alloc where it cannot be) and
// released at thread exit.
Draft2020Scope& meta_draft2020_scope();
// The calling thread's scope where it was made, else null; allocates nothing.
Draft2020Scope* meta_draft2020_scope_if_made() noexcept;

// The functions one document registers under "meta", one per form.
struct MetaDocumentChecks {
  MetaIsValidCheck is_valid;
  MetaEvaluatedPropertyCheck evaluated_property;
  MetaEvaluatedItemsCheck evaluated_items;
  MetaValidateCheck validate;
  MetaCollectCheck collect;
};

// Which stacks a registration touches.
enum MetaScopeBits : unsigned {
  kMetaIsValidScope = 1,
  kMetaEvaluatedPropertyScope = 2,
  kMetaEvaluatedItemsScope = 4,
  kMetaValidateScope = 8,
  kMetaCollectScope = 16,
};

// Registers `document`'s functions under "meta" in the stacks named by `scopes`, in the order
// is_valid, evaluated-property, evaluated-items, validate, collect, and removes the last entry of
// the same stacks in the reverse order when it goes out of scope. `scopes` 0 registers nothing.
class Draft2020Registration {
 public:
  Draft2020Registration(const MetaDocumentChecks& document, unsigned scopes);
  ~Draft2020Registration();
  Draft2020Registration(const Draft2020Registration&) = delete;
  Draft2020Registration& operator=(const Draft2020Registration&) = delete;

 private:
  // Takes off what was registered, in the reverse order.
  void remove() noexcept;

  Draft2020Scope& scope_;
  unsigned scopes_;  // the stacks registered so far
};

// The identity of a check function in the cycle guard.
template <typename Check>
std::uintptr_t meta_check_identity(Check check) noexcept {
  return reinterpret_cast<std::uintptr_t>(check);
}

// True when the pair (check, instance) is already recorded (nothing changes then); otherwise
// records it and answers false.
bool meta_draft2020_guard_enter(std::uintptr_t check, json::ValueRef instance);
// Removes the last pair; nothing when the guard is empty.
void meta_draft2020_guard_leave() noexcept;

// One subschema position entered: counts the nesting for as long as it lives.
class MetaDescent {
 public:
  MetaDescent();
  ~MetaDescent();
  MetaDescent(const MetaDescent&) = delete;
  MetaDescent& operator=(const MetaDescent&) = delete;
  // True past the nesting bound (kMetaCheckDepthLimit): the position fails instead of descending.
  bool too_deep() const noexcept;

 private:
  Draft2020Scope& scope_;
};

}  // namespace quorvela::tessaly
