// Coverage statistics: the whole coverage state condensed into counters per dimension and, where
// items have a moment of first coverage, a timeline of how many became covered at each
// interaction time. What the statistics query, the threshold check and the HTML header read.
//
// The keyword rule is the report model's (classify_keyword). Two counts differ from it on
// purpose: a descriptor's status comes from its root schema slot (whether some value as a whole
// satisfied or violated it) rather than its hit counter, and positive and negative counts stand
// beside full and partial ones.
#pragma once

#include <cstdint>
#include <vector>

#include "core/document/model.h"

namespace quorvela::core::inline reports {

struct TimelineEntry {
  double timestamp = 0.0;   // seconds since the UNIX epoch
  std::uint64_t count = 0;  // items that became covered at exactly that time
  friend bool operator==(const TimelineEntry&, const TimelineEntry&) = default;
};
// Once finished: ascending timestamps, each timestamp once.
using Timeline = std::vector<TimelineEntry>;

struct SeenStatistics {
  std::uint64_t seen = 0;
  std::uint64_t total = 0;
  Timeline timeline;
};

struct SplitStatistics {
  std::uint64_t positive = 0;  // satisfied at least once
  std::uint64_t negative = 0;  // violated at least once
  std::uint64_t partial = 0;
  std::uint64_t full = 0;
  std::uint64_t total = 0;
  Timeline timeline;
};

struct ResponseStatistics {
  std::uint64_t seen = 0;
  std::uint64_t total = 0;
  float elapsed_total_seconds = 0.0f;  // summed in walk order, in 32-bit floats
  Timeline timeline;
};

struct ReachStatistics {
  std::uint64_t reached = 0;
  std::uint64_t violated = 0;
  std::uint64_t total = 0;
};

struct CoverageStatistics {
  SeenStatistics operations;
  SplitStatistics parameters;
  SplitStatistics keywords;
  SeenStatistics examples;
  ResponseStatistics responses;
  ReachStatistics response_keywords;
};

// One pass over every map of the document. Reads only; cannot fail.
CoverageStatistics collect_statistics(const ApiSpec& spec);

// Sorts by timestamp (IEEE 754 total order, stable) and merges entries of numerically equal
// timestamps into one, adding counts with saturation at the largest 64-bit value.
void merge_timeline(Timeline& timeline);

}  // namespace quorvela::core::reports
