// The per-thread dynamic scope of the meta-schema checks of drafts whose meta-schemas refer back
// to "the schema being checked" ("$recursiveRef" in 2019-09, "$dynamicRef" in 2020-12), and the
// cycle guard around such references.
//
// Which check a dynamic reference reaches depends on the path by which the checking arrived, so
// every check registers the forms of the resource it belongs to on entry and removes them on
// every exit; a dynamic reference takes the outermost registration whose mark fits. The scope is
// generic over that mark: 2019-09 marks a resource by whether it declares a recursive anchor,
// 2020-12 by its dynamic anchor's name.
//
// Everything here is per thread and lock-free: a cell is a growable array with a use flag that
// catches overlapping use (a broken invariant, never a property of the schema). Registrations and
// guard pairs are made through the RAII types below, so an early return, a failure or an
// exception leaves every cell as it was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/check.h"
#include "json/value.h"
#include "tessaly/error.h"
#include "tessaly/paths.h"

namespace quorvela::tessaly {

// The signatures of the check forms (see MetaCheckMode).
using MetaValidateFn = BoxedError (*)(json::ValueRef, const InstancePath&);
using MetaIsValidFn = bool (*)(json::ValueRef);
using MetaCollectFn = void (*)(json::ValueRef, const InstancePath&, ErrorList&);
using MetaEvaluatedPropertyFn = bool (*)(std::string_view);
using MetaEvaluatedItemsFn = bool (*)();

// A check function of any form, as an identity for the cycle guard.
using AnyMetaCheck = void (*)();
template <typename Fn>
AnyMetaCheck any_meta_check(Fn fn) noexcept {
  return reinterpret_cast<AnyMetaCheck>(fn);
}

// One registration: the entered resource's check for the stack's form, and its mark.
template <typename Fn, typename Mark>
struct MetaScopeEntry {
  Fn check;
  Mark mark;
};

// One dynamically resolved call now running: the function and the address of its instance.
struct CycleGuardEntry {
  AnyMetaCheck check;
  const void* instance;
  friend bool operator==(const CycleGuardEntry&, const CycleGuardEntry&) = default;
};

// A growable array used only from its own thread. Register and remove hold it exclusively, a
// lookup shares it; meeting it in use otherwise is a broken invariant. It keeps its storage, so
// a thread allocates only when it nests deeper than before.
template <typename T>
class MetaScopeCell {
 public:
  void push(const T& entry) {
    Use use(*this, kExclusive);
    items_.push_back(entry);
  }
  // Drops the top entry; nothing when empty. Never compares what it drops.
  void pop() noexcept {
    Use use(*this, kExclusive);
    if (!items_.empty()) items_.pop_back();
  }
  // The first entry from the bottom (the earliest registered) that `matches`; null when none.
  // The pointer is valid until the next push or pop.
  template <typename Pred>
  const T* find_first(Pred&& matches) const {
    Use use(*this, kShared);
    for (const T& entry : items_) {
      if (matches(entry)) return &entry;
    }
    return nullptr;
  }
  // Appends `entry` unless an equal one is present; true when it was present.
  bool push_unless_present(const T& entry) {
    Use use(*this, kExclusive);
    for (const T& held : items_) {
      if (held == entry) return true;
    }
    items_.push_back(entry);
    return false;
  }

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const T& at(std::size_t i) const { return items_.at(i); }

 private:
  static constexpr std::int32_t kExclusive = -1;
  static constexpr std::int32_t kShared = 1;

  // Takes the use flag for one operation; no operation calls out while it holds it.
  class Use {
   public:
    Use(const MetaScopeCell& cell, std::int32_t how) : users_(cell.users_), how_(how) {
      QV_CHECK(how == kShared ? users_ >= 0 : users_ == 0, "dynamic scope cell already in use");
      users_ = how == kShared ? users_ + 1 : kExclusive;
    }
    ~Use() { users_ = how_ == kShared ? users_ - 1 : 0; }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    std::int32_t& users_;
    std::int32_t how_;
  };

  std::vector<T> items_;
  mutable std::int32_t users_ = 0;  // 0 free, -1 exclusive, n > 0 shared by n lookups
};

// The forms of one resource (a meta-schema document or one of its definitions) and its mark.
template <typename Mark>
struct MetaResource {
  MetaIsValidFn is_valid;
  MetaEvaluatedPropertyFn evaluated_property;
  MetaEvaluatedItemsFn evaluated_items;
  MetaValidateFn validate;
  MetaCollectFn collect;
  Mark mark;
};

// One thread's scope: a stack per form and the cycle guard.
template <typename Mark>
struct MetaDynamicScope {
  MetaScopeCell<CycleGuardEntry> guard;
  MetaScopeCell<MetaScopeEntry<MetaIsValidFn, Mark>> is_valid;
  MetaScopeCell<MetaScopeEntry<MetaCollectFn, Mark>> collect;
  MetaScopeCell<MetaScopeEntry<MetaEvaluatedPropertyFn, Mark>> evaluated_property;
  MetaScopeCell<MetaScopeEntry<MetaValidateFn, Mark>> validate;
  MetaScopeCell<MetaScopeEntry<MetaEvaluatedItemsFn, Mark>> evaluated_items;

