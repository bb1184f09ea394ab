// additionalProperties in each of its forms: the events of trace, the order of errors, the
// evaluation output, the pattern shapes and the compile errors.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "object_keywords_util.h"
#include "tessaly/keywords/additional_properties.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

// Finds the root-level validator compiled for a keyword path such as "/additionalProperties", so
// that a test can ask for its concrete class. The reference points into `v`, which has to outlive
// it.
const KeywordValidator& validator_at(const CompiledValidator& v, std::string_view location) {
  for (const KeywordEntry& e : v.root.inner()->entries()) {
    if (e.location.text() == location) return *e.validator;
  }
  // This records a failure and goes on. The fatal assertions of GoogleTest return without a value,
  // so they cannot be used in a function that returns a reference.
  ADD_FAILURE() << "no validator at " << location;
  // Some reference must be returned after a miss, so the first entry stands in; at() throws if
  // there is none.
  return *v.root.inner()->entries().at(0).validator;
}

// One schema of each shape, with the events of an empty object.
struct Shape {
  const char* schema;
  // With nothing to visit, the events are the closing ones alone, in the order they must appear.
  std::vector<Event> empty_object_events;
  // False for the shape that requires "a", which an empty object cannot satisfy.
  bool empty_object_valid;
};

// On an empty object the `false` forms close with 'S', since no forbidden member was found, and
// the schema forms with 'N', since no member reached the schema. The keywords that are folded into
// the same validator keep closing events of their own, `required` after `additionalProperties`.
const Shape kShapes[] = {
    {R"({"additionalProperties": {"type": "boolean"}})",
     {{"", "/additionalProperties", 'N'}},
     true},
    {R"({"additionalProperties": false})", {{"", "/additionalProperties", 'S'}}, true},
    {R"({"properties": {"a": {}}, "additionalProperties": {}})",
     {{"", "/properties", 'N'}, {"", "/additionalProperties", 'N'}},
     true},
    {R"({"properties": {"a": {}}, "additionalProperties": false})",
     {{"", "/properties", 'N'}, {"", "/additionalProperties", 'S'}},
     true},
    {R"({"properties": {"a": {}}, "required": ["a"], "additionalProperties": false})",
     {{"", "/properties", 'N'},
      {"", "/additionalProperties", 'S'},
      {"", "/required/0", 'V'},
      {"", "/required", 'V'}},
     false},
    {R"({"patternProperties": {"^x": {}}, "additionalProperties": {}})",
     {{"", "/patternProperties", 'N'}, {"", "/additionalProperties", 'N'}},
     true},
    {R"({"patternProperties": {"^x": {}}, "additionalProperties": false})",
     {{"", "/patternProperties", 'N'}, {"", "/additionalProperties", 'S'}},
     true},
    {R"({"properties": {"a": {}}, "patternProperties": {"x": {}}, "additionalProperties": {}})",
     {{"", "/properties", 'N'},
      {"", "/patternProperties", 'N'},
      {"", "/additionalProperties", 'N'}},
     true},
    {R"({"properties": {"a": {}}, "patternProperties": {"x": {}}, "additionalProperties": false})",
     {{"", "/properties", 'N'},
      {"", "/patternProperties", 'N'},
      {"", "/additionalProperties", 'S'}},
     true},
};

// A non-object yields a single event for the whole validator, even in the shapes where `{}` yields
// one per folded keyword.
TEST(AdditionalProperties, NonObjectsAreNotConcerned) {
  for (const Shape& shape : kShapes) {
    auto v = compile_ok(shape.schema);
    for (const char* instance : {R"("a")", "1", "[1]", "true", "null"}) {
      SCOPED_TRACE(std::string(shape.schema) + " with " + instance);
      // Starts at the opposite of the expected value, so a trace that forgot to write it would
      // fail.
      bool valid = false;
      EXPECT_EQ(trace_events(v, instance, &valid),
                (std::vector<Event>{{"", "/additionalProperties", 'N'}}));
      EXPECT_TRUE(valid);
      EXPECT_TRUE(is_valid(v, instance));
      EXPECT_TRUE(all_errors(v, instance).empty());
    }
  }
}

