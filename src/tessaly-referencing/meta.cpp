/*
 * Turns the text of a schema's "$schema" into a draft, and from the draft answers which keywords
 * exist, where the identifier sits and which vocabularies are in force. The vocabulary lookup
 * tries the draft first and reads a meta-schema from the registry only when the draft is Unknown
 * and a "$schema" was given. The built-in documents form a second path: an enumerator selects a
 * JSON text, the text is parsed once into a static slot, and the per-draft lists pair a URI with a
 * pointer to that slot. Those static slots and lists are the only state kept here.
 */
#include "tessaly-referencing/meta.h"

#include <array>

#include "base/check.h"
#include "base/once.h"
#include "json/reader.h"
#include "tessaly-referencing/registry.h"
#include "tessaly-referencing/uri.h"

namespace quorvela::referencing {

namespace documents {
// Declared here rather than in a header, so each name and type must match its definition in
// meta_documents.cpp exactly; a mismatch shows up at link time at best.
extern const std::string_view kDraft4, kDraft6, kDraft7, kDraft201909, kDraft201909Core,
    kDraft201909Applicator, kDraft201909Validation, kDraft201909MetaData, kDraft201909Format,
    kDraft201909Content, kDraft202012, kDraft202012Core, kDraft202012Applicator,
    kDraft202012Unevaluated, kDraft202012Validation, kDraft202012MetaData,
    kDraft202012FormatAnnotation, kDraft202012Content;
}  // namespace documents

Draft draft_from_url(std::string_view url) noexcept {
  std::string_view s = strip_trailing_hashes(url);
  if (s.empty()) return Draft::Unknown;
  std::string_view rest;
  if (s.starts_with("https://json-schema.org/")) {
    rest = s.substr(24);
  } else if (s.starts_with("http://json-schema.org/")) {
    rest = s.substr(23);
  } else {
    return Draft::Unknown;
  }
  if (rest == "draft-04/schema") return Draft::Draft4;
  if (rest == "draft-06/schema") return Draft::Draft6;
  if (rest == "draft-07/schema") return Draft::Draft7;
  if (rest == "draft/2019-09/schema") return Draft::Draft201909;
  if (rest == "draft/2020-12/schema") return Draft::Draft202012;
  return Draft::Unknown;
}

// The default covers only a missing or non-string "$schema". A string that names no standard draft
// gives Unknown, even when the caller passed a definite default.
Draft draft_of_schema(Draft default_draft, json::ValueRef schema) noexcept {
  if (!schema.is_object()) return default_draft;
  auto s = schema.find("$schema");
  if (!s || !s->is_string()) return default_draft;
  return draft_from_url(s->as_string());
}

// The lists are cumulative: a keyword added by one draft stays known in the later ones, so
// "$recursiveRef" and "definitions" still count in 2020-12. Unknown has code 5, passes every
// threshold below and so gets the full 2020-12 set.
bool is_draft_keyword(Draft draft, std::string_view k) noexcept {
  static constexpr std::string_view kEvery[] = {"$ref",
                                                "$schema",
                                                "additionalItems",
                                                "additionalProperties",
                                                "allOf",
                                                "anyOf",
                                                "definitions",
                                                "dependencies",
                                                "enum",
                                                "exclusiveMaximum",
                                                "exclusiveMinimum",
                                                "format",
                                                "items",
                                                "maxItems",
                                                "maxLength",
                                                "maxProperties",
                                                "maximum",
                                                "minItems",
                                                "minLength",
                                                "minProperties",
                                                "minimum",
                                                "multipleOf",
                                                "not",
                                                "oneOf",
                                                "pattern",
                                                "patternProperties",
                                                "properties",
                                                "required",
                                                "type",
                                                "uniqueItems"};
  static constexpr std::string_view kFrom6[] = {
      "$id", "const", "contains", "propertyNames", "contentEncoding", "contentMediaType"};
  static constexpr std::string_view kFrom7[] = {"if", "then", "else"};
  static constexpr std::string_view kFrom201909[] = {"$defs",
                                                     "$anchor",
                                                     "$recursiveRef",
                                                     "$recursiveAnchor",
                                                     "maxContains",
                                                     "minContains",
                                                     "contentSchema",
                                                     "dependentSchemas",
                                                     "dependentRequired",
                                                     "unevaluatedItems",
                                                     "unevaluatedProperties"};
  static constexpr std::string_view kFrom202012[] = {"$dynamicRef", "$dynamicAnchor",
                                                     "prefixItems"};
  auto in = [k](const auto& list) {
    for (std::string_view w : list)
      if (w.size() == k.size() && w == k) return true;
    return false;
  };
  if (in(kEvery)) return true;
  const auto code = static_cast<unsigned>(draft);
  // Draft 4 leaves here because "id" belongs to it alone; from draft 6 on the identifier is "$id",
  // and a plain "id" is not a keyword.
  if (draft == Draft::Draft4) return k == "id";
  if (code >= 1 && in(kFrom6)) return true;
  if (code >= 2 && in(kFrom7)) return true;
  if (code >= 3 && in(kFrom201909)) return true;
  if (code >= 4 && in(kFrom202012)) return true;
  return false;
}

std::optional<std::string_view> schema_id(Draft draft, json::ValueRef schema) noexcept {
  if (!schema.is_object()) return std::nullopt;
  switch (draft) {
    case Draft::Draft201909:
    case Draft::Draft202012:
    case Draft::Unknown: {
      auto id = schema.find("$id");
      if (id && id->is_string()) return id->as_string();
      return std::nullopt;
    }
    case Draft::Draft4:
    case Draft::Draft6:
    case Draft::Draft7: {
      // In drafts 4 to 7 a "$ref" overrides the members beside it, so an identifier next to one
      // must not change the base URI.
      if (schema.contains("$ref")) return std::nullopt;
      auto id = schema.find(draft == Draft::Draft4 ? "id" : "$id");
      if (!id || !id->is_string()) return std::nullopt;
      std::string_view text = id->as_string();
      // A text such as "#foo" is a plain-name anchor in these drafts, not a new base. The empty
      // test guards text[0]; an empty identifier is returned as it is.
      if (!text.empty() && text[0] == '#') return std::nullopt;
      return text;
    }
  }
  return std::nullopt;
}

// Both prefixes lead to the same codes, so "core" of 2019-09 and of 2020-12 are one vocabulary. A
// name not recognised under its prefix is no error: it goes on to the URI parser and becomes a
// custom vocabulary, as does the bare prefix. Only a text that is not an absolute URI fails.
base::Result<Vocabulary, ReferencingError> vocabulary_from_url(std::string_view url) {
  static constexpr std::string_view kPrefix2020 = "https://json-schema.org/draft/2020-12/vocab/";
  static constexpr std::string_view kPrefix2019 = "https://json-schema.org/draft/2019-09/vocab/";
  std::string_view name;
  bool is2020 = false;
  if (url.starts_with(kPrefix2020)) {
    name = url.substr(kPrefix2020.size());
    is2020 = true;
  } else if (url.starts_with(kPrefix2019)) {
    name = url.substr(kPrefix2019.size());
  }
  if (!name.empty()) {
    if (name == "core") return Vocabulary::of(VocabularyCode::Core);
    if (name == "applicator") return Vocabulary::of(VocabularyCode::Applicator);
    if (name == "validation") return Vocabulary::of(VocabularyCode::Validation);
    if (name == "meta-data") return Vocabulary::of(VocabularyCode::Metadata);
    if (name == "format") return Vocabulary::of(VocabularyCode::Format);
    if (name == "content") return Vocabulary::of(VocabularyCode::Content);
    // These two names exist only in 2020-12; under the 2019-09 prefix they end up as custom
    // vocabularies.
    if (is2020 && name == "unevaluated") return Vocabulary::of(VocabularyCode::Unevaluated);
    if (is2020 && name == "format-annotation")
      return Vocabulary::of(VocabularyCode::FormatAnnotation);
  }
  auto parsed = parse_absolute_uri(url);
  if (!parsed) return base::err(std::move(parsed).error());
  return Vocabulary{std::nullopt, std::move(parsed).value()};
}

// The known code wins and is tested as a bit; otherwise the URI text is looked up. A value with
// neither is in no set.
bool vocabulary_set_contains(const VocabularySet& set, const Vocabulary& vocabulary) noexcept {
  if (vocabulary.known) return vocabulary_set_contains(set, *vocabulary.known);
  return vocabulary.custom && set.custom.find(vocabulary.custom->as_str()) != set.custom.end();
}

namespace {

// The set a stored meta-schema declares, or none when it declares nothing usable.
std::optional<VocabularySet> vocabularies_of_metaschema(const Registry& registry,
                                                        std::string_view schema_uri) {
  auto parsed = parse_absolute_uri(schema_uri);
  if (!parsed) return std::nullopt;
  const ResourceEntry* entry = registry_get_resource(registry, parsed->text_without_fragment());
  if (!entry || !entry->contents.is_object()) return std::nullopt;
  auto id = entry->contents.find("$id");
  if (!id || !id->is_string()) return std::nullopt;
  // The decision rests on the "$id" inside the stored document, not on the URI it was found under,
  // so a standard meta-schema stored under another URI still gets its fixed set.
  std::string_view id_text = id->as_string();
  if (id_text == "https://json-schema.org/draft/2020-12/schema" ||
      id_text == "https://json-schema.org/schema") {
    return VocabularySet::of_bits(kVocabulariesAll);
  }
  if (id_text == "https://json-schema.org/draft/2019-09/schema") {
    return VocabularySet::of_bits(kVocabularies201909);
  }
  if (id_text == "https://json-schema.org/draft-07/schema" ||
      id_text == "https://json-schema.org/draft-06/schema" ||
      id_text == "https://json-schema.org/draft-04/schema") {
    return std::nullopt;
  }
  auto declared = entry->contents.find("$vocabulary");
  if (!declared || !declared->is_object()) return std::nullopt;
  VocabularySet set;
  for (auto member : declared->members()) {
    json::ValueRef v = member.value();
    // An entry set to false is left out of the set. This test comes before the key is parsed, so a
    // malformed URI does harm only when its value is true.
    if (!v.is_bool() || !v.as_bool()) continue;
    auto vocabulary = vocabulary_from_url(member.key());
    // One bad URI discards the whole set, and the caller then falls back to all vocabularies
    // rather than to a partial list.
    if (!vocabulary) return std::nullopt;
    if (vocabulary->known) {
      // Content, code 7, gives 128, the highest bit the 8-bit field can hold; Core with Validation
      // gives 1 + 8 = 9.
      set.bits |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(*vocabulary->known));
    } else {
      set.custom.emplace(vocabulary->custom->as_str());
    }
  }
  // An empty "$vocabulary", or one with only false entries, gives an empty set, which differs from
  // no set: the caller keeps it and applies no fallback.
  return set;
}

}  // namespace

