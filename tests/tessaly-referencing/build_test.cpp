/*
 * Builds registries from small schemas and checks what they hold afterwards: resources by URI,
 * anchors by name, known URIs, and the requests made on the way. The first tests call the keyword
 * table and the keyword scans directly; the Walk tests cover the identifiers found inside a
 * document, and the Crawl and Collect tests the references followed out of it and within it. A
 * MapRetriever stands in for the network and counts its requests, which shows whether a reference
 * was followed. The InertValues tests compare registries built with and without a memo of values
 * that need no crawl.
 */
#include "tessaly-referencing/registry/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tessaly-referencing/registry.h"
#include "tessaly-referencing/registry/crawl.h"
#include "test_util.h"

namespace quorvela::referencing {
namespace {

using testing::J;
using testing::MapRetriever;
using testing::S;

// A build's outcome together with the schema it was made from. registry() reads the result's
// value, so a test must first know that the build succeeded.
struct Build {
  json::Value schema;
  base::Result<base::Ref<Registry>, ReferencingError> result;
  const Registry& registry() const { return *result.value(); }
};

// Builds a registry for `schema` (owned) under `uri`.
Build build(std::string_view schema, std::string_view uri = "http://example.com/root.json",
            std::optional<Draft> draft = Draft::Draft202012,
            base::Ref<const ResourceRetriever> retriever = {},
            base::Ref<const Registry> parent = {}) {
  json::Value value = J(schema);
  RegistryBuildInput input;
  // The URI is dereferenced unchecked, so callers have to pass a valid absolute one.
  input.add(*parse_absolute_uri(uri), PendingResource::owned_document(value));
  // With no draft given, the document's own "$schema" decides, and an unknown one is then an
  // error; CustomMetaSchemas passes std::nullopt for that reason.
  input.draft = draft;
  if (retriever) input.retriever = retriever;
  input.parent = parent;
  return Build{value, build_registry(std::move(input))};
}

bool has(const Registry& r, std::string_view uri) {
  return registry_get_resource(r, uri) != nullptr;
}

// What a keyword's value holds depends on the draft and on the value's type. "items" with an array
// is EachElement in draft 7 but One in 2020-12, and "properties" with an array is Nothing because
// it needs an object. A boolean under "additionalProperties" counts as a schema in draft 6 but not
// in draft 4.
TEST(KeywordTables, Cells) {
  using K = SubresourceIter::Kind;
  json::Value obj = J("{}"), arr = J("[{}]"), yes = J("true");
  struct Case {
    Draft draft;
    std::string_view keyword;
    const json::Value* value;
    K expected;
  } cases[] = {
      {Draft::Draft4, "additionalProperties", &yes, K::Nothing},
      {Draft::Draft4, "additionalProperties", &obj, K::One},
      {Draft::Draft6, "additionalProperties", &yes, K::One},
      {Draft::Draft4, "$defs", &obj, K::EachValue},
      {Draft::Draft4, "prefixItems", &arr, K::EachElement},
      {Draft::Draft4, "if", &obj, K::One},
      {Draft::Draft6, "if", &obj, K::Nothing},
      {Draft::Draft7, "$defs", &obj, K::Nothing},
      {Draft::Draft7, "items", &arr, K::EachElement},
      {Draft::Draft202012, "items", &arr, K::One},
      {Draft::Draft202012, "additionalItems", &obj, K::Nothing},
      {Draft::Draft7, "dependencies", &obj, K::EachObjectValue},
      {Draft::Draft201909, "dependencies", &obj, K::Nothing},
      {Draft::Draft202012, "dependencies", &obj, K::Nothing},
      {Draft::Unknown, "prefixItems", &arr, K::EachElement},
      {Draft::Draft202012, "properties", &arr, K::Nothing},
      {Draft::Draft202012, "allOf", &obj, K::Nothing},
      {Draft::Draft202012, "title", &obj, K::Nothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyword_subresources(c.draft, c.keyword, *c.value).kind, c.expected)
        << c.keyword << " in draft code " << static_cast<int>(c.draft);
  }
  // The same keyword and draft gave Nothing in the table above; the last argument is what turns
  // "dependencies" on for 2019-09. DraftTablesAndNestedDrafts shows that a build does walk it in
  // that draft.
  EXPECT_EQ(keyword_subresources(Draft::Draft201909, "dependencies", obj, true).kind,
            K::EachObjectValue);
}

TEST(Scans, LegacyAndModern) {
  // In the legacy scan an "$id" that is only a fragment counts as an anchor, not as an identifier,
  // and a "$ref" beside it does not hide it.
  json::Value v1 = J(R"({"$id": "#a", "$ref": "x"})");
  auto legacy = scan_resource_keywords_legacy(v1, "$id");
  EXPECT_TRUE(legacy.has_anchor);
  EXPECT_FALSE(legacy.id.has_value());
  EXPECT_EQ(legacy.ref, "x");
  // A full URI in "$id" is an identifier, and in the legacy scan a sibling "$ref" hides it, so
  // neither an id nor an anchor is reported.
  json::Value v2 = J(R"({"$id": "http://a", "$ref": "x"})");
  auto with_ref = scan_resource_keywords_legacy(v2, "$id");
  EXPECT_FALSE(with_ref.id.has_value());
  EXPECT_FALSE(with_ref.has_anchor);
  // The modern scan takes "#a" as the id as written, even beside a "$ref". "$anchor" and "$schema"
  // hold numbers here and are passed over without an error. The "$dynamicAnchor" does not count
  // either, because the second argument is false; with true, as in the last check, it does.
  json::Value v3 = J(R"({"$id": "#a", "$ref": "x", "$dynamicAnchor": "d", "$anchor": 5,
                         "$schema": 1})");
  auto modern = scan_resource_keywords(v3, false);
  EXPECT_EQ(modern.id, "#a");
  EXPECT_FALSE(modern.has_anchor);
  EXPECT_FALSE(modern.schema.has_value());
  EXPECT_TRUE(scan_resource_keywords(J(R"({"$dynamicAnchor": "d"})"), true).has_anchor);
}

TEST(Walk, IdentifiersAndAnchors) {
  // A boolean document changes nothing.
  Build b0 = build("true");
  ASSERT_TRUE(b0.result.ok());
  // The one resource is the document itself, stored under the URI it was built with.
  EXPECT_EQ(b0.registry().store.resources.size(), 1u);

  // The root's identifier equal to its URI is not registered twice; elsewhere it is.
  Build same = build(R"({"$id": "http://example.com/root.json"})");
  ASSERT_TRUE(same.result.ok());
  EXPECT_EQ(same.registry().store.resources.size(), 1u);
  Build moved = build(R"({"$id": "http://example.com/moved.json"})");
  ASSERT_TRUE(moved.result.ok());
  EXPECT_TRUE(has(moved.registry(), "http://example.com/moved.json"));
  EXPECT_EQ(moved.registry().known_uris.count("http://example.com/moved.json"), 1u);

  // Draft 7: "$ref" hides a sibling "$id"; siblings are still walked; "#name" is an anchor.
  Build d7 = build(R"({
      "definitions": {
        "hidden": {"$id": "http://example.com/hidden.json", "$ref": "#/definitions/named"},
        "named": {"$id": "#name", "definitions": {"deep": {"$id": "deep.json"}}}
      }})",
                   "http://example.com/root.json", Draft::Draft7);
  ASSERT_TRUE(d7.result.ok()) << d7.result.error().message();
  EXPECT_FALSE(has(d7.registry(), "http://example.com/hidden.json"));
  EXPECT_TRUE(has(d7.registry(), "http://example.com/deep.json"));
  const AnchorEntry* named = lookup_anchor(d7.registry(), "http://example.com/root.json", "name");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->draft, Draft::Draft7);

  // One trailing "#" is dropped; of two, one stays.
  Build hashes = build(R"({"$defs": {"a": {"$id": "a.json#"}, "b": {"$id": "b.json##"}}})");
  ASSERT_TRUE(hashes.result.ok());
  EXPECT_TRUE(has(hashes.registry(), "http://example.com/a.json"));
  EXPECT_TRUE(has(hashes.registry(), "http://example.com/b.json#"));
  EXPECT_EQ(hashes.registry().known_uris.count("http://example.com/b.json#"), 1u);
}

TEST(Walk, DraftTablesAndNestedDrafts) {
  // 2020-12 "items" holding an array is one subschema (not walked); 2019-09 walks each element.
  auto walks = [](const char* schema, Draft draft, std::string_view uri) {
    // Each call builds a fresh registry from the same text, so only the draft differs between the
    // checks. The identifiers in these schemas are absolute and do not depend on the document's
    // URI.
    return has(build(schema, "http://example.com/r", draft).registry(), uri);
  };
  const char* items = R"({"items": [{"$id": "http://example.com/item.json"}]})";
  EXPECT_FALSE(walks(items, Draft::Draft202012, "http://example.com/item.json"));
  EXPECT_TRUE(walks(items, Draft::Draft201909, "http://example.com/item.json"));

  // "a" lists property names and "c" holds a schema; only the object may be walked, so the array
  // must be passed over without an error.
  const char* deps =
      R"({"dependencies": {"a": ["b"], "c": {"$id": "http://example.com/dep.json"}}})";
  EXPECT_TRUE(walks(deps, Draft::Draft7, "http://example.com/dep.json"));
  EXPECT_TRUE(walks(deps, Draft::Draft201909, "http://example.com/dep.json"));
  EXPECT_FALSE(walks(deps, Draft::Draft202012, "http://example.com/dep.json"));

  // A child naming draft 4 inside a 2020-12 document: "id" counts, "$id" does not, and its
  // children inherit draft 4.
  Build nested = build(R"({"$defs": {"old": {
      "$schema": "http://json-schema.org/draft-04/schema#",
      "id": "http://example.com/old.json", "$id": "http://example.com/not-an-id.json",
      "properties": {"p": {"id": "http://example.com/old-child.json"}}}}})");
  ASSERT_TRUE(nested.result.ok()) << nested.result.error().message();
  EXPECT_TRUE(has(nested.registry(), "http://example.com/old.json"));
  EXPECT_TRUE(has(nested.registry(), "http://example.com/old-child.json"));
  EXPECT_FALSE(has(nested.registry(), "http://example.com/not-an-id.json"));
  EXPECT_EQ(registry_get_resource(nested.registry(), "http://example.com/old.json")->draft,
            Draft::Draft4);
}

