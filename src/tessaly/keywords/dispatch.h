// The keyword dispatch table: which compile function receives a schema member, by member name,
// draft and (in 2019-09, 2020-12 and Unknown) vocabulary. One row per keyword and draft range;
// each keyword family registers its compile function in its row (dispatch.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tessaly-referencing/meta.h"
#include "tessaly/compile_internal.h"
#include "tessaly/keyword_id.h"

namespace quorvela::tessaly {

// One bit per Draft code.
using DraftMask = std::uint8_t;
constexpr DraftMask draft_bit(referencing::Draft d) noexcept {
  return static_cast<DraftMask>(1u << static_cast<unsigned>(d));
}

struct DispatchRow {
  std::string_view keyword;
  KeywordId id;
  DraftMask drafts;
  // The vocabulary the row needs in 2019-09, and in 2020-12 and Unknown; none: no condition.
  std::optional<referencing::VocabularyCode> vocabulary_201909;
  std::optional<referencing::VocabularyCode> vocabulary_202012;
  // Null while the keyword's validators are not part of the build: the member is then handled
  // like a keyword whose compile function gave nothing.
  CompileFunction compile;
};

// The row that dispatches `name` (exact text) in `draft`, or null. `known`, when given, is told
// whether `name` has a row in some draft.
const DispatchRow* find_dispatch_row(std::string_view name, referencing::Draft draft,
                                     bool* known = nullptr) noexcept;

// Whether the row's vocabulary condition holds for the draft and vocabulary set (always in
// drafts 4, 6 and 7).
bool dispatch_vocabulary_allows(const DispatchRow& row, referencing::Draft draft,
                                const referencing::VocabularySet& vocabularies) noexcept;

// Whether a member `name` of a schema object compiled in `context` reaches a compile function:
// for keywords that check a sibling's work in its place, which must happen only where the
// sibling would have been compiled itself.
bool keyword_compiles_in(const CompileContext& context, std::string_view name) noexcept;

}  // namespace quorvela::tessaly
