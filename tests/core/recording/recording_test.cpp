// From recorded exchanges to counters: value tracing into maps, the decoders of every location
// and style, structured query values, Swagger collection formats, routing, buffering, responses
// and explicit recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/recording/decoding.h"
#include "core/recording/form_values.h"
#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/recording/parameters.h"
#include "core/recording/query.h"
#include "core/recording/recording.h"
#include "core/recording/tracing.h"
#include "tessaly/node.h"
#include "json/writer.h"
#include "core/test_util.h"
#include "support/on_thread.h"

namespace quorvela::core {
namespace {

using testing::parse_json;
using tessaly::JsonType;
using tessaly::JsonTypeBits;

// ------------------------------------------------------------------------------ helpers

Interaction exchange(http::Method method, std::string_view url,
                     std::vector<std::pair<std::string, std::string>> headers = {},
                     std::optional<std::string> body = std::nullopt,
                     std::optional<RecordedResponse> response = std::nullopt,
                     double timestamp = 100.0) {
  http::CaseInsensitiveHeaders h;
  for (const auto& [n, v] : headers) h.insert(n, v);
  auto request = http::new_recorded_request(method, url, std::move(body), std::move(h));
  EXPECT_TRUE(request.ok()) << url;
  return Interaction{std::move(request).value(), std::move(response), timestamp};
}

RecordedResponse response(std::uint16_t status, std::optional<std::string> body = std::nullopt,
                          std::string content_type = "application/json", float elapsed = 0.5f) {
  RecordedResponse r;
  r.status = status;
  r.elapsed = elapsed;
  if (!content_type.empty()) r.headers.insert("Content-Type", content_type);
  r.body = std::move(body);
  return r;
}

// "valid/invalid/skipped" of a slot, "-" when absent.
std::string counts(const CoverageSlots& map, std::string_view location) {
  const auto s = map.get(location);
  if (!s) return "-";
  return std::to_string(s->valid) + "/" + std::to_string(s->invalid) + "/" +
         std::to_string(s->skipped);
}

const Parameter& param(const Operation& op, std::string_view key) {
  for (const auto& p : op.parameters) {
    if (p.key() == key) return p;
  }
  ADD_FAILURE() << key;
  static const Parameter kNone;
  return kNone;
}

Operation& operation(MapState& state, const std::string& route, std::size_t slot = 0) {
  return const_cast<Operation&>(testing::op_at(state.spec, route, slot));
}

// A prepared schema traced directly, for the tracer's own rules.
struct Traced {
  std::shared_ptr<const PreparedSchema> prepared;
  CoverageSlots map;

  explicit Traced(std::string_view schema, std::uint8_t draft_index = 4) {
    PreparationRequest r;
    r.use = SchemaUse::ResponseBody;
    r.media_type = "application/json";
    r.schema = parse_json(schema);
    r.draft_index = draft_index;
    auto p = prepare_schema(r);
    EXPECT_TRUE(p.ok()) << schema;
    prepared = *p;
    map = CoverageSlots(&prepared->layout);
  }
  void trace(std::string_view value, double timestamp = 1.0) {
    const json::Value v = parse_json(value);
    check_trace(trace_value(map, prepared->schema, v, prepared->validator, timestamp));
  }
};

// ------------------------------------------------------------------------------ trace_value

TEST(TraceValue, MembersSiblingsAndRoot) {
  Traced t(R"({"properties": {"age": {"type": ["integer", "number"]},
                               "tag": {"enum": ["a", "b", "a"]}},
               "additionalProperties": true})");
  t.trace(R"({"age": 7})");
  EXPECT_EQ(counts(t.map, "/properties/age/type/0"), "1/1/0");
  EXPECT_EQ(counts(t.map, "/properties/age/type/1"), "1/1/0");
  t.trace(R"({"age": 7.5})");
  EXPECT_EQ(counts(t.map, "/properties/age/type/0"), "1/1/0");
  EXPECT_EQ(counts(t.map, "/properties/age/type/1"), "2/2/0");
  t.trace(R"({"tag": "a"})");
  EXPECT_EQ(counts(t.map, "/properties/tag/enum/0"), "1/0/0");
  EXPECT_EQ(counts(t.map, "/properties/tag/enum/2"), "0/0/0");
  t.trace(R"({"tag": "z"})");  // a violated enum counts no member
  EXPECT_EQ(counts(t.map, "/properties/tag/enum/0"), "1/0/0");
  // The root is counted once per trace; additionalProperties: true is credited once, by the first
  // satisfied root.
  EXPECT_EQ(counts(t.map, ""), "3/1/0");
  EXPECT_EQ(counts(t.map, "/additionalProperties"), "1/0/0");
  EXPECT_EQ(t.map.find("/additionalProperties")->first_covered, 1.0);
}

// A descriptor's map over a shared layout counts what a map of its own counts: every slot in
// order, member and sibling credits, first-covered times and the complete flag.
TEST(TraceValue, SharedLayoutCountsLikeAMapOfItsOwn) {
  const char* schema = R"({"properties": {"age": {"type": ["integer", "number"]},
                           "tag": {"enum": ["a", "b"]}, "pet": {"$ref": "#/$defs/Pet"}},
                           "additionalProperties": true, "example": {"age": 1},
                           "$defs": {"Pet": {"type": "object", "unevaluatedProperties": true,
                                             "properties": {"name": {"minLength": 1}}}}})";
  Traced shared(schema);
  zembra::KeywordCoverageMap own;
  for (const auto& e : shared.map.entries()) own.put(e.location, e.slot);
  own.index_sibling_credits();
  const char* values[] = {R"({"age": 1})", R"({"age": 7.5, "tag": "b"})", R"({"tag": "z"})",
                          R"({"pet": {"name": ""}})", R"({"pet": {"name": "rex", "x": 1}})",
                          R"([])", R"({"age": "old"})"};
  double t = 1.0;
  for (const char* value : values) {
    shared.trace(value, t);
    const json::Value v = parse_json(value);
    check_trace(trace_value(own, shared.prepared->schema, v, shared.prepared->validator, t));
    t += 1.0;
    std::size_t i = 0;
    for (const auto& e : shared.map.entries()) {
      const zembra::KeywordSlot& o = own.entries()[i++].slot;
      EXPECT_EQ(std::tie(e.slot.valid, e.slot.invalid, e.slot.skipped, e.slot.first_covered,
                         e.slot.kind, e.slot.side),
                std::tie(o.valid, o.invalid, o.skipped, o.first_covered, o.kind, o.side))
          << value << " " << e.location.text();
    }
    EXPECT_EQ(shared.map.complete(), own.complete()) << value;
  }
  EXPECT_EQ(counts(shared.map, "/properties/age/type/1"), "2/2/0");
}

