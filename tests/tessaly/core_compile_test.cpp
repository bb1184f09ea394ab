// The compile pipeline, keyword dispatch, references and the node operations: boolean schemas,
// "$ref"/"$defs" chains, custom keywords through KeywordFactory, pending targets.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "json/reader.h"
#include "support/on_thread.h"
#include "support/trace_events.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly/compiler.h"
#include "tessaly/keywords/dispatch.h"
#include "tessaly/keywords/false_schema.h"
#include "tessaly/keywords/ref.h"

namespace quorvela::tessaly {
namespace {

using referencing::Draft;
using testing::compile_error;
using testing::compile_ok;
using testing::Event;
using testing::kSat;
using testing::kViol;
using testing::parse;
using testing::trace_events;
using testing::with_draft;

// The verdicts of is_valid, validate, iter_errors, trace and evaluate on one value.
std::vector<bool> verdicts_of(const CompiledValidator& v, std::string_view instance_text) {
  json::Value instance = parse(instance_text);
  TraceContext context;
  InstancePath root;
  return {v.is_valid(instance), v.validate(instance) == nullptr, v.iter_errors(instance).empty(),
          v.trace(instance, [](const TraceEvent&) {}),
          v.root.evaluate(instance, root, nullptr, context).valid};
}

std::vector<std::string> entry_locations(const SchemaNode& node) {
  std::vector<std::string> out;
  for (const KeywordEntry& e : node.inner()->entries()) out.emplace_back(e.location.text());
  return out;
}

// ---------------------------------------------------------------- boolean schemas

TEST(BooleanSchema, TrueAcceptsEverythingSilently) {
  CompiledValidator v = compile_ok("true");
  ASSERT_EQ(v.root.variant(), SchemaNodeInner::Variant::Boolean);
  EXPECT_EQ(v.root.inner()->boolean_validator(), nullptr);
  json::Value instance = parse("{\"a\":[1]}");
  EXPECT_TRUE(v.is_valid(instance));
  EXPECT_EQ(v.validate(instance), nullptr);
  EXPECT_TRUE(v.iter_errors(instance).empty());
  TraceContext context;
  InstancePath path;
  EvaluationResult r = v.root.evaluate(instance, path, nullptr, context);
  EXPECT_TRUE(r.valid);
  EXPECT_TRUE(r.children.empty());
  bool valid = false;
  EXPECT_TRUE(trace_events(v.root, "1", &valid).empty());
  EXPECT_TRUE(valid);
}

TEST(BooleanSchema, FalseRejectsEverythingWithOneError) {
  CompiledValidator v = compile_ok("false");
  ASSERT_EQ(v.root.variant(), SchemaNodeInner::Variant::Boolean);
  ASSERT_NE(v.root.inner()->boolean_validator(), nullptr);
  json::Value instance = parse("[]");
  EXPECT_FALSE(v.is_valid(instance));
  BoxedError e = v.validate(instance);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::FalseSchema);
  EXPECT_EQ(e->schema_path().text(), "");
  EXPECT_EQ(e->message(), "False schema does not allow []");
  EXPECT_EQ(v.iter_errors(instance).size(), 1u);
  bool valid = true;
  // The schema false gives no event of its own: whatever applies it reports its place (here the
  // root event, which CompiledValidator::trace adds after the root's validators).
  EXPECT_EQ(trace_events(v.root, "[]", &valid), (std::vector<Event>{}));
  EXPECT_FALSE(valid);
}

TEST(BooleanSchema, RootOfAnotherTypeIsATypeError) {
  for (const char* text : {"1", "\"s\"", "null", "[]"}) {
    BoxedError e = compile_error(text);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::Type) << text;
    EXPECT_EQ(e->kind().expected_type().set.bits(), 66) << text;
    EXPECT_EQ(e->schema_path().text(), "") << text;
    EXPECT_EQ(e->message(), std::string(text) + " is not of types \"boolean\", \"object\"");
  }
}

TEST(CompiledValidator, TraceEndsWithTheRootEvent) {
  CompiledValidator v = compile_ok("{\"$defs\": {\"no\": false}, \"$ref\": \"#/$defs/no\"}");
  json::Value instance = parse("3");
  std::vector<std::string> locations;
  bool valid = v.trace(instance, [&](const TraceEvent& e) {
    locations.emplace_back(e.location.text());
  });
  EXPECT_FALSE(valid);
  EXPECT_EQ(locations, (std::vector<std::string>{"/$ref", "/$defs/no", ""}));
}

// ---------------------------------------------------------------- base URIs

TEST(BaseUri, OptionsWinOverTheIdentifierWhichWinsOverTheDefault) {
  ValidatorOptions options;
  options.set_base_uri("http://example.com/base.json");
  EXPECT_EQ(compile_ok("{\"$id\": \"file:///x.json\"}", options).root.absolute_path()->text(),
            "http://example.com/base.json");
  EXPECT_EQ(compile_ok("{\"$id\": \"file:///schemas/s.json#\"}").root.absolute_path()->text(),
            "file:///schemas/s.json");
  CompiledValidator plain = compile_ok("{\"title\": \"x\"}");
  EXPECT_EQ(plain.root.absolute_path(), nullptr);
}

// A context over a registry holding `schema` as its root, for calling the pipeline directly.
struct RootFixture {
  explicit RootFixture(std::string_view text, Draft d = Draft::Draft202012) : draft(d) {
    schema = parse(text);
    referencing::RegistryBuildInput input;
    std::string base = root_base_uri_text(options, schema, draft);
    auto added = referencing::add_pending_resource(input, base, schema, draft);
    EXPECT_TRUE(added.ok());
    auto built = referencing::build_registry(std::move(input));
    EXPECT_TRUE(built.ok());
    registry = std::move(built).value();
    auto uri = referencing::parse_absolute_uri(base);
    context = std::make_unique<CompileContext>(
        options,
        referencing::RegistryResolver(*registry, referencing::make_shared_uri(*uri)),
        referencing::find_vocabularies(*registry, draft, schema), Location::root(),
        Location::root(), shared, draft, schema.document());
  }
  ValidatorOptions options;
  Draft draft;
  json::Value schema;
  base::Ref<referencing::Registry> registry;
  SharedCompileState shared;
  std::unique_ptr<CompileContext> context;
};

