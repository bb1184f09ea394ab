/*
 * Tests the registry's building blocks from the bottom up: the small map that holds entries, the
 * reading of anchors from one schema object, and whole registries built from documents. Map keys
 * go in as shared URIs but are looked up by plain text, so text alone decides whether two keys are
 * equal. The last test builds a parent registry first and passes it into a second build, then
 * queries the child for resources and anchors of both.
 */
#include "tessaly-referencing/registry.h"

#include <gtest/gtest.h>

#include "tessaly-referencing/registry/build.h"
#include "tessaly-referencing/resource.h"
#include "tessaly-referencing/small_map.h"
#include "test_util.h"

namespace quorvela::referencing {
namespace {

using testing::J;
using testing::S;

// Dereferences the parse result directly, so the text must be a valid absolute URI.
SharedUri U(std::string_view text) { return make_shared_uri(*parse_absolute_uri(text)); }

TEST(SmallMap, InlineThenHashed) {
  SmallMap<SharedUri, int, SharedUriKeyTraits> map;
  EXPECT_FALSE(map.insert(U("http://a/1"), 1).has_value());
  EXPECT_FALSE(map.insert(U("http://a/2"), 2).has_value());
  EXPECT_TRUE(map.is_inline());
  EXPECT_EQ(map.size(), 2u);
  // An equal text replaces the value and hands the old one back.
  EXPECT_EQ(map.insert(U("http://a/2"), 20), 2);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(map.is_inline());
  // Two entries fit inline; the third distinct key is what switches the map to its hashed form.
  // Replacing a key must not trigger the switch, hence the inline check just before.
  EXPECT_FALSE(map.insert(U("http://a/3"), 3).has_value());
  EXPECT_FALSE(map.is_inline());
  EXPECT_EQ(map.size(), 3u);
  // Entries added while inline must survive the switch with their latest values, so key 2 gives 20
  // and not 2.
  EXPECT_EQ(*map.find("http://a/1"), 1);
  EXPECT_EQ(*map.find("http://a/2"), 20);
  EXPECT_EQ(*map.find("http://a/3"), 3);
  EXPECT_EQ(map.find("http://a/4"), nullptr);
  EXPECT_EQ(map.insert(U("http://a/3"), 30), 3);
  EXPECT_EQ(map.size(), 3u);
  // 1 + 20 + 30 = 51. An entry skipped, visited twice or left with its old value would change the
  // sum.
  int sum = 0;
  map.for_each([&](const SharedUri&, int v) { sum += v; });
  EXPECT_EQ(sum, 51);

  SmallMap<std::string, std::string, StringKeyTraits> names;
  // The returned reference writes into the map, so the next call for "x" reads "one" back. "y" is
  // never assigned, yet it counts toward the size.
  names.get_or_insert_default("x") = "one";
  EXPECT_EQ(names.get_or_insert_default("x"), "one");
  names.get_or_insert_default("y");
  names.get_or_insert_default("z") = "three";
  EXPECT_EQ(*names.find("z"), "three");
  EXPECT_EQ(names.size(), 3u);
}

TEST(Anchors, PerDraft) {
  // Which keyword declares an anchor depends on the draft. Draft 7 takes it from a "$id" that
  // starts with "#", with "#" alone giving an empty name; Draft 4 does the same with "id" and
  // ignores "$id". 2019-09 skips "$dynamicAnchor", while Unknown reads it as 2020-12 does. A
  // boolean schema has none.
  struct Case {
    Draft draft;
    std::string_view schema;
    std::vector<std::pair<AnchorKind, std::string_view>> expected;
  } cases[] = {
      {Draft::Draft7, R"({"$id": "#foo"})", {{AnchorKind::Plain, "foo"}}},
      {Draft::Draft7, R"({"$id": "#"})", {{AnchorKind::Plain, ""}}},
      {Draft::Draft7, R"({"$id": "http://x/y"})", {}},
      {Draft::Draft4, R"({"id": "#foo", "$id": "#bar"})", {{AnchorKind::Plain, "foo"}}},
      {Draft::Draft201909,
       R"({"$anchor": "a", "$dynamicAnchor": "d"})",
       {{AnchorKind::Plain, "a"}}},
      {Draft::Draft202012,
       R"({"$anchor": "a", "$dynamicAnchor": "d"})",
       {{AnchorKind::Plain, "a"}, {AnchorKind::Dynamic, "d"}}},
      {Draft::Unknown, R"({"$dynamicAnchor": "d"})", {{AnchorKind::Dynamic, "d"}}},
      {Draft::Draft202012, "true", {}},
  };
  for (const Case& c : cases) {
    json::Value schema = J(c.schema);
    AnchorDefinitions defs = anchors_of_resource(c.draft, schema);
    // The count is asserted first because the loop indexes c.expected by it. Order matters too:
    // the plain anchor comes before the dynamic one.
    ASSERT_EQ(defs.count, c.expected.size()) << c.schema;
    for (std::size_t i = 0; i < defs.count; ++i) {
      EXPECT_EQ(defs.items[i].kind, c.expected[i].first) << c.schema;
      EXPECT_EQ(defs.items[i].name, c.expected[i].second) << c.schema;
    }
  }

  // Both anchors with one name: one entry is stored, the dynamic one (inserted second).
  ResourceStore store;
  json::Value schema = J(R"({"$anchor": "same", "$dynamicAnchor": "same"})");
  SharedUri uri = U("http://x/s");
  index_resource(store, uri, Draft::Draft202012, false, schema);
  // This call files anchors under the given URI and adds no resource entry.
  EXPECT_EQ(store.resources.size(), 0u);
  const AnchorNameMap* anchors = store.anchors.find("http://x/s");
  ASSERT_NE(anchors, nullptr);
  EXPECT_EQ(anchors->size(), 1u);
  EXPECT_EQ(anchors->find("same")->kind, AnchorKind::Dynamic);
}

TEST(Registry, ParentLookupsAndArrayElements) {
  json::Value parent_doc = J(R"({"$id": "http://p/doc", "$anchor": "top",
                                 "items": [{"$id": "http://p/item0"}, {"$anchor": "second"}]})");
  RegistryBuildInput parent_input;
  parent_input.add(*parse_absolute_uri("http://p/doc"),
                   PendingResource::owned_document(parent_doc));
  auto parent = build_registry(std::move(parent_input));
  ASSERT_TRUE(parent.ok()) << parent.error().message();
  // 2020-12 "items" holds one schema; an array there is no subschema: nothing inside is indexed.
  EXPECT_EQ(registry_get_resource(**parent, "http://p/item0"), nullptr);

  RegistryBuildInput input;
  // In 2019-09 an "items" array does hold subschemas, so the element's "$id" makes it a resource,
  // unlike in the parent above. The document names no "$schema" and takes this default draft.
  input.draft = Draft::Draft201909;
  input.parent = *parent;
  json::Value child_doc = J(R"({"items": [{"$id": "http://c/item0", "type": "string"}]})");
  input.add(*parse_absolute_uri("http://c/doc"), PendingResource::owned_document(child_doc));
  auto child = build_registry(std::move(input));
  ASSERT_TRUE(child.ok()) << child.error().message();

  const ResourceEntry* item = registry_get_resource(**child, "http://c/item0");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(S(item->contents), R"({"$id":"http://c/item0","type":"string"})");
  EXPECT_EQ(item->draft, Draft::Draft201909);
  const ResourceEntry* from_parent = registry_get_resource(**child, "http://p/doc");
  ASSERT_NE(from_parent, nullptr);
  // Comparing id() and not text shows that the child hands out the parent's own node, not an equal
  // one.
  EXPECT_EQ(from_parent->contents.id(), parent_doc.id());
  EXPECT_EQ(registry_get_resource(**child, "http://nowhere/"), nullptr);
  EXPECT_NE(lookup_anchor(**child, "http://p/doc", "top"), nullptr);
  EXPECT_EQ(lookup_anchor(**child, "http://p/doc", "missing"), nullptr);
  // The child knows everything its parent knew.
  EXPECT_EQ((*child)->known_uris.count("http://p/doc"), 1u);
  EXPECT_EQ((*child)->known_uris.count("http://c/doc"), 1u);
}

}  // namespace
}  // namespace quorvela::referencing
