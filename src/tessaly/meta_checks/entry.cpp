/*
 * Fills the table that picks a meta-schema check by draft code.
 */
#include "tessaly/meta_checks/entry.h"

#include "tessaly/meta_checks/draft2019.h"
#include "tessaly/meta_checks/draft2020.h"
#include "tessaly/meta_checks/draft4.h"
#include "tessaly/meta_checks/draft6_7.h"

namespace quorvela::tessaly {

// Position alone ties a code to its check, so reordering rows compiles but misroutes schemas.
const std::array<MetaCheckEntry, 6> meta_check_by_draft = {
    &meta_draft4_check,
    &meta_draft6_check,
    &meta_draft7_check,
    &meta_draft2019_check,
    &meta_draft2020_check,
    &meta_draft2020_check,
};

}  // namespace quorvela::tessaly
