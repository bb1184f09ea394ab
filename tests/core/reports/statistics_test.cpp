#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/reports/statistics.h"
#include "support/report_fixture.h"

namespace quorvela::core {
namespace {

using TL = Timeline;

TEST(Statistics, MergeTimeline) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    TL in;
    TL want;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{{3.0, 1}}, {{3.0, 1}}},
      {{{10.0, 1}, {5.0, 1}, {10.0, 1}}, {{5.0, 1}, {10.0, 2}}},
      {{{7.0, 1}, {7.0, 1}, {7.0, 1}}, {{7.0, 3}}},  // all timestamps equal
      {{{1.0, max - 1}, {1.0, 1}, {1.0, 5}}, {{1.0, max}}},  // saturates
      {{{0.0, 1}, {-0.0, 1}, {-2.0, 1}}, {{-2.0, 1}, {-0.0, 2}}},  // -0 sorts first, equals 0
  };
  for (const Case& c : cases) {
    TL t = c.in;
    merge_timeline(t);
    EXPECT_EQ(t, c.want) << c.in.size() << " entries";
  }
  TL with_nan = {{nan, 1}, {1.0, 1}, {nan, 1}};
  merge_timeline(with_nan);
  ASSERT_EQ(with_nan.size(), 3u);  // NaN equals nothing, so nothing merges with it
  EXPECT_EQ(with_nan[0].timestamp, 1.0);
}

TEST(Statistics, NoOperations) {
  MapState state = testing::load_state(R"({"openapi": "3.0.0", "paths": {}})");
  const CoverageStatistics st = collect_statistics(state.spec);
  EXPECT_EQ(st.operations.total, 0u);
  EXPECT_EQ(st.parameters.total, 0u);
  EXPECT_EQ(st.keywords.total, 0u);
  EXPECT_EQ(st.responses.total, 0u);
  EXPECT_EQ(st.response_keywords.total, 0u);
  EXPECT_TRUE(st.operations.timeline.empty());
  EXPECT_TRUE(st.keywords.timeline.empty());
}

TEST(Statistics, RecordedFixture) {
  MapState state = testing::recorded_pets_state();
  const CoverageStatistics st = collect_statistics(state.spec);
  EXPECT_EQ(st.operations.seen, 3u);
  EXPECT_EQ(st.operations.total, 4u);
  EXPECT_EQ(st.operations.timeline, (TL{{1000.0, 1}, {1001.5, 1}, {1003.0, 1}}));

  // limit: 5 and 500 (the second violates maximum); body: "Rex" and "" (minLength); id: 7.
  EXPECT_EQ(st.parameters.total, 5u);
  EXPECT_EQ(st.parameters.positive, 3u);
  EXPECT_EQ(st.parameters.negative, 2u);
  EXPECT_EQ(st.parameters.full, 0u);
  EXPECT_EQ(st.parameters.partial, 3u);
  EXPECT_TRUE(st.parameters.timeline.empty());

  EXPECT_EQ(st.keywords.total, 11u);
  EXPECT_EQ(st.keywords.full, 3u);
  EXPECT_EQ(st.keywords.partial, 5u);
  EXPECT_EQ(st.keywords.positive, 8u);
  EXPECT_EQ(st.keywords.negative, 3u);  // maximum, minLength and the body's properties
  // Both GET /pets exchanges carry the time stamp 1000.0: their first coverings merge into one
  // entry; "maximum" is first covered (both sides) at the second one, the same time.
  ASSERT_FALSE(st.keywords.timeline.empty());
  EXPECT_EQ(st.keywords.timeline.front().timestamp, 1000.0);
  std::uint64_t covered = 0;
  for (std::size_t i = 0; i < st.keywords.timeline.size(); ++i) {
    covered += st.keywords.timeline[i].count;
    if (i) EXPECT_LT(st.keywords.timeline[i - 1].timestamp, st.keywords.timeline[i].timestamp);
  }
  EXPECT_EQ(covered, st.keywords.full);

  EXPECT_EQ(st.examples.seen, 1u);
  EXPECT_EQ(st.examples.total, 2u);
  // An example is seen from its first use ("Rex" at 1001.5), not from the later mismatch.
  EXPECT_EQ(st.examples.timeline, (TL{{1001.5, 1}}));

  // Documented and default responses only; the unexpected 418 adds nothing, elapsed included.
  EXPECT_EQ(st.responses.seen, 3u);
  EXPECT_EQ(st.responses.total, 6u);
  EXPECT_EQ(st.responses.elapsed_total_seconds, 0.25f + 0.5f + 0.125f + 0.01f);
  EXPECT_EQ(st.responses.timeline, (TL{{1000.0, 1}, {1001.5, 1}, {1003.0, 1}}));

  EXPECT_EQ(st.response_keywords.reached, 5u);
  EXPECT_EQ(st.response_keywords.violated, 2u);
  EXPECT_EQ(st.response_keywords.total, 5u);
}

TEST(Statistics, EqualTimestampsAcrossResponses) {
  MapState state = testing::load_state(R"({"openapi": "3.0.0", "paths": {"/a": {"get": {
    "parameters": [{"name": "x", "in": "query", "schema": {}}],
    "responses": {"200": {"description": "ok"}, "404": {"description": "no"}}}}}})");
  testing::record(state, {http::Method::Get, "http://h/a?x=1", std::nullopt, 200, std::nullopt,
                          0.0f, 42.0});
  testing::record(state, {http::Method::Get, "http://h/a", std::nullopt, 404, std::nullopt, 0.0f,
                          42.0});
  testing::record(state, {http::Method::Get, "http://h/a", std::nullopt, 404, std::nullopt, 0.0f,
                          50.0});
  const CoverageStatistics st = collect_statistics(state.spec);
  // Two responses first seen at the same time: one entry of 2; the repeat adds nothing.
  EXPECT_EQ(st.responses.timeline, (TL{{42.0, 2}}));
  EXPECT_EQ(st.operations.timeline, (TL{{42.0, 1}}));
  // The traced empty schema: positive root, no keywords, so full; it completed at 42.
  EXPECT_EQ(st.parameters.positive, 1u);
  EXPECT_EQ(st.parameters.full, 1u);
  EXPECT_EQ(st.parameters.timeline, (TL{{42.0, 1}}));
}

}  // namespace
}  // namespace quorvela::core