// The schema's own "$schema" takes precedence over the default draft, even when it names an
// unknown one; only then is the registry consulted.
VocabularySet find_vocabularies(const Registry& registry, Draft default_draft,
                                json::ValueRef schema) {
  std::optional<std::string_view> declared;
  if (schema.is_object()) {
    auto s = schema.find("$schema");
    if (s && s->is_string()) declared = s->as_string();
  }
  Draft draft = declared ? draft_from_url(*declared) : default_draft;
  switch (draft) {
    case Draft::Draft4:
    case Draft::Draft6:
    case Draft::Draft7:
      return VocabularySet{};
    case Draft::Draft201909:
      return VocabularySet::of_bits(kVocabularies201909);
    case Draft::Draft202012:
      return VocabularySet::of_bits(kVocabulariesAll);
    case Draft::Unknown:
      break;
  }
  if (!declared) return VocabularySet::of_bits(kVocabulariesAll);
  if (auto set = vocabularies_of_metaschema(registry, *declared)) return std::move(*set);
  return VocabularySet::of_bits(kVocabulariesAll);
}

// When a resource is stored under the URI, `schema` is ignored altogether, including its
// "$schema".
VocabularySet find_vocabularies_for_uri(const Registry& registry, std::string_view uri,
                                        Draft default_draft, json::ValueRef schema) {
  if (const ResourceEntry* entry = registry_get_resource(registry, uri)) {
    return find_vocabularies(registry, default_draft, entry->contents);
  }
  return find_vocabularies(registry, default_draft, schema);
}

