#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/preparation/preparation.h"
#include "core/reports/queries.h"
#include "core/reports/statistics.h"
#include "support/report_fixture.h"

namespace quorvela::core {
namespace {

// "kind METHOD path location parameter schema_path satisfiability", empty fields left out.
std::vector<std::string> gap_lines(const ApiSpec& spec) {
  std::vector<std::string> lines;
  for (const CoverageGap& g : collect_coverage_gaps(spec)) {
    std::string line(gap_kind_name(g.kind));
    for (std::string_view field : {http::method_name(g.method), g.path,
                                   std::string_view(g.location), g.parameter, g.schema_path}) {
      if (!field.empty()) line.append(" ").append(field);
    }
    if (g.kind >= GapKind::KeywordMiss && g.kind <= GapKind::KeywordNeedsInvalid) {
      line.append(" ").append(satisfiability_name(g.satisfiability));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> uncovered_lines(const ApiSpec& spec) {
  std::vector<std::string> lines;
  for (const UncoveredKeyword& k : collect_uncovered_keywords(spec)) {
    lines.push_back(std::string(http::method_name(k.method)) + " " + std::string(k.path) + " " +
                    std::string(parameter_location_name(k.location)) + " " +
                    std::string(k.parameter) + " " + std::string(k.schema_path) + " " +
                    std::string(uncovered_state_name(k.state)) + " " +
                    std::string(satisfiability_name(k.satisfiability)));
  }
  return lines;
}

constexpr std::string_view kItems = R"({
  "openapi": "3.0.3", "info": {"title": "t", "version": "1"},
  "paths": {"/items": {"get": {
    "parameters": [{"name": "limit", "in": "query", "schema": {"type": "string", "maxLength": 3}}],
    "responses": {"200": {"description": "ok"}, "default": {"description": "error"}}}}}})";

TEST(CoverageGaps, FreshMapListsOperationResponsesAndParameters) {
  MapState state = testing::load_state(kItems);
  EXPECT_EQ(gap_lines(state.spec), (std::vector<std::string>{
                                       "operation_unseen GET /items",
                                       "response_uncovered GET /items 200",
                                       "response_uncovered GET /items default",
                                       "parameter_uncovered GET /items query limit",
                                   }));
  // Where coverage_gaps names the parameter only, every keyword of it is listed as missing.
  // A query value is text, so the string type accepts every value.
  EXPECT_EQ(uncovered_lines(state.spec), (std::vector<std::string>{
                                             "GET /items query limit /maxLength miss Normal",
                                             "GET /items query limit /type miss Positive",
                                         }));
}

TEST(CoverageGaps, BasePathIsPartOfTheRoute) {
  MapState state = new_map_state(
      build_spec(testing::parse_json(kItems), std::string("/api"), std::nullopt), false, {});
  ASSERT_FALSE(gap_lines(state.spec).empty());
  EXPECT_EQ(gap_lines(state.spec).front(), "operation_unseen GET /api/items");
}

TEST(CoverageGaps, KeywordNeedsInvalidUntilAViolatingValueIsTraced) {
  MapState state = testing::load_state(kItems);
  testing::record(state, {http::Method::Get, "http://h.test/items?limit=ab", std::nullopt, 200,
                          std::nullopt, 0.1f, 5.0});
  EXPECT_EQ(gap_lines(state.spec),
            (std::vector<std::string>{
                "response_uncovered GET /items default",
                "keyword_needs_invalid GET /items query limit /maxLength Normal",
            }));
  EXPECT_EQ(uncovered_lines(state.spec),
            (std::vector<std::string>{"GET /items query limit /maxLength needs_invalid Normal"}));

  testing::record(state, {http::Method::Get, "http://h.test/items?limit=abcdef", std::nullopt, 500,
                          std::nullopt, 0.1f, 6.0});
  // The 500 reached "default": the operation is fully covered.
  EXPECT_EQ(gap_lines(state.spec), std::vector<std::string>{});
  EXPECT_EQ(uncovered_lines(state.spec), std::vector<std::string>{});
}

TEST(CoverageGaps, RecordedFixture) {
  MapState state = testing::recorded_pets_state();
  // The 418 of POST /pets is undocumented and never a gap; "Rex" matched the name's example, the
  // tag's example 7 was never met; X-Reason sorts before id (bytes: upper case first).
  EXPECT_EQ(gap_lines(state.spec),
            (std::vector<std::string>{
                "response_uncovered GET /pets default",
                "keyword_needs_invalid GET /pets query limit /type Normal",
                "keyword_miss POST /pets body application/json /properties/tag/type Normal",
                "keyword_needs_invalid POST /pets body application/json /properties/name/type "
                "Normal",
                "keyword_needs_invalid POST /pets body application/json /required Normal",
                "keyword_needs_invalid POST /pets body application/json /type Normal",
                "example_unseen POST /pets body application/json",
                "operation_unseen DELETE /pets/{id}",
                "response_uncovered DELETE /pets/{id} 204",
                "parameter_uncovered DELETE /pets/{id} header X-Reason",
                "parameter_uncovered DELETE /pets/{id} path id",
                "response_uncovered GET /pets/{id} 404",
                "keyword_needs_invalid GET /pets/{id} path id /type Normal",
            }));
  // Every descriptor is listed, untraced ones too; the header's string type accepts everything.
  EXPECT_EQ(uncovered_lines(state.spec),
            (std::vector<std::string>{
                "GET /pets query limit /type needs_invalid Normal",
                "POST /pets body application/json /properties/name/type needs_invalid Normal",
                "POST /pets body application/json /properties/tag/type miss Normal",
                "POST /pets body application/json /required needs_invalid Normal",
                "POST /pets body application/json /type needs_invalid Normal",
                "DELETE /pets/{id} header X-Reason /type miss Positive",
                "DELETE /pets/{id} path id /type miss Normal",
                "GET /pets/{id} path id /type needs_invalid Normal",
            }));
}

TEST(CoverageGaps, OrderByPathThenMethodNameThenKind) {
  // POST /a before GET /b; DELETE before GET on one path; 404 before 4XX (document specificity,
  // not text order).
  MapState state = testing::load_state(R"({
    "openapi": "3.0.3", "info": {"title": "t", "version": "1"},
    "paths": {
      "/b": {"get": {"responses": {"4XX": {"description": "x"}, "404": {"description": "y"}}},
             "delete": {"responses": {"204": {"description": "z"}}}},
      "/a": {"post": {"responses": {"201": {"description": "c"}}}}}})");
  EXPECT_EQ(gap_lines(state.spec), (std::vector<std::string>{
                                       "operation_unseen POST /a",
                                       "response_uncovered POST /a 201",
                                       "operation_unseen DELETE /b",
                                       "response_uncovered DELETE /b 204",
                                       "operation_unseen GET /b",
                                       "response_uncovered GET /b 404",
                                       "response_uncovered GET /b 4XX",
                                   }));
}

TEST(CoverageGaps, SameNameInTwoLocationsKeepsDescriptorOrder) {
  MapState state = testing::load_state(R"({
    "openapi": "3.0.3", "info": {"title": "t", "version": "1"},
    "paths": {"/x/{id}": {"get": {
      "parameters": [{"name": "id", "in": "query", "schema": {"type": "string"}},
                     {"name": "id", "in": "path", "required": true, "schema": {"type": "string"}}],
      "responses": {"200": {"description": "ok"}}}}}})");
  EXPECT_EQ(uncovered_lines(state.spec), (std::vector<std::string>{
                                             "GET /x/{id} query id /type miss Positive",
                                             "GET /x/{id} path id /type miss Positive",
                                         }));
}

CoverageStatistics statistics_with(std::uint64_t seen, std::uint64_t total) {
  CoverageStatistics st;
  st.operations.seen = seen;
  st.operations.total = total;
  return st;
}

TEST(Thresholds, MinimumAgainstPercentage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::uint64_t seen, total;
    double minimum;
    bool fails;
    double actual;
  };
  const std::vector<Case> cases = {
      {29, 100, 29.0, false, 29.0},  // exact: multiplied before dividing
      {50, 100, 50.0, false, 50.0},
      {50, 100, 50.0001, true, 50.0},
      {0, 7, 100.0, true, 0.0},
      {1, 3, 33.333333333333336, false, 33.333333333333336},
      {7, 7, 100.0, false, 100.0},
      {7, 7, 100.5, true, 100.0},  // above 100 fails wherever there is data
      {0, 7, -1.0, false, 0.0},
      {0, 7, nan, false, 0.0},
      {0, 7, inf, true, 0.0},
      // No operations at all is no success: the document described nothing.
      {0, 0, 100.0, true, 0.0},
      {0, 0, 0.0001, true, 0.0},
      {0, 0, 0.0, false, 0.0},
      {0, 0, nan, false, 0.0},
  };
  for (const Case& c : cases) {
    Thresholds t;
    t[0] = c.minimum;
    const auto failures = check_thresholds(statistics_with(c.seen, c.total), t);
    ASSERT_EQ(failures.size(), c.fails ? 1u : 0u) << c.seen << "/" << c.total << " " << c.minimum;
    if (c.fails) {
      EXPECT_EQ(failures[0].actual, c.actual);
      EXPECT_TRUE(failures[0].minimum == c.minimum || std::isnan(c.minimum));
      EXPECT_EQ(failures[0].dimension, CoverageDimension::Operations);
    }
  }
}