// Each level wraps the next in "not" and carries its own anchor, a0 on the outside to a199
// innermost. Should the walk drop what lies below some depth, the count falls short of 200; the
// names checked one by one then tell which levels are gone.
TEST(Walk, DeepNestingIsDeferredNotRecursed) {
  constexpr int kLevels = 200;
  std::string text;
  for (int i = 0; i < kLevels; ++i) {
    text += R"({"$anchor": "a)" + std::to_string(i) + R"(", "not": )";
  }
  text += "true";
  for (int i = 0; i < kLevels; ++i) text += "}";
  Build b = build(text);
  ASSERT_TRUE(b.result.ok());
  // No level has an "$id", so every anchor belongs to the root's URI.
  const AnchorNameMap* anchors = b.registry().store.anchors.find("http://example.com/root.json");
  ASSERT_NE(anchors, nullptr);
  EXPECT_EQ(anchors->size(), static_cast<std::size_t>(kLevels));
  EXPECT_NE(anchors->find("a127"), nullptr);
  EXPECT_NE(anchors->find("a128"), nullptr);
  EXPECT_NE(anchors->find("a199"), nullptr);
}

TEST(Crawl, EmptyAndSelfContained) {
  auto empty = build_registry(RegistryBuildInput{});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE((*empty)->store.resources.empty());
  EXPECT_TRUE((*empty)->known_uris.empty());
  EXPECT_EQ((*empty)->resolution_cache.size(), 0u);

  // The retriever is there only to be left alone: a reference within the document must not cause a
  // request. The target {} also adds no second resource.
  auto retriever = base::make_ref<MapRetriever>();
  Build plain = build(R"({"properties": {"a": {"$ref": "#/$defs/x"}}, "$defs": {"x": {}}})",
                      "http://example.com/root.json", Draft::Draft202012, retriever);
  ASSERT_TRUE(plain.result.ok());
  EXPECT_TRUE(retriever->all_requests().empty());
  EXPECT_EQ(plain.registry().store.resources.size(), 1u);
}

