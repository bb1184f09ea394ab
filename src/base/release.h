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
// A part that may be handed over carries its own place on the list, taken when the part is built:
// handing over writes a pointer and allocates nothing, so that an owner dropped while memory is
// exhausted is freed as any other, never in place by depth and never by an allocation that fails
// inside a destructor. Only a part that may head a chain needs a place: one that owns nothing of
// the kind (a validator with no subschema) says it has none, and is freed where it is handed
// over, which recurses no further.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "base/ref.h"
#include "base/thread_blocks.h"

namespace quorvela::base {

class ReleaseScope {
 public:
  // A part that may be handed over: how it is freed from the list, and where it keeps its place
  // there. An interface without data, so that a polymorphic type (a validator) shares its
  // pointer to virtual functions with it and pays for a place only in the types that keep one.
  class Part {
   protected:
    Part() noexcept = default;
    Part(const Part&) noexcept = default;
    Part& operator=(const Part&) noexcept = default;
    ~Part() = default;

   private:
    friend class ReleaseScope;
    // Called once, on a part handed over: by the outermost scope, or where it is handed over
    // when it has no place.
    virtual void free_handed_over() const noexcept = 0;
    // Where the part keeps its place on the list (the next part waiting); null for a part that
    // keeps none.
    virtual const Part** place() const noexcept = 0;
  };

  // A part with a place of its own, freed from there by `free_handed_over` (by `delete`, for a
  // part owned through a pointer). The place is untouched until the part is handed over; a copy
  // or an assignment leaves it as it is (it belongs to the object, not to its value).
  class Link : public Part {
   public:
    Link() noexcept = default;
    Link(const Link&) noexcept : Part() {}
    Link& operator=(const Link&) noexcept { return *this; }

   protected:
    ~Link() = default;

   private:
    const Part** place() const noexcept final { return &next_; }
    mutable const Part* next_ = nullptr;
  };

  // The place of a part shared through std::shared_ptr: it holds the last reference while the
  // part waits, since the reference cannot be taken out of the pointer, and that reference's
  // pointer names the next such part waiting (the part's own address is known without it). How
  // it is freed is the same for every type (the reference's own deleter knows the type), so it
  // needs no virtual function: such parts wait on a list of their own.
  class SharedLink {
   public:
    SharedLink() noexcept = default;
    SharedLink(const SharedLink&) noexcept {}
    SharedLink& operator=(const SharedLink&) noexcept { return *this; }

   protected:
    ~SharedLink() = default;

   private:
    friend class ReleaseScope;
    mutable std::shared_ptr<const void> self_;
  };

  // Scopes that free their parts themselves, one inside another, before the next hands over:
  // each link of a chain takes a few frames, some hundred bytes in all.
  static constexpr std::size_t kDirectDepth = 16;

  ReleaseScope() noexcept { ++state_.depth; }
  // The outermost scope frees whatever the scopes inside it handed over.
  ~ReleaseScope() {
    if (state_.depth == 1 &&
        (state_.pending != nullptr || state_.shared_pending != nullptr)) {
      drain();
    }
    --state_.depth;
  }
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;

  // Whether the owner should hand its parts over rather than free them here.
  bool deep() const noexcept { return state_.depth > kDirectDepth; }

  // Takes `part`, which nothing else owns any more, to be freed once the outermost scope's own
  // parts are freed; a part without a place is freed here, inside this scope.
  void hand_over(const Part& part) noexcept {
    const Part** place = part.place();
    if (place == nullptr) {
      part.free_handed_over();
      return;
    }
    *place = state_.pending;
    state_.pending = &part;
  }

  // The part `part` owns (its type derives from Part and frees itself by `delete`).
  template <typename T>
  void hand_over(std::unique_ptr<T>&& part) noexcept {
    if (const T* p = part.release()) hand_over(*p);
  }

  // The part `part` refers to (its type derives from Part and frees itself by `delete`), when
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
    // The reference keeps owning the part, and points at the part waiting before it.
    link.self_ = std::shared_ptr<const void>(std::move(part), state_.shared_pending);
    state_.shared_pending = &link;
  }

 private:
  // Plain data, so that the thread-local needs no initialisation guard.
  struct State {
    std::size_t depth;
    const Part* pending;
    const SharedLink* shared_pending;
  };

  static void drain() noexcept;

  static inline constinit thread_local QV_INITIAL_EXEC State state_{0, nullptr, nullptr};
};

}  // namespace quorvela::base
