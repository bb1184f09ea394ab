#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/reports/json.h"
#include "core/reports/model.h"
#include "json/reader.h"
#include "support/report_fixture.h"

namespace quorvela::core {
namespace {

using testing::fixed_time;
using testing::report_schema;

void expect_valid_report(const std::string& text) {
  json::Value value = testing::parse_json(text);
  const auto errors = report_schema().iter_errors(value);
  for (const auto& e : errors) ADD_FAILURE() << e->message() << " at " << e->instance_path().text();
}

TEST(JsonReport, RecordedFixtureMatchesGoldenAndSchema) {
  MapState state = testing::recorded_pets_state();
  const std::string text = write_json_report(build_coverage_report(state.spec, fixed_time()));
  testing::expect_golden("pets.json", text);
  expect_valid_report(text);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find_first_of("\n\t"), std::string::npos);  // only escaped ones inside strings
}

TEST(JsonReport, SchemaRejectsBrokenReports) {
  MapState state = testing::recorded_pets_state();
  const std::string good = write_json_report(build_coverage_report(state.spec, fixed_time()));
  struct Case {
    std::string from, to;
  };
  for (const Case& c : std::vector<Case>{
           {R"("version":"1.0")", R"("version":"2.0")"},
           {R"("percent":75.0)", R"("percent":"75")"},
           {R"("state":"miss")", R"("state":"missed")"},
           {R"("errors":[])", R"("errors":null)"},
           {R"("status":"default","hits":0)", R"("status":"default","hits":0,"bodies":[])"},
           {R"("generated_at":"2026-05-01T08:03:07Z")", R"("generated_at":"2026-05-01 08:03")"},
       }) {
    std::string bad = good;
    const auto at = bad.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    bad.replace(at, c.from.size(), c.to);
    json::Value value = testing::parse_json(bad);
    EXPECT_FALSE(report_schema().is_valid(value)) << c.to;
  }
}

TEST(JsonReport, LocationWithoutUserinfo) {
  MapState state = testing::load_state(R"({"openapi": "3.0.0", "paths": {}})",
                                       "https://user:secret@docs.example/api.json");
  const std::string text = write_json_report(build_coverage_report(state.spec, fixed_time()));
  EXPECT_NE(text.find(R"("schema_location":"https://docs.example/api.json")"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST(JsonReport, RenderStampsTheCurrentTime) {
  MapState state = testing::recorded_pets_state();
  const std::string text = render_json_report(state.spec);
  expect_valid_report(text);
  // Equal to the golden text except the generation time.
  std::string golden = write_json_report(build_coverage_report(state.spec, fixed_time()));
  const auto at = text.find("\"generated_at\":\"");
  ASSERT_NE(at, std::string::npos);
  const auto end = text.find('"', at + 16);
  const auto golden_end = golden.find('"', at + 16);
  EXPECT_EQ(text.substr(0, at), golden.substr(0, at));
  EXPECT_EQ(text.substr(end), golden.substr(golden_end));
}

TEST(JsonReport, NoOperationsAndNothingRecorded) {
  {
    MapState state = testing::load_state(R"({"openapi": "3.0.0", "paths": {}})");
    const std::string text = write_json_report(build_coverage_report(state.spec, fixed_time()));
    testing::expect_golden("empty.json", text);
    expect_valid_report(text);
    EXPECT_EQ(text.find("schema_location"), std::string::npos);
  }
  {
    MapState state = testing::load_state(testing::kPetsDocument);
    const std::string text = write_json_report(build_coverage_report(state.spec, fixed_time()));
    testing::expect_golden("pets_unrecorded.json", text);
    expect_valid_report(text);
  }
}

TEST(JsonReport, PercentAndElapsedTexts) {
  CoverageReport report;
  report.quorvela_version = "9.9.9";
  report.generated_at = "2026-05-01T08:03:07Z";
  report.summary.operations = make_coverage_count(1, 2);
  report.summary.parameters = make_partial_count(29, 0, 100);
  report.summary.keywords = make_partial_count(1, 1, 3);
  report.summary.examples = make_coverage_count(3, 3);
  report.summary.responses.percent = std::numeric_limits<double>::quiet_NaN();
  OperationReport op;
  op.method = "GET";
  op.path = "/a";
  ResponseReport r;
  r.status = "200";
  r.hits = 3;
  r.avg_elapsed_ms = 0.1f;
  op.responses.push_back(r);
  r.avg_elapsed_ms = std::numeric_limits<float>::infinity();
  op.unexpected_responses.push_back(r);
  report.operations.push_back(op);
  const std::string text = write_json_report(report);
  EXPECT_NE(text.find(R"("operations":{"covered":1,"total":2,"percent":50.0})"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("parameters":{"covered":29,"partial":0,"total":100,"percent":29.0})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("percent":33.333333333333336})"), std::string::npos);
  EXPECT_NE(text.find(R"("examples":{"covered":3,"total":3,"percent":100.0})"), std::string::npos);
  EXPECT_NE(text.find(R"("responses":{"covered":0,"total":0,"percent":null})"), std::string::npos);
  EXPECT_NE(text.find(R"("avg_elapsed_ms":0.1})"), std::string::npos);
  EXPECT_NE(text.find(R"("avg_elapsed_ms":null})"), std::string::npos);
}

TEST(JsonReport, HostileTextsStayJson) {
  // Names with quotes, backslashes, control characters, HTML, non-ASCII letters, ill-formed
  // UTF-8 and a 10,000-character name: the output still parses and carries them as text.
  const std::string long_name(10000, 'n');
  MapState state = testing::load_state(std::string(R"({"openapi": "3.0.0", "paths": {
    "/a|b`c<script>\u0007": {"get": {"operationId": "q\"b\\s\u0001é",
      "parameters": [{"name": ")") + long_name + R"(", "in": "query", "schema": {}},
                     {"name": "<b>x</b>", "in": "header", "schema": {}}],
      "responses": {"200": {"description": "ok"}}}}}})");
  record_operation_error(state, http::Method::Get, "/a|b`c<script>\x07", "bad \xFF\xFE bytes\x1b[31m");
  const std::string text = write_json_report(build_coverage_report(state.spec, fixed_time()));
  expect_valid_report(text);
  EXPECT_NE(text.find(R"("path":"/a|b`c<script>\u0007")"), std::string::npos) << text.substr(0, 600);
  EXPECT_NE(text.find(R"("operation_id":"q\"b\\s\u0001é")"), std::string::npos);
  EXPECT_NE(text.find("\"name\":\"" + long_name + "\""), std::string::npos);
  EXPECT_NE(text.find("\"bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\\u001b[31m\""), std::string::npos);
}

}  // namespace
}  // namespace quorvela::core