TEST(TraceValue, FirstCoveredAndComplete) {
  Traced t(R"({"type": "integer", "maximum": 5})");
  EXPECT_FALSE(t.map.complete());
  t.trace("3", 10.0);
  EXPECT_EQ(t.map.find("/maximum")->first_covered, 0.0);  // side both: not covered yet
  EXPECT_FALSE(t.map.complete());
  t.trace("9", 20.0);
  EXPECT_EQ(t.map.find("/maximum")->first_covered, 20.0);
  t.trace("\"x\"", 30.0);
  EXPECT_TRUE(t.map.complete());
  EXPECT_EQ(t.map.find("/type")->first_covered, 30.0);
  t.trace("\"y\"", 40.0);
  EXPECT_EQ(t.map.find("/type")->first_covered, 30.0);  // written once

  // An example's time is that of its first use; mismatches before or after change nothing.
  Traced e(R"({"example": 5})", 0);
  e.trace("6", 10.0);
  EXPECT_EQ(e.map.find("/example")->first_covered, 0.0);
  e.trace("5", 20.0);
  EXPECT_EQ(e.map.find("/example")->first_covered, 20.0);
  e.trace("7", 30.0);
  e.trace("5", 40.0);
  EXPECT_EQ(e.map.find("/example")->first_covered, 20.0);
  Traced f(R"({"example": 5})", 0);
  f.trace("5", 50.0);
  EXPECT_EQ(f.map.find("/example")->first_covered, 50.0);
}

TEST(TraceValue, NotSlotSeesBothSidesAndNamesAreNoMembers) {
  // propertyNames with an enum: the names are traced at the object, no member is counted and the
  // recording does not stop.
  Traced t(R"({"propertyNames": {"enum": ["a", "b"]}, "not": {"type": "string"}})");
  t.trace(R"({"a": 1})");
  t.trace(R"({"c": 1})");
  t.trace(R"("s")");
  EXPECT_EQ(counts(t.map, "/propertyNames/enum/0"), "0/0/0");
  const auto* not_slot = t.map.find("/not");
  ASSERT_NE(not_slot, nullptr);
  EXPECT_GT(not_slot->valid + not_slot->invalid, 0u);
}

// A keyword whose subschema is the schema false shares its line with it, and counts each value
// it sees once, as every keyword does: the false subschema adds nothing of its own there (it added
// one per value it was applied to, so five refused bodies showed ten, and fifteen with two extra
// members or items).
TEST(TraceValue, AFalseSubschemaAddsNothingToItsKeywordsLine) {
  struct Row {
    const char* schema;
    const char* value;
    const char* location;
    const char* counts;
  };
  const Row rows[] = {
      {R"({"unevaluatedProperties": false})", R"({"a": 1, "b": 2})", "/unevaluatedProperties",
       "0/5/0"},
      {R"({"prefixItems": [true], "unevaluatedItems": false})", "[1, 2, 3]", "/unevaluatedItems",
       "0/5/0"},
      {R"({"items": false})", "[1, 2]", "/items", "0/5/0"},
      {R"({"contains": false})", "[1, 2]", "/contains", "0/5/0"},
      {R"({"properties": {"b": false}})", R"({"b": 1})", "/properties/b", "0/5/0"},
      {R"({"allOf": [false]})", "1", "/allOf/0", "0/5/0"},
      {R"({"if": true, "then": false})", "1", "/then", "0/5/0"},
      {R"({"not": false})", "1", "/not", "5/0/0"},
      {"false", "1", "", "0/5/0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.schema);
    Traced t(row.schema);
    for (int i = 0; i < 5; ++i) t.trace(row.value);
    EXPECT_EQ(counts(t.map, row.location), row.counts);
  }
}

TEST(TraceValue, MembersOfRepeatedKeywordsAcrossMapsAndTraces) {
  // Two maps with the same locations whose enums list the same members in swapped order, traced
  // in turn: what one trace learned about a location (its keyword array) must not carry over to
  // the other map's trace, and within a trace every item finds its own member.
  Traced a(R"({"items": {"enum": ["x", "y"]}})");
  Traced b(R"({"items": {"enum": ["y", "x"]}})");
  a.trace(R"(["y", "x", "y"])");
  b.trace(R"(["y", "y", "x", "z"])");
  a.trace(R"(["x"])");
  EXPECT_EQ(counts(a.map, "/items/enum/0"), "2/0/0");
  EXPECT_EQ(counts(a.map, "/items/enum/1"), "2/0/0");
  EXPECT_EQ(counts(b.map, "/items/enum/0"), "2/0/0");
  EXPECT_EQ(counts(b.map, "/items/enum/1"), "1/0/0");

  // A type array seen by items of different kinds in one trace, in both orders of its names.
  Traced c(R"({"items": {"type": ["string", "null", "integer"]}})");
  Traced d(R"({"items": {"type": ["integer", "string", "null"]}})");
  c.trace(R"(["s", null, 3, "t"])");
  d.trace(R"([null, 4])");
  c.trace(R"([1.5])");
  EXPECT_EQ(counts(c.map, "/items/type/0"), "2/2/0");
  EXPECT_EQ(counts(c.map, "/items/type/1"), "1/1/0");
  EXPECT_EQ(counts(c.map, "/items/type/2"), "1/1/0");
  EXPECT_EQ(counts(d.map, "/items/type/0"), "1/1/0");
  EXPECT_EQ(counts(d.map, "/items/type/1"), "0/0/0");
  EXPECT_EQ(counts(d.map, "/items/type/2"), "1/1/0");
}

TEST(TraceValue, SlotsCoveredPartWayThroughOneTrace) {
  // The first item satisfies the keyword, a later one violates it: the slot turns covered inside
  // the trace, takes its time and completes the map.
  Traced t(R"({"items": {"maximum": 5}})");
  t.trace("[1, 2]", 10.0);
  EXPECT_EQ(t.map.find("/items/maximum")->first_covered, 0.0);
  EXPECT_FALSE(t.map.complete());
  t.trace("[3, 4, 9, 1]", 20.0);
  EXPECT_EQ(counts(t.map, "/items/maximum"), "5/1/0");
  EXPECT_EQ(t.map.find("/items/maximum")->first_covered, 20.0);
  EXPECT_TRUE(t.map.complete());
  t.trace("[7, 2]", 30.0);
  EXPECT_EQ(t.map.find("/items/maximum")->first_covered, 20.0);
}

// {"tag": TAG, "deep": V} where V is the number 1 inside `depth` arrays; built directly, since
// the reader's own nesting bound is not what this is about.
json::Value tagged_nested(std::string_view tag, std::size_t depth) {
  json::Builder b;
  json::ValueRef v = b.number(1);
  for (std::size_t i = 0; i < depth; ++i) v = b.array({v});
  return b.finish(b.object({{"tag", b.string(tag)}, {"deep", v}}));
}

// A value whose reference runs nest deeper than the validator follows counts nothing: every slot
// the trace reached (its events, the members of "type" and "enum", the first-covered times) is as
// it was, and trace_value says why. One nested 100 deep counts. Both the same in every thread,
// whatever its stack.
TEST(TraceValue, AValueNestedPastTheBoundCountsNothingInEveryThread) {
  for (std::size_t stack : {std::size_t{0}, std::size_t{128} << 10}) {
    // In a child process, so that an overflow names its thread instead of ending the program.
    quorvela::testing::expect_in_child(std::to_string(stack >> 10) + " KiB thread", [&] {
      const auto on_stack = [&](const std::function<void()>& body) {
        if (stack == 0) {
          body();
        } else {
          quorvela::testing::on_thread(stack, body);
        }
      };
      Traced t(R"({"properties": {"tag": {"enum": ["a", "b"], "type": ["string", "null"]},
                                 "deep": {"$ref": "#/$defs/T"}},
                 "additionalProperties": true,
                 "$defs": {"T": {"anyOf": [{"type": "integer"},
                                           {"type": "array", "items": {"$ref": "#/$defs/T"}}]}}})");
      t.trace(R"({"tag": "b", "deep": [1]})", 1.0);
      std::vector<zembra::KeywordSlot> before;
      for (const auto& e : t.map.entries()) before.push_back(e.slot);
      const bool complete = t.map.complete();
      const json::Value deeper = tagged_nested("a", tessaly::TraceContext::kMaxReferenceDepth + 10);
      bool too_deep = false;
      std::optional<std::string> failure;
      on_stack([&] {
        failure =
            trace_value(t.map, t.prepared->schema, deeper, t.prepared->validator, 2.0, &too_deep);
    });
    EXPECT_FALSE(failure);
    EXPECT_TRUE(too_deep);
    std::size_t i = 0;
    for (const auto& e : t.map.entries()) {
      SCOPED_TRACE(e.location.text());
      const zembra::KeywordSlot& b = before[i++];
      EXPECT_EQ(std::tie(e.slot.valid, e.slot.invalid, e.slot.skipped, e.slot.first_covered),
                std::tie(b.valid, b.invalid, b.skipped, b.first_covered));
    }
    EXPECT_EQ(t.map.complete(), complete);

    const json::Value deep = tagged_nested("a", 100);
    on_stack([&] {
      failure = trace_value(t.map, t.prepared->schema, deep, t.prepared->validator, 3.0, &too_deep);
    });
    EXPECT_FALSE(failure);
    EXPECT_FALSE(too_deep);
    EXPECT_EQ(counts(t.map, "/properties/tag/enum/0"), "1/0/0");
    EXPECT_EQ(counts(t.map, "/$defs/T/anyOf"), "103/0/0");  // [1] and the 101 levels
    });
  }
}

