// A validator compiled with a CompileCache answers alike whatever compiles later with that cache,
// and the nodes it holds keep their marks: a later compilation that is lent one of its nodes and
// needs it marked otherwise (for keeping verdicts, for trace) builds a copy of its own, and never
// writes on the lent node, which the earlier validator may be running on another thread. The
// builder marks what a borrower may need where it can know it (a target it gives the cache keeps
// its verdicts for every holder, a place of the description stands in place), so that the
// later compilation takes those nodes as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/trace_events.h"
#include "tessaly/compiler.h"
#include "tessaly/keywords/any_of.h"
#include "tessaly/keywords/ref.h"
#include "tessaly/places.h"

namespace quorvela::tessaly {
namespace {

using referencing::Draft;
using testing::Event;
using testing::parse;
using testing::trace_events;

// The marks of a node that the validator reads while it runs.
struct Marks {
  std::string location;
  std::uint8_t traced_as;
  bool tabled;
  bool scoped;
  friend bool operator==(const Marks&, const Marks&) = default;
};

std::ostream& operator<<(std::ostream& os, const Marks& m) {
  return os << "{" << m.location << " traced_as=" << int{m.traced_as} << " tabled=" << m.tabled
            << " scoped=" << m.scoped << "}";
}

// The marks of every node reached from `root` through references and the in-place branches of
// allOf and anyOf (what the schemas below are made of), each node once, in the order met.
std::vector<Marks> marks_of(const SchemaNode& root) {
  std::vector<Marks> out;
  std::unordered_set<const SchemaNodeInner*> seen;
  std::vector<const SchemaNode*> stack{&root};
  while (!stack.empty()) {
    const SchemaNode* node = stack.back();
    stack.pop_back();
    const SchemaNodeInner* inner = node->inner().get();
    if (inner == nullptr || !seen.insert(inner).second) continue;
    out.push_back(Marks{std::string(node->node_location().text()), inner->traced_as(),
                        inner->tabled(), inner->scoped()});
    for (const KeywordEntry& entry : inner->entries()) {
      const KeywordValidator* v = entry.validator.get();
      if (const auto* ref = dynamic_cast<const ResolvedRefValidator*>(v)) {
        stack.push_back(&ref->node());
      } else if (const auto* all = dynamic_cast<const AllOfValidator*>(v)) {
        for (const SchemaNode& s : all->subschemas()) stack.push_back(&s);
      } else if (const auto* any = dynamic_cast<const AnyOfValidator*>(v)) {
        for (const SchemaNode& s : any->subschemas()) stack.push_back(&s);
      } else if (const auto* one = dynamic_cast<const AllOfSingleValidator*>(v)) {
        stack.push_back(&one->subschema());
      }
    }
  }
  return out;
}

// What a validator answers: every operation's verdict and trace's events, on each instance.
struct Answers {
  std::vector<bool> verdicts;
  std::vector<std::vector<Event>> events;
  friend bool operator==(const Answers&, const Answers&) = default;
};

std::ostream& operator<<(std::ostream& os, const Answers& a) {
  for (bool v : a.verdicts) os << v;
  for (const std::vector<Event>& events : a.events) {
    os << "\n ";
    for (const Event& e : events) os << " " << e;
  }
  return os;
}

Answers answers_of(const CompiledValidator& v, const std::vector<std::string>& instances) {
  Answers out;
  for (const std::string& text : instances) {
    const json::Value instance = parse(text);
    TraceContext context;
    InstancePath root;
    bool traced = false;
    out.events.push_back(trace_events(v.root, instance, &traced));
    for (bool verdict : {v.is_valid(instance), v.validate(instance) == nullptr,
                         v.iter_errors(instance).empty(), traced,
                         v.root.evaluate(instance, root, nullptr, context).valid}) {
      out.verdicts.push_back(verdict);
    }
  }
  return out;
}

// Each case: components shared by the documents (the same storage at the same locations, as a
// host copies one description's parts into each schema it compiles) and the root members of the
// schemas compiled one after the other with one cache, where each after the first is lent nodes
// of those before it that it needs run otherwise.
struct Case {
  const char* name;
  Draft draft;
  // Where the components stand: "components/schemas" or "$defs".
  const char* container;
  std::vector<std::pair<const char*, const char*>> components;
  std::vector<const char*> roots;
  // Whether the cache knows the places of a description that holds the components, whose one
  // reference names `place` (under the container).
  bool document_places;
  std::vector<std::string> instances;
  // A component each compilation after the first takes as the first built it (what reaches a
  // copy would be a copy too), the builder having marked what it reaches for every holder; null
  // where that does not apply.
  const char* lent_as_built = nullptr;
  const char* place = "X/properties/y";
};

// The node of `root`'s tree at `location`, reached as marks_of reaches nodes; null if none.
const SchemaNodeInner* node_at(const SchemaNode& root, std::string_view location) {
  std::unordered_set<const SchemaNodeInner*> seen;
  std::vector<const SchemaNode*> stack{&root};
  while (!stack.empty()) {
    const SchemaNode* node = stack.back();
    stack.pop_back();
    const SchemaNodeInner* inner = node->inner().get();
    if (inner == nullptr || !seen.insert(inner).second) continue;
    if (node->node_location().text() == location) return inner;
    for (const KeywordEntry& entry : inner->entries()) {
      const KeywordValidator* v = entry.validator.get();
      if (const auto* ref = dynamic_cast<const ResolvedRefValidator*>(v)) {
        stack.push_back(&ref->node());
      } else if (const auto* all = dynamic_cast<const AllOfValidator*>(v)) {
        for (const SchemaNode& s : all->subschemas()) stack.push_back(&s);
      } else if (const auto* any = dynamic_cast<const AnyOfValidator*>(v)) {
        for (const SchemaNode& s : any->subschemas()) stack.push_back(&s);
      } else if (const auto* one = dynamic_cast<const AllOfSingleValidator*>(v)) {
        stack.push_back(&one->subschema());
      }
    }
  }
  return nullptr;
}

TEST(CompileCacheMarks, ALaterCompilationLeavesAnEarlierValidatorsNodesAsTheyWere) {
  // A first that reaches component C0 (`component`) only through a place of C1 a pointer names,
  // a second that reaches it in place and through that lent place on the same value.
  const auto lent_place_refers_to = [](const char* name, const char* component) {
    return Case{name,
                Draft::Draft202012,
                "components/schemas",
                {{"C0", component}, {"C1", R"({"anyOf": [{"$ref": "#/components/schemas/C0"}]})"}},
                {R"({"items": {"$ref": "#/components/schemas/C1/anyOf/0"}})",
                 R"({"allOf": [{"$ref": "#/components/schemas/C0"},
                               {"$ref": "#/components/schemas/C1"}]})"},
                true,
                {R"({"a": 1})", "1", "[1]"},
                nullptr,
                "C1/anyOf/0"};
  };
  const Case cases[] = {
      // The first runs C from its one reference, and keeps its verdicts all the same, as a
      // target it gives the cache; the second refers to C from two places, and takes it.
      {"a lent target gains a use",
       Draft::Draft4,
       "components/schemas",
       {{"C", R"({"type": "object", "properties": {"n": {"type": "integer"}}})"}},
       {R"({"$ref": "#/components/schemas/C"})",
        R"({"anyOf": [{"$ref": "#/components/schemas/C"}, {"$ref": "#/components/schemas/C"}]})"},
       false,
       {R"({"n": 1})", R"({"n": "x"})", "3"},
       "/components/schemas/C"},
      // P's body holds both of the first's references to C, whose verdicts it would keep for
      // P's run alone; the second refers to C from elsewhere.
      {"a lent target gains a holder",
       Draft::Draft4,
       "components/schemas",
       {{"C", R"({"type": "object", "properties": {"n": {"type": "integer"}}})"},
        {"P", R"({"allOf": [{"$ref": "#/components/schemas/C"},
                            {"$ref": "#/components/schemas/C"}]})"}},
       {R"({"$ref": "#/components/schemas/P"})",
        R"({"allOf": [{"$ref": "#/components/schemas/C"}, {"$ref": "#/components/schemas/P"}]})"},
       false,
       {R"({"n": 1})", R"({"n": "x"})", "3"},
       "/components/schemas/C"},
      // The same, P met first: the second is lent P, which reaches C, before it meets C.
      {"a lent target gains a holder after what reaches it",
       Draft::Draft4,
       "components/schemas",
       {{"C", R"({"type": "object", "properties": {"n": {"type": "integer"}}})"},
        {"P", R"({"allOf": [{"$ref": "#/components/schemas/C"},
                            {"$ref": "#/components/schemas/C"}]})"}},
       {R"({"$ref": "#/components/schemas/P"})",
        R"({"allOf": [{"$ref": "#/components/schemas/P"}, {"$ref": "#/components/schemas/C"}]})"},
       false,
       {R"({"n": 1})", R"({"n": "x"})", "3"},
       "/components/schemas/C"},
      // The first runs C from one place, P's body; the second is lent P, and runs C on the same
      // member from a place of its own too.
      {"a lent target reached through a lent node too",
       Draft::Draft4,
       "components/schemas",
       {{"C", R"({"type": "object", "properties": {"n": {"type": "integer"}}})"},
        {"P", R"({"properties": {"p": {"$ref": "#/components/schemas/C"}}})"}},
       {R"({"$ref": "#/components/schemas/P"})",
        R"({"allOf": [{"$ref": "#/components/schemas/P"},
                      {"properties": {"p": {"$ref": "#/components/schemas/C"}}}]})"},
       false,
       {R"({"p": {"n": 1}})", R"({"p": {"n": "x"}})", R"({"p": 3})"},
       "/components/schemas/P"},
      // Each of the first two runs C from one place, P's body and Q's; the third is lent both,
      // and runs C from both places on the same member.
      {"two compilations' places of a target meet in a third",
       Draft::Draft4,
       "components/schemas",
       {{"C", R"({"type": "object", "properties": {"n": {"type": "integer"}}})"},
        {"P", R"({"properties": {"p": {"$ref": "#/components/schemas/C"}}})"},
        {"Q", R"({"properties": {"p": {"$ref": "#/components/schemas/C"}}})"}},
       {R"({"$ref": "#/components/schemas/P"})", R"({"$ref": "#/components/schemas/Q"})",
        R"({"allOf": [{"$ref": "#/components/schemas/P"}, {"$ref": "#/components/schemas/Q"}]})"},
       false,
       {R"({"p": {"n": 1}})", R"({"p": {"n": "x"}})", R"({"p": 3})"},
       "/components/schemas/P"},
      // A place the first reaches by pointer only, twice; the second compiles the schema that
      // holds it in place, where it stands in place: the first, which knows the description's
      // places, marked it as standing in place, which its own answers must not show.
      {"a lent place comes to stand in place",
       Draft::Draft4,
       "components/schemas",
       {{"X", R"({"type": "object", "properties": {"y": {"type": "integer", "minimum": 2}}})"}},
       {R"({"anyOf": [{"$ref": "#/components/schemas/X/properties/y"},
                      {"$ref": "#/components/schemas/X/properties/y"}]})",
        R"({"$ref": "#/components/schemas/X"})"},
       true,
       {"1", "3", R"("x")"}},
      // The same, and a component Q that refers to the place for the same member, which the
      // second is lent before it compiles the place in place.
      {"a lent place that a lent node reaches comes to stand in place",
       Draft::Draft4,
       "components/schemas",
       {{"X", R"({"type": "object", "properties": {"y": {"type": "integer", "minimum": 2}}})"},
        {"Q", R"({"properties": {"y": {"$ref": "#/components/schemas/X/properties/y"}}})"}},
       {R"({"anyOf": [{"$ref": "#/components/schemas/Q"},
                      {"$ref": "#/components/schemas/X/properties/y"}]})",
        R"({"allOf": [{"$ref": "#/components/schemas/Q"}, {"$ref": "#/components/schemas/X"}]})"},
       true,
       {"1", "3", R"("x")", R"({"y": 1})", R"({"y": 3})"}},
      // A branch that the first runs in place only; the second's unevaluated keyword walks it,
      // and asks its verdict again on the value, where it walks a keyword of its own: the first
      // could not know, and the second builds a copy of its own.
      {"a lent branch comes to be asked by walks",
       Draft::Draft202012,
       "$defs",
       {{"W", R"({"allOf": [{"properties": {"a": true}, "unevaluatedProperties": false}]})"}},
       {R"({"allOf": [{"$ref": "#/$defs/W"}, {"$ref": "#/$defs/W"}]})",
        R"({"$ref": "#/$defs/W", "unevaluatedProperties": false})"},
       false,
       {R"({"a": 1})", R"({"b": 1})", "3"}},
      // The first reaches a false component through a place of the description only (the
      // dependent schema a pointer names); the second reaches the component in place and through
      // the lent place, on the same value: one node of the component, which counts the value
      // once. Each document holds its own copy of the component, as a host's copies do.
      {"a lent place refers to a false component",
       Draft::Draft202012,
       "components/schemas",
       {{"C0", "false"},
        {"C1", R"({"dependentSchemas": {"a": {"$ref": "#/components/schemas/C0"}}})"}},
       {R"({"items": {"$ref": "#/components/schemas/C1/dependentSchemas/a"}})",
        R"({"allOf": [{"$ref": "#/components/schemas/C0"},
                      {"$ref": "#/components/schemas/C1"}]})"},
       true,
       {R"({"a": {"a": 1}})", "1", R"([{"a": 1}])"},
       nullptr,
       "C1/dependentSchemas/a"},
      // The same with a first that names the component holding the reference: lent whole to
      // the second, with the node of the false component it was built with.
      {"a lent component refers to a false component",
       Draft::Draft202012,
       "components/schemas",
       {{"C0", "false"}, {"C1", R"({"anyOf": [{"$ref": "#/components/schemas/C0"}]})"}},
       {R"({"$ref": "#/components/schemas/C1"})",
        R"({"allOf": [{"$ref": "#/components/schemas/C0"},
                      {"$ref": "#/components/schemas/C1"}]})"},
       false,
       {R"({"a": 1})", "1"}},
      // The same with the empty schema, and with true, through an anyOf's branch.
      lent_place_refers_to("a lent place refers to an empty component", "{}"),
      lent_place_refers_to("a lent place refers to a true component", "true"),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<json::Value> components;
    for (const auto& [name, text] : c.components) components.push_back(parse(text));
    const std::string_view container(c.container);
    const auto document = [&](std::string_view root_text) {
      const json::Value root = parse(root_text);
      json::Builder b;
      std::vector<std::pair<std::string_view, json::ValueRef>> members;
      for (std::size_t i = 0; i < components.size(); ++i) {
        b.adopt(components[i]);
        members.emplace_back(c.components[i].first, components[i]);
      }
      json::ValueRef holder = b.object(members);
      const std::size_t slash = container.find('/');
      if (slash != std::string_view::npos) {
        holder = b.object({{container.substr(slash + 1), holder}});
      }
      const std::string_view outer = container.substr(0, slash);
      b.adopt(root);
      std::vector<std::pair<std::string_view, json::ValueRef>> top;
      for (json::ValueRef::MemberRef m : json::ValueRef(root).members()) {
        top.emplace_back(m.key(), m.value());
      }
      top.emplace_back(outer, holder);
      return b.finish(b.object(top));
    };
    CompileCache cache;
    if (c.document_places) {
      // The description the schemas come from: its one reference names the place.
      const json::Value description =
          document(R"({"paths": {"/p": {"get": {"responses": {"200": {"description": "d",
              "schema": {"$ref": "#/)" + std::string(container) + "/" + c.place +
                   R"("}}}}}}})");
      cache.set_document_places(std::make_shared<const PlaceTargets>(
          collect_document_place_targets(description, c.draft)));
    }
    ValidatorOptions options;
    options.set_draft(c.draft);
    // Each validator's marks and answers as it was compiled, kept by every compilation after it,
    // each of which answers as it does compiled alone.
    std::vector<json::Value> documents;
    std::vector<CompiledValidator> validators;
    std::vector<std::vector<Marks>> marks;
    std::vector<Answers> answers;
    for (const char* root : c.roots) {
      SCOPED_TRACE(root);
      documents.push_back(document(root));
      auto compiled = compile_document_as(options, documents.back(), c.draft, &cache);
      ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
      validators.push_back(std::move(compiled).value());
      for (std::size_t i = 0; i + 1 < validators.size(); ++i) {
        EXPECT_EQ(marks_of(validators[i].root), marks[i]) << "validator " << i;
        EXPECT_EQ(answers_of(validators[i], c.instances), answers[i]) << "validator " << i;
      }
      // The last root reaches the component; one between may not.
      if (c.lent_as_built != nullptr && validators.size() > 1) {
        const SchemaNodeInner* built = node_at(validators.front().root, c.lent_as_built);
        const SchemaNodeInner* taken = node_at(validators.back().root, c.lent_as_built);
        ASSERT_NE(built, nullptr);
        if (taken != nullptr || validators.size() == c.roots.size()) {
          EXPECT_EQ(taken, built);
        }
      }
      marks.push_back(marks_of(validators.back().root));
      answers.push_back(answers_of(validators.back(), c.instances));
      const json::Value alone_document = document(root);
      auto alone = compile_document_as(options, alone_document, c.draft);
      ASSERT_TRUE(alone.ok()) << alone.error()->message();
      EXPECT_EQ(answers.back(), answers_of(alone.value(), c.instances));
    }
  }
}

}  // namespace
}  // namespace quorvela::tessaly
