// Freeing chains of owners without recursing by their length. An owner whose destructor frees
// something that owns another such owner (a compiled schema node owns validators that own the
// next node; a document keeps other documents alive; an error holds the errors of its branches)
// would recurse once per link, and a chain of references 60,000 long would overflow any stack.
//
// Such a destructor opens a ReleaseScope. While few scopes are open on the thread it frees its
// parts itself, inside the scope; deeper than that it hands them over instead, and the outermost
// scope frees what was handed over, one part after another, once its own parts are freed. The
// stack that freeing takes is then bounded whatever the chain, and a free that meets no deep
// chain (nearly every one) costs a thread-local count and allocates nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quorvela::base {

class ReleaseScope {
 public:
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

  // Takes `parts` (moved) to be freed by the outermost scope. Should the list not grow (no
  // memory), they are freed here after all.
  template <typename Parts>
  void hand_over(Parts&& parts) noexcept {
    Held* held = new (std::nothrow) HeldParts<std::decay_t<Parts>>(std::forward<Parts>(parts));
    if (held == nullptr || !push(held)) delete held;
  }

 private:
  struct Held {
    virtual ~Held() = default;
  };
  template <typename Parts>
  struct HeldParts final : Held {
    explicit HeldParts(Parts&& p) noexcept(std::is_nothrow_move_constructible_v<Parts>)
        : parts(std::move(p)) {}
    Parts parts;
  };
  struct Pending;
  // Plain data, so that the thread-local needs no initialisation guard.
  struct State {
    std::size_t depth;
    Pending* pending;
  };

  // False when the list could not take it.
  static bool push(Held* held) noexcept;
  static void drain() noexcept;

  static inline constinit thread_local State state_{0, nullptr};
};

}  // namespace quorvela::base
