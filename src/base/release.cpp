#include "base/release.h"

namespace quorvela::base {

void ReleaseScope::drain() noexcept {
  // Each part is freed at depth 1, so that what it owns frees directly again for a while and
  // hands the rest over to this same list; taken off the list before it is freed, so that the
  // list may grow meanwhile.
  while (const Link* part = state_.pending) {
    state_.pending = part->next_;
    part->free_handed_over();
  }
}

}  // namespace quorvela::base