// ------------------------------------------------------------------------------ decoders

FormFieldEncoding hints(std::uint8_t bits, bool numeric = false) {
  FormFieldEncoding h;
  h.type_bits = JsonTypeBits(bits);
  h.numeric_text = numeric;
  return h;
}

constexpr std::uint8_t kNull = 1, kBool = 2, kInt = 4, kNum = 8, kStr = 16, kArr = 32, kObj = 64;

enum class Where { Query, Header, Path, Cookie };

struct DecodeCase {
  Where where;
  std::uint8_t types;
  bool numeric;
  DecodeContext context;
  const char* schema;
  const char* text;
  std::vector<std::string> expected;  // candidates as JSON texts
};

TEST(Decoders, EdgeTable) {
  const DecodeContext form{true, 0};
  const DecodeCase cases[] = {
      {Where::Query, kInt, false, form, "{}", "42", {"42"}},
      {Where::Query, kInt, false, form, "{}", "042", {"42"}},
      {Where::Query, kInt, false, form, "{}", "0042", {"\"0042\""}},
      {Where::Query, kInt, false, form, "{}", "-0", {"0"}},
      // Beyond 64 bits, the integer it spells, as the JSON reader keeps it.
      {Where::Query, kInt, false, form, "{}", "18446744073709551616", {"18446744073709551616"}},
      {Where::Query, kInt, false, form, "{}", "-9223372036854775809", {"-9223372036854775809"}},
      {Where::Query, kInt, false, form, "{}", "+0123456789012345678901234567890",
       {"123456789012345678901234567890"}},
      {Where::Query, kInt, false, form, "{}", "-0000", {"0"}},
      {Where::Query, kInt, false, form, "{}", "0018446744073709551616",
       {"\"0018446744073709551616\""}},
      {Where::Query, kInt, false, form, "{}", "1844674407370955161x", {"\"1844674407370955161x\""}},
      {Where::Query, kInt, false, form, "{}", "abc", {"\"abc\""}},
      {Where::Query, kInt, false, form, "{}", "+007", {"7"}},
      {Where::Query, kNum, false, form, "{}", "5", {"5.0"}},
      {Where::Query, kNum, false, form, "{}", "1e2", {"100.0"}},
      {Where::Query, kNum, false, form, "{}", ".5", {"0.5"}},
      {Where::Query, kNum, false, form, "{}", "inf", {"null"}},
      {Where::Query, kNum, false, form, "{}", "NaN", {"null"}},
      {Where::Query, kInt | kStr, true, form, "{}", "42", {"\"42\""}},
      {Where::Query, kBool, false, form, "{}", "TRUE", {"true"}},
      {Where::Query, kBool, false, form, "{}", "Yes", {"true"}},
      {Where::Query, kBool, false, form, "{}", "OFF", {"false"}},
      {Where::Query, kBool, false, form, "{}", "2", {"\"2\""}},
      {Where::Query, kNull | kStr, false, form, "{}", "NULL", {"null", "\"NULL\""}},
      {Where::Query, kInt | kNum, false, form, "{}", "5", {"5", "5.0"}},
      {Where::Query, kArr, false, {false, 0}, R"({"items": {"type": "integer"}})", "1,2,,3",
       {"[1,2,\"\",3]"}},
      // Keys and values alternate, as in the comma-separated form.
      {Where::Query, kObj, false, {false, 2}, "{}", "a|b", {R"({"a":"b"})"}},
      {Where::Header, kObj, false, {true, 0}, "{}", "a=1,b,c=2", {R"({"a":"1","c":"2"})"}},
      {Where::Header, kObj, false, {false, 0}, "{}", "a,1,b", {R"({"a":"1"})"}},
      {Where::Header, kArr, false, {false, 0}, R"({"items": {"type": "integer"}})", "1, 2",
       {"[1,2]"}},
      {Where::Cookie, kArr, false, {true, 0}, "{}", "1,2", {"\"1,2\""}},
      {Where::Path, kArr, false, {false, 1}, R"({"items": {"type": "integer"}})", ".1,2",
       {"[1,2]"}},
      {Where::Path, kArr, false, {true, 1}, R"({"items": {"type": "integer"}})", ".1.2",
       {"[1,2]"}},
      {Where::Path, kArr, false, {true, 2}, "{}", ";id=3;id=4;x", {R"(["3","4"])"}},
      {Where::Path, kArr, false, {false, 2}, "{}", ";id=3,4", {R"(["3","4"])"}},
      {Where::Path, kArr, false, {false, 2}, "{}", ";id", {"[]"}},
      {Where::Path, kObj, false, {false, 2}, "{}", ";color=R,100,G", {R"({"R":"100"})"}},
      {Where::Path, kNum, false, {false, 1}, "{}", ".5", {"0.5"}},
      {Where::Path, kStr, false, {false, 1}, "{}", ".5", {"\".5\""}},
  };
  for (const DecodeCase& c : cases) {
    json::Builder b;
    const json::Value schema = parse_json(c.schema);
    const FormFieldEncoding h = hints(c.types, c.numeric);
    ValueCandidates got;
    switch (c.where) {
      case Where::Query:
        got = query_value_candidates(b, c.text, h, c.context, schema, schema);
        break;
      case Where::Header:
        got = header_value_candidates(b, c.text, h, c.context, schema, schema);
        break;
      case Where::Path:
        got = path_value_candidates(b, c.text, h, c.context, schema, schema);
        break;
      case Where::Cookie:
        got = cookie_value_candidates(b, c.text, h, c.context, schema, schema);
        break;
    }
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < got.size(); ++i) texts.push_back(json::to_string(got[i]));
    EXPECT_EQ(texts, c.expected) << c.text << " types " << int(c.types);
  }
}