TEST(AdditionalProperties, EmptyObject) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.schema);
    auto v = compile_ok(shape.schema);
    // Seeded with the wrong answer for each shape, so the check two lines down proves that the
    // trace reported the verdict.
    bool valid = !shape.empty_object_valid;
    EXPECT_EQ(trace_events(v, "{}", &valid), shape.empty_object_events);
    EXPECT_EQ(valid, shape.empty_object_valid);
    // The plain yes-or-no path is compared as well, because it can disagree with the trace when
    // only one of them is changed.
    EXPECT_EQ(is_valid(v, "{}"), shape.empty_object_valid);
  }
}

// The worked examples: trace events, every error in order, the first error.
struct Example {
  // The schemas are spelled as JSON text, and each combination of sibling keywords selects a
  // different validator.
  const char* schema;
  const char* instance;
  // Member events come first, the inner keyword before the subschema that holds it. The closing
  // events follow: properties, patternProperties, additionalProperties, then required.
  std::vector<Event> events;
  // Each string is keyword, instance path and schema path. The double space in
  // "additionalProperties  /additionalProperties" is the empty path of the root instance.
  std::vector<std::string> errors;
  // What validate returns. In these examples it equals the first entry of `errors`, which ties the
  // fail-fast path to the full listing.
  std::string first;
};