TEST(BaseUri, ARelativeIdentifierOpensANewResourceScope) {
  RootFixture f(R"({"$id": "file:///schemas/root.json", "$defs": {"o": {"$id": "other.json"}}})");
  json::ValueRef sub = *f.schema.find("$defs")->find("o");
  CompileContext child =
      child_context_for_keyword(child_context_for_keyword(*f.context, "$defs"), "o");
  NodeResult node = compile_subschema(child, sub, f.draft);
  ASSERT_TRUE(node.ok());
  EXPECT_EQ(node->absolute_path()->text(), "file:///schemas/other.json");
  EXPECT_EQ(node->node_location().text(), "/$defs/o");
}

TEST(BaseUri, LegacyIdentifiersBesideRefOrStartingWithHashDoNotOpenAScope) {
  RootFixture f(R"({"$id": "file:///root.json",
                    "definitions": {"a": {"$id": "#frag"}, "b": {"$id": "b.json", "$ref": "#"}}})",
                Draft::Draft7);
  for (const char* name : {"a", "b"}) {
    json::ValueRef sub = *f.schema.find("definitions")->find(name);
    CompileContext child =
        child_context_for_keyword(child_context_for_keyword(*f.context, "definitions"), name);
    NodeResult node = compile_subschema(child, sub, f.draft);
    ASSERT_TRUE(node.ok()) << name;
    EXPECT_EQ(node->absolute_path()->text(), "file:///root.json") << name;
  }
}

// ---------------------------------------------------------------- references

// A reference to the value that holds it changes no verdict and asks nothing of is_valid, but
// sees each value as a keyword, on the holder's verdict.
// A reference to the schema that holds it is a set of one: the holder holds where its other
// keywords do, and the reference counts each value once, on the holder's verdict.
TEST(Reference, ToTheHoldingValueSeesItsVerdict) {
  const auto traced = [](const CompiledValidator& v, std::string_view text, bool valid) {
    const json::Value instance = parse(text);
    std::vector<Event> events;
    EXPECT_EQ(v.trace(instance,
                      [&](const TraceEvent& e) {
                        events.push_back(Event{std::string(path_to_location(e.instance_path).text()),
                                               std::string(e.location.text()), e.outcome});
                      }),
              valid);
    EXPECT_EQ(v.is_valid(instance), valid);
    return events;
  };
  CompiledValidator v2020 = compile_ok(R"({"$ref": "#", "minimum": 3})");
  EXPECT_NE(v2020.root.inner()->cycle_set(), nullptr);
  EXPECT_EQ(traced(v2020, "5", true),
            (std::vector<Event>{{"", "/minimum", kSat}, {"", "/$ref", kSat}, {"", "", kSat}}));
  EXPECT_EQ(traced(v2020, "1", false),
            (std::vector<Event>{{"", "/minimum", kViol}, {"", "/$ref", kViol}, {"", "", kViol}}));
  // Draft 7 ignores the reference's siblings: the holder accepts every value.
  CompiledValidator v7 =
      compile_ok("{\"$ref\": \"#\", \"title\": \"t\"}", with_draft(Draft::Draft7));
  EXPECT_EQ(traced(v7, "1", true), (std::vector<Event>{{"", "/$ref", kSat}, {"", "", kSat}}));
  CompiledValidator empty =
      compile_ok(R"({"$defs": {"a": {"$ref": ""}}, "$ref": "#/$defs/a"})");
  auto* ref = dynamic_cast<const ResolvedRefValidator*>(
      empty.root.inner()->entries().front().validator.get());
  ASSERT_NE(ref, nullptr);
  EXPECT_TRUE(ref->node().inner()->entries().empty());
}

TEST(Reference, TargetPointersAndTheirEvents) {
  CompiledValidator anchor = compile_ok(
      R"({"$defs": {"a": {"$anchor": "here", "$defs": {"x": true}}}, "$ref": "#here"})");
  const KeywordValidator& a = *anchor.root.inner()->entries().front().validator;
  ASSERT_NE(a.target_location(), nullptr);
  EXPECT_EQ(a.target_location()->text(), "");
  EXPECT_EQ(trace_events(anchor.root, "1"),
            (std::vector<Event>{{"", "/$ref", kSat}, {"", "/$defs/a", kSat}}));

  CompiledValidator spaced = compile_ok(R"({"$defs": {"a b": true}, "$ref": "#/$defs/a%20b"})");
  const KeywordValidator& s = *spaced.root.inner()->entries().front().validator;
  EXPECT_EQ(s.target_location()->text(), "/$defs/a b");
  EXPECT_EQ(trace_events(spaced.root, "1"),
            (std::vector<Event>{{"", "/$ref", kSat}, {"", "/$defs/a b", kSat}}));
}

TEST(Reference, ChainsReportEveryHopAfterTheTarget) {
  CompiledValidator v = compile_ok(
      R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": false}, "$ref": "#/$defs/a"})");
  bool valid = true;
  EXPECT_EQ(trace_events(v.root, "\"x\"", &valid),
            (std::vector<Event>{{"", "/$defs/a/$ref", kViol},
                                {"", "/$defs/b", kViol},
                                {"", "/$ref", kViol},
                                {"", "/$defs/a", kViol}}));
  EXPECT_FALSE(valid);
  json::Value instance = parse("\"x\"");
  BoxedError e = v.validate(instance);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->schema_path().text(), "/$defs/b");
  EXPECT_EQ(e->evaluation_path().text(), "/$ref/$ref");
}

TEST(Reference, TwoReferencesToOneTargetShareItsNode) {
  CompiledValidator v = compile_ok(
      R"({"$defs": {"a": {"$defs": {"z": false}}},
          "$ref": "#/$defs/a", "$dynamicRef": "#/$defs/a"})");
  const auto& entries = v.root.inner()->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entry_locations(v.root), (std::vector<std::string>{"/$ref", "/$dynamicRef"}));
  auto* first = dynamic_cast<const ResolvedRefValidator*>(entries[0].validator.get());
  auto* second = dynamic_cast<const ResolvedRefValidator*>(entries[1].validator.get());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->node().inner(), second->node().inner());
}

TEST(Reference, DifferentTextsForOneTargetShareItsNode) {
  CompiledValidator v = compile_ok(
      R"({"$id": "http://example.com/s.json", "$defs": {"a": {"$anchor": "top"}},
          "$ref": "#/$defs/a", "$dynamicRef": "http://example.com/s.json#/$defs/a"})");
  const auto& entries = v.root.inner()->entries();
  ASSERT_EQ(entries.size(), 2u);
  auto* first = dynamic_cast<const ResolvedRefValidator*>(entries[0].validator.get());
  auto* second = dynamic_cast<const ResolvedRefValidator*>(entries[1].validator.get());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->node().inner(), second->node().inner());
}