// An object sent as text: the members its place and style split out, each read by what declares
// it (integer, boolean, number, string), an undeclared member a string.
TEST(Decoders, ObjectsSentAsText) {
  constexpr const char* kTyped = R"({"type": "object", "properties": {
      "i": {"type": "integer"}, "f": {"type": "boolean"}, "n": {"type": "number"},
      "s": {"type": "string"}}})";
  constexpr const char* kAll = R"({"f":true,"i":7,"n":5.0,"s":"12","u":"3"})";
  struct Case {
    Where where;
    DecodeContext context;
    const char* text;
    const char* schema;
    const char* expected;
  };
  const Case cases[] = {
      {Where::Header, {true, 0}, "i=7,f=true,n=5,s=12,u=3", kTyped, kAll},
      {Where::Header, {false, 0}, "i,7,f,true,n,5,s,12,u,3", kTyped, kAll},
      {Where::Path, {false, 0}, "i,7,f,true,n,5,s,12,u,3", kTyped, kAll},
      {Where::Path, {true, 0}, "i=7,f=true,n=5,s=12,u=3", kTyped, kAll},
      {Where::Path, {false, 1}, ".i,7,f,true,n,5,s,12,u,3", kTyped, kAll},
      {Where::Path, {true, 1}, ".i=7.f=true.n=5.s=12.u=3", kTyped, kAll},
      {Where::Path, {false, 2}, ";p=i,7,f,true,n,5,s,12,u,3", kTyped, kAll},
      {Where::Path, {true, 2}, ";i=7;f=true;n=5;s=12;u=3", kTyped, kAll},
      {Where::Cookie, {false, 0}, "i,7,f,true,n,5,s,12,u,3", kTyped, kAll},
      {Where::Query, {false, 0}, "i,7,f,true,n,5,s,12,u,3", kTyped, kAll},
      {Where::Query, {false, 1}, "i 7 f true n 5 s 12 u 3", kTyped, kAll},
      {Where::Query, {false, 2}, "i|7|f|true|n|5|s|12|u|3", kTyped, kAll},
      // A member that fits none of its types stays the text, for "type" to see.
      {Where::Header, {true, 0}, "i=x,f=2", kTyped, R"({"f":"2","i":"x"})"},
      // Exploded, a cookie and a form query text stay whole texts.
      {Where::Cookie, {true, 0}, "i,7", kTyped, R"("i,7")"},
      {Where::Query, {true, 2}, "i|7", kTyped, R"("i|7")"},
      // Declarations the schema applies in place, through references within its document.
      {Where::Header, {true, 0}, "i=7,j=8",
       R"({"allOf": [{"$ref": "#/$defs/P"}, {"properties": {"j": {"type": "integer"}}}],
           "$defs": {"P": {"properties": {"i": {"$ref": "#/$defs/I"}}}, "I": {"type": "integer"}}})",
       R"({"i":7,"j":8})"},
      // Members named by a pattern or left to additionalProperties are declared by them; one
      // whose declarations name no type keeps digits as text.
      {Where::Header, {true, 0}, "n_1=5,x=yes,t=7,u=2",
       R"({"patternProperties": {"^n_": {"type": "integer"}}, "properties": {"t": {"minLength": 1}},
           "additionalProperties": {"type": "boolean"}})",
       R"({"n_1":5,"t":"7","u":"2","x":true})"},
      // A member only arrays declare is an array of the one text, read as an item.
      {Where::Header, {true, 0}, "a=1,b=2",
       R"({"properties": {"a": {"type": "array", "items": {"type": "integer"}},
                          "b": {"type": ["array", "integer"]}}})",
       R"({"a":[1],"b":2})"},
      // An integer beyond 64 bits, and a text that says digits stay text.
      {Where::Path, {false, 0}, "i,18446744073709551616,d,0042",
       R"({"properties": {"i": {"type": "integer"},
                          "d": {"type": ["integer", "string"], "pattern": "^\\d+$"}}})",
       R"({"d":"0042","i":18446744073709551616})"},
  };
  for (const Case& c : cases) {
    json::Builder b;
    const json::Value schema = parse_json(c.schema);
    const FormFieldEncoding h = hints(kObj);
    json::ValueRef got;
    switch (c.where) {
      case Where::Query:
        got = decode_text_value(b, c.text, h, c.context, schema, schema);
        break;
      case Where::Header:
        got = decode_header_value(b, c.text, h, c.context, schema, schema);
        break;
      case Where::Path:
        got = decode_path_value(b, c.text, h, c.context, schema, schema);
        break;
      case Where::Cookie:
        got = decode_cookie_value(b, c.text, h, c.context, schema, schema);
        break;
    }
    EXPECT_EQ(json::to_string(got), c.expected) << c.text;
  }
}

// An object field of a form body: its schema is a part of the body's, whose references it uses.
TEST(Decoders, ObjectFieldOfAFormBody) {
  const json::Value body = parse_json(R"({"properties": {"p": {"$ref": "#/$defs/P"}},
      "$defs": {"P": {"type": "object", "properties": {"a": {"type": "integer"}}}}})");
  json::Builder b;
  const json::ValueRef field = *body.find("properties")->find("p");
  const json::ValueRef got =
      decode_text_value(b, "a,1,b,2", hints(kObj), {false, 0}, field, body);
  EXPECT_EQ(json::to_string(got), R"({"a":1,"b":"2"})");
}

TEST(StructuredQuery, EdgeTable) {
  struct Case {
    const char* query;
    const char* schema;
    const char* expected;
    char builder;  // a: exploded array, o: exploded object, d: deepObject, n: dotted names
  };
  const Case cases[] = {
      {"p=1&p=2", R"({"type": "array", "items": {"type": "integer"}})", "[1,2]", 'a'},
      {"p=1&p=x", R"({"type": "array", "items": {"type": "integer"}})", R"([1,"x"])", 'a'},
      // The items of an array branch: "1" is a text, as that branch reads it, not true.
      {"p=1&p=2", R"({"anyOf": [{"type": "array", "items": {"type": "string"}},
                                 {"type": "string", "enum": [""]}]})",
       R"(["1","2"])", 'a'},
      {"status=active&page=2&other=9",
       R"({"type": "object", "properties": {"status": {"type": "string"},
                                             "page": {"type": "integer"}}})",
       R"({"page":2,"status":"active"})", 'o'},
      {"p[a]=1&p[a]=2&p[b]=x&p[c]=5",
       R"({"type": "object", "properties": {"a": {"type": "integer"}, "b": {"type": "string"}}})",
       R"({"a":[1,2],"b":"x","c":5})", 'd'},
      {"p.status=active&p.page=2",
       R"({"type": "object", "properties": {"status": {"type": "string"},
                                             "page": {"type": "integer"}}})",
       R"({"page":2,"status":"active"})", 'n'},
      {"p.1=b&p.0=a&p.x=c", R"({"type": "array", "items": {"type": "string"}})", R"(["a","b"])",
       'n'},
      {"p.0=a&p.7=b", R"({"type": "array"})", R"(["a","b"])", 'n'},
      {"p.a=1&p.a.b=2", R"({"type": "object"})", R"({"a":2})", 'n'},
  };
  for (const Case& c : cases) {
    const ParsedQuery q = parse_query_text(c.query, c.builder == 'd');
    const json::Value schema = parse_json(c.schema);
    json::Builder b;
    json::ValueRef v;
    switch (c.builder) {
      case 'a':
        v = array_from_values(b, q.find("p")->values(), schema, schema);
        break;
      case 'o': {
        // Each declared member under its own query name (its first value), as a form-exploded
        // query object is recorded.
        const json::ValueRef root = schema;
        const FormBodyFields level = read_form_level(std::span(&root, 1), schema);
        std::vector<NamedText> texts;
        for (const FormBodyFields::Field& f : level.fields) {
          if (const QueryValues* values = q.find(f.name); values && !values->empty()) {
            texts.push_back({std::string(f.name), (*values)[0], TextSource::Field});
          }
        }
        v = read_declared_value(b, texts, NamePlaces::Members, level, nullptr, nullptr,
                                [](json::ValueRef) { return true; });
        break;
      }
      case 'd':
        v = build_deep_object_value(b, *q.find_deep_object("p"), schema, schema);
        break;
      default: {
        const auto pairs = collect_dotted_values(q, "p");
        ASSERT_TRUE(pairs.has_value()) << c.query;
        v = build_nested_value(b, *pairs, schema, schema);
      }
    }
    EXPECT_EQ(json::to_string(v), c.expected) << c.query;
  }
  EXPECT_FALSE(collect_dotted_values(parse_query_text("p.=1", false), "p").has_value());
}