// Runs four entry points over the same input: trace, is_valid, the full error list and the first
// error. A change in the order in which one of them visits members or keywords shows up here.
TEST(AdditionalProperties, ExamplesWithErrorOrder) {
  // In the last example "xa" is both declared and matched by `^x`, so both subschemas check it: it
  // is a string, but its length of 2 is below minLength 3. It does not count as additional; "b"
  // alone does. Unexpected members give no event of their own under `false`, just the one closing
  // failure.
  const Example examples[] = {
      // false with properties: the declared member's error, then one additionalProperties error
      {R"({"properties": {"a": {"type": "string"}}, "additionalProperties": false})",
       R"({"a": 1, "b": true, "c": 2})",
       {{"/a", "/properties/a/type", 'V'},
        {"/a", "/properties/a", 'V'},
        {"", "/properties", 'V'},
        {"", "/additionalProperties", 'V'}},
       {"type /a /properties/a/type", "additionalProperties  /additionalProperties"},
       "type /a /properties/a/type"},
      // the same with the undeclared member first in key order: validate still gives the first
      // error iter_errors lists, the member's own
      {R"({"properties": {"b": {"type": "string"}}, "additionalProperties": false})",
       R"({"a": 1, "b": 2})",
       {{"/b", "/properties/b/type", 'V'},
        {"/b", "/properties/b", 'V'},
        {"", "/properties", 'V'},
        {"", "/additionalProperties", 'V'}},
       {"type /b /properties/b/type", "additionalProperties  /additionalProperties"},
       "type /b /properties/b/type"},
      // schema with properties: no event per additional member
      {R"({"properties": {"a": {"type": "string"}}, "additionalProperties": {"type": "boolean"}})",
       R"({"a": 1, "b": true})",
       {{"/a", "/properties/a/type", 'V'},
        {"/a", "/properties/a", 'V'},
        {"/b", "/additionalProperties/type", 'S'},
        {"", "/properties", 'V'},
        {"", "/additionalProperties", 'S'}},
       {"type /a /properties/a/type"},
       "type /a /properties/a/type"},
      // one required name folded in: its error comes last
      {R"({"properties": {"x": {"type": "string"}}, "required": ["x"],
           "additionalProperties": false})",
       R"({"x": 1, "y": 1})",
       {{"/x", "/properties/x/type", 'V'},
        {"/x", "/properties/x", 'V'},
        {"", "/properties", 'V'},
        {"", "/additionalProperties", 'V'},
        {"", "/required/0", 'S'},
        {"", "/required", 'S'}},
       {"type /x /properties/x/type", "additionalProperties  /additionalProperties"},
       "type /x /properties/x/type"},
      {R"({"properties": {"x": {}}, "required": ["z"], "additionalProperties": false})",
       R"({"x": 1, "y": 1})",
       {{"/x", "/properties/x", 'S'},
        {"", "/properties", 'S'},
        {"", "/additionalProperties", 'V'},
        {"", "/required/0", 'V'},
        {"", "/required", 'V'}},
       {"additionalProperties  /additionalProperties", "required  /required"},
       "additionalProperties  /additionalProperties"},
      // false with two patterns matching one member
      {R"({"patternProperties": {"^x": {"type": "string"}, "y$": {"type": "string"}},
           "additionalProperties": false})",
       R"({"xy": 1, "z": 1})",
       {{"/xy", "/patternProperties/^x/type", 'V'},
        {"/xy", "/patternProperties/^x", 'V'},
        {"/xy", "/patternProperties/y$/type", 'V'},
        {"/xy", "/patternProperties/y$", 'V'},
        {"", "/patternProperties", 'V'},
        {"", "/additionalProperties", 'V'}},
       {"type /xy /patternProperties/^x/type", "type /xy /patternProperties/y$/type",
        "additionalProperties  /additionalProperties"},
       "type /xy /patternProperties/^x/type"},
      // schema with properties and patterns
      {R"({"properties": {"a": {"type": "string"}},
           "patternProperties": {"^x": {"type": "integer"}},
           "additionalProperties": {"type": "boolean"}})",
       R"({"a": 1, "xa": 2, "z": 3})",
       {{"/a", "/properties/a/type", 'V'},
        {"/a", "/properties/a", 'V'},
        {"/xa", "/patternProperties/^x/type", 'S'},
        {"/xa", "/patternProperties/^x", 'S'},
        {"/z", "/additionalProperties/type", 'V'},
        {"", "/properties", 'V'},
        {"", "/patternProperties", 'S'},
        {"", "/additionalProperties", 'V'}},
       {"type /a /properties/a/type", "type /z /additionalProperties/type"},
       "type /a /properties/a/type"},
      // false with properties and patterns: a declared member matched by a pattern too
      {R"({"properties": {"xa": {"type": "string"}}, "patternProperties": {"^x": {"minLength": 3}},
           "additionalProperties": false})",
       R"({"b": 0, "xa": "ab"})",
       {{"/xa", "/properties/xa/type", 'S'},
        {"/xa", "/properties/xa", 'S'},
        {"/xa", "/patternProperties/^x/minLength", 'V'},
        {"/xa", "/patternProperties/^x", 'V'},
        {"", "/properties", 'S'},
        {"", "/patternProperties", 'V'},
        {"", "/additionalProperties", 'V'}},
       {"minLength /xa /patternProperties/^x/minLength",
        "additionalProperties  /additionalProperties"},
       "minLength /xa /patternProperties/^x/minLength"},
  };
  for (const Example& ex : examples) {
    // Names the schema and instance in each failure below, which the shared assertions could not
    // do by themselves.
    SCOPED_TRACE(std::string(ex.schema) + " with " + ex.instance);
    auto v = compile_ok(ex.schema);
    bool valid = true;
    EXPECT_EQ(trace_events(v, ex.instance, &valid), ex.events);
    // Every example here holds at least one error, so the verdict is a constant rather than a
    // field. Valid instances belong in the sequence table further down.
    EXPECT_FALSE(valid);
    EXPECT_FALSE(is_valid(v, ex.instance));
    // The whole vector is compared, so the order of the errors counts as much as their content.
    EXPECT_EQ(all_errors(v, ex.instance), ex.errors);
    EXPECT_EQ(first_error(v, ex.instance), ex.first);
  }
}

// Trace sequences of the edge cases: which closing events are NotApplicable, true and false
// subschemas, an empty patternProperties object.
struct Sequence {
  // Unlike an Example, a Sequence may be valid, so it carries the verdict and leaves out the list
  // of errors.
  const char* schema;
  const char* instance;
  std::vector<Event> events;
  bool valid;
};

