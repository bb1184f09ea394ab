// Freeing chains of owners without recursing by their length, and without allocating. An owner
// whose destructor frees something that owns another such owner (a compiled schema node owns
// validators that own the next node; a document keeps other documents alive; an error holds the
// errors of its branches) would recurse once per link, and a chain of references 60,000 long
// would overflow any stack.
//
// Such a destructor opens a ReleaseScope. While few scopes are open on the thread it frees its
// parts itself, inside the scope; deeper than that it hands them over instead, and the outermost
// scope frees what was handed over, one part after another, once its own parts are freed. The
// stack that freeing takes is then bounded whatever the chain, and a free that meets no deep
// chain (nearly every one) costs a thread-local count.
//
// A part that may be handed over carries its own place on the list (a ReleaseScope::Link, as a
// base), taken when the part is built: handing over writes a pointer and allocates nothing, so
// that an owner dropped while memory is exhausted is freed as any other, never in place by depth
// and never by an allocation that fails inside a destructor.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "base/ref.h"

namespace quorvela::base {

class ReleaseScope {
 public:
  // A part's place on the list of parts handed over, and how it is freed from there (by
  // `delete`, for a part owned through a pointer). The link is untouched until the part is handed
  // over; a copy or an assignment leaves it as it is (it belongs to the object, not to its value).
  // A virtual function rather than a stored one: a part that is polymorphic already (a validator)
  // pays one pointer for its place.
  class Link {
   public:
    Link() noexcept = default;
    Link(const Link&) noexcept {}
    Link& operator=(const Link&) noexcept { return *this; }

   protected:
    ~Link() = default;

   private:
    friend class ReleaseScope;
    // Called once, by the outermost scope, on a part handed over.
    virtual void free_handed_over() const noexcept = 0;
    mutable const Link* next_ = nullptr;
  };

  // The place of a part shared through std::shared_ptr: it also holds the last reference while
  // the part waits, since the reference cannot be taken out of the pointer.
  class SharedLink : public Link {
   protected:
    ~SharedLink() = default;

   private:
    friend class ReleaseScope;
    void free_handed_over() const noexcept final {
      // Taken out first: the part's destructor frees the place it was held in.
      std::shared_ptr<const void> last = std::move(self_);
    }
    mutable std::shared_ptr<const void> self_;
  };

  // Scopes that free their parts themselves, one inside another, before the next hands over:
  // each link of a chain takes a few frames, some hundred bytes in all.
  static constexpr std::size_t kDirectDepth = 16;

  ReleaseScope() noexcept { ++state_.depth; }
  // The outermost scope frees whatever the scopes inside it handed over.
  ~ReleaseScope() {
    if (state_.depth == 1 && state_.pending != nullptr) drain();
    --state_.depth;
  }
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;

  // Whether the owner should hand its parts over rather than free them here.
  bool deep() const noexcept { return state_.depth > kDirectDepth; }

  // Takes `part`, which nothing else owns any more, to be freed once the outermost scope's own
  // parts are freed.
  void hand_over(const Link& part) noexcept {
    part.next_ = state_.pending;
    state_.pending = &part;
  }

  // The part `part` owns (its type derives from Link and frees itself by `delete`).
  template <typename T>
  void hand_over(std::unique_ptr<T>&& part) noexcept {
    if (const T* p = part.release()) hand_over(*p);
  }

  // The part `part` refers to (its type derives from Link and frees itself by `delete`), when
  // `part` is its last reference; else `part` only lets go of it.
  template <typename T>
  void hand_over(Ref<T>&& part) noexcept {
    if (const T* p = part.release_last()) hand_over(*p);
  }

  // The part `part` refers to (its type derives from SharedLink), when `part` is its last
  // reference; else `part` only lets go of it. A weak reference may still take the part back
  // while it waits, as it could from its last owner.
  template <typename T>
  void hand_over(std::shared_ptr<const T>&& part) noexcept {
    if (part == nullptr) return;
    if (part.use_count() != 1) {
      part.reset();
      return;
    }
    const SharedLink& link = *part;
    link.self_ = std::move(part);
    hand_over(link);
  }

 private:
  // Plain data, so that the thread-local needs no initialisation guard.
  struct State {
    std::size_t depth;
    const Link* pending;
  };

  static void drain() noexcept;

  static inline constinit thread_local State state_{0, nullptr};
};

}  // namespace quorvela::base
