/*
 * Tests how references resolve against a built registry. A test builds a registry from a few
 * in-memory documents, places a resolver at one base URI and looks references up from there. A
 * successful lookup returns the target's contents and draft together with a new resolver, and that
 * resolver carries the list of resources entered so far. Dynamic and recursive references choose
 * their target from this list, so those tests chain resolvers from one lookup to the next;
 * starting afresh at the same URI can give another answer.
 */
#include "tessaly-referencing/resolver.h"

#include <gtest/gtest.h>

#include "tessaly-referencing/registry/build.h"
#include "test_util.h"

namespace quorvela::referencing {
namespace {

using testing::J;
using testing::MapRetriever;
using testing::S;

SharedUri U(std::string_view text) { return make_shared_uri(*parse_absolute_uri(text)); }

// A registry over some documents (owned; drafts from the build's default or their "$schema").
using Docs = std::vector<std::pair<std::string, std::string>>;

// Keeps the parsed documents beside the registry built from them. docs follows the order of the
// constructor's list, so a test can name a document as docs[0] and compare its id() with that of a
// lookup's result.
struct Fixture {
  std::vector<json::Value> docs;
  base::Ref<Registry> registry;

  Fixture(Docs documents, std::optional<Draft> draft = std::nullopt) {
    RegistryBuildInput input;
    input.draft = draft;
    for (auto& [uri, text] : documents) {
      docs.push_back(J(text));
      // The registry and docs refer to the same underlying nodes, not to equal copies; the id()
      // comparisons in the tests below depend on that.
      input.add(*parse_absolute_uri(uri), PendingResource::owned_document(docs.back()));
    }
    auto built = build_registry(std::move(input));
    EXPECT_TRUE(built.ok()) << built.error().message();
    registry = std::move(built).value();
  }