std::string_view builtin_document_text(BuiltinDocument which) noexcept {
  using namespace documents;
  switch (which) {
    case BuiltinDocument::Draft4:
      return kDraft4;
    case BuiltinDocument::Draft6:
      return kDraft6;
    case BuiltinDocument::Draft7:
      return kDraft7;
    case BuiltinDocument::Draft201909:
      return kDraft201909;
    case BuiltinDocument::Draft201909Core:
      return kDraft201909Core;
    case BuiltinDocument::Draft201909Applicator:
      return kDraft201909Applicator;
    case BuiltinDocument::Draft201909Validation:
      return kDraft201909Validation;
    case BuiltinDocument::Draft201909MetaData:
      return kDraft201909MetaData;
    case BuiltinDocument::Draft201909Format:
      return kDraft201909Format;
    case BuiltinDocument::Draft201909Content:
      return kDraft201909Content;
    case BuiltinDocument::Draft202012:
      return kDraft202012;
    case BuiltinDocument::Draft202012Core:
      return kDraft202012Core;
    case BuiltinDocument::Draft202012Applicator:
      return kDraft202012Applicator;
    case BuiltinDocument::Draft202012Unevaluated:
      return kDraft202012Unevaluated;
    case BuiltinDocument::Draft202012Validation:
      return kDraft202012Validation;
    case BuiltinDocument::Draft202012MetaData:
      return kDraft202012MetaData;
    case BuiltinDocument::Draft202012FormatAnnotation:
      return kDraft202012FormatAnnotation;
    case BuiltinDocument::Draft202012Content:
      return kDraft202012Content;
  }
  return {};
}

