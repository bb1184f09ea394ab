// Values that a `false` subschema refused: the model lists the slot in the keyword list of its
// body or parameter with the number of values it refused, outside every keyword count, and the
// JSON, Markdown and text writers say so.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/reports/json.h"
#include "core/reports/markdown.h"
#include "core/reports/model.h"
#include "core/reports/text.h"
#include "support/report_fixture.h"

namespace quorvela::core {
namespace {

using testing::fixed_time;
using testing::report_schema;

// GET /v answers with `schema`, POST /v takes it as its request body.
std::string document(std::string_view schema, std::string_view components = "{}") {
  return R"({"openapi": "3.1.0", "info": {"title": "f", "version": "1"}, "paths": {"/v": {
    "get": {"responses": {"200": {"description": "ok", "content": {"application/json": {
      "schema": )" + std::string(schema) + R"(}}}}},
    "post": {"requestBody": {"content": {"application/json": {"schema": )" +
         std::string(schema) + R"(}}}, "responses": {"200": {"description": "ok"}}}}},
    "components": {"schemas": )" + std::string(components) + "}}";
}

// Sends every value both ways: as GET /v's response and as POST /v's request body.
MapState recorded(std::string_view schema, const std::vector<std::string>& values,
                  std::string_view components = "{}") {
  MapState state = testing::load_state(document(schema, components));
  for (const std::string& v : values) {
    testing::record(state, {http::Method::Get, "http://api.test/v", std::nullopt, 200, v});
    testing::record(state, {http::Method::Post, "http://api.test/v", v, 200, std::nullopt});
  }
  return state;
}

// The refused entries of a keyword list (request or response), each with valid 0.
template <typename Keyword, typename State>
std::string printed(const std::vector<Keyword>& list, State refused) {
  std::string out;
  for (const Keyword& k : list) {
    if (k.state != refused) continue;
    EXPECT_EQ(k.valid, 0u) << k.schema_path;
    // (A request entry's counters are optional, a response entry's are not.)
    out += "[" + std::string(k.schema_path) + "] " + std::to_string(*std::optional(k.invalid)) +
           "\n";
  }
  return out;
}

TEST(FalseSubschemas, EachShapeIsListedWithTheValuesItRefused) {
  struct Case {
    std::string_view name, schema;
    std::vector<std::string> values;
    std::string expected;  // printed()
    std::string_view components = "{}";
  };
  const std::vector<Case> cases = {
      // An object with two unknown members is one refused value; a conforming one adds none.
      {"additionalProperties", R"({"type": "object", "additionalProperties": false})",
       {R"({"x": 1, "y": 2})", "{}"}, "[/additionalProperties] 1\n"},
      {"items", R"({"type": "array", "prefixItems": [{}], "items": false})", {"[1, 2, 3]"},
       "[/items] 1\n"},
      {"unevaluatedProperties",
       R"({"type": "object", "properties": {"a": {}}, "unevaluatedProperties": false})",
       {R"({"a": 1, "b": 2})"}, "[/unevaluatedProperties] 1\n"},
      {"propertyNames", R"({"type": "object", "propertyNames": false})", {R"({"a": 1})"},
       "[/propertyNames] 1\n"},
      {"property", R"({"type": "object", "properties": {"x": false}})", {R"({"x": 1})", "{}"},
       "[/properties/x] 1\n"},
      {"prefixItems entry", R"({"type": "array", "prefixItems": [{}, false]})", {"[1, 2]", "[1]"},
       "[/prefixItems/1] 1\n"},
      {"reference",
       R"({"type": "object", "properties": {"x": {"$ref": "#/components/schemas/F"}}})",
       {R"({"x": 1})"}, "[/components/schemas/F] 1\n", R"({"F": false})"},
      {"whole schema", "false", {"1"}, "[] 1\n"},
      // Each object of the array counts.
      {"nested", R"({"properties": {"a": {"items": {"additionalProperties": false}}}})",
       {R"({"a": [{"z": 1}, {"q": 2}, {}]})"}, "[/properties/a/items/additionalProperties] 2\n"},
      // Subschemas that accept nothing through keywords of their own are no `false`: their
      // keywords are listed as violated already.
      {"empty enum", R"({"properties": {"x": {"enum": []}}})", {R"({"x": 1})"}, ""},
      {"not of an always-true schema", R"({"not": {"title": "t"}})", {"1"}, ""},
      {"false that refused nothing", R"({"additionalProperties": false})", {"{}"}, ""},
  };
  for (const Case& c : cases) {
    MapState state = recorded(c.schema, c.values, c.components);
    const CoverageReport report = build_coverage_report(state.spec, fixed_time());
    const OperationReport& get = report.operations.at(0);
    const OperationReport& post = report.operations.at(1);
    ASSERT_EQ(get.method, "GET");
    EXPECT_EQ(printed(get.responses.at(0).bodies.at(0).keywords, ResponseKeywordState::Refused),
              c.expected)
        << c.name;
    EXPECT_EQ(printed(post.parameters.at(0).keywords, KeywordState::Refused), c.expected)
        << c.name;
  }
}

// The refusal stays outside every keyword figure: a body whose only violation is a `false`
// subschema reads as reached and never violated, as it did before the list named it; its entry
// takes its place among the keywords by schema path.
TEST(FalseSubschemas, KeywordFiguresAreUnchanged) {
  MapState state = recorded(R"({"type": "object", "additionalProperties": false})",
                            {R"({"x": 1})"});
  const CoverageReport report = build_coverage_report(state.spec, fixed_time());
  const ResponseBodyReport& body = report.operations.at(0).responses.at(0).bodies.at(0);
  EXPECT_EQ(body.coverage, make_reach_count(1, 0, 1));
  ASSERT_EQ(body.keywords.size(), 1u);
  EXPECT_EQ(body.keywords[0].state, ResponseKeywordState::Refused);
  const ParameterReport& request = report.operations.at(1).parameters.at(0);
  EXPECT_EQ(request.coverage, make_partial_count(0, 1, 1));
  ASSERT_EQ(request.keywords.size(), 2u);
  EXPECT_EQ(request.keywords[0].schema_path, "/additionalProperties");
  EXPECT_EQ(request.keywords[0].state, KeywordState::Refused);
  EXPECT_EQ(request.keywords[1].schema_path, "/type");
  EXPECT_EQ(request.keywords[1].state, KeywordState::Partial);
  EXPECT_EQ(report.summary.response_keywords, make_reach_count(1, 0, 1));
  EXPECT_EQ(report.summary.keywords, make_partial_count(0, 1, 1));
  // A descriptor whose keywords are all full stays covered beside its refusal.
  MapState covered = recorded(R"({"type": "object", "additionalProperties": false})",
                              {R"({"x": 1})", "1"});
  const CoverageReport both = build_coverage_report(covered.spec, fixed_time());
  EXPECT_EQ(both.summary.keywords, make_partial_count(1, 0, 1));
  EXPECT_EQ(both.summary.parameters, make_partial_count(1, 0, 1));
  ASSERT_EQ(both.operations.at(1).parameters.at(0).keywords.size(), 1u);
}

// Two operations that refused and one that did not: the lines of every writer, in report order
// (request parts, then responses), each located as load problems are.
constexpr std::string_view kRefusing = R"({
  "openapi": "3.1.0", "info": {"title": "f", "version": "1"},
  "paths": {
    "/a": {"get": {"responses": {
      "200": {"description": "ok", "content": {"application/json": {"schema": {
        "type": "array", "prefixItems": [{}], "items": false}}}},
      "default": {"description": "error", "content": {"application/json": {"schema": {
        "type": "object", "properties": {"code": {}}, "unevaluatedProperties": false}}}}}}},
    "/b": {"post": {
      "parameters": [{"name": "q", "in": "query", "schema": {"type": "array", "items": false}}],
      "requestBody": {"content": {"application/json": {"schema": {
        "type": "object", "additionalProperties": false}}}},
      "responses": {"201": {"description": "made"}}}},
    "/c": {"get": {"responses": {"200": {"description": "ok"}}}}
  }
})";

MapState refusing_state() {
  MapState state = testing::load_state(kRefusing);
  testing::record(state, {http::Method::Get, "http://api.test/a", std::nullopt, 200, "[1, 2]"});
  testing::record(state, {http::Method::Get, "http://api.test/a", std::nullopt, 200, "[1, 2, 3]"});
  testing::record(state, {http::Method::Get, "http://api.test/a", std::nullopt, 500,
                          R"({"code": 1, "detail": "x"})"});
  testing::record(state, {http::Method::Post, "http://api.test/b?q=1", R"({"x": 1})", 201});
  testing::record(state, {http::Method::Get, "http://api.test/c"});
  return state;
}

// Each refusal is an entry of its body's or descriptor's keyword list, which exists for it even
// where every keyword is full (the query parameter, the response bodies).
TEST(FalseSubschemas, JsonReportListsThemInTheKeywordsOfTheirBody) {
  MapState state = refusing_state();
  const std::string text = write_json_report(build_coverage_report(state.spec, fixed_time()));
  for (std::string_view member : {
           R"("coverage":{"reached":2,"violated":0,"total":2,"percent":100.0},"keywords":[)"
           R"({"schema_path":"/items","state":"refused","valid":0,"invalid":2}]})",
           R"("keywords":[{"schema_path":"/unevaluatedProperties","state":"refused","valid":0,)"
           R"("invalid":1}]})",
           R"("name":"q","hits":1,"coverage":{"covered":1,"partial":0,"total":1,)"
           R"("percent":100.0},"keywords":[{"schema_path":"/items","state":"refused","valid":0,)"
           R"("invalid":1}]})",
           R"({"schema_path":"/additionalProperties","state":"refused","valid":0,"invalid":1})",
       }) {
    EXPECT_NE(text.find(member), std::string::npos) << member << "\n" << text;
  }
  EXPECT_EQ(text.find("refused", text.find(R"("path":"/c")")), std::string::npos);
  EXPECT_EQ(text.find("false_subschemas"), std::string::npos);
  json::Value value = testing::parse_json(text);
  for (const auto& e : report_schema().iter_errors(value)) {
    ADD_FAILURE() << e->message() << " at " << e->instance_path().text();
  }
  // The report schema holds a refused entry, request or response, to valid 0 and invalid 1 or
  // more, without a reason.
  const std::string request =
      R"({"schema_path":"/additionalProperties","state":"refused","valid":0,"invalid":1})";
  const std::string response =
      R"({"schema_path":"/items","state":"refused","valid":0,"invalid":2})";
  const struct {
    const std::string& entry;
    std::string_view bad;
  } broken_entries[] = {
      {request, R"({"schema_path":"/additionalProperties","state":"refused",)"
                R"("valid":1,"invalid":1})"},
      {request, R"({"schema_path":"/additionalProperties","state":"refused",)"
                R"("valid":0,"invalid":0})"},
      {request, R"({"schema_path":"/additionalProperties","state":"refused"})"},
      {request, R"({"schema_path":"/additionalProperties","state":"refused","valid":0,"invalid":1,)"
                R"("reason":"invalid_pattern"})"},
      {response, R"({"schema_path":"/items","state":"refused","valid":1,"invalid":2})"},
      {response, R"({"schema_path":"/items","state":"refused","valid":0,"invalid":0})"},
      {response, R"({"schema_path":"/items","state":"refused","valid":0})"},
  };
  for (const auto& [entry, bad] : broken_entries) {
    std::string broken = text;
    ASSERT_NE(broken.find(entry), std::string::npos) << entry;
    broken.replace(broken.find(entry), entry.size(), bad);
    EXPECT_FALSE(report_schema().is_valid(testing::parse_json(broken))) << bad;
  }
}

TEST(FalseSubschemas, MarkdownFoldsThemAfterTheSummary) {
  MapState state = refusing_state();
  const std::string text = render_markdown_report(state.spec, MarkdownOptions{});
  const std::string section =
      "<details>\n<summary>Refused by <code>false</code> subschemas (4)</summary>\n\n"
      "- `GET /a`: response 200 application/json: /items refused 2 values\n"
      "- `GET /a`: response default application/json: /unevaluatedProperties refused 1 value\n"
      "- `POST /b`: query parameter \"q\": /items refused 1 value\n"
      "- `POST /b`: request body application/json: /additionalProperties refused 1 value\n"
      "\n</details>\n\n";
  const auto at = text.find(section);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_LT(text.find("```\n"), at);
  EXPECT_LT(at, text.find("### "));
  // A document without refusals has no such section.
  MapState clean = testing::recorded_pets_state();
  EXPECT_EQ(render_markdown_report(clean.spec, MarkdownOptions{}).find("subschemas"),
            std::string::npos);
}

// The count and the lines after the table; past five lines the rest are counted, as the load
// problems are (the same writer lists both).
TEST(FalseSubschemas, TextListsThemAfterTheTable) {
  MapState state = refusing_state();
  TextReportOptions options;
  options.colored = false;
  const std::string text = render_text_report(state.spec, options);
  const std::string four =
      "\n\nRefused by false subschemas (4):"
      "\n    GET /a: response 200 application/json: /items refused 2 values"
      "\n    GET /a: response default application/json: /unevaluatedProperties refused 1 value"
      "\n    POST /b: query parameter \"q\": /items refused 1 value"
      "\n    POST /b: request body application/json: /additionalProperties refused 1 value";
  ASSERT_GE(text.size(), four.size());
  EXPECT_EQ(text.substr(text.size() - four.size()), four) << text;
}

}  // namespace
}  // namespace quorvela::core
