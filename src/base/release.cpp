#include "base/release.h"

#include <vector>

namespace quorvela::base {

struct ReleaseScope::Pending {
  std::vector<std::unique_ptr<Held>> parts;
};

bool ReleaseScope::push(Held* held) noexcept {
  try {
    if (state_.pending == nullptr) state_.pending = new Pending();
    state_.pending->parts.emplace_back(held);
    return true;
  } catch (...) {
    // emplace_back left the list as it was: the caller frees `held` itself.
    return false;
  }
}

void ReleaseScope::drain() noexcept {
  // Each part is freed at depth 1, so that what it owns frees directly again for a while and
  // hands the rest over to this same list; taken off the list before it is freed, so that the
  // list may grow meanwhile.
  Pending* pending = state_.pending;
  while (!pending->parts.empty()) {
    std::unique_ptr<Held> next = std::move(pending->parts.back());
    pending->parts.pop_back();
    next.reset();
  }
  state_.pending = nullptr;
  delete pending;
}

}  // namespace quorvela::base
