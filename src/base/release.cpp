#include "base/release.h"

namespace quorvela::base {

void ReleaseScope::drain() noexcept {
  // Each part is freed at depth 1, so that what it owns frees directly again for a while and
  // hands the rest over to these same lists; taken off its list before it is freed, so that the
  // lists may grow meanwhile.
  for (;;) {
    if (const Part* part = state_.pending) {
      state_.pending = *part->place();
      part->free_handed_over();
    } else if (const SharedLink* shared = state_.shared_pending) {
      // Taken out first: the part's destructor frees the place it was held in.
      std::shared_ptr<const void> last = std::move(shared->self_);
      state_.shared_pending = static_cast<const SharedLink*>(last.get());
    } else {
      return;
    }
  }
}

}  // namespace quorvela::base
