// Coverage gaps, uncovered keywords and threshold checks.
#include "core/reports/queries.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/reports/model.h"

namespace quorvela::core::inline reports {

using zembra::KeywordSlot;
using zembra::SlotKind;

namespace {

constexpr std::uint8_t kAcceptsEverything = 1;  // ImpossibleSide::InvalidImpossible
constexpr std::uint8_t kAcceptsNothing = 2;     // ImpossibleSide::ValidImpossible

// The root slot stands for the whole value and "/$ref" only forwards to its target: neither is a
// keyword a test could still exercise.
bool is_listed_location(std::string_view location) noexcept {
  return !location.empty() && location != "/$ref";
}

// What a keyword slot still lacks, or none when it is fully covered.
std::optional<UncoveredState> missing_outcome(const KeywordSlot& s) noexcept {
  if (s.valid > 0) {
    if (s.invalid > 0 || s.side == kAcceptsEverything) return std::nullopt;
    return UncoveredState::NeedsInvalid;
  }
  if (s.invalid > 0) {
    if (s.side == kAcceptsNothing) return std::nullopt;
    return UncoveredState::NeedsValid;
  }
  return UncoveredState::Miss;
}

// The records of one operation: the walk produces them operation by operation.
struct OperationRun {
  std::string_view route;
  std::string_view method;  // display name
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Calls visit(route, method, operation) for every operation, path table order then the item's
// method order, and notes the records each call appended to `records`.
template <typename Record, typename Visit>
std::vector<OperationRun> for_each_operation(const ApiSpec& spec, std::vector<Record>& records,
                                             Visit&& visit) {
  std::vector<OperationRun> runs;
  for (std::size_t i = 0; i < spec.path_items.size(); ++i) {
    const auto& [route, item] = spec.path_items.at_position(i);
    http::MethodCursor cursor(item.methods);
    while (auto step = http::path_item_operations_next(cursor, item.operations)) {
      const std::size_t begin = records.size();
      visit(std::string_view(route), step->first, *step->second);
      if (records.size() > begin) {
        runs.push_back({route, http::method_name(step->first), begin, records.size()});
      }
    }
  }
  return runs;
}

// The one stable sort of every record by (route, method name, rest) done in two steps that give
// the same order: the operations by (route, method name), then the records of each operation
// (of operations with equal keys, taken together) by `rest_less`. Long route texts then take part
// in a few comparisons per operation instead of in nearly every comparison of records.
template <typename Record, typename RestLess>
void sort_by_operation(std::vector<Record>& records, std::vector<OperationRun>& runs,
                       RestLess&& rest_less) {
  auto key = [](const OperationRun& r) { return std::pair(r.route, r.method); };
  std::stable_sort(runs.begin(), runs.end(),
                   [&](const OperationRun& a, const OperationRun& b) { return key(a) < key(b); });
  std::vector<Record> sorted;
  sorted.reserve(records.size());
  for (std::size_t i = 0; i < runs.size();) {
    const std::size_t start = sorted.size();
    std::size_t j = i;
    for (; j < runs.size() && key(runs[j]) == key(runs[i]); ++j) {
      for (std::size_t k = runs[j].begin; k < runs[j].end; ++k) {
        sorted.push_back(std::move(records[k]));
      }
    }
    std::stable_sort(sorted.begin() + static_cast<std::ptrdiff_t>(start), sorted.end(), rest_less);
    i = j;
  }
  records = std::move(sorted);
}

GapKind gap_kind_of(UncoveredState state) noexcept {
  switch (state) {
    case UncoveredState::Miss:
      return GapKind::KeywordMiss;
    case UncoveredState::NeedsValid:
      return GapKind::KeywordNeedsValid;
    case UncoveredState::NeedsInvalid:
      break;
  }
  return GapKind::KeywordNeedsInvalid;
}

void collect_descriptor_gaps(std::string_view route, Method method, const Parameter& d,
                             std::vector<CoverageGap>& out) {
  const std::string_view location = parameter_location_name(d.location);
  CoverageGap base{GapKind::ParameterUncovered, method, 0, route, std::string(location), d.key(),
                   {}};
  if (d.hits == 0) {
    out.push_back(std::move(base));
    return;
  }
  for (const auto& e : d.keyword_map.entries()) {
    const KeywordSlot& s = e.slot;
    if (s.kind == SlotKind::Example) {
      if (s.valid > 0) continue;
      CoverageGap gap = base;
      gap.kind = GapKind::ExampleUnseen;
      out.push_back(std::move(gap));
    } else if (s.kind == SlotKind::Keyword && is_listed_location(e.location.text())) {
      const auto missing = missing_outcome(s);
      if (!missing) continue;
      CoverageGap gap = base;
      gap.kind = gap_kind_of(*missing);
      gap.satisfiability = s.side;
      gap.schema_path = e.location.text();
      out.push_back(std::move(gap));
    }
  }
}

// Within one operation the route and method are equal: the keys leave them empty.
bool gap_rest_less(const CoverageGap& a, const CoverageGap& b) noexcept {
  return gap_less({{}, {}, a.kind, a.parameter, a.schema_path},
                  {{}, {}, b.kind, b.parameter, b.schema_path});
}

bool uncovered_rest_less(const UncoveredKeyword& a, const UncoveredKeyword& b) noexcept {
  return uncovered_keyword_less({{}, {}, a.parameter, a.schema_path},
                                {{}, {}, b.parameter, b.schema_path});
}

// The covered and total counts a threshold divides.
std::pair<std::uint64_t, std::uint64_t> dimension_counts(const CoverageStatistics& st,
                                                         CoverageDimension d) noexcept {
  switch (d) {
    case CoverageDimension::Operations:
      return {st.operations.seen, st.operations.total};
    case CoverageDimension::Parameters:
      return {st.parameters.full, st.parameters.total};
    case CoverageDimension::Keywords:
      return {st.keywords.full, st.keywords.total};
    case CoverageDimension::Examples:
      return {st.examples.seen, st.examples.total};
    case CoverageDimension::Responses:
      return {st.responses.seen, st.responses.total};
    case CoverageDimension::ResponseKeywords:
      break;
  }
  return {st.response_keywords.reached, st.response_keywords.total};
}

}  // namespace

std::string_view gap_kind_name(GapKind kind) noexcept {
  switch (kind) {
    case GapKind::OperationUnseen:
      return "operation_unseen";
    case GapKind::ResponseUncovered:
      return "response_uncovered";
    case GapKind::ParameterUncovered:
      return "parameter_uncovered";
    case GapKind::KeywordMiss:
      return "keyword_miss";
    case GapKind::KeywordNeedsValid:
      return "keyword_needs_valid";
    case GapKind::KeywordNeedsInvalid:
      return "keyword_needs_invalid";
    case GapKind::ExampleUnseen:
      break;
  }
  return "example_unseen";
}

std::string_view satisfiability_name(std::uint8_t side) noexcept {
  switch (side) {
    case kAcceptsEverything:
      return "Positive";
    case kAcceptsNothing:
      return "Negative";
    default:
      return "Normal";
  }
}

std::vector<CoverageGap> collect_coverage_gaps(const ApiSpec& spec) {
  std::vector<CoverageGap> gaps;
  auto runs = for_each_operation(spec, gaps, [&](std::string_view route, Method method,
                                                const Operation& op) {
    if (op.hits == 0) gaps.push_back({GapKind::OperationUnseen, method, 0, route, {}, {}, {}});
    for (const ResponseEntry& r : op.responses) {
      if (r.stats.count == 0) {
        gaps.push_back({GapKind::ResponseUncovered, method, 0, route, r.status.text(), {}, {}});
      }
    }
    if (op.has_default && op.default_response.stats.count == 0) {
      gaps.push_back({GapKind::ResponseUncovered, method, 0, route, "default", {}, {}});
    }
    for (const Parameter& d : op.parameters) collect_descriptor_gaps(route, method, d, gaps);
  });
  sort_by_operation(gaps, runs, gap_rest_less);
  return gaps;
}

std::string_view uncovered_state_name(UncoveredState state) noexcept {
  switch (state) {
    case UncoveredState::Miss:
      return "miss";
    case UncoveredState::NeedsInvalid:
      return "needs_invalid";
    case UncoveredState::NeedsValid:
      break;
  }
  return "needs_valid";
}

std::vector<UncoveredKeyword> collect_uncovered_keywords(const ApiSpec& spec) {
  std::vector<UncoveredKeyword> out;
  auto runs = for_each_operation(spec, out, [&](std::string_view route, Method method,
                                               const Operation& op) {
    for (const Parameter& d : op.parameters) {
      for (const auto& e : d.keyword_map.entries()) {
        if (e.slot.kind != SlotKind::Keyword || !is_listed_location(e.location.text())) continue;
        const auto missing = missing_outcome(e.slot);
        if (!missing) continue;
        out.push_back({method, route, d.key(), e.location.text(), d.location, *missing,
                       e.slot.side});
      }
    }
  });
  sort_by_operation(out, runs, uncovered_rest_less);
  return out;
}

std::string_view dimension_name(CoverageDimension dimension) noexcept {
  switch (dimension) {
    case CoverageDimension::Operations:
      return "operations";
    case CoverageDimension::Parameters:
      return "parameters";
    case CoverageDimension::Keywords:
      return "keywords";
    case CoverageDimension::Examples:
      return "examples";
    case CoverageDimension::Responses:
      return "responses";
    case CoverageDimension::ResponseKeywords:
      break;
  }
  return "response_keywords";
}

std::vector<ThresholdFailure> check_thresholds(const CoverageStatistics& statistics,
                                               const Thresholds& thresholds) {
  std::vector<ThresholdFailure> failures;
  for (std::size_t code = 0; code < kDimensionCount; ++code) {
    if (!thresholds[code]) continue;
    const auto dimension = static_cast<CoverageDimension>(code);
    const auto [covered, total] = dimension_counts(statistics, dimension);
    // The report's own percentage, so a threshold equal to a shown figure passes.
    std::optional<double> actual = coverage_percent(covered, total);
    // A map without operations is not a map without data: the document described nothing (or
    // nothing the loader could read), so an operations minimum fails instead of passing unseen.
    if (!actual && dimension == CoverageDimension::Operations) actual = 0.0;
    if (!actual) continue;
    const double minimum = *thresholds[code];
    if (minimum > *actual) failures.push_back({*actual, minimum, dimension});
  }
  return failures;
}

}  // namespace quorvela::core::reports