TEST(Crawl, UnretrievableReferences) {
  RegistryBuildInput input;
  json::Value schema = J(R"({"$ref": "other.json"})");
  // "other.json" cannot be resolved against this base, so the message names the reference as
  // written. In the http case below it names the resolved URI, with the fragment "#/definitions/a"
  // removed.
  ASSERT_TRUE(add_pending_resource(input, "json-schema:///", schema, Draft::Draft202012).ok());
  auto no_base = build_registry(std::move(input));
  ASSERT_FALSE(no_base.ok());
  EXPECT_EQ(no_base.error().kind(), ReferencingErrorKind::Unretrievable);
  EXPECT_EQ(no_base.error().message(),
            "Resource 'other.json' is not present in a registry and retrieving it failed: No base "
            "URI is available");

  Build http = build(R"({"$ref": "other.json#/definitions/a"})");
  ASSERT_FALSE(http.result.ok());
  EXPECT_EQ(http.result.error().message(),
            "Resource 'http://example.com/other.json' is not present in a registry and retrieving "
            "it failed: Default retriever does not fetch resources");
  // No retriever was passed, so the default one refuses. Its own error is kept as the cause, apart
  // from the message made around it.
  EXPECT_EQ(http.result.error().cause()->debug(), "DefaultRetrieverError");

  // A "$schema" that cannot be retrieved is harmless for a standard-draft document.
  EXPECT_TRUE(build(R"({"$schema": "http://example.com/unknown-meta"})").result.ok());
}

TEST(Crawl, CustomMetaSchemas) {
  const char* schema = R"({"$schema": "http://example.com/meta#", "type": "string"})";
  // Without a build draft the custom "$schema" has to be known. The message repeats it as written,
  // with its trailing "#", while the cases below supply the document under the URI without it and
  // still match.
  Build unknown = build(schema, "http://example.com/root.json", std::nullopt);
  ASSERT_FALSE(unknown.result.ok());
  EXPECT_EQ(unknown.result.error().kind(), ReferencingErrorKind::UnknownMetaSchema);
  EXPECT_EQ(unknown.result.error().message(),
            "Unknown meta-schema: 'http://example.com/meta#'. Custom meta-schemas must be "
            "registered in the registry before use");

  // Supplied next to it, it is known.
  json::Value doc = J(schema);
  json::Value meta = J(R"({"$schema": "https://json-schema.org/draft/2020-12/schema"})");
  RegistryBuildInput input;
  input.add(*parse_absolute_uri("http://example.com/root.json"),
            PendingResource::owned_document(doc));
  input.add(*parse_absolute_uri("http://example.com/meta"), PendingResource::owned_document(meta));
  auto both = build_registry(std::move(input));
  ASSERT_TRUE(both.ok()) << both.error().message();
  // Being known is enough for the build to succeed; the document does not take on the draft that
  // its meta-schema names.
  EXPECT_EQ(registry_get_resource(**both, "http://example.com/root.json")->draft, Draft::Unknown);

  // Known to the parent.
  RegistryBuildInput parent_input;
  parent_input.add(*parse_absolute_uri("http://example.com/meta"),
                   PendingResource::owned_document(meta));
  auto parent = build_registry(std::move(parent_input));
  ASSERT_TRUE(parent.ok());
  EXPECT_TRUE(build(schema, "http://example.com/root.json", std::nullopt, {}, *parent).result.ok());

  // Retrievable.
  auto retriever = base::make_ref<MapRetriever>();
  retriever->add("http://example.com/meta", meta);
  EXPECT_TRUE(build(schema, "http://example.com/root.json", std::nullopt, retriever).result.ok());
  // A single request, made for the URI without its "#".
  EXPECT_EQ(retriever->requests("http://example.com/meta"), 1);

  // A borrowed resource compiled as Unknown is checked too. A "$schema" that is no URI
  // reference fails while its references are collected.
  json::Value bad = J(R"({"$schema": "not a uri"})");
  // The text is checked as a URI reference before anything looks for a meta-schema. In "not a uri"
  // the characters 0 to 2 are "not", so the space at index 3 is the first one refused.
  RegistryBuildInput bad_input;
  ASSERT_TRUE(add_pending_resource(bad_input, "http://example.com/x", bad, Draft::Unknown).ok());
  auto bad_build = build_registry(std::move(bad_input));
  ASSERT_FALSE(bad_build.ok());
  EXPECT_EQ(bad_build.error().message(),
            "Invalid URI reference 'not a uri': unexpected character at index 3");
  // This one is a valid URI, so collecting its references succeeds and the build fails later, as
  // an unknown meta-schema.
  json::Value urn_meta = J(R"({"$schema": "urn:example:meta"})");
  RegistryBuildInput urn_input;
  ASSERT_TRUE(
      add_pending_resource(urn_input, "http://example.com/x", urn_meta, Draft::Unknown).ok());
  auto urn_build = build_registry(std::move(urn_input));
  ASSERT_FALSE(urn_build.ok());
  EXPECT_EQ(urn_build.error().message(),
            "Unknown meta-schema: 'urn:example:meta'. Custom meta-schemas must be registered in "
            "the registry before use");
}

TEST(Crawl, StandardMetaSchemas) {
  Build b = build(R"({"$ref": "https://json-schema.org/draft/2020-12/schema"})");
  ASSERT_TRUE(b.result.ok()) << b.result.error().message();
  // One reference to the draft's main document brings in its whole set, the vocabulary documents
  // included, but not the set of 2019-09.
  for (const BuiltinResource& r : builtin_resources(Draft::Draft202012)) {
    EXPECT_TRUE(has(b.registry(), r.uri)) << r.uri;
  }
  EXPECT_FALSE(has(b.registry(), "https://json-schema.org/draft/2019-09/schema"));

  // A reference to another draft's meta-schema adds that draft's documents as well, so it
  // resolves whatever the default draft.
  Build d7 = build(R"({"$ref": "http://json-schema.org/draft-07/schema#"})");
  ASSERT_TRUE(d7.result.ok());
  EXPECT_TRUE(has(d7.registry(), "https://json-schema.org/draft/2020-12/schema"));
  EXPECT_TRUE(has(d7.registry(), "http://json-schema.org/draft-07/schema"));
  EXPECT_FALSE(has(d7.registry(), "http://json-schema.org/draft-04/schema"));

  // A meta-schema URI stored by the caller keeps the caller's document.
  json::Value mine = J(R"({"title": "mine"})");
  // The root refers to a document whose URI the caller has already filled. The caller's contents
  // must survive, while the rest of the 2020-12 set is still added around them.
  json::Value root = J(R"({"$ref": "https://json-schema.org/draft/2020-12/meta/core"})");
  RegistryBuildInput input;
  input.add(*parse_absolute_uri("http://example.com/root.json"),
            PendingResource::owned_document(root));
  input.add(*parse_absolute_uri("https://json-schema.org/draft/2020-12/meta/core"),
            PendingResource::owned_document(mine));
  auto kept = build_registry(std::move(input));
  ASSERT_TRUE(kept.ok());
  const ResourceEntry* core =
      registry_get_resource(**kept, "https://json-schema.org/draft/2020-12/meta/core");
  EXPECT_EQ(S(core->contents), R"({"title":"mine"})");
  EXPECT_TRUE(has(**kept, "https://json-schema.org/draft/2020-12/meta/applicator"));

  // "$schema" alone never pulls the documents in.
  Build schema_only = build(R"({"$schema": "https://json-schema.org/draft/2020-12/schema"})");
  ASSERT_TRUE(schema_only.result.ok());
  EXPECT_FALSE(has(schema_only.registry(), "https://json-schema.org/draft/2020-12/schema"));
}

TEST(Crawl, EachDocumentIsFetchedOnce) {
  auto retriever = base::make_ref<MapRetriever>();
  // The two documents refer to each other, and "y" points back into its own document. The root
  // names a.json three times, with two different fragments and with none, so requests must be
  // counted by the URI without its fragment.
  retriever->add("http://example.com/a.json",
                 J(R"({"$schema": "http://json-schema.org/draft-07/schema#",
                       "definitions": {"x": {"$ref": "b.json"}, "y": {"$ref": "a.json#/definitions/x"}}})"));
  retriever->add("http://example.com/b.json", J(R"({"$ref": "a.json"})"));
  Build b =
      build(R"({"allOf": [{"$ref": "a.json#/definitions/x"}, {"$ref": "a.json#/definitions/y"},
                                {"$ref": "http://example.com/a.json"}]})",
            "http://example.com/root.json", Draft::Draft202012, retriever);
  ASSERT_TRUE(b.result.ok()) << b.result.error().message();
  auto requests = retriever->all_requests();
  // Two entries mean that nothing else was asked for, not even the draft-07 meta-schema that
  // a.json names.
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests["http://example.com/a.json"], 1);
  EXPECT_EQ(requests["http://example.com/b.json"], 1);
  // A retrieved document takes the draft its "$schema" names; a pending one the build's draft.
  EXPECT_EQ(registry_get_resource(b.registry(), "http://example.com/a.json")->draft, Draft::Draft7);
  Build pending = build(R"({"$schema": "http://json-schema.org/draft-07/schema#"})");
  EXPECT_EQ(registry_get_resource(pending.registry(), "http://example.com/root.json")->draft,
            Draft::Draft202012);
}

// These cases cover references that the ordinary walk would miss, and bases under which references
// are left alone. Where no retriever is passed, following a reference to an outside document would
// fail the build, so success shows that it was not followed.
TEST(Collect, LocalTargetsAndBases) {
  auto retriever = base::make_ref<MapRetriever>();
  retriever->add("http://example.com/remote.json", J("{}"));
  retriever->add("http://example.com/other.json", J("{}"));
  retriever->add("http://example.com/numbered.json", J("{}"));

  // A local reference into an unknown keyword: the target's own references are collected.
  Build local = build(R"({"$ref": "#/x-defs/a", "x-defs": {"a": {"$ref": "remote.json"}}})",
                      "http://example.com/root.json", Draft::Draft202012, retriever);
  ASSERT_TRUE(local.result.ok()) << local.result.error().message();
  // "x-defs" is no keyword, so the walk passes it by; remote.json is requested only because
  // "#/x-defs/a" was followed to its target.
  EXPECT_EQ(retriever->requests("http://example.com/remote.json"), 1);

  // The same through a member whose name is all digits.
  Build digits = build(R"({"$ref": "#/x-defs/0", "x-defs": {"0": {"$ref": "numbered.json"}}})",
                       "http://example.com/root.json", Draft::Draft202012, retriever);
  ASSERT_TRUE(digits.result.ok()) << digits.result.error().message();
  EXPECT_EQ(retriever->requests("http://example.com/numbered.json"), 1);

  // Under a "urn:" base the references of local targets are not collected.
  auto quiet = base::make_ref<MapRetriever>();
  // A retriever without documents: a request for never.json would be counted, and it could not be
  // answered.
  Build urn = build(R"({"$id": "urn:example:root", "$ref": "#/x-target",
                        "x-target": {"$ref": "http://example.com/never.json"}})",
                    "http://example.com/root.json", Draft::Draft202012, quiet);
  ASSERT_TRUE(urn.result.ok()) << urn.result.error().message();
  EXPECT_TRUE(quiet->all_requests().empty());

  // "##" is an empty pointer: the root itself, handled without error.
  EXPECT_TRUE(build(R"({"$ref": "##"})").result.ok());
  // A local pointer to nothing is no error while building.
  EXPECT_TRUE(build(R"({"$ref": "#/nowhere"})").result.ok());

  // Under a base in the standard's namespace nothing is collected, local references included.
  Build standard = build(R"({"$id": "https://json-schema.org/draft/2020-12/custom",
                             "$ref": "other.json"})");
  // "other.json" would resolve to a URI beside the standard's own documents. The build succeeds
  // without looking for it, and the 2020-12 documents are present all the same.
  ASSERT_TRUE(standard.result.ok()) << standard.result.error().message();
  EXPECT_TRUE(has(standard.registry(), "https://json-schema.org/draft/2020-12/schema"));
}

// A reference target is a schema wherever it stands: the anchors of its subschemas are indexed
// under its resource, as the walk of the document indexes those it meets, while an anchor under
// a member no keyword reads and no reference reaches, or inside a target's data, is not one.
TEST(Collect, AnchorsInsideLocalTargets) {
  // Each case asks for one anchor name under the root's URI. The first three reach theirs through
  // "$ref": directly, two keywords further down, and as a draft 7 "$id" of "#legacy". The last two
  // must find nothing, once because no reference leads to the member and once because the anchor
  // lies inside "enum", which is data.
  struct Case {
    const char* schema;
    Draft draft;
    const char* name;
    std::optional<AnchorKind> kind;  // none: no such anchor
  } cases[] = {
      {R"({"$ref": "#/x-defs/tree", "x-defs": {"tree": {"$dynamicAnchor": "node"}}})",
       Draft::Draft202012, "node", AnchorKind::Dynamic},
      {R"({"$ref": "#/x-defs/tree",
           "x-defs": {"tree": {"properties": {"k": {"items": {"$anchor": "deep"}}}}}})",
       Draft::Draft202012, "deep", AnchorKind::Plain},
      {R"({"$ref": "#/x-defs/a/b", "x-defs": {"a": {"b": {"$id": "#legacy"}}}})", Draft::Draft7,
       "legacy", AnchorKind::Plain},
      {R"({"x-defs": {"tree": {"$dynamicAnchor": "node"}}})", Draft::Draft202012, "node",
       std::nullopt},
      {R"({"$ref": "#/x-defs/tree", "x-defs": {"tree": {"enum": [{"$anchor": "data"}]}}})",
       Draft::Draft202012, "data", std::nullopt},
  };
  for (const Case& c : cases) {
    Build b = build(c.schema, "http://example.com/root.json", c.draft);
    ASSERT_TRUE(b.result.ok()) << c.schema << ": " << b.result.error().message();
    const AnchorEntry* anchor = lookup_anchor(b.registry(), "http://example.com/root.json", c.name);
    if (!c.kind) {
      EXPECT_EQ(anchor, nullptr) << c.schema;
      // The anchor is null here, so the checks below must not run.
      continue;
    }
    ASSERT_NE(anchor, nullptr) << c.schema;
    EXPECT_EQ(anchor->kind, *c.kind) << c.schema;
    EXPECT_EQ(anchor->draft, c.draft) << c.schema;
  }
}

TEST(Crawl, ReferenceCyclesEnd) {
  // a.json and b.json lead into each other as well as into themselves. A crawl that did not
  // remember what it had already followed would never finish on these cases.
  auto retriever = base::make_ref<MapRetriever>();
  retriever->add("http://example.com/a.json", J(R"({"$ref": "b.json#/x", "x": {"$ref": "#"}})"));
  retriever->add("http://example.com/b.json", J(R"({"x": {"$ref": "a.json"}, "$ref": "#/x"})"));
  const char* cases[] = {
      R"({"$ref": "#"})",
      R"({"$ref": "#/$defs/a", "$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}}})",
      R"({"$ref": "#/x/a", "x": {"a": {"$ref": "#/x/b"}, "b": {"$ref": "#/x/a"}}})",
      R"({"$ref": "a.json"})",
  };
  for (const char* schema : cases) {
    Build b = build(schema, "http://example.com/root.json", Draft::Draft202012, retriever);
    EXPECT_TRUE(b.result.ok()) << schema;
  }
  // The first three schemas refer only to themselves, so the single request for each document
  // comes from the last. The way back from b.json to a.json must find the copy already fetched.
  EXPECT_EQ(retriever->requests("http://example.com/a.json"), 1);
  EXPECT_EQ(retriever->requests("http://example.com/b.json"), 1);
}

TEST(Collect, FragmentsUnderBasesWithFragments) {
  auto retriever = base::make_ref<MapRetriever>();
  retriever->add("http://example.com/other.json", J("{}"));
  Build framed = build(R"({"$id": "http://example.com/dir/x.json#frag",
                           "definitions": {"a": {"$ref": "../other.json#a b"}}})",
                       "http://example.com/root.json", Draft::Draft7, retriever);
  ASSERT_TRUE(framed.result.ok()) << framed.result.error().message();
  EXPECT_EQ(retriever->requests("http://example.com/other.json"), 1);

  // Under a base without a fragment the same space is refused. "other.json" fills indices 0 to 9,
  // "#" is 10 and "a" is 11, which puts the space at 12.
  Build plain = build(R"({"definitions": {"a": {"$ref": "other.json#a b"}}})",
                      "http://example.com/root.json", Draft::Draft7, retriever);
  ASSERT_FALSE(plain.result.ok());
  EXPECT_EQ(plain.result.error().message(),
            "Invalid URI reference 'other.json#a b': unexpected character at index 12");
}


// What a registry holds, as text: its resources and each one's anchors, its known URIs, sorted.
std::string summary(const base::Result<base::Ref<Registry>, ReferencingError>& result) {
  // A failed build is reduced to its message, so two failures compare equal only when they fail
  // for the same reason.
  if (!result.ok()) return "error: " + result.error().message();
  const Registry& r = *result.value();
  std::vector<std::string> lines;
  // Only URIs, draft numbers and anchor names go into the text; a difference in a resource's
  // contents or in an anchor's kind would not show.
  r.store.resources.for_each([&](const SharedUri& uri, const ResourceEntry& entry) {
    lines.push_back("resource " + std::string(uri->text()) + " draft " +
                    std::to_string(static_cast<int>(entry.draft)));
  });
  r.store.anchors.for_each([&](const SharedUri& uri, const AnchorNameMap& anchors) {
    anchors.for_each([&](const std::string& name, const AnchorEntry&) {
      lines.push_back("anchor " + std::string(uri->text()) + " " + name);
    });
  });
  for (const std::string& uri : r.known_uris) lines.push_back("known " + uri);
  // Sorting makes the text independent of the order in which the maps are visited.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// A registry built with InertValues is the one built without: the inert values skip the crawl,
// every other value is crawled as before.
TEST(InertValues, RegistriesEqualCrawledOnes) {
  auto retriever = base::make_ref<MapRetriever>();
  retriever->add("http://example.com/a.json", J(R"({"$anchor": "there"})"));
  // The flag is the answer expected from inert() for the whole value. Purely local references stay
  // inert, even "#/nowhere", which leads to nothing. A string "id", an "$id", an anchor, a
  // "$schema" or a reference out of the document ends it. "$ref" inside "examples" counts too,
  // although that is data: a wrong "not inert" only costs a crawl, while a wrong "inert" would
  // lose something.
  struct Case {
    const char* schema;
    bool inert;
  } cases[] = {
      {R"({"$ref": "#/components/schemas/A", "components": {"schemas": {"A": {"properties":
           {"id": {"type": "string"}, "b": {"$ref": "#/components/schemas/B"}}},
           "B": {"items": {"$ref": "#/components/schemas/A"}}}}})", true},
      {R"({"$ref": "#/nowhere", "allOf": [{"$ref": "#"}, {"$ref": "#x"}]})", true},
      {"true", true},
      {R"({"example": {"id": 7, "$refs": "x"}})", true},
      {R"({"$ref": "#/$defs/a", "$defs": {"a": {"$id": "http://example.com/in.json"}}})", false},
      {R"({"definitions": {"a": {"id": "#name"}}})", false},
      {R"({"properties": {"x": {"id": "inner.json"}}})", false},
      {R"({"$defs": {"a": {"$anchor": "here"}}})", false},
      {R"({"$defs": {"a": {"$dynamicAnchor": "here"}}})", false},
      {R"({"$schema": "http://json-schema.org/draft-07/schema#"})", false},
      {R"({"$ref": "a.json#there"})", false},
      {R"({"$ref": "http://json-schema.org/draft-07/schema#"})", false},
      {R"({"examples": [{"$ref": "missing.json"}]})", false},
      {R"({"$ref": "missing.json"})", false},
  };
  const Draft drafts[] = {Draft::Draft4, Draft::Draft7, Draft::Draft202012};
  // One memo is kept through all cases and drafts, so an answer remembered from one of them must
  // not disturb another.
  InertValues inert;
  for (const Case& c : cases) {
    for (Draft draft : drafts) {
      json::Value value = J(c.schema);
      // inert() is not told the draft, so its answer has to hold for all three: {"id": "#name"} is
      // not inert even where the draft does not read "id".
      EXPECT_EQ(inert.inert(value), c.inert) << c.schema;
      auto build_with = [&](InertValues* memo) {
        RegistryBuildInput input;
        input.add(*parse_absolute_uri("json-schema:///"),
                  PendingResource{PendingKind::OwnedResource, value, draft});
        input.retriever = retriever;
        input.draft = draft;
        // A null memo gives the plain build that serves as the reference.
        input.inert = memo;
        return build_registry(std::move(input));
      };
      // The 14 schemas in 3 drafts make 42 comparisons. Failing builds are among them:
      // "missing.json" must give the same error either way.
      EXPECT_EQ(summary(build_with(&inert)), summary(build_with(nullptr)))
          << c.schema << " in draft code " << static_cast<int>(draft);
    }
  }
}

// Copies of a value's parts into new documents share its element storage: the answer found for
// the parts is reused, and a copy that adds an identifier is still seen.
TEST(InertValues, CopiesShareAnswers) {
  InertValues inert;
  json::Value part = J(R"({"properties": {"a": {"type": "string"}}})");
  // Asked first, so that the answer for the part is already in the memo when the documents built
  // around it are checked.
  EXPECT_TRUE(inert.inert(part));
  json::Builder b;
  b.adopt(part);
  // The new outer object adds only a local reference, so the whole is as inert as its part.
  json::Value plain = b.finish(b.object({{"$ref", b.string("#/x")}, {"x", part}}));
  EXPECT_TRUE(inert.inert(plain));
  json::Builder b2;
  b2.adopt(part);
  // The identifier sits in the new outer object, beside the part already known to be inert. The
  // remembered answer may stand for the part alone, never for the document around it.
  json::Value marked = b2.finish(b2.object({{"$id", b2.string("http://example.com/")},
                                            {"x", part}}));
  EXPECT_FALSE(inert.inert(marked));
  // The other direction: the answer for the marked document must not change the one for the part
  // inside it.
  EXPECT_TRUE(inert.inert(part));
}

}  // namespace
}  // namespace quorvela::referencing