// ------------------------------------------------------------------------------ parameters

constexpr std::string_view kOpenApiFixture = R"({
  "openapi": "3.0.3",
  "components": {"schemas": {"Id": {"type": "integer", "minimum": 1}}},
  "paths": {"/items/{id}": {"get": {"parameters": [
    {"name": "id", "in": "path", "schema": {"$ref": "#/components/schemas/Id"}},
    {"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 100}},
    {"name": "tags", "in": "query", "schema": {"type": "array", "items": {"type": "string"}}},
    {"name": "csv", "in": "query", "explode": false,
     "schema": {"type": "array", "items": {"type": "integer"}}},
    {"name": "filter", "in": "query", "style": "deepObject",
     "schema": {"type": "object", "properties": {"a": {"type": "integer"},
                                                  "b": {"type": "string"}}}},
    {"name": "X-Num", "in": "header", "schema": {"type": ["integer", "string"]}},
    {"name": "session", "in": "cookie", "schema": {"type": "string", "minLength": 2}}
  ], "responses": {
    "200": {"description": "ok", "content": {"application/json": {"schema":
      {"type": "object", "required": ["id"], "properties": {"id": {"type": "integer"}}}}}},
    "2XX": {"description": "other"},
    "default": {"description": "error"}}},
  "post": {"requestBody": {"content": {
      "application/json": {"schema": {"type": "object", "properties": {"n": {"type": "integer"}}}},
      "application/x-www-form-urlencoded": {"schema": {"type": "object", "properties": {
        "tags": {"type": "array", "items": {"type": "string"}},
        "n": {"type": "integer"}}}}}},
    "responses": {"201": {"description": "created"}}}}}})";

TEST(ParameterTracing, EveryLocationAndStyle) {
  MapState state = new_map_state(build_spec(parse_json(kOpenApiFixture)), false, {});
  ASSERT_EQ(state.spec.problem_count(), 0u);
  record_interaction(
      state, exchange(http::Method::Get,
                      "http://h/items/5?limit=500&tags=a&tags=b&csv=1,2,x"
                      "&filter[a]=1&filter[b]=x&unknown=1",
                      {{"x-num", "5"}, {"Cookie", "a=1; session = s ;c"}},
                      std::nullopt, response(200, R"({"id": 5})")));
  const Operation& op = operation(state, "/items/{id}");
  EXPECT_EQ(op.hits, 1u);
  EXPECT_EQ(op.first_hit, 100.0);
  for (const auto& p : op.parameters) {
    if (p.location == ParameterLocation::Body) continue;
    EXPECT_EQ(p.hits, 1u) << p.name;
  }
  EXPECT_EQ(counts(param(op, "id").keyword_map, "/components/schemas/Id/minimum"), "1/0/0");
  EXPECT_EQ(counts(param(op, "limit").keyword_map, "/maximum"), "0/1/0");
  EXPECT_EQ(counts(param(op, "tags").keyword_map, "/items/type"), "2/0/0");
  EXPECT_EQ(counts(param(op, "csv").keyword_map, "/items/type"), "2/1/0");
  EXPECT_EQ(counts(param(op, "filter").keyword_map, "/properties/a/type"), "1/0/0");
  EXPECT_EQ(counts(param(op, "filter").keyword_map, "/properties/b/type"), "1/0/0");
  // Two readings of "5": the integer and the string.
  EXPECT_EQ(counts(param(op, "X-Num").keyword_map, ""), "2/0/0");
  EXPECT_EQ(counts(param(op, "session").keyword_map, "/minLength"), "0/1/0");
  EXPECT_EQ(op.responses.at(0).stats.count, 1u);
  EXPECT_EQ(counts(op.responses.at(0).content.at(0).keyword_map, "/required"), "1/0/0");

  // Absent parameters are neither traced nor counted; a form array with explode off splits.
  record_interaction(state, exchange(http::Method::Get, "http://h/items/7/?csv=3", {}, {},
                                     response(201), 200.0));
  EXPECT_EQ(op.hits, 2u);
  EXPECT_EQ(param(op, "limit").hits, 1u);
  EXPECT_EQ(param(op, "csv").hits, 2u);
  EXPECT_EQ(counts(param(op, "csv").keyword_map, "/items/type"), "3/1/0");
  EXPECT_EQ(op.responses.at(1).stats.count, 1u);  // 201 on 2XX
  record_interaction(state, exchange(http::Method::Get, "http://h/items/%FF", {}, {},
                                     response(500), 300.0));
  EXPECT_EQ(param(op, "id").hits, 2u);  // not UTF-8 once decoded: not counted
  EXPECT_EQ(op.default_response.stats.count, 1u);
}

TEST(ParameterTracing, RequestBodiesByMediaType) {
  MapState state = new_map_state(build_spec(parse_json(kOpenApiFixture)), false, {});
  record_interaction(state, exchange(http::Method::Post, "http://h/items/1",
                                     {{"Content-Type", "Application/JSON; charset=utf-8"}},
                                     R"({"n": 3})"));
  record_interaction(state, exchange(http::Method::Post, "http://h/items/1",
                                     {{"Content-Type", "application/x-www-form-urlencoded"}},
                                     "tags=a&tags=b&n=x+y&&"));
  record_interaction(state, exchange(http::Method::Post, "http://h/items/1",
                                     {{"Content-Type", "application/json"}}, R"({"n": 1} x)"));
  const Operation& op = operation(state, "/items/{id}", 1);
  const Parameter& json_body = param(op, "application/json");
  const Parameter& form_body = param(op, "application/x-www-form-urlencoded");
  EXPECT_EQ(json_body.hits, 2u);  // the unreadable body counts a hit, no trace
  EXPECT_EQ(counts(json_body.keyword_map, "/properties/n/type"), "1/0/0");
  EXPECT_EQ(form_body.hits, 1u);
  EXPECT_EQ(counts(form_body.keyword_map, "/properties/tags/items/type"), "2/0/0");
  EXPECT_EQ(counts(form_body.keyword_map, "/properties/n/type"), "0/1/0");
}

