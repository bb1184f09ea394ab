// Intrusive, atomically counted shared ownership. Used where a value is "shared by reference
// count" and nothing needs a weak reference to it: JSON documents, locations, dynamic scopes,
// compiled patterns, retrievers. Cheaper than std::shared_ptr (one allocation, one pointer) and
// safe to copy across threads. A compiled schema node is the exception: reference cycles are
// closed by weak references to nodes (tessaly's PendingTarget), which Ref does not offer, so
// SchemaNode holds its parts through std::shared_ptr.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace quorvela::base {

// Base for intrusively counted objects. Starts with a count of zero; the first Ref takes it to 1.
class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  void ref_acquire() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  // Returns true when this was the last reference.
  bool ref_release() const noexcept {
    return count_.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }
  std::uint32_t ref_count() const noexcept { return count_.load(std::memory_order_relaxed); }

 protected:
  ~RefCounted() = default;

 private:
  mutable std::atomic<std::uint32_t> count_{0};
};

template <typename T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}  // NOLINT
  explicit Ref(T* p) noexcept : p_(p) {
    if (p_) p_->ref_acquire();
  }
  Ref(const Ref& o) noexcept : p_(o.p_) {
    if (p_) p_->ref_acquire();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <typename U>
  Ref(const Ref<U>& o) noexcept : p_(o.get()) {  // NOLINT
    if (p_) p_->ref_acquire();
  }
  // The null test inline: moved-from references (a vector's elements as it grows) cost no call
  // where the compiler keeps reset out of line.
  ~Ref() {
    if (p_) reset();
  }

  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  void reset() noexcept {
    if (p_ && p_->ref_release()) delete p_;
    p_ = nullptr;
  }

  // Lets go of the object, as reset does, but leaves it to the caller to free when this was its
  // last reference (returned); null otherwise. Lets a chain be freed one link after another.
  T* release_last() noexcept {
    T* p = std::exchange(p_, nullptr);
    return p != nullptr && p->ref_release() ? p : nullptr;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

template <typename T, typename... Args>
Ref<T> make_ref(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

}  // namespace quorvela::base