// The closing letter depends on which members reached a keyword: none gives 'N', all passing gives
// 'S', one failure gives 'V'. The `false` form of additionalProperties differs, as it closes with
// 'S' when it finds nothing to reject.
TEST(AdditionalProperties, TraceSequences) {
  // In the last sequence `required` is satisfied by "b" while additionalProperties rejects the
  // same member. Requiring a name does not declare it; only `properties` and matching patterns do.
  const Sequence sequences[] = {
      // schema alone: the members' own events, then one event, none per member
      {R"({"additionalProperties": {"type": "integer"}})",
       R"({"a": 1, "b": 2})",
       {{"/a", "/additionalProperties/type", 'S'},
        {"/b", "/additionalProperties/type", 'S'},
        {"", "/additionalProperties", 'S'}},
       true},
      // every member matched: nothing reaches the additional schema
      {R"({"patternProperties": {"^a": true}, "additionalProperties": {"type": "string"}})",
       R"({"ab": 1})",
       {{"/ab", "/patternProperties/^a", 'S'},
        {"", "/patternProperties", 'S'},
        {"", "/additionalProperties", 'N'}},
       true},
      // a false pattern subschema: the member event (the schema false gives none of its own)
      {R"({"patternProperties": {"^a": false}, "additionalProperties": false})",
       R"({"ab": 1, "b": 2})",
       {{"/ab", "/patternProperties/^a", 'V'},
        {"", "/patternProperties", 'V'},
        {"", "/additionalProperties", 'V'}},
       false},
      // an empty patternProperties object: every member is additional
      {R"({"patternProperties": {}, "additionalProperties": {"type": "string"}})",
       R"({"a": "x"})",
       {{"/a", "/additionalProperties/type", 'S'},
        {"", "/patternProperties", 'N'},
        {"", "/additionalProperties", 'S'}},
       true},
      // an empty properties object with false: every member is unexpected
      {R"({"properties": {}, "additionalProperties": false})",
       R"({"a": 1})",
       {{"", "/properties", 'N'}, {"", "/additionalProperties", 'V'}},
       false},
      // a true declared subschema: one Satisfied event and nothing else for it
      {R"({"properties": {"a": true}, "patternProperties": {"^b": {}},
           "additionalProperties": false})",
       R"({"a": 1, "bc": 2})",
       {{"/a", "/properties/a", 'S'},
        {"/bc", "/patternProperties/^b", 'S'},
        {"", "/properties", 'S'},
        {"", "/patternProperties", 'S'},
        {"", "/additionalProperties", 'S'}},
       true},
      // every member declared, none matched, schema form
      {R"({"properties": {"a": {}}, "patternProperties": {"^x": {}},
           "additionalProperties": {}})",
       R"({"a": 1})",
       {{"/a", "/properties/a", 'S'},
        {"", "/properties", 'S'},
        {"", "/patternProperties", 'N'},
        {"", "/additionalProperties", 'N'}},
       true},
      // the required name is not declared: a member of that name is unexpected
      {R"({"properties": {"a": {}}, "required": ["b"], "additionalProperties": false})",
       R"({"b": 1})",
       {{"", "/properties", 'N'},
        {"", "/additionalProperties", 'V'},
        {"", "/required/0", 'S'},
        {"", "/required", 'S'}},
       false},
  };
  for (const Sequence& q : sequences) {
    SCOPED_TRACE(std::string(q.schema) + " with " + q.instance);
    auto v = compile_ok(q.schema);
    // Starts inverted, so that the comparison below cannot pass by accident.
    bool valid = !q.valid;
    EXPECT_EQ(trace_events(v, q.instance, &valid), q.events);
    EXPECT_EQ(valid, q.valid);
    EXPECT_EQ(is_valid(v, q.instance), q.valid);
    // The helper answers "none" when there is no error, so this ties the first-error path to the
    // same verdict.
    EXPECT_EQ(first_error(v, q.instance) == "none", q.valid);
  }
}

