// The JSON Schema drafts: which draft a "$schema" names, the keywords of each draft, where each
// draft keeps a schema's identifier, the vocabularies in force for a schema, and the published
// meta-schema and vocabulary documents of every supported draft, built into the library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/hash.h"
#include "base/result.h"
#include "json/value.h"
#include "tessaly-referencing/error.h"
#include "tessaly-referencing/uri.h"

namespace quorvela::referencing {

class Registry;

// Drafts compare by code. Wherever a rule speaks of 2020-12, Unknown (a "$schema" that names no
// standard draft) behaves the same unless stated otherwise.
enum class Draft : std::uint8_t {
  Draft4 = 0,
  Draft6 = 1,
  Draft7 = 2,
  Draft201909 = 3,
  Draft202012 = 4,
  Unknown = 5,
};

// The draft a "$schema" text names: every trailing "#" removed, then an exact comparison with the
// http and https forms of the five standard meta-schema URIs. Anything else is Unknown.
Draft draft_from_url(std::string_view url) noexcept;

// draft_from_url of the schema's string "$schema", else `default_draft`.
Draft draft_of_schema(Draft default_draft, json::ValueRef schema) noexcept;

// Whether `keyword` is one the draft defines (exact text).
bool is_draft_keyword(Draft draft, std::string_view keyword) noexcept;

// The identifier a schema declares: "$id" in 2019-09 and later (any string, a fragment
// included); "$id" in drafts 6 and 7 and "id" in draft 4, none there when the object has a
// "$ref" member or the text starts with "#". Borrowed from the schema.
std::optional<std::string_view> schema_id(Draft draft, json::ValueRef schema) noexcept;

enum class VocabularyCode : std::uint8_t {
  Core = 0,
  Applicator = 1,
  Unevaluated = 2,
  Validation = 3,
  Metadata = 4,
  Format = 5,
  FormatAnnotation = 6,
  Content = 7,
};

// A known vocabulary, or a custom one identified by its absolute URI.
struct Vocabulary {
  std::optional<VocabularyCode> known;
  std::optional<Uri> custom;

  static Vocabulary of(VocabularyCode code) { return Vocabulary{code, std::nullopt}; }
};

base::Result<Vocabulary, ReferencingError> vocabulary_from_url(std::string_view url);

// Known vocabularies as bits (bit n = code n) and custom ones by URI text.
struct VocabularySet {
  std::uint8_t bits = 0;
  std::unordered_set<std::string, base::SeededStringHash, std::equal_to<>> custom;

  static VocabularySet of_bits(std::uint8_t bits) {
    VocabularySet s;
    s.bits = bits;
    return s;
  }
};

inline constexpr std::uint8_t kVocabularies201909 = 155;  // Core Applicator Validation Meta Content
inline constexpr std::uint8_t kVocabulariesAll = 255;

bool vocabulary_set_contains(const VocabularySet& set, const Vocabulary& vocabulary) noexcept;
inline bool vocabulary_set_contains(const VocabularySet& set, VocabularyCode code) noexcept {
  return (set.bits >> static_cast<unsigned>(code)) & 1u;
}

// The vocabularies in force for `schema`: none for drafts 4 to 7, the 2019-09 defaults, all for
// 2020-12; for Unknown, the "$vocabulary" of the meta-schema stored in the registry under the
// schema's "$schema" (all eight whenever that cannot be worked out). Never fails.
VocabularySet find_vocabularies(const Registry& registry, Draft default_draft,
                                json::ValueRef schema);
// find_vocabularies of the contents stored under `uri`, or of `schema` when none is stored.
VocabularySet find_vocabularies_for_uri(const Registry& registry, std::string_view uri,
                                        Draft default_draft, json::ValueRef schema);

// The eighteen built-in documents.
enum class BuiltinDocument : std::uint8_t {
  Draft4,
  Draft6,
  Draft7,
  Draft201909,
  Draft201909Core,
  Draft201909Applicator,
  Draft201909Validation,
  Draft201909MetaData,
  Draft201909Format,
  Draft201909Content,
  Draft202012,
  Draft202012Core,
  Draft202012Applicator,
  Draft202012Unevaluated,
  Draft202012Validation,
  Draft202012MetaData,
  Draft202012FormatAnnotation,
  Draft202012Content,
};
inline constexpr std::size_t kBuiltinDocumentCount = 18;

// The document, parsed once on first use (any thread), alive until the process ends.
const json::Value& builtin_document(BuiltinDocument which);
// Its JSON text.
std::string_view builtin_document_text(BuiltinDocument which) noexcept;

struct BuiltinResource {
  std::string_view uri;
  const json::Value* document;
};

// The (URI, document) list of a draft, in the order the registry adds them. Unknown has none.
std::span<const BuiltinResource> builtin_resources(Draft draft);

// Prefixes of the standard meta-schema URIs: 2019-09 and later, drafts 4 to 7.
inline constexpr std::string_view kStandardHttpsPrefix = "https://json-schema.org/draft/";
inline constexpr std::string_view kStandardHttpPrefix = "http://json-schema.org/draft-";

}  // namespace quorvela::referencing