// A target keeps verdict-table entries unless a single place runs it: a target reached through
// one reference keeps none (nothing else can meet its pairs), and one that a second route reaches
// keeps them, so that it is still run once per value. The route that matters is a subtree taken
// from the compile cache: `$dynamicRef` compiles n/properties/a first, and `$ref` then reaches it
// again literally inside n. A target that reaches itself on one value is a set.
TEST(Reference, ATargetKeepsEntriesWhenAnotherPlaceCanRunIt) {
  CompiledValidator v = compile_ok(
      R"({"$defs": {"n": {"properties": {"a": {"items": {"$ref": "#/$defs/t"}}}},
                    "t": {"properties": {"b": {"type": "string"}}}},
          "$dynamicRef": "#/$defs/n/properties/a", "$ref": "#/$defs/n"})");
  const auto& entries = v.root.inner()->entries();
  ASSERT_EQ(entry_locations(v.root), (std::vector<std::string>{"/$ref", "/$dynamicRef"}));
  auto* n = dynamic_cast<const ResolvedRefValidator*>(entries[0].validator.get());
  auto* a = dynamic_cast<const ResolvedRefValidator*>(entries[1].validator.get());
  ASSERT_NE(n, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->node().inner()->tabled());
  EXPECT_FALSE(n->node().inner()->tabled());
  EXPECT_EQ(n->node().inner()->cycle_set(), nullptr);
  // Two references to one target: both places run it.
  CompiledValidator leaf = compile_ok(
      R"({"$defs": {"t": {"properties": {"b": {"type": "string"}}}},
          "$ref": "#/$defs/t", "properties": {"p": {"$ref": "#/$defs/t"}}})");
  const ResolvedRefValidator* to_t = nullptr;
  for (const KeywordEntry& entry : leaf.root.inner()->entries()) {
    if (const auto* ref = dynamic_cast<const ResolvedRefValidator*>(entry.validator.get())) {
      to_t = ref;
    }
  }
  ASSERT_NE(to_t, nullptr);
  EXPECT_TRUE(to_t->node().inner()->tabled());
  // A reference into the value's own members: a cycle that descends is no set.
  CompiledValidator tree = compile_ok(
      R"({"$defs": {"c": {"properties": {"x": {"$ref": "#/$defs/c"}}}}, "$ref": "#/$defs/c"})");
  const auto* to_c = dynamic_cast<const ResolvedRefValidator*>(
      tree.root.inner()->entries().front().validator.get());
  ASSERT_NE(to_c, nullptr);
  EXPECT_EQ(to_c->node().inner()->cycle_set(), nullptr);
  EXPECT_TRUE(to_c->node().inner()->tabled());
  CompiledValidator self = compile_ok(
      R"({"$defs": {"c": {"anyOf": [{"$ref": "#/$defs/c"}, {"type": "string"}]}},
          "$ref": "#/$defs/c"})");
  const auto* to_self = dynamic_cast<const ResolvedRefValidator*>(
      self.root.inner()->entries().front().validator.get());
  ASSERT_NE(to_self, nullptr);
  ASSERT_NE(to_self->node().inner()->cycle_set(), nullptr);
  EXPECT_EQ(to_self->node().inner()->cycle_set()->size, 1u);
}

TEST(Reference, UnresolvableTargetsFailTheCompilation) {
  BoxedError missing = compile_error(R"({"$defs": {}, "$ref": "#/$defs/missing"})");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->kind().code(), ValidationErrorKind::Code::Referencing);
  EXPECT_EQ(missing->schema_path().text(), "");
  EXPECT_EQ(missing->message(), "Pointer '/$defs/missing' does not exist");

  BoxedError number = compile_error(R"({"$ref": 1})");
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->kind().code(), ValidationErrorKind::Code::Type);
  EXPECT_EQ(number->schema_path().text(), "/$ref");
  EXPECT_EQ(number->message(), "1 is not of type \"string\"");
}

TEST(Reference, AnErrorDeepInsideATargetIsReturnedOwned) {
  BoxedError e;
  {
    e = compile_error(R"({"$defs": {"a": {"$ref": {"deep": [true]}}}, "$ref": "#/$defs/a"})");
  }
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->owns_instance());
  EXPECT_EQ(e->schema_path().text(), "/$defs/a/$ref");
  EXPECT_EQ(e->message(), "{\"deep\":[true]} is not of type \"string\"");
}

TEST(Reference, LegacyDraftsCompileAReferenceAndNothingElse) {
  CompiledValidator v = compile_ok(
      R"({"definitions": {"a": true}, "$ref": "#/definitions/a", "type": "string", "nullable": 1})",
      with_draft(Draft::Draft7));
  EXPECT_EQ(entry_locations(v.root), (std::vector<std::string>{"/$ref"}));
  const auto& unmatched = v.root.inner()->unmatched_keywords();
  ASSERT_TRUE(unmatched.has_value());
  EXPECT_TRUE(unmatched->contains("type"));
  EXPECT_TRUE(unmatched->contains("nullable"));
  EXPECT_TRUE(unmatched->contains("definitions"));
}

TEST(Reference, EvaluateNamesTheTargetWithTheAbsoluteUri) {
  CompiledValidator v =
      compile_ok(R"({"$id": "http://example.com/s.json", "$defs": {"a": true},
                     "$ref": "#/$defs/a"})");
  json::Value instance = parse("1");
  TraceContext context;
  InstancePath path;
  EvaluationResult r = v.root.evaluate(instance, path, nullptr, context);
  ASSERT_EQ(r.children.size(), 1u);
  EXPECT_EQ(r.children[0].schema_location.text(), "http://example.com/s.json#/$defs/a");
  EXPECT_EQ(r.children[0].evaluation_path.text(), "/$ref");
  EXPECT_EQ(r.children[0].absolute_location->text(), "http://example.com/s.json#/$ref");
}

TEST(Reference, OneTreeServesManyThreads) {
  CompiledValidator v = compile_ok(
      R"({"$id": "http://example.com/s.json", "$defs": {"a": {"$ref": "#/$defs/b"}, "b": false},
          "$ref": "#/$defs/a"})");
  json::Value instance = parse("[1]");
  std::vector<std::thread> threads;
  std::atomic<int> agreed{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        TraceContext context;
        InstancePath path;
        EvaluationResult r = v.root.evaluate(instance, path, nullptr, context);
        const bool same = !r.valid && r.children.size() == 1 &&
                          r.children[0].schema_location == "http://example.com/s.json#/$defs/a" &&
                          !v.trace(instance, [](const TraceEvent&) {});
        if (same) agreed.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(agreed.load(), 8 * 200);
}

TEST(Reference, RemoteResourcesComeThroughTheRetriever) {
  class Remote final : public referencing::ResourceRetriever {
   public:
    referencing::RetrieveResult retrieve(const referencing::Uri& uri) const override {
      if (uri.as_str() == "http://example.com/no.json") return parse("false");
      return base::err(referencing::make_text_error("not here"));
    }
  };
  ValidatorOptions options;
  options.set_retriever(base::Ref<const referencing::ResourceRetriever>(new Remote()));
  CompiledValidator v = compile_ok(R"({"$ref": "http://example.com/no.json"})", options);
  EXPECT_EQ(trace_events(v.root, "1"), (std::vector<Event>{{"", "/$ref", kViol}}));
  BoxedError e = compile_error(R"({"$ref": "http://example.com/other.json"})", options);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(),
            "Resource 'http://example.com/other.json' is not present in a registry and retrieving "
            "it failed: not here");
}

TEST(Reference, DeepChainsFailInsteadOfExhaustingTheStack) {
  std::string schema = "{\"$defs\": {";
  for (int i = 0; i < 2000; ++i) {
    schema += "\"d" + std::to_string(i) + "\": {\"$ref\": \"#/$defs/d" + std::to_string(i + 1) +
              "\"}, ";
  }
  schema += "\"d2000\": true}, \"$ref\": \"#/$defs/d0\"}";
  BoxedError e = compile_error(schema);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::Custom);
}