// All unexpected members are gathered into one error instead of one error each.
TEST(AdditionalProperties, UnexpectedNamesAreListedInKeyOrder) {
  auto v = compile_ok(R"({"properties": {"a": {}}, "additionalProperties": false})");
  // The keys are written as d, a, c, b. The declared "a" drops out and the rest must come back
  // sorted as b, c, d, whatever the order in the text.
  json::Value instance = parse(R"({"d": 1, "a": 1, "c": 1, "b": 1})");
  ErrorList errors = v.iter_errors(instance);
  // Fatal, because the next lines index the first error.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->kind().names(), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(errors[0]->message(),
            "Additional properties are not allowed ('b', 'c', 'd' were unexpected)");
  // validate gives the first error iter_errors lists.
  BoxedError first = v.validate(instance);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind().names(), (std::vector<std::string>{"b", "c", "d"}));
  // The two entry points must build the same message, with all three names, even though validate
  // stops at one error.
  EXPECT_EQ(first->message(), errors[0]->message());
}

// With no sibling keywords, `false` acts as a false schema on the member: the error code is
// FalseSchema and not AdditionalProperties.
TEST(AdditionalProperties, FalseAloneReportsTheFirstMembersValue) {
  auto v = compile_ok(R"({"additionalProperties": false})");
  // "b" is written first, but "a" is first in key order, so the reported value is 2.
  json::Value instance = parse(R"({"b": 1, "a": 2})");
  BoxedError e = v.validate(instance);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::FalseSchema);
  EXPECT_EQ(json::to_string(e->instance()), "2");
  // The error carries the member's value, yet its path stays at the root; the member's name is not
  // part of it.
  EXPECT_TRUE(e->instance_path().is_root());
  EXPECT_EQ(trace_events(v, R"({"b": 1})"),
            (std::vector<Event>{{"", "/additionalProperties", 'V'}}));
}

// The number of declared properties decides how they are looked up: 14 give the list form and 15
// the map form. Both must be indistinguishable in events and errors.
TEST(AdditionalProperties, FourteenAndFifteenDeclaredPropertiesBehaveAlike) {
  // Builds a schema with the properties p0 to p(n-1), all of type integer, followed by the given
  // additionalProperties value as raw JSON.
  auto schema = [](int n, const char* additional) {
    std::string s = R"({"properties": {)";
    for (int i = 0; i < n; ++i) {
      // The comma goes before each entry except the first, so i = 1 appends `,"p1": {"type":
      // "integer"}`.
      s += (i ? "," : "") + std::string("\"p") + std::to_string(i) + R"(": {"type": "integer"})";
    }
    return s + "}, \"additionalProperties\": " + additional + "}";
  };
  // "p0" passes, "p3" is declared but has the wrong type, and "q" is undeclared. "q" fails under
  // both additional values: `false` forbids it, and 1 is not a string.
  const char* instance = R"({"p0": 1, "p3": "x", "q": 1})";
  for (const char* additional : {"false", R"({"type": "string"})"}) {
    auto list = compile_ok(schema(14, additional));
    auto map = compile_ok(schema(15, additional));
    EXPECT_EQ(trace_events(list, instance), trace_events(map, instance));
    EXPECT_EQ(all_errors(list, instance), all_errors(map, instance));
    EXPECT_EQ(first_error(list, instance), first_error(map, instance));
  }
  auto list = compile_ok(schema(14, "false"));
  auto map = compile_ok(schema(15, "false"));
  // Without the two casts the comparisons above would still pass if both sizes picked the same
  // class, and one of the two would go untested. If the threshold moves, both counts have to move
  // with it.
  EXPECT_NE(dynamic_cast<const AdditionalPropertiesFalseWithPropertiesValidator*>(
                &validator_at(list, "/additionalProperties")),
            nullptr);
  EXPECT_NE(dynamic_cast<const AdditionalPropertiesFalseWithPropertiesMapValidator*>(
                &validator_at(map, "/additionalProperties")),
            nullptr);
}

