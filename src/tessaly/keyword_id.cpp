/*
 * Finds a keyword by exact name; its index in kKeywordInfo is its identifier's numeric value.
 */
#include "tessaly/keyword_id.h"

namespace quorvela::tessaly {

std::optional<KeywordId> keyword_id_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kKeywordIdCount; ++i) {
    if (kKeywordInfo[i].name == name) return static_cast<KeywordId>(i);
  }
  return std::nullopt;
}

}  // namespace quorvela::tessaly