// Files that describe no operations (another format, a web page read as one text, a version or
// shape the loader does not read) load as maps without operations and one problem that says why.
// An operations minimum fails on them with 0 %; every other dimension without data is still
// skipped.
TEST(Thresholds, DocumentsThatDescribeNoOperations) {
  const std::vector<std::string> documents = {
      R"({"swaggerVersion": "1.2", "apiVersion": "1.0", "apis": [{"path": "/pets"}]})",
      R"({"asyncapi": "2.6.0", "info": {"title": "t", "version": "1"},
          "channels": {"user/signedup": {"subscribe": {"message": {"payload": {}}}}}})",
      R"("<!DOCTYPE html>\n<html><body><p>Please sign in</p></body></html>")",
      "{}",
      "[]",
      R"({"openapi": "3.0.3", "info": {"title": "t", "version": "1"}})",
      R"({"openapi": "4.0.0", "paths": {}})",
      R"({"openapi": "2.5", "paths": {}})",
      R"({"openapi": 3, "paths": {}})",
  };
  Thresholds operations;
  operations[0] = 80.0;
  Thresholds others;
  for (std::size_t i = 1; i < kDimensionCount; ++i) others[i] = 80.0;
  for (const std::string& doc : documents) {
    const ApiSpec spec = build_spec(testing::parse_json(doc));
    EXPECT_EQ(spec.operation_count(), 0u) << doc;
    EXPECT_EQ(spec.document_problems.size(), 1u) << doc;
    EXPECT_EQ(spec.problem_count(), 1u) << doc;
    const CoverageStatistics st = collect_statistics(spec);
    const auto failures = check_thresholds(st, operations);
    ASSERT_EQ(failures.size(), 1u) << doc;
    EXPECT_EQ(failures[0].dimension, CoverageDimension::Operations);
    EXPECT_EQ(failures[0].actual, 0.0);
    EXPECT_EQ(failures[0].minimum, 80.0);
    EXPECT_TRUE(check_thresholds(st, others).empty()) << doc;
  }
}

TEST(Thresholds, RecordedFixtureInDimensionOrder) {
  MapState state = testing::recorded_pets_state();
  const CoverageStatistics st = collect_statistics(state.spec);
  Thresholds all;
  all.fill(100.0);
  std::vector<std::string> got;
  for (const ThresholdFailure& f : check_thresholds(st, all)) {
    got.push_back(std::string(dimension_name(f.dimension)) + " " + std::to_string(f.actual));
  }
  // Operations 3 of 4; no parameter full; keywords 3 of 11; examples 1 of 2; responses 3 of 6;
  // every response keyword was reached.
  EXPECT_EQ(got, (std::vector<std::string>{"operations 75.000000", "parameters 0.000000",
                                           "keywords 27.272727", "examples 50.000000",
                                           "responses 50.000000"}));
  EXPECT_TRUE(check_thresholds(st, Thresholds{}).empty());
}

}  // namespace
}  // namespace quorvela::core