// The count alone bounds the nesting: a thread whose own stack cannot hold the 512 levels it
// allows gives the main thread's answer, the chain compiling on a stack of its own.
TEST(Reference, DeepChainsFailAtTheSameLevelInEveryThread) {
  const auto chain = [](int length) {
    std::string schema = "{\"$defs\": {";
    for (int i = 0; i < length; ++i) {
      schema += "\"d" + std::to_string(i) + "\": {\"$ref\": \"#/$defs/d" +
                std::to_string(i + 1) + "\"}, ";
    }
    return schema + "\"d" + std::to_string(length) + "\": true}, \"$ref\": \"#/$defs/d0\"}";
  };
  for (int length : {500, 600}) {
    const std::string schema = chain(length);
    const auto message_of = [&] {
      auto r = compile_document(ValidatorOptions(), parse(schema));
      return r.ok() ? std::string() : r.error()->message();
    };
    const std::string expected = message_of();
    EXPECT_EQ(expected, length < 512 ? "" : "Schema nesting is deeper than 512 levels");
    for (std::size_t stack : {std::size_t{64} << 10, std::size_t{256} << 10, std::size_t{1} << 20}) {
      // In a child process, so that an overflow names its case instead of ending the program.
      quorvela::testing::expect_in_child(
          std::to_string(length) + " links in a " + std::to_string(stack >> 10) + " KiB thread",
          [&] {
            std::string message = "not run";
            quorvela::testing::on_thread(stack, [&] { message = message_of(); });
            EXPECT_EQ(message, expected);
          });
    }
  }
}

TEST(Reference, CyclesCompileAndTraceInFiniteTime) {
  CompiledValidator v = compile_ok(
      R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}},
          "$ref": "#/$defs/a"})");
  json::Value instance = parse("{\"k\": [1, 2]}");
  EXPECT_TRUE(v.is_valid(instance));
  EXPECT_EQ(v.validate(instance), nullptr);
  bool valid = false;
  std::vector<Event> events = trace_events(v.root, "{\"k\": [1, 2]}", &valid);
  EXPECT_TRUE(valid);
  // "a" and "b" reach each other on the value: one set, decided first and then walked once per
  // member, "a" (asked by the root) before "b" (queued by "a"'s reference). Each reference
  // reports once, and each target's pointer once.
  const std::vector<Event> expected = {{"", "/$defs/a/$ref", kSat},
                                       {"", "/$ref", kSat},
                                       {"", "/$defs/a", kSat},
                                       {"", "/$defs/b/$ref", kSat},
                                       {"", "/$defs/b", kSat}};
  EXPECT_EQ(events, expected);
}

TEST(Reference, ManyScopesPerTargetStopAtTheNodeLimit) {
  // Resources l_i and r_i both lead to d_{i+1}, and both declare the dynamic anchor n_i, which
  // the last resource looks up: the outermost declaration of each name is l_i's or r_i's by the
  // path taken, so every level doubles the answers under which the next resources are compiled.
  std::string schema = R"({"$id": "http://example.com/d0.json", "$defs": {)";
  constexpr int kLevels = 24;
  std::string anchors;
  std::string lookups;
  for (int i = 0; i < kLevels; ++i) {
    const std::string n = std::to_string(i);
    const std::string next = std::to_string(i + 1);
    const std::string anchor = R"("$defs": {"n": {"$dynamicAnchor": "n)" + n + R"("}})";
    if (i > 0) {
      anchors += ",";
      lookups += ",";
    }
    anchors += "\"n" + n + "\": {\"$dynamicAnchor\": \"n" + n + "\"}";
    lookups += "{\"$dynamicRef\": \"#n" + n + "\"}";
    schema += "\"l" + n + "\": {\"$id\": \"l" + n + ".json\", \"$ref\": \"d" + next + ".json\", " +
              anchor + "},";
    schema += "\"r" + n + "\": {\"$id\": \"r" + n + ".json\", \"$ref\": \"d" + next + ".json\", " +
              anchor + "},";
    if (i + 1 < kLevels) {
      schema += "\"d" + next + "\": {\"$id\": \"d" + next + ".json\", \"$ref\": \"l" + next +
                ".json\", \"$dynamicRef\": \"r" + next + ".json\"},";
    }
  }
  schema += "\"d" + std::to_string(kLevels) + "\": {\"$id\": \"d" + std::to_string(kLevels) +
            ".json\", \"$defs\": {" + anchors + "}, \"allOf\": [" + lookups + "]}";
  schema += R"(}, "$ref": "l0.json", "$dynamicRef": "r0.json"})";
  RootFixture f(schema);
  f.shared.max_nodes = 5000;
  // The node limit, not the bound on nodes per place, is what this compilation meets.
  f.shared.nodes_per_place = std::size_t{1} << 40;
  NodeResult node = compile_subschema(*f.context, f.schema, f.draft);
  ASSERT_FALSE(node.ok());
  EXPECT_EQ(node.error()->message(), "Schema compiles to more than 5000 nodes");
}

// A dynamic reference resolves through the dynamic scope of the evaluation that reaches it:
// strict-tree's own scope makes its children strict-trees, so its unevaluatedProperties refuses a
// misspelt member two levels down, whichever allOf branch is compiled first. A target compiled
// under one scope must never stand in for the same target under another.
TEST(Reference, DynamicReferencesFollowTheScopeNotTheCompileOrder) {
  const std::string tree =
      R"({"$id": "https://example.test/tree", "$dynamicAnchor": "node", "type": "object",
          "properties": {"data": true,
                         "children": {"type": "array", "items": {"$dynamicRef": "#node"}}}})";
  const std::string strict =
      R"({"$id": "https://example.test/strict-tree", "$dynamicAnchor": "node", "$ref": "tree",
          "unevaluatedProperties": false})";
  const std::string defs = R"("$defs": {"tree": )" + tree + R"(, "strict": )" + strict + "}";
  struct Case {
    const char* form;
    std::string schema;
    const char* instance;
    bool valid;
  };
  const auto by_ref = [&](const char* first, const char* second) {
    return R"({"$id": "https://example.test/root", )" + defs + R"(, "allOf": [{"$ref": ")" +
           first + R"("}, {"$ref": ")" + second + R"("}]})";
  };
  const auto in_place = [](const std::string& first, const std::string& second) {
    return R"({"allOf": [)" + first + ", " + second + "]}";
  };
  const std::vector<Case> cases = {
      {"by reference, tree first", by_ref("tree", "strict-tree"), R"({"children": [{"daat": 1}]})",
       false},
      {"by reference, strict-tree first", by_ref("strict-tree", "tree"),
       R"({"children": [{"daat": 1}]})", false},
      {"in place, tree first", in_place(tree, strict), R"({"children": [{"daat": 1}]})", false},
      {"in place, strict-tree first", in_place(strict, tree), R"({"children": [{"daat": 1}]})",
       false},
      {"by reference, tree first, deeper", by_ref("tree", "strict-tree"),
       R"({"children": [{"children": [{"daat": 1}]}]})", false},
      {"by reference, strict-tree first, deeper", by_ref("strict-tree", "tree"),
       R"({"children": [{"children": [{"daat": 1}]}]})", false},
      {"by reference, tree first, well spelt", by_ref("tree", "strict-tree"),
       R"({"children": [{"data": 1, "children": []}]})", true},
      {"in place, strict-tree first, well spelt", in_place(strict, tree),
       R"({"children": [{"data": 1}]})", true},
  };
  for (const Case& c : cases) {
    CompiledValidator v = compile_ok(c.schema);
    EXPECT_EQ(verdicts_of(v, c.instance), std::vector<bool>(5, c.valid))
        << c.form << ": " << c.instance;
  }
}

