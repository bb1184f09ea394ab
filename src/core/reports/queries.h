// Queries over the coverage state for a test suite to act on: what has not been exercised yet
// (coverage gaps), which request keywords still lack a value (uncovered keywords), and which
// coverage dimensions fall below a minimum (threshold checks).
//
// Each query reads the state as it stands; the caller applies pending interactions first. The
// gap and keyword records borrow their texts from the document, so they live no longer than it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/model.h"
#include "core/reports/statistics.h"

namespace quorvela::core::inline reports {

// ---------------------------------------------------------------------------- coverage gaps

// GapKind (the gap kinds by code) and the gap order are the document model's result orders.

// "operation_unseen", "response_uncovered", "parameter_uncovered", "keyword_miss",
// "keyword_needs_valid", "keyword_needs_invalid", "example_unseen".
std::string_view gap_kind_name(GapKind kind) noexcept;

// "Normal", "Positive", "Negative" for the impossible sides 0, 1, 2.
std::string_view satisfiability_name(std::uint8_t side) noexcept;

struct CoverageGap {
  GapKind kind = GapKind::OperationUnseen;
  Method method = Method::Get;
  std::uint8_t satisfiability = 0;  // the keyword kinds only
  std::string_view path;            // the route
  // The descriptor's location name for the parameter, keyword and example kinds; the status text
  // ("404", "4XX", "default") for response_uncovered; empty for operation_unseen.
  std::string location;
  std::string_view parameter;    // the descriptor's name (a body's media type); kinds 2 to 6
  std::string_view schema_path;  // the keyword kinds
};

// Every gap, sorted by route, method name, kind, parameter and schema path (stable: equal keys
// keep the walk's order, so an operation's responses stay most specific first, "default" last).
std::vector<CoverageGap> collect_coverage_gaps(const ApiSpec& spec);

// ---------------------------------------------------------------------------- uncovered keywords

enum class UncoveredState : std::uint8_t { Miss = 0, NeedsInvalid = 1, NeedsValid = 2 };

// "miss", "needs_invalid", "needs_valid".
std::string_view uncovered_state_name(UncoveredState state) noexcept;

struct UncoveredKeyword {
  Method method = Method::Get;
  std::string_view path;  // the route
  std::string_view parameter;
  std::string_view schema_path;
  ParameterLocation location = ParameterLocation::Path;
  UncoveredState state = UncoveredState::Miss;
  std::uint8_t satisfiability = 0;
};

// Every request keyword not fully covered, of every descriptor (traced or not), sorted by route,
// method name, parameter and schema path (stable).
std::vector<UncoveredKeyword> collect_uncovered_keywords(const ApiSpec& spec);

// ---------------------------------------------------------------------------- thresholds

enum class CoverageDimension : std::uint8_t {
  Operations = 0,
  Parameters = 1,
  Keywords = 2,
  Examples = 3,
  Responses = 4,
  ResponseKeywords = 5,
};
inline constexpr std::size_t kDimensionCount = 6;

// "operations", "parameters", "keywords", "examples", "responses", "response_keywords".
std::string_view dimension_name(CoverageDimension dimension) noexcept;

// Minimum percentages by dimension code; none skips the dimension.
using Thresholds = std::array<std::optional<double>, kDimensionCount>;

struct ThresholdFailure {
  double actual = 0.0;
  double minimum = 0.0;
  CoverageDimension dimension = CoverageDimension::Operations;
};

// The dimensions whose percentage (covered x 100 / total, so 29 of 100 is exactly 29.0) lies
// strictly below the minimum, in dimension order. A dimension without data (total 0) never fails,
// except "operations": a map with no operations counts as 0 % of them. A NaN minimum never fails.
std::vector<ThresholdFailure> check_thresholds(const CoverageStatistics& statistics,
                                               const Thresholds& thresholds);

}  // namespace quorvela::core::reports
