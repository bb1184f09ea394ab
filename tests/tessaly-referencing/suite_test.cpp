// The reference-related files of the official JSON Schema Test Suite: every schema builds a
// registry with the suite's remote documents served from memory, each remote is fetched once, and
// every reference in the schema (and in what it reaches) resolves.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/shared_data.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly-referencing/registry/crawl.h"
#include "tessaly-referencing/resolver.h"
#include "test_util.h"

namespace quorvela::referencing {
namespace {

using testing::RemotesRetriever;
using testing::S;

namespace fs = std::filesystem;

// Visits a schema without any instance: it follows the references it finds, descends into the
// subschemas held by the draft's keywords, and passes along the resolver that fits each place.
// Failures are gathered, not reported, because only the caller knows the group's name to print
// with them.
struct Checker {
  // Pairs a schema's identity with the base it was reached under. The same node under another base
  // is checked again, since its relative references may lead elsewhere; the same pair ends a cycle
  // of references. The scope is not part of the key, so a schema met again under one base keeps
  // the results of its first visit.
  std::set<std::pair<const void*, std::string>> seen;
  std::vector<std::string> failures;
  // Every reference resolved, as "keyword text -> target JSON".
  std::vector<std::string> resolved;

  void fail(std::string_view what, const ReferencingError& e) {
    failures.push_back(std::string(what) + ": " + e.message());
  }

  // `resolver` is the one to use inside `schema`: a subschema's is its parent's with the
  // subschema's identifier applied; a reference target's is the one the lookup returned.
  void check(json::ValueRef schema, const RegistryResolver& resolver, Draft draft, int depth) {
    // Boolean schemas hold no references. The depth limit bounds the recursion even where new
    // pairs of schema and base keep turning up.
    if (!schema.is_object() || depth > 64) return;
    if (!seen.emplace(schema.id(), std::string(resolver.base()->text())).second) return;
    // Shared by the three reference keywords: records a resolved target and then checks it in
    // turn. The target's own resolver and draft are used, because a reference may lead to a
    // document with another base or another draft.
    auto follow = [&](std::string_view keyword, std::string_view text,
                      base::Result<Resolved, ReferencingError> target) {
      if (!target) return fail(std::string(keyword) + " " + std::string(text), target.error());
      resolved.push_back(std::string(keyword) + " " + std::string(text) + " -> " +
                         S(target->contents));
      check(target->contents, target->resolver, target->draft, depth + 1);
    };
    // This test and the one for "$dynamicRef" below compare enumerators, so Draft must stay
    // ordered from older to newer.
    const bool legacy = draft <= Draft::Draft7;
    if (auto ref = schema.find("$ref"); ref && ref->is_string()) {
      follow("$ref", ref->as_string(), resolver_lookup(resolver, ref->as_string()));
      if (legacy) return;  // siblings of "$ref" are ignored in these drafts
    }
    if (draft == Draft::Draft201909) {
      if (auto ref = schema.find("$recursiveRef"); ref && ref->is_string()) {
        // lookup_recursive_ref works from the resolver alone; the keyword's text is passed on just
        // for the report.
        follow("$recursiveRef", ref->as_string(), lookup_recursive_ref(resolver));
      }
    }
    if (draft >= Draft::Draft202012) {
      if (auto ref = schema.find("$dynamicRef"); ref && ref->is_string()) {
        follow("$dynamicRef", ref->as_string(), resolver_lookup(resolver, ref->as_string()));
      }
    }
    // Only values that the draft treats as subschemas are entered, so an "$id" or "$ref" within
    // plain data, such as an unknown keyword, is not followed.
    for (auto member : schema.members()) {
      keyword_subresources(draft, member.key(), member.value()).for_each([&](json::ValueRef child) {
        // The child's draft is settled before its identifier is read, since the draft decides
        // whether "id" or "$id" counts. The parent's draft serves as the default.
        check_subschema(child, resolver, draft_of_schema(draft, child), depth + 1);
      });
    }
  }