// Each document has its own flag, so asking for one parses only that one and threads wanting
// different documents do not share a flag. The static array never moves its elements, which keeps
// the returned reference valid. A text that does not parse fails the check at first use, not at
// build time.
const json::Value& builtin_document(BuiltinDocument which) {
  static std::array<base::OnceFlag, kBuiltinDocumentCount> once;
  static std::array<json::Value, kBuiltinDocumentCount> values;
  const auto i = static_cast<std::size_t>(which);
  // Must come before either array is indexed, since an enum can hold a value outside its
  // enumerators.
  QV_CHECK(i < kBuiltinDocumentCount, "unknown built-in document");
  once[i].call([i, which] {
    auto parsed = json::parse(builtin_document_text(which));
    QV_CHECK(parsed.ok(), "Invalid schema");
    values[i] = std::move(parsed).value();
  });
  return values[i];
}

std::span<const BuiltinResource> builtin_resources(Draft draft) {
  using B = BuiltinDocument;
  struct Lists {
    std::array<BuiltinResource, 1> d4, d6, d7;
    std::array<BuiltinResource, 7> d2019;
    std::array<BuiltinResource, 8> d2020;
  };
  // The first call for any draft, Unknown included, builds all the lists and so parses all 1 + 1 +
  // 1 + 7 + 8 = 18 documents. The spans returned below point into this static object and stay
  // valid after the call.
  static const Lists lists = [] {
    auto r = [](std::string_view uri, B doc) {
      return BuiltinResource{uri, &builtin_document(doc)};
    };
    Lists l{
        {r("http://json-schema.org/draft-04/schema#", B::Draft4)},
        {r("http://json-schema.org/draft-06/schema#", B::Draft6)},
        {r("http://json-schema.org/draft-07/schema#", B::Draft7)},
        {r("https://json-schema.org/draft/2019-09/schema", B::Draft201909),
         r("https://json-schema.org/draft/2019-09/meta/applicator", B::Draft201909Applicator),
         r("https://json-schema.org/draft/2019-09/meta/content", B::Draft201909Content),
         r("https://json-schema.org/draft/2019-09/meta/core", B::Draft201909Core),
         r("https://json-schema.org/draft/2019-09/meta/format", B::Draft201909Format),
         r("https://json-schema.org/draft/2019-09/meta/meta-data", B::Draft201909MetaData),
         r("https://json-schema.org/draft/2019-09/meta/validation", B::Draft201909Validation)},
        {r("https://json-schema.org/draft/2020-12/schema", B::Draft202012),
         r("https://json-schema.org/draft/2020-12/meta/core", B::Draft202012Core),
         r("https://json-schema.org/draft/2020-12/meta/applicator", B::Draft202012Applicator),
         r("https://json-schema.org/draft/2020-12/meta/unevaluated", B::Draft202012Unevaluated),
         r("https://json-schema.org/draft/2020-12/meta/validation", B::Draft202012Validation),
         r("https://json-schema.org/draft/2020-12/meta/meta-data", B::Draft202012MetaData),
         r("https://json-schema.org/draft/2020-12/meta/format-annotation",
           B::Draft202012FormatAnnotation),
         r("https://json-schema.org/draft/2020-12/meta/content", B::Draft202012Content)},
    };
    return l;
  }();
  switch (draft) {
    case Draft::Draft4:
      return lists.d4;
    case Draft::Draft6:
      return lists.d6;
    case Draft::Draft7:
      return lists.d7;
    case Draft::Draft201909:
      return lists.d2019;
    case Draft::Draft202012:
      return lists.d2020;
    case Draft::Unknown:
      return {};
  }
  return {};
}

}  // namespace quorvela::referencing