// The engine is a compile option, and switching it must not change the events or the errors.
TEST(AdditionalProperties, BothEnginesGiveTheSameEvents) {
  // The instance sends a member down each route: "id" is declared, "get" fits the alternatives,
  // "x-ab" matches the first pattern, and "x-1" matches nothing because `[a-z]+` takes no digit,
  // so it goes to the additional schema.
  const char* schema =
      R"({"properties": {"id": {}}, "patternProperties": {"^x-[a-z]+$": {"type": "integer"},
          "^(get|put)$": {}}, "additionalProperties": {"type": "string"}})";
  const char* instance = R"({"get": 1, "id": 2, "x-ab": "s", "x-1": 3})";
  ValidatorOptions automaton;
  automaton.set_pattern_options(PatternOptions::automaton());
  // `a` uses the automaton engine and `b` the default options.
  auto a = compile_ok(schema, automaton);
  auto b = compile_ok(schema);
  using AutomatonForm = AdditionalPropertiesWithPropertiesPatternsValidator<AutomatonEngine>;
  // Proves that the option really selected the other engine; otherwise the test might compare one
  // engine with itself.
  EXPECT_NE(dynamic_cast<const AutomatonForm*>(&validator_at(a, "/additionalProperties")),
            nullptr);
  EXPECT_EQ(trace_events(a, instance), trace_events(b, instance));
  EXPECT_EQ(all_errors(a, instance), all_errors(b, instance));
  // Errors follow key order: '1' sorts before 'a', so "x-1" comes before "x-ab". Its value 3 is no
  // string, and "s" is no integer.
  EXPECT_EQ(all_errors(b, instance),
            (std::vector<std::string>{"type /x-1 /additionalProperties/type",
                                      "type /x-ab /patternProperties/^x-[a-z]+$/type"}));
}

// Simple patterns are recognized at compile time and given a cheaper form than a regex run. The
// test pins which form each spelling gets and then checks that the forms match as the regex would.
TEST(AdditionalProperties, PatternShapes) {
  auto v = compile_ok(
      R"({"patternProperties": {"^x-": {}, "^id$": {}, "^(get|put)$": {}, "^\\S*$": {},
          "x-": {}, "^a.*$": {}, "^a\\.b": {}}, "additionalProperties": false})");
  using Fused = AdditionalPropertiesFalseWithPatternsValidator<BacktrackingEngine>;
  // The cast also confirms that additionalProperties and the patterns were joined into one
  // validator, whose pattern list is read below.
  auto* fused = dynamic_cast<const Fused*>(&validator_at(v, "/additionalProperties"));
  ASSERT_NE(fused, nullptr);
  using Form = PropertyPattern<BacktrackingEngine>::Form;
  std::vector<Form> forms;
  // The list is in key order, not in the order of the schema text, so the indices used below
  // follow that order. `^a.*$` stays a regex because the dot leaves out the line feed, which makes
  // it stricter than a prefix test. `x-` has no anchor and may match anywhere.
  for (const auto& entry : fused->patterns()) forms.push_back(entry.pattern.form());
  // Keys in byte order: ^(get|put)$, ^\S*$, ^a.*$, ^a\.b, ^id$, ^x-, x-.
  EXPECT_EQ(forms, (std::vector<Form>{Form::Alternatives, Form::NoWhitespace, Form::Regex,
                                      Form::Prefix, Form::Exact, Form::Prefix, Form::Regex}));
  const auto& p = fused->patterns();
  EXPECT_TRUE(p[0].pattern.matches("put"));
  // The closing `$` means that the whole name must equal one alternative; a longer name that
  // begins with "put" does not count.
  EXPECT_FALSE(p[0].pattern.matches("puts"));
  // The bytes C2 A0 are U+00A0, a white-space character for ECMA-262, so the check has to decode
  // UTF-8 rather than look at ASCII alone. The literal is split because the hex escape would
  // otherwise take in the "b" as another digit.
  EXPECT_FALSE(p[1].pattern.matches("a\xC2\xA0" "b"));
  EXPECT_TRUE(p[1].pattern.matches("ab"));
  EXPECT_TRUE(p[3].pattern.matches("a.bc"));
  // The escaped dot is stored as a literal dot and does not stand for any character.
  EXPECT_FALSE(p[3].pattern.matches("axb"));
  EXPECT_TRUE(p[4].pattern.matches("id"));
  // The exact form compares the full name, so an extra character at the end fails.
  EXPECT_FALSE(p[4].pattern.matches("ids"));
}