  // Applies the schema's identifier to the parent's resolver first, so that references inside
  // resolve against the new base. If that fails, this branch ends and its siblings are still
  // checked.
  void check_subschema(json::ValueRef schema, const RegistryResolver& parent, Draft draft,
                       int depth) {
    auto inner = in_subresource(parent, schema, draft);
    if (!inner) return fail("identifier", inner.error());
    check(schema, *inner, draft, depth);
  }
};

struct SuiteDraft {
  const char* dir;
  Draft draft;
};

constexpr SuiteDraft kDrafts[] = {{"draft4", Draft::Draft4},
                                  {"draft6", Draft::Draft6},
                                  {"draft7", Draft::Draft7},
                                  {"draft2019-09", Draft::Draft201909},
                                  {"draft2020-12", Draft::Draft202012}};
constexpr const char* kFiles[] = {"ref.json", "refRemote.json",  "anchor.json",
                                  "id.json",  "dynamicRef.json", "recursiveRef.json"};

TEST(TestSuite, ReferencesBuildAndResolve) {
  const fs::path root = quorvela::testing::shared_dir() / "jsonschema-test-suite";
  // The suite is outside data, so its absence skips the test and does not fail it; both
  // directories are needed.
  if (!fs::exists(root / "tests") || !fs::exists(root / "remotes")) {
    GTEST_SKIP() << "JSON Schema Test Suite not found under " << root;
  }
  int schemas = 0;
  int references = 0;
  std::vector<std::string> all_resolved;
  for (const SuiteDraft& d : kDrafts) {
    for (const char* file : kFiles) {
      const fs::path path = root / "tests" / d.dir / file;
      std::string text;
      // Not every draft has each of these files, for example dynamicRef.json came with 2020-12, so
      // an unreadable path is passed over.
      if (!quorvela::testing::read_file(path, text)) continue;
      json::Value groups = testing::J(text);
      for (json::ValueRef group : groups.items()) {
        const std::string where = std::string(d.dir) + "/" + file + ": " +
                                  std::string(group.find("description")->as_string());
        json::ValueRef schema = *group.find("schema");
        const Draft draft = draft_of_schema(d.draft, schema);
        // A new retriever for each group keeps its request counts tied to a single build.
        auto retriever = base::make_ref<RemotesRetriever>(root / "remotes");
        RegistryBuildInput input;
        // The schema is filed under a fixed URI, and the resolver below starts from the default
        // base. The two have to agree, or "#/..." in a schema without an identifier would not find
        // its own document.
        ASSERT_TRUE(add_pending_resource(input, "json-schema:///", schema, draft).ok());
        input.retriever = retriever;
        input.draft = d.draft;
        auto built = build_registry(std::move(input));
        ASSERT_TRUE(built.ok()) << where << ": " << built.error().message();
        ++schemas;
        // Two references to one remote, or a document reached by several routes, must still lead
        // to a single request.
        for (const auto& [uri, count] : retriever->requests()) {
          EXPECT_EQ(count, 1) << where << ": " << uri << " fetched " << count << " times";
        }
        Checker checker;
        RegistryResolver resolver(**built, default_base_shared_uri());
        checker.check_subschema(schema, resolver, draft, 0);
        // Counts successes alone, as a failed reference returns before it is added to resolved.
        references += static_cast<int>(checker.resolved.size());
        for (const std::string& r : checker.resolved) all_resolved.push_back(where + " | " + r);
        for (const std::string& failure : checker.failures) {
          ADD_FAILURE() << where << ": " << failure;
        }
      }
    }
  }
  // Unreadable files are skipped silently, so these lower bounds catch a run that passed because
  // it checked next to nothing.
  EXPECT_GT(schemas, 200);
  EXPECT_GT(references, 300);

  // Targets the groups' descriptions call for, "file: group | keyword reference -> target".
  constexpr std::string_view kExpected[] = {
      R"(draft4/refRemote.json: base URI change - change folder | $ref folderInteger.json -> {"type":"integer"})",
      R"(draft4/ref.json: $ref prevents a sibling id from changing the base uri | $ref foo.json -> {"$comment":"this canonical uri is http://localhost:1234/sibling_id/base/foo.json","id":"foo.json","type":"number"})",
      R"(draft6/ref.json: Location-independent identifier with base URI change in subschema | $ref http://localhost:1234/nested.json#foo -> {"$id":"#foo","type":"integer"})",
      R"(draft7/ref.json: $id must be resolved against nearest parent, not just immediate parent | $ref http://example.com/b/d.json -> {"$id":"d.json","type":"number"})",
      R"(draft2019-09/recursiveRef.json: $recursiveRef with no $recursiveAnchor in the outer schema resource | $recursiveRef # -> {"$id":"http://localhost:4242/draft2019-09/recursiveRef7/inner.json")",
      R"(draft2020-12/ref.json: order of evaluation: $id and $ref on nested schema | $ref ./bar.json -> {"$comment":"canonical uri: https://example.com/draft2020-12/ref-and-id3/nested/bar.json","$id":"nested/bar.json","type":"number"})",
      R"(draft2020-12/anchor.json: Location-independent identifier with base URI change in subschema | $ref http://localhost:1234/draft2020-12/nested.json#foo -> {"$anchor":"foo","type":"integer"})",
      R"(draft2020-12/dynamicRef.json: A $dynamicRef resolves to the first $dynamicAnchor still in scope that is encountered when the schema is evaluated | $dynamicRef #items -> {"$dynamicAnchor":"items","type":"string"})",
      R"(draft2020-12/dynamicRef.json: An $anchor with the same name as a $dynamicAnchor is not used for dynamic scope resolution | $dynamicRef #items -> {"$comment":"This is only needed to satisfy the bookending requirement","$dynamicAnchor":"items"})",
      R"(draft2020-12/dynamicRef.json: $ref to $dynamicRef finds detached $dynamicAnchor | $dynamicRef #detached -> {"$dynamicAnchor":"detached","type":"integer"})",
      R"(draft2020-12/ref.json: URN base URI with URN and anchor ref | $ref urn:uuid:deadbeef-1234-ff00-00ff-4321feebdaed#something -> {"$anchor":"something","type":"string"})",
  };
  for (std::string_view expected : kExpected) {
    bool found = false;
    // Matching by prefix lets an expected line stop early: the recursiveRef.json entry ends right
    // after the inner schema's "$id" and leaves out the rest of the target.
    for (const std::string& r : all_resolved) found = found || r.starts_with(expected);
    EXPECT_TRUE(found) << "no resolution " << expected;
  }
}

}  // namespace
}  // namespace quorvela::referencing