TEST(SwaggerTracing, CollectionFormats) {
  MapState state = new_map_state(build_spec(parse_json(R"({
    "swagger": "2.0",
    "paths": {"/s/{ids}": {"post": {"consumes": ["multipart/form-data"], "parameters": [
      {"name": "ids", "in": "path", "type": "array", "items": {"type": "integer"}},
      {"name": "p", "in": "query", "type": "array", "items": {"type": "string"},
       "collectionFormat": "pipes"},
      {"name": "m", "in": "query", "type": "array", "items": {"type": "integer"},
       "collectionFormat": "multi"},
      {"name": "c", "in": "query", "type": "array", "items": {"type": "integer"}},
      {"name": "f", "in": "formData", "type": "file"}],
      "responses": {"200": {"description": "ok"}}}}}})")), false, {});
  ASSERT_EQ(state.spec.problem_count(), 0u)
      << ::testing::PrintToString(testing::problem_texts(state.spec));
  const std::string body =
      "--XX\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nhello\r\n"
      "--XX--\r\n";
  record_interaction(state, exchange(http::Method::Post, "http://h/s/1,2?p=a|b|c&m=1&m=2&c=1&c=2",
                                     {{"Content-Type", "multipart/form-data; boundary=XX"}},
                                     body));
  const Operation& op = operation(state, "/s/{ids}");
  EXPECT_EQ(counts(param(op, "ids").keyword_map, "/items/type"), "2/0/0");
  EXPECT_EQ(counts(param(op, "p").keyword_map, "/items/type"), "3/0/0");
  EXPECT_EQ(counts(param(op, "m").keyword_map, "/items/type"), "2/0/0");
  EXPECT_EQ(counts(param(op, "c").keyword_map, "/items/type"), "1/0/0");
  const Parameter& f = param(op, "f");
  EXPECT_EQ(f.hits, 1u);
  EXPECT_EQ(f.keyword_map.get("/type")->valid, 1u);
}

// ------------------------------------------------------------------------------ recording

TEST(Recording, BufferingAppliesEachEntryOnce) {
  MapState state = new_map_state(build_spec(parse_json(kOpenApiFixture)), true, {});
  record_interaction(state, exchange(http::Method::Get, "http://h/items/1", {}, {}, {}, 20.0));
  record_interaction(state, exchange(http::Method::Get, "http://h/items/2", {}, {}, {}, 10.0));
  record_interaction(state, exchange(http::Method::Get, "http://h/nowhere"));
  const Operation& op = operation(state, "/items/{id}");
  EXPECT_EQ(op.hits, 0u);
  apply_pending_interactions(state);
  apply_pending_interactions(state);
  EXPECT_EQ(op.hits, 2u);
  EXPECT_EQ(op.first_hit, 20.0);
  EXPECT_EQ(state.interactions->size(), 3u);
  EXPECT_EQ(state.processed, 3u);

  record_operation_error(state, http::Method::Get, "/items/{id}", "boom");
  record_operation_error(state, http::Method::Get, "/items/{id}", "boom");
  record_operation_error(state, http::Method::Get, "/items/5", "dropped");
  EXPECT_EQ(op.errors.size(), 1u);
  EXPECT_EQ(state.errors.size(), 3u);
}

// A reader may lend the response body's bytes for the length of the recording; an exchange kept
// for later must hold bytes of its own, and so must any copy.
TEST(Recording, BufferedExchangesOwnTheBodyTheyWereLent) {
  MapState state = new_map_state(build_spec(parse_json(kOpenApiFixture)), true, {});
  std::string lent = R"({"id": 7})";
  RecordedResponse r = response(200);
  r.body = BodyBytes::borrow(lent);
  Interaction lending = exchange(http::Method::Get, "http://h/items/7", {}, {}, r);
  const Interaction copy = lending;
  record_interaction(state, std::move(lending));
  lent.assign(R"({"id": "overwritten by its owner"})");

  const BodyBytes& kept = state.interactions->back().interaction.response->body;
  EXPECT_FALSE(kept.borrowed());
  EXPECT_EQ(*kept, R"({"id": 7})");
  EXPECT_FALSE(copy.response->body.borrowed());
  EXPECT_EQ(*copy.response->body, R"({"id": 7})");
  apply_pending_interactions(state);
  const Operation& op = operation(state, "/items/{id}");
  EXPECT_EQ(counts(op.responses.at(0).content.at(0).keyword_map, "/properties/id/type"),
            "1/0/0");
}

// The response's content type picks the entry by its essence whether or not it is written as the
// essence itself; a type that does not parse picks none.
TEST(Recording, ResponseContentTypesByEssence) {
  for (const auto& [content_type, traced] :
       std::vector<std::pair<std::string, bool>>{{"application/json", true},
                                                 {" application/json\t", true},
                                                 {"Application/JSON; charset=utf-8", true},
                                                 {"application/json;", true},
                                                 {"application/jsonx", false},
                                                 {"application / json", false}}) {
    MapState state = new_map_state(build_spec(parse_json(kOpenApiFixture)), false, {});
    record_interaction(state, exchange(http::Method::Get, "http://h/items/7", {}, {},
                                       response(200, R"({"id": 7})", content_type)));
    const MediaTypeEntry& entry = operation(state, "/items/{id}").responses.at(0).content.at(0);
    EXPECT_EQ(entry.hits, traced ? 1u : 0u) << content_type;
  }
}

// What of a response body is read: a body whose Content-Encoding still names a coding (the
// recorder decodes what it can and drops the header) counts its entry's hit and is not read,
// whatever the case and spacing of the value; "identity" names none. No content is no body, and
// one byte order mark before JSON is skipped.
TEST(Recording, ResponseBodiesCodedEmptyOrMarked) {
  struct Case {
    std::string body;
    std::string coding;  // empty: no Content-Encoding
    std::uint64_t hits;
    const char* type_counts;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"id": 7})", "", 1, "1/0/0"},
           {R"({"id": 7})", "identity", 1, "1/0/0"},
           {R"({"id": 7})", " Identity ,identity", 1, "1/0/0"},
           {R"({"id": 7})", ",", 1, "1/0/0"},
           {R"({"id": 7})", "gzip", 1, "0/0/0"},
           {R"({"id": 7})", "identity, BR", 1, "0/0/0"},
           {"", "", 0, "0/0/0"},
           {"\xEF\xBB\xBF{\"id\": 7}", "", 1, "1/0/0"},
           {"\xEF\xBB\xBF\xEF\xBB\xBF{\"id\": 7}", "", 1, "0/0/0"},
       }) {
    MapState state = new_map_state(build_spec(parse_json(kOpenApiFixture)), false, {});
    RecordedResponse r = response(200, c.body);
    if (!c.coding.empty()) r.headers.insert("Content-Encoding", c.coding);
    record_interaction(state, exchange(http::Method::Get, "http://h/items/7", {}, {}, r));
    const Operation& op = operation(state, "/items/{id}");
    const MediaTypeEntry& entry = op.responses.at(0).content.at(0);
    EXPECT_EQ(op.responses.at(0).stats.count, 1u) << c.body << " " << c.coding;
    EXPECT_EQ(entry.hits, c.hits) << c.body << " " << c.coding;
    EXPECT_EQ(counts(entry.keyword_map, "/properties/id/type"), c.type_counts)
        << c.body << " " << c.coding;
  }
  // A request body without content counts no hit either, whatever its content type.
  MapState state = new_map_state(build_spec(parse_json(kOpenApiFixture)), false, {});
  for (const char* type : {"application/json", "application/x-www-form-urlencoded", "text/plain"}) {
    record_interaction(state, exchange(http::Method::Post, "http://h/items/1",
                                       {{"Content-Type", type}}, std::string()));
  }
  std::size_t bodies = 0;
  for (const Parameter& d : operation(state, "/items/{id}", 1).parameters) {
    if (d.location != ParameterLocation::Body) continue;
    ++bodies;
    EXPECT_EQ(d.hits, 0u) << d.media_type;
  }
  EXPECT_EQ(bodies, 2u);
}