  bool empty() const noexcept {
    return guard.empty() && is_valid.empty() && collect.empty() && evaluated_property.empty() &&
           validate.empty() && evaluated_items.empty();
  }
};

// Which stacks a registration set covers. A set is always pushed in the order of the bits
// (is_valid, evaluated_property, evaluated_items, validate, collect) and removed in reverse.
enum MetaScopeSet : std::uint8_t {
  kMetaScopeIsValid = 1,
  kMetaScopeEvaluatedProperty = 2,
  kMetaScopeEvaluatedItems = 4,
  kMetaScopeValidate = 8,
  kMetaScopeCollect = 16,
};

// The sets that a check of each form registers.
inline constexpr std::uint8_t kMetaRegisterIsValid =
    kMetaScopeIsValid | kMetaScopeEvaluatedProperty | kMetaScopeEvaluatedItems;
inline constexpr std::uint8_t kMetaRegisterValidate = kMetaRegisterIsValid | kMetaScopeValidate;
inline constexpr std::uint8_t kMetaRegisterCollect = kMetaRegisterIsValid | kMetaScopeCollect;

// Registers a resource's forms for the lifetime of the object and removes them, last first, on
// destruction: whatever way the check leaves, its registrations leave with it.
template <typename Mark>
class MetaRegistration {
 public:
  MetaRegistration(MetaDynamicScope<Mark>& scope, const MetaResource<Mark>& resource,
                   std::uint8_t set)
      : scope_(scope) {
    try {
      push(set, kMetaScopeIsValid, scope.is_valid, resource.is_valid, resource.mark);
      push(set, kMetaScopeEvaluatedProperty, scope.evaluated_property,
           resource.evaluated_property, resource.mark);
      push(set, kMetaScopeEvaluatedItems, scope.evaluated_items, resource.evaluated_items,
           resource.mark);
      push(set, kMetaScopeValidate, scope.validate, resource.validate, resource.mark);
      push(set, kMetaScopeCollect, scope.collect, resource.collect, resource.mark);
    } catch (...) {
      // A push that ran out of memory: undo the ones made, as the destructor would.
      remove();
      throw;
    }
  }
  ~MetaRegistration() { remove(); }
  MetaRegistration(const MetaRegistration&) = delete;
  MetaRegistration& operator=(const MetaRegistration&) = delete;

 private:
  template <typename Cell, typename Fn>
  void push(std::uint8_t set, std::uint8_t bit, Cell& cell, Fn check, const Mark& mark) {
    if (!(set & bit)) return;
    cell.push({check, mark});
    pushed_ |= bit;
  }
  void remove() noexcept {
    if (pushed_ & kMetaScopeCollect) scope_.collect.pop();
    if (pushed_ & kMetaScopeValidate) scope_.validate.pop();
    if (pushed_ & kMetaScopeEvaluatedItems) scope_.evaluated_items.pop();
    if (pushed_ & kMetaScopeEvaluatedProperty) scope_.evaluated_property.pop();
    if (pushed_ & kMetaScopeIsValid) scope_.is_valid.pop();
    pushed_ = 0;
  }

  MetaDynamicScope<Mark>& scope_;
  std::uint8_t pushed_ = 0;
};

// Records (check, instance) in the guard for the lifetime of the object, unless the pair is
// already running further out: then `reentered()` is true, nothing is recorded and the caller
// treats the reference as satisfied instead of recursing.
class MetaCycleGuard {
 public:
  MetaCycleGuard(MetaScopeCell<CycleGuardEntry>& guard, AnyMetaCheck check,
                 const void* instance)
      : guard_(guard), reentered_(guard.push_unless_present({check, instance})) {}
  ~MetaCycleGuard() {
    if (!reentered_) guard_.pop();
  }
  MetaCycleGuard(const MetaCycleGuard&) = delete;
  MetaCycleGuard& operator=(const MetaCycleGuard&) = delete;

  bool reentered() const noexcept { return reentered_; }

 private:
  MetaScopeCell<CycleGuardEntry>& guard_;
  bool reentered_;
};

}  // namespace quorvela::tessaly
