#include "tessaly/keywords/dispatch.h"

#include <array>
#include <cstring>

#include "tessaly/keywords/additional_items.h"
#include "tessaly/keywords/additional_properties.h"
#include "tessaly/keywords/any_of.h"
#include "tessaly/keywords/dependencies.h"
#include "tessaly/keywords/enum_.h"
#include "tessaly/keywords/format.h"
#include "tessaly/keywords/numeric.h"
#include "tessaly/keywords/arrays.h"
#include "tessaly/keywords/const_.h"
#include "tessaly/keywords/count_limits.h"
#include "tessaly/keywords/one_of.h"
#include "tessaly/keywords/pattern.h"
#include "tessaly/keywords/properties.h"
#include "tessaly/keywords/ref.h"
#include "tessaly/keywords/type.h"
#include "tessaly/keywords/legacy/bounds_draft_4.h"
#include "tessaly/keywords/property_names.h"
#include "tessaly/keywords/conditional.h"
#include "tessaly/keywords/content_keywords.h"
#include "tessaly/keywords/required.h"
#include "tessaly/keywords/prefix_items.h"
#include "tessaly/keywords/unevaluated_items.h"
#include "tessaly/keywords/unevaluated_properties.h"

namespace quorvela::tessaly {

namespace {

using referencing::Draft;
using referencing::VocabularyCode;

constexpr DraftMask kAll = 0x3F;
constexpr DraftMask kDraft4 = draft_bit(Draft::Draft4);
constexpr DraftMask kDrafts6And7 = draft_bit(Draft::Draft6) | draft_bit(Draft::Draft7);
constexpr DraftMask kFrom6 = kAll & ~kDraft4;
constexpr DraftMask kFrom7 = kFrom6 & ~draft_bit(Draft::Draft6);
constexpr DraftMask kFrom201909 = kFrom7 & ~draft_bit(Draft::Draft7);
constexpr DraftMask kOnly201909 = draft_bit(Draft::Draft201909);
constexpr DraftMask kFrom202012 = kFrom201909 & ~kOnly201909;

constexpr std::optional<VocabularyCode> kNone = std::nullopt;
constexpr std::optional<VocabularyCode> kApplicator = VocabularyCode::Applicator;
constexpr std::optional<VocabularyCode> kValidation = VocabularyCode::Validation;
constexpr std::optional<VocabularyCode> kContent = VocabularyCode::Content;
constexpr std::optional<VocabularyCode> kUnevaluated = VocabularyCode::Unevaluated;

// The registration points, one per compile function. A keyword family plugs in by declaring its
// compile function (signature CompileFunction) in its header under keywords/, including that
// header here and deleting the placeholder of the same name below; the table rows need no change.
// A placeholder left at nullptr stands for a keyword whose validators are not in the build yet:
// the object compile treats its row exactly like a compile function that gives no validator.
// This table is the only place where a missing keyword shows; no code path special-cases one.

// Rows of one keyword are adjacent; the first whose drafts hold the context's draft wins.
constexpr std::array<DispatchRow, 48> kRows = {{
    {"$ref", KeywordId::Ref, kAll, kNone, kNone, &compile_ref_keyword},
    {"additionalItems", KeywordId::AdditionalItems, kAll, kApplicator, kApplicator,
     compile_additional_items},
    {"additionalProperties", KeywordId::AdditionalProperties, kAll, kApplicator, kApplicator,
     compile_additional_properties},
    {"allOf", KeywordId::AllOf, kAll, kApplicator, kApplicator, compile_all_of},
    {"anyOf", KeywordId::AnyOf, kAll, kApplicator, kApplicator, compile_any_of},
    {"dependencies", KeywordId::Dependencies, kAll, kApplicator, kApplicator,
     compile_dependencies},
    {"enum", KeywordId::Enum, kAll, kValidation, kValidation, compile_enum},
    // The vocabularies never affect "format": whether it asserts is decided when it compiles.
    {"format", KeywordId::Format, kAll, kNone, kNone, compile_format},
    {"items", KeywordId::Items, kAll, kApplicator, kApplicator, compile_items},
    {"maxItems", KeywordId::MaxItems, kAll, kValidation, kValidation, compile_max_items},
    {"maxLength", KeywordId::MaxLength, kAll, kValidation, kValidation, compile_max_length},
    {"maxProperties", KeywordId::MaxProperties, kAll, kValidation, kValidation,
     compile_max_properties},
    {"minItems", KeywordId::MinItems, kAll, kValidation, kValidation, compile_min_items},
    {"minLength", KeywordId::MinLength, kAll, kValidation, kValidation, compile_min_length},
    {"minProperties", KeywordId::MinProperties, kAll, kValidation, kValidation,
     compile_min_properties},
    {"multipleOf", KeywordId::MultipleOf, kAll, kValidation, kValidation, compile_multiple_of},
    {"not", KeywordId::Not, kAll, kApplicator, kApplicator, compile_not},
    {"oneOf", KeywordId::OneOf, kAll, kApplicator, kApplicator, compile_one_of},
    {"pattern", KeywordId::Pattern, kAll, kValidation, kValidation, compile_pattern},
    {"patternProperties", KeywordId::PatternProperties, kAll, kApplicator, kApplicator,
     compile_pattern_properties},
    {"properties", KeywordId::Properties, kAll, kApplicator, kApplicator, compile_properties},
    {"required", KeywordId::Required, kAll, kValidation, kValidation, &compile_required},
    {"uniqueItems", KeywordId::UniqueItems, kAll, kValidation, kValidation,
     compile_unique_items},
    {"maximum", KeywordId::Maximum, kDraft4, kNone, kNone, &compile_maximum_draft4},
    {"maximum", KeywordId::Maximum, kFrom6, kValidation, kValidation, compile_maximum},
    {"minimum", KeywordId::Minimum, kDraft4, kNone, kNone, &compile_minimum_draft4},
    {"minimum", KeywordId::Minimum, kFrom6, kValidation, kValidation, compile_minimum},
    {"type", KeywordId::Type, kDraft4, kNone, kNone, &compile_type_draft4},
    {"type", KeywordId::Type, kFrom6, kValidation, kValidation, &compile_type},
    {"const", KeywordId::Const, kFrom6, kValidation, kValidation, compile_const},
    {"contains", KeywordId::Contains, kFrom6, kApplicator, kApplicator, compile_contains},
    {"exclusiveMaximum", KeywordId::ExclusiveMaximum, kFrom6, kValidation, kValidation,
     compile_exclusive_maximum},
    {"exclusiveMinimum", KeywordId::ExclusiveMinimum, kFrom6, kValidation, kValidation,
     compile_exclusive_minimum},
    {"propertyNames", KeywordId::PropertyNames, kFrom6, kApplicator, kApplicator,
     &compile_property_names},
    {"contentMediaType", KeywordId::ContentMediaType, kDrafts6And7, kNone, kNone,
     &compile_content_media_type},
    {"contentMediaType", KeywordId::ContentMediaType, kFrom201909, kContent, kContent,
     &compile_content_media_type_annotation},
    {"contentEncoding", KeywordId::ContentEncoding, kDrafts6And7, kNone, kNone,
     &compile_content_encoding},
    {"contentEncoding", KeywordId::ContentEncoding, kFrom201909, kContent, kContent,
     &compile_content_encoding_annotation},
    {"contentSchema", KeywordId::ContentSchema, kFrom201909, kContent, kContent,
     &compile_content_schema},
    {"if", KeywordId::If, kFrom7, kApplicator, kApplicator, &compile_if},
    {"$recursiveRef", KeywordId::RecursiveRef, kOnly201909, kNone, kNone,
     &compile_recursive_ref},
    {"dependentRequired", KeywordId::DependentRequired, kFrom201909, kValidation, kValidation,
     &compile_dependent_required},
    {"dependentSchemas", KeywordId::DependentSchemas, kFrom201909, kApplicator, kApplicator,
     &compile_dependent_schemas},
    {"prefixItems", KeywordId::PrefixItems, kFrom202012, kApplicator, kApplicator,
     &compile_prefix_items},
    {"unevaluatedItems", KeywordId::UnevaluatedItems, kFrom201909, kApplicator, kUnevaluated,
     compile_unevaluated_items},
    {"unevaluatedProperties", KeywordId::UnevaluatedProperties, kFrom201909, kApplicator,
     kUnevaluated, compile_unevaluated_properties},
    {"$dynamicRef", KeywordId::DynamicRef, kFrom202012, kNone, kNone, &compile_dynamic_ref},
}};

// The first row of each keyword, by the name's length: a schema's every member asks (an API
// description's members are mostly no keyword at all), and a name is settled by its length and
// letter, with a comparison of the rest only on a match. Built by the compiler, so that no first
// lookup builds it (and none can fail to).
constexpr std::size_t kLongestKeyword = 32;
struct NameEntry {
  char first;
  std::uint16_t row;
  std::uint16_t rows;
};
struct RowIndex {
  // The entries of the names of length n are entries[start[n]] to entries[start[n + 1]], in the
  // order of the table.
  std::array<NameEntry, kRows.size()> entries{};
  std::array<std::uint16_t, kLongestKeyword + 2> start{};
};

constexpr RowIndex build_row_index() {
  RowIndex built;
  std::size_t count = 0;
  for (std::size_t size = 0; size <= kLongestKeyword; ++size) {
    built.start[size] = static_cast<std::uint16_t>(count);
    for (std::size_t i = 0; i < kRows.size();) {
      const std::string_view name = kRows[i].keyword;
      std::size_t end = i + 1;
      while (end < kRows.size() && kRows[end].keyword == name) ++end;
      // The table's unused tail holds empty rows.
      if (name.empty()) break;
      if (name.size() == size) {
        built.entries[count++] = NameEntry{name.front(), static_cast<std::uint16_t>(i),
                                           static_cast<std::uint16_t>(end - i)};
      }
      i = end;
    }
  }
  built.start[kLongestKeyword + 1] = static_cast<std::uint16_t>(count);
  return built;
}

constexpr RowIndex kRowIndex = build_row_index();

// Every keyword has its entry: none is longer than the index reaches.
constexpr bool every_keyword_indexed() {
  std::size_t names = 0;
  for (std::size_t i = 0; i < kRows.size() && !kRows[i].keyword.empty(); ++i) {
    names += i == 0 || kRows[i].keyword != kRows[i - 1].keyword;
  }
  return names == kRowIndex.start[kLongestKeyword + 1];
}
static_assert(every_keyword_indexed());

// Whether `n` bytes at `a` and `b` are the same, in a few word compares: most names asked are
// keywords, and a library call per match would cost more than the rest of the lookup.
bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
  const auto differ = [&](std::size_t at, auto word) {
    decltype(word) u, v;
    std::memcpy(&u, a + at, sizeof u);
    std::memcpy(&v, b + at, sizeof v);
    return u != v;
  };
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8) {
      if (differ(at, std::uint64_t{})) return false;
    }
    return !differ(n - 8, std::uint64_t{});
  }
  if (n >= 4) return !differ(0, std::uint32_t{}) && !differ(n - 4, std::uint32_t{});
  for (std::size_t at = 0; at < n; ++at) {
    if (a[at] != b[at]) return false;
  }
  return true;
}