TEST(AdditionalProperties, PatternTheEngineCannotFinishCountsAsNoMatch) {
  // The nested plus signs give the engine many ways to divide the same run of letters, which is
  // what makes a failing match expensive.
  auto v = compile_ok(R"({"patternProperties": {"^(a+)+$": {}}, "additionalProperties": false})");
  EXPECT_TRUE(is_valid(v, R"({"aaaa": 1})"));
  // Forty letters can be divided into runs in 2^39 ways, and the final "b" defeats all of them, so
  // trying each one is not feasible.
  const std::string name = std::string(40, 'a') + "b";
  const std::string instance = "{\"" + name + "\": 1}";
  EXPECT_FALSE(is_valid(v, instance));
  // Giving up is no error of its own: patternProperties closes as 'N', as for a name that does not
  // match, and the member then counts as additional and is refused.
  EXPECT_EQ(trace_events(v, instance),
            (std::vector<Event>{{"", "/patternProperties", 'N'},
                                {"", "/additionalProperties", 'V'}}));
}

TEST(AdditionalProperties, EvaluationAnnotations) {
  // Returns the annotations of the first child node as JSON text, or "none". An invalid node keeps
  // them under dropped_annotations, so the lambda picks the side by verdict. The result is built
  // as a string because `node` refers into the local `r`.
  auto annotation = [](const CompiledValidator& v, const char* instance) -> std::string {
    EvaluationResult r = evaluate(v, instance);
    const EvaluationNode& node = r.children.at(0);
    const auto& a = node.valid ? node.annotations : node.dropped_annotations;
    return a ? json::to_string(*a) : "none";
  };
  auto alone = compile_ok(R"({"additionalProperties": {}})");
  // An empty list and "none" are different answers: the schema form alone annotates any object,
  // even an empty one, but not a number.
  EXPECT_EQ(annotation(alone, "{}"), "[]");
  EXPECT_EQ(annotation(alone, R"({"b": 1, "a": 1})"), R"(["a","b"])");
  EXPECT_EQ(annotation(alone, "1"), "none");

  auto with_properties = compile_ok(R"({"properties": {"a": {}}, "additionalProperties": {}})");
  // Beside `properties`, an object without additional members gives no annotation at all, where
  // the lone form gives an empty list.
  EXPECT_EQ(annotation(with_properties, R"({"a": 1})"), "none");
  EXPECT_EQ(annotation(with_properties, R"({"a": 1, "b": 1})"), R"(["b"])");

  auto with_patterns = compile_ok(
      R"({"patternProperties": {"^x": {}, "y$": {}}, "additionalProperties": {"type": "string"}})");
  // With patterns and no `properties`, an empty object also gives none. Compare `both` further
  // down, which gives an empty list.
  EXPECT_EQ(annotation(with_patterns, "{}"), "none");
  EvaluationResult r = evaluate(with_patterns, R"({"xy": 1, "z": 1})");
  const EvaluationNode& node = r.children.at(0);
  // "xy" and "z" hold numbers where strings are wanted, so the node is invalid and its annotation
  // has to be looked for among the dropped ones.
  EXPECT_FALSE(node.valid);
  // Fatal, since children[3] is read next. That child is the node for patternProperties.
  ASSERT_EQ(node.children.size(), 4u);
  EXPECT_EQ(node.children[3].schema_location.text(), "/patternProperties");
  // The name is listed once per matching pattern: "xy" fits both `^x` and `y$`, so it appears
  // twice.
  EXPECT_EQ(json::to_string(*node.children[3].annotations), R"(["xy","xy"])");
  EXPECT_EQ(json::to_string(*node.dropped_annotations), R"(["z"])");

  auto both = compile_ok(
      R"({"properties": {"a": {}}, "patternProperties": {"^x": {}}, "additionalProperties": {}})");
  EXPECT_EQ(annotation(both, "{}"), "[]");
  // Both members are accounted for, one declared and one matched, and the list is empty rather
  // than missing.
  EXPECT_EQ(annotation(both, R"({"a": 1, "x": 1})"), "[]");

  auto required = compile_ok(
      R"({"properties": {"a": {}}, "required": ["a"], "additionalProperties": false})");
  // The object lacks "a" and has an undeclared "b", so both folded keywords fail at once.
  EvaluationResult missing = evaluate(required, R"({"b": 1})");
  const EvaluationNode& rnode = missing.children.at(0);
  EXPECT_FALSE(rnode.valid);
  // Both errors sit on the same node, because `required` with one name is handled inside the
  // additionalProperties validator. The unexpected member is reported before the missing one.
  ASSERT_EQ(rnode.errors.size(), 2u);
  EXPECT_EQ(rnode.errors[0].keyword, "additionalProperties");
  EXPECT_EQ(rnode.errors[1].keyword, "required");
}