TEST(Recording, ResponsesAndUnexpectedStatuses) {
  MapState state = new_map_state(build_spec(parse_json(R"({"openapi": "3.0.0", "paths": {
    "/r": {"get": {"responses": {"200": {"description": "a"}}}}}})")), false, {});
  for (double t : {1.0, 2.0}) {
    record_interaction(state, exchange(http::Method::Get, "http://h/r", {}, {}, response(500), t));
  }
  const Operation& op = operation(state, "/r");
  ASSERT_EQ(op.unexpected_responses.size(), 1u);
  EXPECT_EQ(op.unexpected_responses[0].count, 2u);
  EXPECT_EQ(op.unexpected_responses[0].first_seen, 1.0);
}

TEST(Recording, ExplicitRecordingReturnsTheCountersItRaised) {
  MapState state = new_map_state(build_spec(parse_json(kOpenApiFixture)), true, {});
  std::vector<Interaction> list;
  list.push_back(exchange(http::Method::Get, "http://h/items/5?limit=3", {}, {},
                          response(200, R"({"id": 5})")));
  list.push_back(exchange(http::Method::Get, "http://h/items/0?limit=3"));
  const auto events =
      record_explicit_interactions(state, http::Method::Get, "/items/{id}", list);
  std::vector<std::string> texts;
  for (const auto& e : events) {
    texts.push_back(e.key + " " + std::string(coverage_event_kind_name(e.kind)));
  }
  auto has = [&](std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  EXPECT_TRUE(has("quorvela|schema|GET|/items/{id}|path|id|/components/schemas/Id/minimum valid"));
  EXPECT_TRUE(has("quorvela|schema|GET|/items/{id}|path|id|/components/schemas/Id/minimum invalid"));
  EXPECT_TRUE(has("quorvela|response|GET|/items/{id}|200|application/json| valid"));
  EXPECT_EQ(state.interactions->size(), 2u);
  EXPECT_EQ(state.processed, 2u);
  apply_pending_interactions(state);
  EXPECT_EQ(operation(state, "/items/{id}").hits, 2u);
  EXPECT_TRUE(record_explicit_interactions(state, http::Method::Put, "/items/{id}", list).empty());
}

}  // namespace
}  // namespace quorvela::core

namespace quorvela::core {
namespace {

// Hostile request texts are traced or skipped as the rules say, and never stop the recording.
TEST(ParameterTracing, HostileTexts) {
  MapState state = new_map_state(build_spec(parse_json(kOpenApiFixture)), false, {});
  std::string url = "http://h/items/%zz%F?limit=%E0%80&filter[a][b][c][d]=1&csv=";
  url += std::string(1 << 20, '7');
  for (int i = 0; i < 10000; ++i) url += "&tags=" + std::to_string(i);
  record_interaction(state, exchange(http::Method::Get, url, {{"X-Num", std::string(100000, '9')}}));
  const Operation& op = operation(state, "/items/{id}");
  EXPECT_EQ(op.hits, 1u);
  // "%zz%F" stays as written, is not an integer, and is traced as a string.
  EXPECT_EQ(counts(param(op, "id").keyword_map, "/components/schemas/Id/type"), "0/1/0");
  // One array of 10,000 items.
  EXPECT_EQ(counts(param(op, "tags").keyword_map, "/items/type"), "10000/0/0");
  // A digit string beyond 64 bits is no integer: the string reading is traced.
  EXPECT_EQ(param(op, "X-Num").hits, 1u);
  EXPECT_EQ(param(op, "csv").hits, 1u);
}

}  // namespace
}  // namespace quorvela::core

namespace quorvela::core {
namespace {

// The caller names the template as the document writes it; the document's base path is put in
// front when the template alone names no operation, and the event keys keep the caller's text.
TEST(Recording, ExplicitRecordingUnderABasePath) {
  MapState state = new_map_state(build_spec(parse_json(R"({"swagger": "2.0", "basePath": "/api",
    "paths": {"/pets/{petId}": {"get": {"parameters": [
      {"name": "petId", "in": "path", "type": "integer", "minimum": 1}],
      "responses": {"200": {"description": "ok"}}}}}})")), false, {});
  std::vector<Interaction> list;
  list.push_back(exchange(http::Method::Get, "http://h/api/pets/0"));
  const auto events = record_explicit_interactions(state, http::Method::Get, "/pets/{petId}", list);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().key.rfind("quorvela|schema|GET|/pets/{petId}|path|petId|", 0), 0u);
  EXPECT_EQ(operation(state, "/api/pets/{petId}").hits, 1u);
}

}  // namespace
}  // namespace quorvela::core

namespace quorvela::core {
namespace {

// A multipart part sent as JSON is the whole value of its field, also when the field is an array;
// only repeated parts (or text parts of an exploded array field) are collected into one array.
TEST(ParameterTracing, MultipartJsonPartsOfArrayFields) {
  const std::string document = R"({"openapi": "3.0.3", "paths": {"/u": {"post": {
    "requestBody": {"content": {"multipart/form-data": {"schema": {"type": "object",
      "properties": {"ids": {"type": "array", "items": {"type": "integer"}}}}}}},
    "responses": {"200": {"description": "ok"}}}}}})";
  auto part = [](std::string_view content_type, std::string_view data) {
    std::string p = "--XX\r\nContent-Disposition: form-data; name=\"ids\"\r\n";
    if (!content_type.empty()) p += "Content-Type: " + std::string(content_type) + "\r\n";
    return p + "\r\n" + std::string(data) + "\r\n";
  };
  struct Case {
    std::string body;
    const char* array_type;  // counts at /properties/ids/type
    const char* item_type;   // counts at /properties/ids/items/type
  };
  const Case cases[] = {
      {part("application/json", "[1, 2]"), "1/0/0", "2/0/0"},
      {part("application/json", "[1, \"x\"]"), "1/0/0", "1/1/0"},
      {part("", "1") + part("", "2"), "1/0/0", "2/0/0"},
      {part("application/json", "[1]") + part("application/json", "[2]"), "1/0/0", "0/2/0"},
      {part("application/json", "7"), "1/0/0", "1/0/0"},
  };
  for (const Case& c : cases) {
    MapState state = new_map_state(build_spec(parse_json(document)), false, {});
    record_interaction(state, exchange(http::Method::Post, "http://h/u",
                                       {{"Content-Type", "multipart/form-data; boundary=XX"}},
                                       c.body + "--XX--\r\n"));
    const auto& map = param(operation(state, "/u"), "multipart/form-data").keyword_map;
    EXPECT_EQ(counts(map, "/properties/ids/type"), c.array_type) << c.body;
    EXPECT_EQ(counts(map, "/properties/ids/items/type"), c.item_type) << c.body;
  }
}