// A reference cycle that comes back to a target under another dynamic scope compiles it again:
// X is first compiled from the root, and reached again through Z, which declares the anchor.
// From there Y's dynamic reference finds Z, the outermost resource with the anchor, so the kid
// needs "zmark"; straight from the root it finds Y itself. Binding the second visit to the X
// still being compiled would resolve it as from the root.
TEST(Reference, ACycleBackUnderAnotherScopeCompilesTheTargetAgain) {
  CompiledValidator v = compile_ok(R"({
      "$id": "https://example.test/root", "$ref": "x",
      "$defs": {
        "x": {"$id": "x", "properties": {"z": {"$ref": "z"}, "y": {"$ref": "y"}}},
        "z": {"$id": "z", "$dynamicAnchor": "node", "$ref": "x", "required": ["zmark"]},
        "y": {"$id": "y", "$dynamicAnchor": "node",
              "properties": {"kids": {"items": {"$dynamicRef": "#node"}}}}}})");
  const struct {
    const char* instance;
    bool valid;
  } cases[] = {
      {R"({"y": {"kids": [{}]}})", true},
      {R"({"z": {"zmark": 1, "y": {"kids": [{}]}}})", false},
      {R"({"z": {"zmark": 1, "y": {"kids": [{"zmark": 2}]}}})", true},
      {R"({"y": {"kids": [{}]}, "z": {"zmark": 1, "y": {"kids": [{}]}}})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdicts_of(v, c.instance), std::vector<bool>(5, c.valid)) << c.instance;
  }
}

// An embedded resource (a subschema with its own "$id") is entered like any other: the resource
// around it stays in the dynamic scope, so its dynamic anchor is the outermost one for a
// "$dynamicRef" reached through the embedded resource, and the kids must carry "mark".
TEST(Reference, AResourceAroundAnEmbeddedOneIsInItsDynamicScope) {
  CompiledValidator v = compile_ok(R"({
      "$id": "https://example.test/root", "$dynamicAnchor": "node", "required": ["mark"],
      "properties": {"sub": {"$id": "sub", "$ref": "tree"}},
      "$defs": {"tree": {"$id": "tree", "$dynamicAnchor": "node",
                         "properties": {"kids": {"items": {"$dynamicRef": "#node"}}}}}})");
  const struct {
    const char* instance;
    bool valid;
  } cases[] = {
      {R"({"mark": 1, "sub": {"kids": [{}]}})", false},
      {R"({"mark": 1, "sub": {"kids": [{"mark": 2}]}})", true},
      {R"({"mark": 1, "sub": {"kids": [{"mark": 2, "sub": {"kids": [{}]}}]}})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdicts_of(v, c.instance), std::vector<bool>(5, c.valid)) << c.instance;
  }
}

// ---------------------------------------------------------------- dispatch

TEST(Dispatch, NodeOrderFollowsRanksNotMembers) {
  RootFixture f("{}");
  auto keyword = [](KeywordId id) {
    return CompiledKeyword{id, {}, std::make_unique<FalseSchemaValidator>(Location::root())};
  };
  auto custom = [](const char* name) {
    return CompiledKeyword{std::nullopt, name,
                           std::make_unique<FalseSchemaValidator>(Location::root())};
  };
  std::vector<CompiledKeyword> keywords;
  keywords.push_back(custom("x-b"));
  keywords.push_back(keyword(KeywordId::Ref));
  keywords.push_back(keyword(KeywordId::Pattern));
  keywords.push_back(custom("x-a"));
  keywords.push_back(keyword(KeywordId::AllOf));
  keywords.push_back(keyword(KeywordId::MaxLength));
  keywords.push_back(keyword(KeywordId::Type));
  SchemaNode node = new_keyword_node(*f.context, std::move(keywords), std::nullopt);
  EXPECT_EQ(entry_locations(node),
            (std::vector<std::string>{"/type", "/maxLength", "/pattern", "/allOf", "/$ref",
                                      "/x-b", "/x-a"}));
}

TEST(Dispatch, RowsFollowTheDraftsAndVocabularies) {
  using referencing::VocabularyCode;
  EXPECT_EQ(find_dispatch_row("const", Draft::Draft4), nullptr);
  EXPECT_NE(find_dispatch_row("const", Draft::Draft6), nullptr);
  EXPECT_EQ(find_dispatch_row("if", Draft::Draft6), nullptr);
  EXPECT_EQ(find_dispatch_row("$recursiveRef", Draft::Draft202012), nullptr);
  EXPECT_NE(find_dispatch_row("$recursiveRef", Draft::Draft201909), nullptr);
  EXPECT_EQ(find_dispatch_row("prefixItems", Draft::Draft201909), nullptr);
  EXPECT_NE(find_dispatch_row("prefixItems", Draft::Unknown), nullptr);
  EXPECT_EQ(find_dispatch_row("Type", Draft::Draft7), nullptr);
  EXPECT_EQ(find_dispatch_row("exclusiveMaximum", Draft::Draft4), nullptr);
  EXPECT_NE(find_dispatch_row("exclusiveMaximum", Draft::Draft6), nullptr);
  // Draft 4 has its own rows for these.
  EXPECT_NE(find_dispatch_row("maximum", Draft::Draft4),
            find_dispatch_row("maximum", Draft::Draft6));
  // A name is the keyword's whole text: one of its length and first letter that differs later,
  // a prefix, and names longer than any keyword or empty have no row.
  for (const std::string_view name :
       {"maxItemz", "minLengtx", "propertie", "unevaluatedPropertiez", "",
        "additionalPropertiesAndMore", "a-name-far-longer-than-any-keyword-is"}) {
    bool known = true;
    EXPECT_EQ(find_dispatch_row(name, Draft::Draft202012, &known), nullptr) << name;
    EXPECT_FALSE(known) << name;
  }
  // `known` tells a keyword of another draft from a name no draft knows.
  bool known = false;
  EXPECT_EQ(find_dispatch_row("if", Draft::Draft6, &known), nullptr);
  EXPECT_TRUE(known);
  EXPECT_NE(find_dispatch_row("unevaluatedProperties", Draft::Draft202012, &known), nullptr);
  EXPECT_TRUE(known);

  referencing::VocabularySet no_applicator = referencing::VocabularySet::of_bits(
      referencing::kVocabulariesAll & ~(1u << static_cast<unsigned>(VocabularyCode::Applicator)));
  const DispatchRow* properties = find_dispatch_row("properties", Draft::Draft202012);
  ASSERT_NE(properties, nullptr);
  EXPECT_FALSE(dispatch_vocabulary_allows(*properties, Draft::Draft202012, no_applicator));
  EXPECT_TRUE(dispatch_vocabulary_allows(*properties, Draft::Draft7, no_applicator));
  const DispatchRow* format = find_dispatch_row("format", Draft::Draft202012);
  EXPECT_TRUE(dispatch_vocabulary_allows(*format, Draft::Draft202012,
                                         referencing::VocabularySet::of_bits(0)));
  // unevaluatedItems needs Applicator in 2019-09 and Unevaluated later.
  const DispatchRow* unevaluated = find_dispatch_row("unevaluatedItems", Draft::Draft201909);
  referencing::VocabularySet only_unevaluated =
      referencing::VocabularySet::of_bits(1u << static_cast<unsigned>(VocabularyCode::Unevaluated));
  EXPECT_FALSE(dispatch_vocabulary_allows(*unevaluated, Draft::Draft201909, only_unevaluated));
  EXPECT_TRUE(dispatch_vocabulary_allows(*unevaluated, Draft::Draft202012, only_unevaluated));
}