// The rows of `name`, or null.
const NameEntry* rows_of(std::string_view name) noexcept {
  if (name.empty() || name.size() > kLongestKeyword) return nullptr;
  for (std::size_t at = kRowIndex.start[name.size()]; at < kRowIndex.start[name.size() + 1]; ++at) {
    const NameEntry& entry = kRowIndex.entries[at];
    if (entry.first == name.front() &&
        same_bytes(kRows[entry.row].keyword.data(), name.data(), name.size())) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

const DispatchRow* find_dispatch_row(std::string_view name, Draft draft, bool* known) noexcept {
  const NameEntry* rows = rows_of(name);
  if (known != nullptr) *known = rows != nullptr;
  if (rows == nullptr) return nullptr;
  const DraftMask bit = draft_bit(draft);
  for (std::size_t i = rows->row; i < rows->row + rows->rows; ++i) {
    if (kRows[i].drafts & bit) return &kRows[i];
  }
  return nullptr;
}

bool dispatch_vocabulary_allows(const DispatchRow& row, Draft draft,
                                const referencing::VocabularySet& vocabularies) noexcept {
  std::optional<VocabularyCode> needed;
  switch (draft) {
    case Draft::Draft4:
    case Draft::Draft6:
    case Draft::Draft7:
      return true;
    case Draft::Draft201909:
      needed = row.vocabulary_201909;
      break;
    case Draft::Draft202012:
    case Draft::Unknown:
      needed = row.vocabulary_202012;
      break;
  }
  return !needed || referencing::vocabulary_set_contains(vocabularies, *needed);
}

bool keyword_compiles_in(const CompileContext& context, std::string_view name) noexcept {
  const DispatchRow* row = find_dispatch_row(name, context.draft());
  return row != nullptr && row->compile != nullptr &&
         dispatch_vocabulary_allows(*row, context.draft(), context.vocabularies());
}

}  // namespace quorvela::tessaly