// A schema that must not compile, with the code of its error and the place in the schema it points
// to. An empty path is the schema root.
struct CompileErrorCase {
  const char* schema;
  ValidationErrorKind::Code code;
  const char* schema_path;
};

TEST(AdditionalProperties, CompileErrors) {
  // A `properties` value that is no object is reported at the root without patterns, but at
  // "/properties" when patternProperties is present. The schemas with two mistakes reveal the
  // compile order, since the first mistake met is the one returned. An unparsable pattern gives a
  // Format error whose path ends with the pattern itself.
  const CompileErrorCase cases[] = {
      {R"({"additionalProperties": true, "patternProperties": 5})", ValidationErrorKind::Code::Type,
       "/patternProperties"},
      {R"({"additionalProperties": true, "patternProperties": {"[": {}}})",
       ValidationErrorKind::Code::Format, "/patternProperties/["},
      {R"({"additionalProperties": false, "patternProperties": {"[": {}}})",
       ValidationErrorKind::Code::Format, "/patternProperties/["},
      {R"({"additionalProperties": false, "properties": []})", ValidationErrorKind::Code::Custom,
       ""},
      {R"({"additionalProperties": {}, "properties": "a"})", ValidationErrorKind::Code::Custom, ""},
      {R"({"additionalProperties": false, "properties": [], "patternProperties": {}})",
       ValidationErrorKind::Code::Custom, "/properties"},
      // Without patterns the declared properties compile first, with them the additional schema.
      {R"({"additionalProperties": {"type": 1}, "properties": {"a": {"minimum": "x"}}})",
       ValidationErrorKind::Code::Type, "/properties/a/minimum"},
      {R"({"additionalProperties": {"type": 1}, "properties": {"a": {"minimum": "x"}},
           "patternProperties": {}})",
       ValidationErrorKind::Code::Type, "/additionalProperties/type"},
      {R"({"additionalProperties": 5})", ValidationErrorKind::Code::Type, "/additionalProperties"},
  };
  for (const CompileErrorCase& c : cases) {
    SCOPED_TRACE(c.schema);
    BoxedError e = compile_error(c.schema);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind().code(), c.code);
    EXPECT_EQ(e->schema_path().text(), c.schema_path);
    // There is no instance at compile time, so the instance path has to stay at the root.
    EXPECT_TRUE(e->instance_path().is_root());
    // The message is checked for the Custom code alone, whose kind says little about what went
    // wrong.
    if (c.code == ValidationErrorKind::Code::Custom) EXPECT_EQ(e->message(), "Unexpected type");
  }
  // True absorbs nothing and builds nothing.
  ValidatorOptions options;
  // `true` allows any member, yet the sibling `properties` must still compile without the fused
  // validator.
  json::Value schema = parse(R"({"additionalProperties": true, "properties": {"a": {}}})");
  EXPECT_TRUE(compile_document(options, schema).ok());
}

}  // namespace
}  // namespace quorvela::tessaly