TEST(Dispatch, UnknownMembersBecomeAnnotationsAndDraftKeywordsDoNot) {
  CompiledValidator v = compile_ok(R"({"title": "t", "x-vendor": {"k": [1]}, "$defs": {}})");
  EXPECT_TRUE(v.root.inner()->entries().empty());
  const auto& unmatched = v.root.inner()->unmatched_keywords();
  ASSERT_TRUE(unmatched.has_value());
  EXPECT_EQ(unmatched->size(), 2u);
  EXPECT_TRUE(unmatched->contains("title"));
  EXPECT_TRUE(unmatched->contains("x-vendor"));

  CompiledValidator empty = compile_ok("{}");
  EXPECT_EQ(empty.root.variant(), SchemaNodeInner::Variant::Keyword);
  EXPECT_TRUE(empty.root.inner()->entries().empty());
  EXPECT_FALSE(empty.root.inner()->unmatched_keywords().has_value());
}

// ---------------------------------------------------------------- custom keywords

// A keyword that accepts even integers (and every non-number).
class EvenKeyword final : public CustomKeyword {
 public:
  explicit EvenKeyword(bool annotation) : annotation_(annotation) {}
  bool is_valid(json::ValueRef instance) const override {
    if (!instance.is_number()) return true;
    std::string_view text = instance.number_text();
    return (text.back() - '0') % 2 == 0;
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path) const override {
    if (is_valid(instance)) return nullptr;
    // Fields the adapter must replace.
    return ValidationError::create(ValidationErrorKind::custom("wrong", "not even"), instance,
                                   Location::from_text("/bogus"), Location::from_text("/bogus"));
  }
  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path) const override {
    return ErrorIterator::one(validate(instance, path));
  }
  bool is_annotation() const override { return annotation_; }

 private:
  bool annotation_;
};

class EvenFactory final : public KeywordFactory {
 public:
  explicit EvenFactory(bool annotation = false) : annotation_(annotation) {}
  base::Result<std::unique_ptr<CustomKeyword>, BoxedError> create(
      json::ValueRef parent, json::ValueRef value, const Location& location,
      std::string_view name) const override {
    if (!value.is_bool()) {
      BoxedError e = ValidationError::create(
          ValidationErrorKind::custom("", "`" + std::string(name) + "` value should be boolean"),
          value, Location::root(), Location::root());
      return base::err(custom_keyword_compile_error(std::move(e), value, location, name));
    }
    return std::unique_ptr<CustomKeyword>(std::make_unique<EvenKeyword>(annotation_));
  }

 private:
  bool annotation_;
};

TEST(CustomKeyword, RankAfterBuiltInsInNameOrder) {
  ValidatorOptions options;
  options.add_keyword_factory("b-even", std::make_shared<EvenFactory>());
  options.add_keyword_factory("a-even", std::make_shared<EvenFactory>());
  CompiledValidator v = compile_ok(
      R"({"b-even": true, "$defs": {"t": true}, "a-even": true, "$ref": "#/$defs/t"})", options);
  EXPECT_EQ(entry_locations(v.root),
            (std::vector<std::string>{"/$ref", "/a-even", "/b-even"}));
  bool valid = true;
  EXPECT_EQ(trace_events(v.root, "3", &valid),
            (std::vector<Event>{{"", "/$ref", kSat},
                                {"", "/$defs/t", kSat},
                                {"", "/a-even", kViol},
                                {"", "/b-even", kViol}}));
  EXPECT_FALSE(valid);
}

TEST(CustomKeyword, ErrorsAreReissuedWithThisUse) {
  ValidatorOptions options;
  options.add_keyword_factory("even", std::make_shared<EvenFactory>());
  CompiledValidator v = compile_ok(R"({"$defs": {"e": {"even": true}}, "$ref": "#/$defs/e"})",
                                   options);
  json::Value instance = parse("7");
  BoxedError e = v.validate(instance);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind().keyword(), "even");
  EXPECT_EQ(e->message(), "not even");
  EXPECT_EQ(e->schema_path().text(), "/$defs/e/even");
  EXPECT_EQ(e->instance_path().text(), "");
  // The adapter gives its errors no evaluation path, even through a reference.
  EXPECT_TRUE(e->stored_evaluation_path().is_absent());
  ErrorList all = v.iter_errors(instance);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->schema_path().text(), "/$defs/e/even");
}

// An annotation keyword reports its comparison to trace only: is_valid, validate and
// iter_errors are those of the schema without it.
TEST(CustomKeyword, AnnotationKeywordsReportButDoNotFail) {
  ValidatorOptions options;
  options.add_keyword_factory("example", std::make_shared<EvenFactory>(true));
  CompiledValidator v = compile_ok(R"({"example": true})", options);
  bool valid = false;
  EXPECT_EQ(trace_events(v.root, "5", &valid), (std::vector<Event>{{"", "/example", kViol}}));
  EXPECT_TRUE(valid);
  json::Value five = parse("5");
  EXPECT_TRUE(v.is_valid(five));
  EXPECT_EQ(v.validate(five), nullptr);
  EXPECT_TRUE(v.iter_errors(five).empty());
}

