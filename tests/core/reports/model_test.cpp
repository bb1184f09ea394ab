#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/reports/model.h"
#include "support/report_fixture.h"

namespace quorvela::core {
namespace {

using zembra::ImpossibleSide;
using zembra::KeywordSlot;
using zembra::SlotKind;

TEST(ReportModel, KeywordClassification) {
  struct Case {
    std::uint64_t valid, invalid, skipped;
    ImpossibleSide side;
    KeywordState want;
  };
  const std::vector<Case> cases = {
      {3, 0, 0, ImpossibleSide::InvalidImpossible, KeywordState::Full},
      {3, 0, 0, ImpossibleSide::Neither, KeywordState::Partial},
      {3, 1, 0, ImpossibleSide::Neither, KeywordState::Full},
      {0, 2, 0, ImpossibleSide::ValidImpossible, KeywordState::Full},
      {0, 2, 0, ImpossibleSide::Neither, KeywordState::Partial},
      {0, 2, 0, ImpossibleSide::InvalidImpossible, KeywordState::Partial},
      {1, 0, 0, ImpossibleSide::ValidImpossible, KeywordState::Partial},
      {0, 0, 5, ImpossibleSide::Neither, KeywordState::Miss},
      {0, 0, 0, ImpossibleSide::InvalidImpossible, KeywordState::Miss},
  };
  for (const Case& c : cases) {
    KeywordSlot s = KeywordSlot::make(SlotKind::Keyword, c.side);
    s.valid = c.valid;
    s.invalid = c.invalid;
    s.skipped = c.skipped;
    EXPECT_EQ(classify_keyword(s), c.want)
        << c.valid << "/" << c.invalid << "/" << c.skipped << " side "
        << static_cast<int>(c.side);
  }
  EXPECT_EQ(classify_keyword(KeywordSlot::unsupported(zembra::UnsupportedReason::InvalidPattern)),
            KeywordState::Unsupported);
}

TEST(ReportModel, PercentMultipliesFirst) {
  EXPECT_EQ(coverage_percent(29, 100), 29.0);  // dividing first gives 28.999999999999996
  EXPECT_EQ(coverage_percent(1, 3), 100.0 / 3.0);
  EXPECT_EQ(coverage_percent(0, 7), 0.0);
  EXPECT_EQ(coverage_percent(7, 7), 100.0);
  EXPECT_FALSE(coverage_percent(0, 0).has_value());
  EXPECT_EQ(coverage_percent(UINT64_MAX, UINT64_MAX), 100.0);
}

TEST(ReportModel, GeneratedAtForm) {
  using namespace std::chrono;
  const auto base = testing::fixed_time();
  EXPECT_EQ(format_generated_at(base), "2026-05-01T08:03:07Z");
  EXPECT_EQ(format_generated_at(base + milliseconds(250)), "2026-05-01T08:03:07.25Z");
  EXPECT_EQ(format_generated_at(base + nanoseconds(1)), "2026-05-01T08:03:07.000000001Z");
  EXPECT_EQ(format_generated_at(sys_days{year{1970} / 1 / 1}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_generated_at(sys_days{year{2024} / 2 / 29} + hours(23) + minutes(59) +
                                seconds(59) + nanoseconds(999999999)),
            "2024-02-29T23:59:59.999999999Z");
}

TEST(ReportModel, RecordedFixtureCounters) {
  MapState state = testing::recorded_pets_state();
  const CoverageReport report = build_coverage_report(state.spec, testing::fixed_time());
  EXPECT_EQ(report.schema, "https://quorvela.example/schemas/coverage-report.v1.json");
  EXPECT_EQ(report.quorvela_version, product_version());
  EXPECT_EQ(report.schema_location, "pets.json");
  EXPECT_EQ(report.summary.operations, make_coverage_count(3, 4));
  // Totals are summed from the operations' integers, never averaged.
  EXPECT_EQ(report.summary.keywords, make_partial_count(3, 5, 11));
  EXPECT_EQ(report.summary.examples, make_coverage_count(1, 2));
  // Documented and default responses count; the unexpected 418 does not.
  EXPECT_EQ(report.summary.responses, make_coverage_count(3, 6));
  ASSERT_EQ(report.operations.size(), 4u);

  const OperationReport& list = report.operations[0];
  EXPECT_EQ(list.method, "GET");
  EXPECT_EQ(list.operation_id, "listPets");
  ASSERT_EQ(list.responses.size(), 2u);
  EXPECT_EQ(list.responses[0].avg_elapsed_ms, 375.0f);  // (0.25 + 0.5) / 2 seconds
  EXPECT_EQ(list.responses[1].status, "default");
  EXPECT_FALSE(list.responses[1].avg_elapsed_ms.has_value());
  const ResponseBodyReport& body = list.responses[0].bodies.at(0);
  EXPECT_EQ(body.coverage, make_reach_count(5, 2, 5));
  ASSERT_EQ(body.keywords.size(), 2u);
  EXPECT_EQ(body.keywords[0].schema_path, "/items/properties");
  EXPECT_EQ(body.keywords[0].state, ResponseKeywordState::Mixed);

  const OperationReport& create = report.operations[1];
  ASSERT_EQ(create.parameters.size(), 1u);
  EXPECT_TRUE(create.parameters[0].is_body);
  EXPECT_EQ(create.parameters[0].name, "application/json");
  EXPECT_EQ(create.coverage.examples, make_coverage_count(1, 2));
  ASSERT_EQ(create.unexpected_responses.size(), 1u);
  EXPECT_EQ(create.unexpected_responses[0].status, "418");
  EXPECT_TRUE(create.unexpected_responses[0].bodies.empty());
  EXPECT_EQ(create.coverage.responses, make_coverage_count(1, 1));

  const OperationReport& get_one = report.operations[3];
  EXPECT_EQ(get_one.errors, (std::vector<std::string_view>{"a: \"quoted\"\n", "b: timeout"}));
}

TEST(ReportModel, DescriptorWithoutCountedKeywords) {
  MapState state = testing::load_state(R"({"openapi": "3.0.0", "paths": {"/a": {"get": {
    "parameters": [{"name": "x", "in": "query", "schema": {}},
                   {"name": "y", "in": "query", "schema": {}}],
    "responses": {}}}}})");
  testing::record(state, {http::Method::Get, "http://h/a?x=1", std::nullopt, 0});
  const CoverageReport report = build_coverage_report(state.spec);
  const OperationReport& op = report.operations.at(0);
  ASSERT_EQ(op.parameters.size(), 2u);
  EXPECT_EQ(op.parameters[0].hits, 1u);
  EXPECT_EQ(op.parameters[0].coverage, make_partial_count(0, 0, 0));
  EXPECT_FALSE(op.parameters[0].coverage.percent.has_value());
  // Traced x is covered; y, never traced, is neither covered nor partial.
  EXPECT_EQ(op.coverage.parameters, make_partial_count(1, 0, 2));
}