// Every slot of a map by location: valid/invalid/skipped/refused.
std::string every_count(const CoverageSlots& map) {
  std::vector<std::string> lines;
  for (const auto& e : map.entries()) {
    lines.push_back(std::string(e.location.text()) + " " + std::to_string(e.slot.valid) + "/" +
                    std::to_string(e.slot.invalid) + "/" + std::to_string(e.slot.skipped) + "/" +
                    std::to_string(e.slot.refused) + "\n");
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

// A form body whose declarations admit several readings counts one value, the reading chosen, as
// that value sent as JSON counts: where its first reading holds, where only a later branch's does
// (the first reading, traced to learn that it fails, counts nothing) and where none does (the
// first counts). Inside a record and outside one, where the first reading is validated instead.
TEST(ParameterTracing, AFormBodyCountsTheReadingChosenOnce) {
  const std::string schema = R"({"oneOf": [
      {"type": "object", "additionalProperties": false, "required": ["m"],
       "properties": {"n": {"type": "integer"}, "m": {"type": "integer"}}},
      {"type": "object", "additionalProperties": false, "required": ["tag"],
       "properties": {"n": {"type": "string"}, "tag": {"type": "string"}}}]})";
  const std::string document = R"({"openapi": "3.1.0", "paths": {"/f": {"post": {
    "requestBody": {"content": {"application/x-www-form-urlencoded": {"schema": )" + schema +
                               R"(}, "application/json": {"schema": )" + schema + R"(}}},
    "responses": {"200": {"description": "ok"}}}}}})";
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  struct Case {
    const char* form;
    const char* twin;  // the reading chosen, as JSON
  };
  const Case cases[] = {
      {"n=5&m=1", R"({"n": 5, "m": 1})"},
      {"n=5&tag=t", R"({"n": "5", "tag": "t"})"},
      {"n=5&x=a", R"({"n": 5, "x": "a"})"},
  };
  const auto form = [](const char* body) {
    return exchange(http::Method::Post, "http://h/f",
                    {{"Content-Type", "application/x-www-form-urlencoded"}}, body);
  };
  const auto body_of = [](MapState& state, std::string_view key) -> Parameter& {
    return const_cast<Parameter&>(param(operation(state, "/f"), key));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    MapState twin = new_map_state(build_spec(parse_json(document)), false, {});
    ASSERT_EQ(twin.spec.problem_count(), 0u);
    record_interaction(twin, exchange(http::Method::Post, "http://h/f",
                                      {{"Content-Type", "application/json"}}, c.twin));
    const std::string expected = every_count(body_of(twin, "application/json").keyword_map);

    MapState recorded = new_map_state(build_spec(parse_json(document)), false, {});
    record_interaction(recorded, form(c.form));
    EXPECT_EQ(body_of(recorded, kForm).hits, 1u);
    EXPECT_EQ(body_of(recorded, kForm).too_deep, 0u);
    EXPECT_EQ(every_count(body_of(recorded, kForm).keyword_map), expected);

    MapState direct = new_map_state(build_spec(parse_json(document)), false, {});
    Parameter& d = body_of(direct, kForm);
    const Interaction interaction = form(c.form);
    trace_parameters(nullptr, interaction, parse_query(interaction.request, false), d, nullptr,
                     interaction.timestamp);
    EXPECT_EQ(d.hits, 1u);
    EXPECT_EQ(every_count(d.keyword_map), expected);
  }
}

// Explicit recording of a template the router does not take: the path's segments face the
// template's segments from the first one on, and the capture stops where a literal differs.
TEST(Recording, ExplicitRecordingCapturesFallbackSegmentsInPlace) {
  MapState state = new_map_state(build_spec(parse_json(R"({"openapi": "3.0.3", "paths": {
    "/r/{a}.{b}/{c}.{d}": {"get": {"parameters": [
      {"name": "a", "in": "path", "required": true, "schema": {"type": "integer", "maximum": 1}},
      {"name": "b", "in": "path", "required": true, "schema": {"type": "integer", "maximum": 2}},
      {"name": "c", "in": "path", "required": true, "schema": {"type": "integer", "maximum": 3}},
      {"name": "d", "in": "path", "required": true, "schema": {"type": "integer", "maximum": 4}}],
      "responses": {"200": {"description": "ok"}}}},
    "/s/{a}.{b}/x/{c}": {"get": {"parameters": [
      {"name": "a", "in": "path", "required": true, "schema": {"type": "integer"}},
      {"name": "b", "in": "path", "required": true, "schema": {"type": "integer"}},
      {"name": "c", "in": "path", "required": true, "schema": {"type": "integer"}}],
      "responses": {"200": {"description": "ok"}}}}}})")), false, {});
  ASSERT_EQ(state.spec.problem_count(), 0u);
  struct Case {
    const char* route;
    const char* url;
    std::vector<std::pair<const char*, const char*>> expected;  // parameter, "/maximum" counts
  };
  const Case cases[] = {
      // The path goes on past the template: every name still takes its own segment.
      {"/r/{a}.{b}/{c}.{d}", "http://h/r/1.2/3.4/extra",
       {{"a", "1/0/0"}, {"b", "1/0/0"}, {"c", "1/0/0"}, {"d", "1/0/0"}}},
      {"/r/{a}.{b}/{c}.{d}", "http://h/r/2.3", {{"a", "1/1/0"}, {"b", "1/1/0"}}},
      // A first literal that differs: nothing is taken.
      {"/r/{a}.{b}/{c}.{d}", "http://h/q/1.2/3.4/extra", {}},
  };
  for (const Case& c : cases) {
    std::vector<Interaction> list;
    list.push_back(exchange(http::Method::Get, c.url));
    record_explicit_interactions(state, http::Method::Get, c.route, list);
  }
  const Operation& op = operation(state, "/r/{a}.{b}/{c}.{d}");
  EXPECT_EQ(counts(param(op, "a").keyword_map, "/maximum"), "1/1/0");
  EXPECT_EQ(counts(param(op, "b").keyword_map, "/maximum"), "1/1/0");
  EXPECT_EQ(counts(param(op, "c").keyword_map, "/maximum"), "1/0/0");
  EXPECT_EQ(counts(param(op, "d").keyword_map, "/maximum"), "1/0/0");
  EXPECT_EQ(param(op, "a").hits, 2u);
  EXPECT_EQ(param(op, "c").hits, 1u);

  // A literal in the middle that differs stops the capture before the names after it.
  std::vector<Interaction> list;
  list.push_back(exchange(http::Method::Get, "http://h/s/5.6/y/7"));
  record_explicit_interactions(state, http::Method::Get, "/s/{a}.{b}/x/{c}", list);
  const Operation& s = operation(state, "/s/{a}.{b}/x/{c}");
  EXPECT_EQ(param(s, "a").hits, 1u);
  EXPECT_EQ(param(s, "b").hits, 1u);
  EXPECT_EQ(param(s, "c").hits, 0u);
}

}  // namespace
}  // namespace quorvela::core