  // The resolver starts with an empty scope, so what a dynamic or recursive lookup finds depends
  // on this base and on the resources entered after it.
  RegistryResolver root(std::string_view uri) const { return RegistryResolver(*registry, U(uri)); }
};

// A failure comes back as text, so a mismatch in EXPECT_EQ prints the reason in place of the JSON.
std::string lookup_json(const RegistryResolver& r, std::string_view ref) {
  auto resolved = resolver_lookup(r, ref);
  if (!resolved) return "error: " + resolved.error().message();
  return S(resolved->contents);
}

// The mirror of lookup_json: an unexpected success is returned with the prefix "resolved: ", which
// no expected message has, so the comparison fails and shows what was found.
std::string lookup_error(const RegistryResolver& r, std::string_view ref) {
  auto resolved = resolver_lookup(r, ref);
  if (resolved) return "resolved: " + S(resolved->contents);
  return resolved.error().message();
}

TEST(Resolver, Rfc6901FragmentExamples) {
  Fixture f(Docs{{"http://example.com/doc", R"({
      "foo": ["bar", "baz"], "": 0, "a/b": 1, "c%d": 2, "e^f": 3, "g|h": 4,
      "i\\j": 5, "k\"l": 6, " ": 7, "m~n": 8})"}});
  RegistryResolver r = f.root("http://example.com/doc");
  // Two layers of escaping are undone, percent encoding first and then the pointer's own.
  // "#/c%25d" becomes "/c%d" and finds the key "c%d"; "#/a~1b" has nothing to percent-decode, and
  // its "~1" then turns into a slash within the key "a/b". "#/" names the member with the empty
  // key, while "#" names the whole document.
  struct Case {
    std::string_view fragment;
    std::string_view expected;
  } cases[] = {
      {"#/foo", R"(["bar","baz"])"},
      {"#/foo/0", R"("bar")"},
      {"#/", "0"},
      {"#/a~1b", "1"},
      {"#/c%25d", "2"},
      {"#/e%5Ef", "3"},
      {"#/g%7Ch", "4"},
      {"#/i%5Cj", "5"},
      {"#/k%22l", "6"},
      {"#/%20", "7"},
      {"#/m~0n", "8"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_json(r, c.fragment), c.expected) << c.fragment;
  EXPECT_EQ(lookup_json(r, "#"), S(f.docs[0]));
  EXPECT_EQ(lookup_json(r, "doc#/foo/1"), R"("baz")");
}

TEST(Resolver, PointerWalkFailures) {
  Fixture f(Docs{{"http://example.com/doc", R"({"arr": [10, 20], "obj": {"a": 1}, "s": "x"})"}});
  RegistryResolver r = f.root("http://example.com/doc");
  // An index may carry a plus sign or leading zeros: "+1" and "01" both read as 1 and select 20.
  EXPECT_EQ(lookup_json(r, "#/arr/+1"), "20");
  EXPECT_EQ(lookup_json(r, "#/arr/01"), "20");
  // Text that is no number fails while the index is parsed; an index past the end, an absent
  // member or a step into a string does not exist. "%C3%28" decodes to a lead byte without its
  // continuation byte. A fragment with no leading slash is an anchor name, and a slash inside it
  // makes the name invalid, not merely missing. The populated registry fetches nothing, so
  // missing.json fails at lookup.
  struct Case {
    std::string_view ref;
    std::string_view message;
  } cases[] = {
      {"#/arr/-1", "Failed to parse array index '-1' in pointer '/arr/-1'"},
      {"#/arr/x", "Failed to parse array index 'x' in pointer '/arr/x'"},
      {"#/arr/", "Failed to parse array index '' in pointer '/arr/'"},
      {"#/arr/+", "Failed to parse array index '+' in pointer '/arr/+'"},
      {"#/arr/99999999999999999999",
       "Failed to parse array index '99999999999999999999' in pointer '/arr/99999999999999999999'"},
      {"#/arr/2", "Pointer '/arr/2' does not exist"},
      {"#/obj/b", "Pointer '/obj/b' does not exist"},
      {"#/s/0", "Pointer '/s/0' does not exist"},
      {"#/%C3%28",
       "Invalid percent encoding in pointer '/%C3%28': the decoded bytes do not represent valid "
       "UTF-8"},
      {"#nope", "Anchor 'nope' does not exist"},
      {"#a/b", "Anchor 'a/b' is invalid"},
      {"missing.json",
       "Resource 'http://example.com/missing.json' is not present in a registry and "
       "retrieving it failed: Retrieving external resources is not supported once "
       "the registry is populated"},
      {"a b", "Invalid URI reference 'a b': unexpected character at index 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_error(r, c.ref), c.message) << c.ref;
  // All index failures share one message form, so the kind has to be read from index_failure().
  // The value is above 2^64 - 1, which makes it an overflow and not a bad digit.
  auto index_error = resolver_lookup(r, "#/arr/99999999999999999999");
  ASSERT_FALSE(index_error.ok());
  EXPECT_EQ(index_error.error().index_failure(), IndexParseFailure::Overflow);
}

TEST(Resolver, SubresourcesChangeTheBase) {
  Fixture d7(Docs{{"http://example.com/root.json", R"({
      "definitions": {"a": {"$id": "http://example.com/a/", "definitions": {"b": {"type": "string"}}},
                      "plain": {"type": "integer"}},
      "items": {"$id": "items.json"}})"}},
             Draft::Draft7);
  RegistryResolver r = d7.root("http://example.com/root.json");
  auto a = resolver_lookup(r, "#/definitions/a");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->resolver.base()->text(), "http://example.com/a/");
  EXPECT_EQ(a->draft, Draft::Draft7);
  // "b" has no "$id", so its base is that of the nearest enclosing resource, "a", which the
  // pointer passes on its way. The walk must therefore apply identifiers at each subschema it goes
  // through, not just at the target.
  auto b = resolver_lookup(r, "#/definitions/a/definitions/b");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->resolver.base()->text(), "http://example.com/a/");
  // With no identifier on the path, the base stays at the root document.
  auto plain = resolver_lookup(r, "#/definitions/plain");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->resolver.base()->text(), "http://example.com/root.json");

  // 2020-12: a pointer that stops at "properties" enters nothing; one naming a member does.
  Fixture d2020(
      Docs{{"http://example.com/root.json",
            R"({"properties": {"p": {"$id": "p.json"}}, "x-not": {"q": {"$id": "q.json"}}})"}},
      Draft::Draft202012);
  RegistryResolver r2 = d2020.root("http://example.com/root.json");
  EXPECT_EQ(resolver_lookup(r2, "#/properties")->resolver.base()->text(),
            "http://example.com/root.json");
  EXPECT_EQ(resolver_lookup(r2, "#/properties/p")->resolver.base()->text(),
            "http://example.com/p.json");
  // "x-not" is no keyword that holds subschemas, so the "$id" beneath it is plain data and leaves
  // the base alone, though the pointer itself still resolves.
  EXPECT_EQ(resolver_lookup(r2, "#/x-not/q")->resolver.base()->text(),
            "http://example.com/root.json");

  // Draft 4: "items" holding a schema object is a subresource.
  Fixture d4(
      Docs{{"http://example.com/root.json", R"({"items": {"id": "http://example.com/it.json"}})"}},
      Draft::Draft4);
  EXPECT_EQ(
      resolver_lookup(d4.root("http://example.com/root.json"), "#/items")->resolver.base()->text(),
      "http://example.com/it.json");
}

TEST(Resolver, AnchorsThroughIdentifiers) {
  // The document is stored under one URI and declares another in its "$id". The anchor belongs to
  // the declared resource but has to be found from both.
  Fixture f(
      Docs{
          {"http://example.com/stored.json",
           R"({"$id": "http://example.com/declared.json", "$defs": {"x": {"$anchor": "foo", "type": "string"}}})"}},
      Draft::Draft202012);
  RegistryResolver r = f.root("http://example.com/stored.json");
  EXPECT_EQ(lookup_json(r, "#foo"), R"({"$anchor":"foo","type":"string"})");
  EXPECT_EQ(lookup_json(r, "declared.json#foo"), R"({"$anchor":"foo","type":"string"})");
  EXPECT_EQ(lookup_error(r, "#bar"), "Anchor 'bar' does not exist");
}

TEST(Resolver, DynamicRefReachesTheOutermostMetaSchema) {
  Fixture f(Docs{{"http://example.com/meta", R"({
      "$schema": "https://json-schema.org/draft/2020-12/schema",
      "$id": "http://example.com/meta",
      "$dynamicAnchor": "meta",
      "$ref": "https://json-schema.org/draft/2020-12/schema",
      "properties": {"x-custom": {"type": "string"}}})"}});
  // The fixture holds just the user's document and sets no retriever, so the 2020-12 meta-schemas
  // reached below come from the build itself.
  RegistryResolver root = f.root("http://example.com/meta");
  auto meta = resolver_lookup(root, "https://json-schema.org/draft/2020-12/schema");
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  auto applicator = resolver_lookup(meta->resolver, "meta/applicator");
  ASSERT_TRUE(applicator.ok()) << applicator.error().message();
  EXPECT_EQ(applicator->resolver.base()->text(),
            "https://json-schema.org/draft/2020-12/meta/applicator");
  // The applicator declares "meta" dynamically itself, which is what sends the lookup out through
  // the scope. The outermost resource with the same dynamic anchor is the user's document, and it
  // wins over both standard ones.
  auto dynamic = resolver_lookup(applicator->resolver, "#meta");
  ASSERT_TRUE(dynamic.ok()) << dynamic.error().message();
  EXPECT_EQ(dynamic->contents.id(), f.docs[0].id());
  EXPECT_EQ(dynamic->resolver.base()->text(), "http://example.com/meta");

  // Without the user's meta-schema in scope, the 2020-12 meta-schema itself is the target.
  RegistryResolver direct(*f.registry, U("https://json-schema.org/draft/2020-12/meta/applicator"));
  auto own = resolver_lookup(direct, "#meta");
  ASSERT_TRUE(own.ok());
  // With nothing outside it in scope, the applicator's own declaration is the one returned.
  EXPECT_EQ(own->contents.find("$id")->as_string(),
            "https://json-schema.org/draft/2020-12/meta/applicator");
}

// The outermost declaration of a dynamic anchor is read in its own resource, which the lookup
// enters, even where the declaring schema is no resource of its own.
TEST(Resolver, DynamicAnchorOfAnOuterResourceIsReadThere) {
  Fixture f(Docs{{"https://x.test/list", R"({
      "$id": "https://x.test/list",
      "$defs": {"item": {"$dynamicAnchor": "T", "minimum": 5}},
      "allOf": [{"$id": "https://x.test/page", "items": {"$dynamicRef": "#T"},
                 "$defs": {"T": {"$dynamicAnchor": "T", "type": "string"}}}]})"}});
  const RegistryResolver list = f.root("https://x.test/list");
  // Enters the embedded page by URI, without following a reference, to set up the scope of list
  // outside page.
  const RegistryResolver page = enter_resource(list, U("https://x.test/page"));
  // The page's own "T" is found first and is dynamic, so the scope is searched from the outside
  // and the list's "T" under "$defs"/"item" replaces it. The base must move to the list as well,
  // or references inside that target would resolve against the page.
  auto outer = resolver_lookup(page, "#T");
  ASSERT_TRUE(outer.ok()) << outer.error().message();
  EXPECT_EQ(S(outer->contents), R"({"$dynamicAnchor":"T","minimum":5})");
  EXPECT_EQ(outer->resolver.base()->text(), "https://x.test/list");
  // The result also names the dynamic anchor through which the target was reached.
  EXPECT_EQ(outer->dynamic_anchor, "T");
  // Alone in the scope, the page's own declaration is the target, in the page.
  auto own = resolver_lookup(f.root("https://x.test/page"), "#T");
  ASSERT_TRUE(own.ok()) << own.error().message();
  EXPECT_EQ(S(own->contents), R"({"$dynamicAnchor":"T","type":"string"})");
  EXPECT_EQ(own->resolver.base()->text(), "https://x.test/page");
}

TEST(Resolver, RecursiveRef) {
  Fixture f(
      Docs{
          {"http://example.com/outer.json", R"({"$recursiveAnchor": true, "$ref": "middle.json"})"},
          {"http://example.com/middle.json", R"({"$recursiveAnchor": true, "$ref": "inner.json"})"},
          {"http://example.com/inner.json", R"({"$recursiveAnchor": true, "type": "object"})"},
          {"http://example.com/plain.json", R"({"type": "integer"})"}},
      Draft::Draft201909);
  RegistryResolver outer = f.root("http://example.com/outer.json");
  auto middle = resolver_lookup(outer, "middle.json");
  ASSERT_TRUE(middle.ok());
  // Each lookup continues from the previous result's resolver, so the scope grows to outer,
  // middle, inner.
  auto inner = resolver_lookup(middle->resolver, "inner.json");
  ASSERT_TRUE(inner.ok());
  // Inner has "$recursiveAnchor": true, so the search goes outward through middle to outer, the
  // last one in an unbroken run, which is docs[0].
  auto recursive = lookup_recursive_ref(inner->resolver);
  ASSERT_TRUE(recursive.ok()) << recursive.error().message();
  EXPECT_EQ(recursive->contents.id(), f.docs[0].id());

  // A target without "$recursiveAnchor" is the answer even when outer scopes have one.
  auto plain = resolver_lookup(middle->resolver, "plain.json");
  ASSERT_TRUE(plain.ok());
  auto stays = lookup_recursive_ref(plain->resolver);
  ASSERT_TRUE(stays.ok());
  EXPECT_EQ(stays->contents.id(), f.docs[3].id());
}

TEST(Resolver, EnterResourceScope) {
  // Only "a" is a document here; b and c below are bare URIs, which enter_resource accepts without
  // a document behind them.
  Fixture f(Docs{{"http://example.com/a", "{}"}});
  RegistryResolver root = f.root("http://example.com/a");
  RegistryResolver same = enter_resource(root, U("http://example.com/a"));
  ASSERT_NE(same.scope(), nullptr);  // an empty scope always takes the current base
  EXPECT_EQ(same.scope()->uri()->text(), "http://example.com/a");
  // Entering the current base again adds no node, so the very same scope pointer comes back.
  RegistryResolver again = enter_resource(same, U("http://example.com/a"));
  EXPECT_EQ(again.scope(), same.scope());
  // Leaving a for b enters a, which the scope lists already; leaving b lists b.
  RegistryResolver other = enter_resource(same, U("http://example.com/b"));
  EXPECT_EQ(other.scope(), same.scope());
  // The scope lists the resource being left, not the one being entered: going from b to c adds b
  // in front of a, and c is so far only the base.
  RegistryResolver third = enter_resource(other, U("http://example.com/c"));
  ASSERT_NE(third.scope(), nullptr);
  EXPECT_EQ(third.scope()->uri()->text(), "http://example.com/b");
  EXPECT_EQ(third.scope()->next(), same.scope());

  // Going round a cycle of resources lists each once: the scope stops growing.
  SharedUri a = U("http://example.com/a"), b = U("http://example.com/b");
  RegistryResolver round = root;
  // The walk starts at a and enters b, a, b and so on. Without the check for resources already
  // listed, the chain would gain a node nearly every round.
  for (int i = 0; i < 1000; ++i) round = enter_resource(round, i % 2 ? a : b);
  std::size_t listed = 0;
  for (const ScopeNode* n = round.scope(); n != nullptr; n = n->next()) ++listed;
  EXPECT_EQ(listed, 2u);

  // A very long scope chain is released without deep recursion.
  base::Ref<const ScopeNode> deep;
  // Each node holds the one before it, so reset() lets go of the last reference to all 200000 at
  // once. One nested destructor call per node could exhaust the stack.
  for (int i = 0; i < 200000; ++i) deep = base::Ref<const ScopeNode>(new ScopeNode(a, deep));
  deep.reset();
  SUCCEED();
}

// Listing each resource once must not change where "$recursiveRef" goes: the walk over every
// resource entered, repeats included, stops at the first one without "$recursiveAnchor". Each row
// enters the resources in order (each one's reference to the next) and then asks for the
// recursive target from the last; `anchored` names the ones with "$recursiveAnchor": true.
TEST(Resolver, RecursiveRefThroughResourcesEnteredAgain) {
  // Each path reads from the first resource entered to the last. For "n a n b t" the walk goes
  // back from t over b and stops at the second n, so b is the answer; stopping at the first n
  // would wrongly give a. In "n a n t" that n comes right after t, so t itself is the target.
  struct Case {
    std::string_view path;
    std::string_view expected;
  } cases[] = {
      // n (plain), a and b (anchored), t (anchored, where the walk starts).
      {"a b t", "a"},
      {"n a b t", "a"},
      {"a n b t", "b"},
      // n is entered again after a: the walk from t stops at that n, not at the first one.
      {"n a n b t", "b"},
      {"n a n t", "t"},
      // a entered again after n: the newest run starts at the second a.
      {"a n a t", "a"},
      {"a n a b t", "a"},
      {"b a n a t", "a"},
      {"a b a b t", "a"},
  };
  // The titles only tell the anchored documents apart; n is the one that breaks a run.
  const Docs docs = {
      {"http://example.com/n", R"({"type": "integer"})"},
      {"http://example.com/a", R"({"$recursiveAnchor": true, "title": "a"})"},
      {"http://example.com/b", R"({"$recursiveAnchor": true, "title": "b"})"},
      {"http://example.com/t", R"({"$recursiveAnchor": true, "title": "t"})"},
  };
  Fixture f(docs, Draft::Draft201909);
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start < c.path.size();) {
      std::size_t space = c.path.find(' ', start);
      // The last name has no space after it, so the end of the path closes it; start then lies
      // past the end and the loop stops.
      if (space == std::string_view::npos) space = c.path.size();
      names.emplace_back(c.path.substr(start, space - start));
      start = space + 1;
    }
    RegistryResolver r = f.root("http://example.com/" + names.front());
    for (std::size_t i = 1; i < names.size(); ++i) {
      auto next = resolver_lookup(r, names[i]);
      ASSERT_TRUE(next.ok()) << c.path << ": " << next.error().message();
      r = next->resolver;
    }
    auto target = lookup_recursive_ref(r);
    ASSERT_TRUE(target.ok()) << c.path << ": " << target.error().message();
    EXPECT_EQ(target->resolver.base()->text(), "http://example.com/" + std::string(c.expected))
        << c.path;
  }
}

}  // namespace
}  // namespace quorvela::referencing