TEST(ReportModel, UnsupportedKeywordIsListedButNotCounted) {
  MapState state = testing::load_state(R"({"openapi": "3.0.0", "paths": {"/a": {"get": {
    "parameters": [{"name": "x", "in": "query", "schema": {"type": "string", "pattern": "(x"}}],
    "responses": {}}}}})");
  const CoverageReport report = build_coverage_report(state.spec);
  const ParameterReport& p = report.operations.at(0).parameters.at(0);
  ASSERT_EQ(p.keywords.size(), 2u);
  EXPECT_EQ(p.keywords[0].schema_path, "/pattern");
  EXPECT_EQ(p.keywords[0].state, KeywordState::Unsupported);
  EXPECT_EQ(p.keywords[0].reason, "invalid_pattern");
  EXPECT_FALSE(p.keywords[0].valid.has_value());
  EXPECT_EQ(p.keywords[1].schema_path, "/type");
  EXPECT_EQ(p.coverage.total, 1u);
}

TEST(ReportModel, WarningsAndAverages) {
  MapState state = testing::load_state(R"({"openapi": "3.0.0", "paths": {
    "/a/{id}": {"get": {"responses": {"200": {"description": "ok"}}}},
    "/a/{other}": {"get": {"responses": {}}},
    "/f/{name}.{ext}": {"get": {"responses": {}}}}})");
  auto warnings_of = [&](std::size_t i) {
    const CoverageReport report = build_coverage_report(state.spec);
    std::vector<std::string> out;
    for (const OperationWarning& w : report.operations.at(i).warnings) {
      out.push_back(w.kind == OperationWarning::Kind::Shadowed
                        ? "shadowed " + std::string(w.by)
                        : "unroutable " + std::string(unroutable_reason_name(w.reason)));
    }
    return out;
  };
  EXPECT_EQ(warnings_of(1), std::vector<std::string>{"shadowed /a/{id}"});
  EXPECT_EQ(warnings_of(2), std::vector<std::string>{"unroutable multiple_params_in_segment"});
  // A shadowed operation reached anyway (by explicit recording) loses its warning.
  Interaction i{std::move(http::new_recorded_request(http::Method::Get, "http://h/a/1",
                                                     std::nullopt, {}))
                    .value(),
                std::nullopt, 5.0};
  record_explicit_interactions(state, http::Method::Get, "/a/{other}", {i});
  EXPECT_TRUE(warnings_of(1).empty());

  testing::record(state, {http::Method::Get, "http://h/a/1", std::nullopt, 200, std::nullopt,
                          0.2f, 6.0});
  testing::record(state, {http::Method::Get, "http://h/a/2", std::nullopt, 200, std::nullopt,
                          0.3f, 7.0});
  const CoverageReport report = build_coverage_report(state.spec);
  EXPECT_EQ(report.operations.at(0).responses.at(0).avg_elapsed_ms, 250.0f);
}

TEST(ReportModel, WalkYieldsTheReportsInOrder) {
  MapState state = testing::recorded_pets_state();
  const CoverageReport report = build_coverage_report(state.spec);
  OperationReportWalk walk(state.spec);
  std::size_t n = 0;
  while (auto op = next_operation_report(walk)) {
    ASSERT_LT(n, report.operations.size());
    EXPECT_EQ(op->method, report.operations[n].method);
    EXPECT_EQ(op->path, report.operations[n].path);
    EXPECT_EQ(op->coverage.keywords, report.operations[n].coverage.keywords);
    ++n;
  }
  EXPECT_EQ(n, report.operations.size());
  EXPECT_FALSE(walk.next().has_value());
}

}  // namespace
}  // namespace quorvela::core