TEST(CustomKeyword, FactoriesReplaceBuiltInsButNotInsideLegacyReferences) {
  ValidatorOptions options;
  options.add_keyword_factory("format", std::make_shared<EvenFactory>());
  options.add_keyword_factory("$ref", std::make_shared<EvenFactory>());
  options.add_keyword_factory("nullable", std::make_shared<EvenFactory>());
  CompiledValidator v = compile_ok(R"({"format": true, "$ref": false})", options);
  EXPECT_EQ(entry_locations(v.root), (std::vector<std::string>{"/$ref", "/format"}));
  options.set_draft(Draft::Draft7);
  CompiledValidator legacy = compile_ok(
      R"({"definitions": {"a": true}, "$ref": "#/definitions/a", "nullable": true})", options);
  EXPECT_EQ(entry_locations(legacy.root), (std::vector<std::string>{"/$ref"}));
}

TEST(CustomKeyword, AFactoryErrorIsTheCompileError) {
  ValidatorOptions options;
  options.add_keyword_factory("nullable", std::make_shared<EvenFactory>());
  BoxedError e = compile_error(R"({"properties": {}, "nullable": "yes"})", options);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind().keyword(), "nullable");
  EXPECT_EQ(e->message(), "`nullable` value should be boolean");
  EXPECT_EQ(e->instance().as_string(), "yes");
  EXPECT_EQ(e->instance_path().text(), "");
  EXPECT_EQ(e->schema_path().text(), "/nullable");
  EXPECT_EQ(e->evaluation_path().text(), "/nullable");
}

// ---------------------------------------------------------------- nodes by hand

// An applicator over array items, standing in for the keyword steps' items validator: it runs
// `node` on every item (through a pending target when one is given).
class EachItem final : public KeywordValidator {
 public:
  EachItem(std::unique_ptr<KeywordValidator> node, Location location)
      : node_(std::move(node)), location_(std::move(location)) {}
  bool is_valid(json::ValueRef instance, TraceContext& context) const override {
    if (!instance.is_array()) return true;
    for (json::ValueRef item : instance.items()) {
      if (!node_->is_valid(item, context)) return false;
    }
    return true;
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override {
    if (!instance.is_array()) return nullptr;
    for (std::size_t i = 0; i < instance.size(); ++i) {
      InstancePath item = path.push_index(i);
      if (BoxedError e = node_->validate(instance[i], item, scope, context)) return e;
    }
    return nullptr;
  }
  const Location& location() const noexcept override { return location_; }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    bool valid = true;
    if (instance.is_array()) {
      for (std::size_t i = 0; i < instance.size(); ++i) {
        InstancePath item = path.push_index(i);
        valid &= node_->trace(instance[i], item, callback, context);
      }
    }
    callback(TraceEvent{path, location_, outcome_of(valid)});
    return valid;
  }

 private:
  std::unique_ptr<KeywordValidator> node_;
  Location location_;
};

// A node at /n whose only entry descends into items and comes back to the node itself through its
// pending target; `self_loop` adds a second entry that re-enters the target on the same value.
struct RecursiveNode {
  explicit RecursiveNode(bool self_loop) {
    target = base::make_ref<PendingTarget>();
    std::vector<KeywordEntry> entries;
    KeywordEntry items;
    items.location = Location::from_text("/n/items");
    // With the self-reference the items go through a reference too, as in a compiled schema,
    // whose pending targets are always held by a reference.
    std::unique_ptr<KeywordValidator> item = std::make_unique<PendingTargetValidator>(target);
    if (self_loop) {
      const Location at = Location::from_text("/n/items/$ref");
      item = std::make_unique<RefValidator>(std::move(item), at, at, Location::from_text("/n"));
    }
    items.validator = std::make_unique<EachItem>(std::move(item), items.location);
    entries.push_back(std::move(items));
    if (self_loop) {
      KeywordEntry loop;
      loop.location = Location::from_text("/n/$ref");
      loop.validator = std::make_unique<RefValidator>(
          std::make_unique<PendingTargetValidator>(target), loop.location, loop.location,
          Location::from_text("/n"));
      entries.push_back(std::move(loop));
    }
    node = SchemaNode(SchemaNodeInner::keywords(std::move(entries), std::nullopt),
                      Location::from_text("/n"), nullptr);
    // Built by hand: the compiler would find the node reaching itself on one value.
    if (self_loop) {
      node.inner()->set_cycle(std::make_shared<CycleSet>(CycleSet{1, {node.inner().get()}}), 0);
    }
    target->fill(node);
  }
  base::Ref<PendingTarget> target;
  SchemaNode node;
};

TEST(PendingTarget, FollowsNestedValuesToAnyDepth) {
  RecursiveNode r(false);
  std::string deep = std::string(100, '[') + std::string(100, ']');
  json::Value instance = parse(deep);
  TraceContext context;
  EXPECT_TRUE(r.node.is_valid(instance, context));
  std::size_t events = 0;
  InstancePath root;
  EXPECT_TRUE(r.node.trace(instance, root, [&](const TraceEvent&) { ++events; }, context));
  EXPECT_EQ(events, 100u);
}

TEST(PendingTarget, ReentryWithTheSameValueCountsAsValidWithoutEvents) {
  RecursiveNode r(true);
  // Entered through a reference to the target: the self-reference on the same value is in
  // progress and answers at once, with its own event alone; the item is evaluated in full.
  const Location at = Location::from_text("/r");
  RefValidator through(std::make_unique<PendingTargetValidator>(r.target), at, at,
                       Location::from_text("/n"));
  json::Value instance = parse("[[]]");
  std::vector<Event> events;
  TraceContext context;
  InstancePath root;
  bool valid = through.trace(instance, root, [&](const TraceEvent& e) {
    events.push_back(Event{std::string(path_to_location(e.instance_path).text()),
                           std::string(e.location.text()), e.outcome});
  }, context);
  EXPECT_TRUE(valid);
  EXPECT_EQ(events, (std::vector<Event>{{"/0", "/n/items", kSat},
                                        {"/0", "/n/$ref", kSat},
                                        {"/0", "/n/items/$ref", kSat},
                                        {"/0", "/n", kSat},
                                        {"", "/n/items", kSat},
                                        {"", "/n/$ref", kSat},
                                        {"", "/r", kSat},
                                        {"", "/n", kSat}}));
  EXPECT_TRUE(through.is_valid(instance, context));
}

TEST(PendingTarget, BrokenInvariantsThrow) {
  auto empty = base::make_ref<PendingTarget>();
  PendingTargetValidator unfilled(empty);
  json::Value instance = parse("[]");
  TraceContext context;
  EXPECT_THROW(unfilled.is_valid(instance, context), base::InvariantError);
  EXPECT_THROW(unfilled.location(), base::InvariantError);

  auto dropped = base::make_ref<PendingTarget>();
  {
    SchemaNode node(SchemaNodeInner::boolean(nullptr), Location::root(), nullptr);
    dropped->fill(node);
    EXPECT_THROW(dropped->fill(node), base::InvariantError);
  }
  PendingTargetValidator gone(dropped);
  EXPECT_THROW(gone.is_valid(instance, context), base::InvariantError);
}

