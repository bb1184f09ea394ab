// The verdict table of one validation call (verdicts.h): open addressing with linear probing,
// growing before a 3/4 load; entries are never removed.
#include "tessaly/verdicts.h"

#include "base/check.h"

namespace quorvela::tessaly {

void VerdictTable::misaligned_target() {
  QV_CHECK(false, "verdict targets are non-null addresses aligned to eight bytes");
  __builtin_unreachable();
}

void VerdictTable::FinalStore::grow() {
  slots_.grow([](const Block& b) { return b.target != 0; },
              [](const Block& b) { return mix(b.target, b.block); });
}

}  // namespace quorvela::tessaly
