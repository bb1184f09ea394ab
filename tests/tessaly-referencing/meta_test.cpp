/*
 * Checks draft detection, identifier extraction, keyword tables and vocabulary resolution, mostly
 * through tables of inputs and expected results. The pure string and schema functions are called
 * directly. Vocabulary lookups by schema need a built registry, so `registry_with` turns a list of
 * URI and document pairs into one before the queries run. The last test goes through the whole
 * crawl for each of the five known drafts and compares what the registry holds with the built-in
 * document list.
 */
#include "tessaly-referencing/meta.h"

#include <gtest/gtest.h>

#include "tessaly-referencing/registry.h"
#include "tessaly-referencing/registry/build.h"
#include "test_util.h"

namespace quorvela::referencing {
namespace {

using testing::J;

TEST(Drafts, FromUrl) {
  struct Case {
    std::string_view url;
    Draft draft;
  } cases[] = {
      {"http://json-schema.org/draft-07/schema#", Draft::Draft7},
      {"http://json-schema.org/draft-07/schema", Draft::Draft7},
      {"http://json-schema.org/draft-07/schema##", Draft::Draft7},
      {"https://json-schema.org/draft-07/schema", Draft::Draft7},
      {"http://json-schema.org/draft-07/schema/", Draft::Unknown},
      {"HTTP://json-schema.org/draft-07/schema", Draft::Unknown},
      {"http://json-schema.org/draft-04/schema#", Draft::Draft4},
      {"http://json-schema.org/draft-06/schema#", Draft::Draft6},
      {"https://json-schema.org/draft/2019-09/schema", Draft::Draft201909},
      {"https://json-schema.org/draft/2020-12/schema", Draft::Draft202012},
      {"http://json-schema.org/draft/2020-12/schema", Draft::Draft202012},
      {"", Draft::Unknown},
      {"##", Draft::Unknown},
      {"http://example.com/custom", Draft::Unknown},
  };
  // Both schemes match and trailing `#` characters are ignored however many there are, but nothing
  // else is normalised: an upper-case scheme or a trailing slash gives `Unknown`.
  for (const Case& c : cases) EXPECT_EQ(draft_from_url(c.url), c.draft) << c.url;

  // The draft argument is a fallback for schemas with no usable `$schema`, as with the number 7 or
  // a boolean schema. A string that names no known draft does not fall back; it gives `Unknown`,
  // even though Draft 4 was passed in.
  EXPECT_EQ(draft_of_schema(Draft::Draft4, J(R"({"$schema": 7})")), Draft::Draft4);
  EXPECT_EQ(draft_of_schema(Draft::Draft4, J(R"({"$schema": "http://e.com/s"})")), Draft::Unknown);
  EXPECT_EQ(draft_of_schema(Draft::Draft6, J("true")), Draft::Draft6);
}

TEST(Drafts, SchemaIdentifiers) {
  // In Draft 7 a sibling `$ref` hides `$id`, and an `$id` that is only a fragment does not count
  // as an identifier. An empty string still comes back as an identifier, distinct from `nullopt`.
  EXPECT_EQ(schema_id(Draft::Draft7, J(R"({"$id": "http://a/b", "$ref": "#"})")), std::nullopt);
  EXPECT_EQ(schema_id(Draft::Draft7, J(R"({"$id": "#name"})")), std::nullopt);
  EXPECT_EQ(schema_id(Draft::Draft7, J(R"({"$id": ""})")), "");
  EXPECT_EQ(schema_id(Draft::Draft7, J(R"({"id": "http://a"})")), std::nullopt);
  // Draft 4 reads only `id`, while the later drafts and `Unknown` read `$id`.
  EXPECT_EQ(schema_id(Draft::Draft4, J(R"({"id": "http://a"})")), "http://a");
  EXPECT_EQ(schema_id(Draft::Draft4, J(R"({"$id": "http://a"})")), std::nullopt);
  // Neither Draft 7 exception holds in 2020-12: the fragment-only value is returned unchanged in
  // spite of the sibling `$ref`.
  EXPECT_EQ(schema_id(Draft::Draft202012, J(R"({"$id": "#name", "$ref": "x"})")), "#name");
  EXPECT_EQ(schema_id(Draft::Unknown, J(R"({"$id": "http://a"})")), "http://a");
  EXPECT_EQ(schema_id(Draft::Draft202012, J(R"({"$id": 1})")), std::nullopt);
  EXPECT_EQ(schema_id(Draft::Draft202012, J("[]")), std::nullopt);
}

TEST(Drafts, Keywords) {
  struct Case {
    std::string_view keyword;
    // Expected for draft 4, 6, 7, 2019-09, 2020-12, Unknown.
    std::array<bool, 6> known;
  } cases[] = {
      {"$ref", {1, 1, 1, 1, 1, 1}},
      {"id", {1, 0, 0, 0, 0, 0}},
      {"$id", {0, 1, 1, 1, 1, 1}},
      {"if", {0, 0, 1, 1, 1, 1}},
      {"contentMediaType", {0, 1, 1, 1, 1, 1}},
      {"$recursiveRef", {0, 0, 0, 1, 1, 1}},
      {"prefixItems", {0, 0, 0, 0, 1, 1}},
      {"dependencies", {1, 1, 1, 1, 1, 1}},
      {"additionalItems", {1, 1, 1, 1, 1, 1}},
      {"title", {0, 0, 0, 0, 0, 0}},
      {"$vocabulary", {0, 0, 0, 0, 0, 0}},
      {"$comment", {0, 0, 0, 0, 0, 0}},
      {"Type", {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (int d = 0; d < 6; ++d) {
      // The column index is cast straight to `Draft`, so the enumerators must keep the values 0 to
      // 5 in the column order. Reordering the enum breaks this table. In every row `Unknown`
      // agrees with 2020-12.
      EXPECT_EQ(is_draft_keyword(static_cast<Draft>(d), c.keyword), c.known[d])
          << c.keyword << " in draft code " << d;
    }
  }
}

TEST(Vocabularies, FromUrl) {
  auto core = vocabulary_from_url("https://json-schema.org/draft/2020-12/vocab/core");
  ASSERT_TRUE(core.ok());
  EXPECT_EQ(core->known, VocabularyCode::Core);
  EXPECT_EQ(vocabulary_from_url("https://json-schema.org/draft/2019-09/vocab/format")->known,
            VocabularyCode::Format);
  // A well-formed URI that is not recognised is still a success, but with `known` empty. Here the
  // 2019-09 path has no `unevaluated` vocabulary of its own.
  auto unevaluated2019 =
      vocabulary_from_url("https://json-schema.org/draft/2019-09/vocab/unevaluated");
  ASSERT_TRUE(unevaluated2019.ok());
  EXPECT_FALSE(unevaluated2019->known.has_value());
  // Unlike draft detection, the scheme matters here: the `http` spelling of the core vocabulary is
  // kept as a custom one, with its text unchanged.
  auto http = vocabulary_from_url("http://json-schema.org/draft/2020-12/vocab/core");
  ASSERT_TRUE(http.ok());
  EXPECT_FALSE(http->known.has_value());
  EXPECT_EQ(http->custom->as_str(), "http://json-schema.org/draft/2020-12/vocab/core");
  auto bad = vocabulary_from_url("not a uri");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ReferencingErrorKind::InvalidUri);

  VocabularySet set;
  // The mask 1 holds Core alone, so the Format check below must fail. Custom vocabularies are
  // matched by their URI text in the separate `custom` set.
  set.bits = 1;
  set.custom.emplace("http://example.com/vocab");
  EXPECT_TRUE(vocabulary_set_contains(set, Vocabulary::of(VocabularyCode::Core)));
  EXPECT_FALSE(vocabulary_set_contains(set, Vocabulary::of(VocabularyCode::Format)));
  EXPECT_TRUE(vocabulary_set_contains(set, *vocabulary_from_url("http://example.com/vocab")));
  EXPECT_FALSE(vocabulary_set_contains(set, *vocabulary_from_url("http://example.com/other")));
}

// Builds a registry from literal documents. Each URI must be a valid absolute one, because the
// parse result is dereferenced unchecked. `EXPECT_TRUE` is used since the fatal `ASSERT_TRUE` only
// compiles in functions returning void; its message is evaluated only on failure, so `error()` is
// not called on a good result.
base::Ref<Registry> registry_with(std::vector<std::pair<std::string, json::Value>> docs) {
  RegistryBuildInput input;
  for (auto& [uri, doc] : docs) {
    input.add(*parse_absolute_uri(uri), PendingResource::owned_document(doc));
  }
  auto built = build_registry(std::move(input));
  EXPECT_TRUE(built.ok()) << built.error().message();
  return std::move(built).value();
}

TEST(Vocabularies, FindByDraftAndMetaSchema) {
  auto registry = registry_with({
      {"http://example.com/core-only", J(R"({
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "$id": "http://example.com/core-only",
        "$vocabulary": {"https://json-schema.org/draft/2020-12/vocab/core": true,
                        "https://json-schema.org/draft/2020-12/vocab/validation": false,
                        "http://example.com/vocab/custom": true}})")},
      {"http://example.com/bad-vocab", J(R"({
        "$id": "http://example.com/bad-vocab",
        "$vocabulary": {"not a uri": true}})")},
      {"http://example.com/as-draft7", J(R"({
        "$id": "https://json-schema.org/draft-07/schema",
        "$vocabulary": {"https://json-schema.org/draft/2020-12/vocab/core": true}})")},
      {"http://example.com/no-vocab", J(R"({"$id": "http://example.com/no-vocab"})")},
  });
  // The schema's own `$schema` overrides the 2020-12 argument, and Draft 7 has no vocabularies,
  // hence an empty mask.
  EXPECT_EQ(find_vocabularies(*registry, Draft::Draft202012,
                              J(R"({"$schema": "http://json-schema.org/draft-07/schema#"})"))
                .bits,
            0);
  // With no `$schema` the passed draft decides, giving the 2019-09 default set, which includes
  // Content but leaves out Format and Unevaluated.
  VocabularySet d2019 = find_vocabularies(*registry, Draft::Draft201909, J("{}"));
  EXPECT_EQ(d2019.bits, kVocabularies201909);
  EXPECT_TRUE(vocabulary_set_contains(d2019, VocabularyCode::Content));
  EXPECT_FALSE(vocabulary_set_contains(d2019, VocabularyCode::Format));
  EXPECT_FALSE(vocabulary_set_contains(d2019, VocabularyCode::Unevaluated));

  // The trailing `#` does not prevent the stored meta-schema from being found. Of its three
  // entries, core is true and sets bit value 1, validation is false and adds nothing, and the
  // unrecognised URI lands in `custom`.
  VocabularySet core = find_vocabularies(*registry, Draft::Draft202012,
                                         J(R"({"$schema": "http://example.com/core-only#"})"));
  EXPECT_EQ(core.bits, 1);
  EXPECT_EQ(core.custom.count("http://example.com/vocab/custom"), 1u);
  auto all = [&](std::string_view schema) {
    return find_vocabularies(*registry, Draft::Draft202012, J(schema)).bits;
  };
  // Each of these falls back to the full 2020-12 set instead of failing: a `$vocabulary` key that
  // is not a URI, a meta-schema whose `$id` names Draft 7, one without `$vocabulary`, one that is
  // not in the registry, and a `$schema` that is not a URI. The Draft 7 case declares core only,
  // so honouring its `$vocabulary` would have given 1.
  EXPECT_EQ(all(R"({"$schema": "http://example.com/bad-vocab"})"), kVocabulariesAll);
  EXPECT_EQ(all(R"({"$schema": "http://example.com/as-draft7"})"), kVocabulariesAll);
  EXPECT_EQ(all(R"({"$schema": "http://example.com/no-vocab"})"), kVocabulariesAll);
  EXPECT_EQ(all(R"({"$schema": "http://example.com/not-stored"})"), kVocabulariesAll);
  EXPECT_EQ(all(R"({"$schema": "not a uri"})"), kVocabulariesAll);

  EXPECT_EQ(find_vocabularies_for_uri(*registry, "http://example.com/core-only", Draft::Draft202012,
                                      J("{}"))
                .bits,
            kVocabulariesAll);  // the meta-schema itself declares 2020-12
  // Nothing is stored under this URI and the schema is empty, so the draft argument picks the
  // default set.
  EXPECT_EQ(find_vocabularies_for_uri(*registry, "http://example.com/missing", Draft::Draft201909,
                                      J("{}"))
                .bits,
            kVocabularies201909);
}

TEST(BuiltinDocuments, EveryDocumentParsesAndIsRegisteredUnderItsUri) {
  std::size_t total = 0;
  for (Draft draft :
       {Draft::Draft4, Draft::Draft6, Draft::Draft7, Draft::Draft201909, Draft::Draft202012}) {
    auto list = builtin_resources(draft);
    total += list.size();
    // Fatal on purpose, because `list[0]` is read just below.
    ASSERT_FALSE(list.empty());
    // A reference to the draft's own meta-schema makes the crawl add the draft's documents.
    std::string root = R"({"$ref": ")" + std::string(list[0].uri) + R"("})";
    json::Value schema = J(root);
    RegistryBuildInput input;
    ASSERT_TRUE(add_pending_resource(input, "http://example.com/root", schema, draft).ok());
    input.draft = draft;
    auto built = build_registry(std::move(input));
    ASSERT_TRUE(built.ok()) << built.error().message();
    for (const BuiltinResource& resource : list) {
      ASSERT_TRUE(resource.document->is_object()) << resource.uri;
      // Draft 4 documents carry their identifier under `id`, the later ones under `$id`. It must
      // equal the listed URI exactly, including any trailing `#`.
      auto id = resource.document->find(draft == Draft::Draft4 ? "id" : "$id");
      ASSERT_TRUE(id.has_value()) << resource.uri;
      EXPECT_EQ(id->as_string(), resource.uri);
      // Registry keys have no empty fragment, so a listed URI ending in `schema#` has to be looked
      // up as `schema`.
      std::string_view key = resource.uri;
      while (key.ends_with('#')) key.remove_suffix(1);
      const ResourceEntry* entry = registry_get_resource(**built, key);
      ASSERT_NE(entry, nullptr) << key;
      // Comparing `id()` rather than serialised text checks that the entry refers to the built-in
      // document itself, not merely to equal content.
      EXPECT_EQ(entry->contents.id(), resource.document->id()) << key;
      EXPECT_EQ(entry->draft, draft) << key;
      EXPECT_EQ((*built)->known_uris.count(std::string(key)), 1u) << key;
    }
  }
  // A document listed under no draft, or under two, would shift this sum.
  EXPECT_EQ(total, kBuiltinDocumentCount);
  EXPECT_TRUE(builtin_resources(Draft::Unknown).empty());
  // Relaxed enumerations of drafts 4 and 6.
  for (auto doc : {BuiltinDocument::Draft4, BuiltinDocument::Draft6}) {
    // The whole serialised property is compared, so an extra keyword such as `minItems` or
    // `uniqueItems` would fail the check.
    EXPECT_EQ(testing::S(*builtin_document(doc).find("properties")->find("enum")),
              R"({"type":"array"})");
  }
  EXPECT_EQ(builtin_document(BuiltinDocument::Draft202012).find("$dynamicAnchor")->as_string(),
            "meta");
}

}  // namespace
}  // namespace quorvela::referencing