// A keyword that refuses every value and reports it, as the schema false would with an event.
class RefusesEverything final : public KeywordValidator {
 public:
  explicit RefusesEverything(Location location)
      : location_(location), refusal_(std::move(location)) {}
  bool is_valid(json::ValueRef, TraceContext&) const override { return false; }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override {
    return refusal_.validate(instance, path, scope, context);
  }
  const Location& location() const noexcept override { return location_; }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    return trace_leaf(*this, instance, path, callback, context);
  }

 private:
  Location location_;
  FalseSchemaValidator refusal_;
};

TEST(Node, EarlyStopsAndFullTraces) {
  std::vector<KeywordEntry> entries;
  for (const char* name : {"/a", "/b"}) {
    KeywordEntry e;
    e.location = Location::from_text(name);
    e.validator = std::make_unique<RefusesEverything>(e.location);
    entries.push_back(std::move(e));
  }
  SchemaNode node(SchemaNodeInner::keywords(std::move(entries), std::nullopt), Location::root(),
                  nullptr);
  json::Value instance = parse("1");
  TraceContext context;
  InstancePath root;
  BoxedError first = node.validate(instance, root, nullptr, context);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->schema_path().text(), "/a");
  ErrorList all = node.iter_errors(instance, root, nullptr, context).collect();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]->schema_path().text(), "/b");
  EXPECT_EQ(trace_events(node, "1"), (std::vector<Event>{{"", "/a", kViol}, {"", "/b", kViol}}));
}

TEST(Node, AbsoluteKeywordLocation) {
  auto uri = referencing::make_shared_uri(*referencing::parse_absolute_uri("file:///s.json#/x"));
  EXPECT_EQ(absolute_keyword_location(Location::from_text("/properties/a"), uri.get()).text(),
            "file:///s.json#/properties/a");
  auto plain = referencing::make_shared_uri(*referencing::parse_absolute_uri("file:///s.json"));
  EXPECT_EQ(absolute_keyword_location(Location::root(), plain.get()).text(), "file:///s.json#");
  EXPECT_EQ(absolute_keyword_location(Location::from_text("/a"), nullptr).text(), "/a");
}

TEST(TraceContextVerdicts, CallsNeverShareEntries) {
  TraceContext a;
  TraceContext b;
  // Targets are objects of the validator, aligned to eight bytes at least.
  alignas(16) std::uint64_t x[2] = {0, 0};
  const TraceIdentity id{&x[0], &x[0]};
  a.table().keep(id, VerdictTable::hash(id), false);
  EXPECT_TRUE(a.table().find(id, VerdictTable::hash(id)).decided);
  EXPECT_FALSE(b.table().find(id, VerdictTable::hash(id)).decided);
  a.regex_store("^a", true);
  EXPECT_EQ(a.regex_lookup("^a"), std::optional<bool>(true));
  EXPECT_FALSE(b.regex_lookup("^a").has_value());
}

// ---------------------------------------------------------------- the compile cache

// Self-contained copies of one document's component, each in a document of its own with a
// different root, share the component's compiled node through the cache (a copied object keeps
// its members' storage), and every copy validates as it does compiled alone.
TEST(CompileCacheSharing, CopiesOfOneComponentShareItsNode) {
  const json::Value component = parse(R"({"type": "object", "required": ["n"],
      "properties": {"n": {"type": "integer"}, "next": {"$ref": "#/components/schemas/C"}}})");
  auto copy_into = [&](std::string_view extra) {
    json::Builder b;
    b.adopt(component);
    json::ValueRef schemas = b.object({{"C", component}});
    json::ValueRef components = b.object({{"schemas", schemas}});
    return b.finish(b.object({{"$ref", b.string("#/components/schemas/C")},
                              {"components", components},
                              {"description", b.string(extra)}}));
  };
  ValidatorOptions options;
  options.set_draft(Draft::Draft4);
  CompileCache cache;
  std::vector<CompiledValidator> shared;
  for (std::string_view extra : {"first", "second"}) {
    auto r = compile_document_as(options, copy_into(extra), Draft::Draft4, &cache);
    ASSERT_TRUE(r.ok()) << r.error()->message();
    shared.push_back(std::move(r).value());
  }
  auto target_of = [](const CompiledValidator& v) {
    const auto& ref = dynamic_cast<const ResolvedRefValidator&>(
        *v.root.inner()->entries().front().validator);
    return ref.node().inner().get();
  };
  EXPECT_EQ(target_of(shared[0]), target_of(shared[1]));
  auto alone = compile_document_as(options, copy_into("alone"), Draft::Draft4);
  ASSERT_TRUE(alone.ok());
  for (std::string_view instance : {R"({"n": 1})", R"({"n": 1, "next": {"n": "x"}})", "{}", "3"}) {
    bool valid_alone = true, valid_shared = true;
    const auto events = trace_events(alone.value().root, instance, &valid_alone);
    EXPECT_EQ(trace_events(shared[1].root, instance, &valid_shared), events) << instance;
    EXPECT_EQ(valid_shared, valid_alone) << instance;
  }
}

// The cache keeps copies of its keys' texts: an entry is found by an equal key built afresh once
// the one it was inserted with is gone, a key that differs in any part is another entry, and a key
// met again takes the node inserted last.
TEST(CompileCacheSharing, KeysAreTheirPartsWhateverObjectHeldThem) {
  const char storage[2] = {};
  auto key = [&storage](int variant) {
    CompileCache::Key k;
    k.value = &storage[variant == 1 ? 1 : 0];
    k.size = variant == 2 ? 4 : 3;
    // Longer than a string keeps in place, so that the inserted key's text lives on the heap.
    k.location = variant == 3 ? "#/components/schemas/Customer/properties/nam"
                              : "#/components/schemas/Customer/properties/name";
    k.base = variant == 4 ? "https://example.com/other" : "https://example.com/api";
    k.resource_base = variant == 5 ? "x" : "";
    k.scope = variant == 6 ? "https://example.com/api " : "";
    k.draft = variant == 7 ? Draft::Draft7 : Draft::Draft4;
    k.vocabularies = variant == 8 ? 1 : 0;
    return k;
  };
  auto node = [](std::string_view name) {
    return SchemaNode(nullptr, Location::from_text(name), referencing::SharedUri());
  };
  constexpr int kVariants = 9;
  CompileCache cache;
  for (int variant = 0; variant < kVariants; ++variant) {
    cache.insert(key(variant), node(std::to_string(variant)), {});
  }
  EXPECT_EQ(cache.size(), static_cast<std::size_t>(kVariants));
  for (int variant = 0; variant < kVariants; ++variant) {
    const SchemaNode* found = cache.find(key(variant));
    ASSERT_NE(found, nullptr) << variant;
    EXPECT_EQ(found->node_location().text(), std::to_string(variant));
  }
  cache.insert(key(3), node("again"), {});
  EXPECT_EQ(cache.size(), static_cast<std::size_t>(kVariants));
  EXPECT_EQ(cache.find(key(3))->node_location().text(), "again");
  EXPECT_EQ(cache.find(key(0))->node_location().text(), "0");
}

}  // namespace
}  // namespace quorvela::tessaly
