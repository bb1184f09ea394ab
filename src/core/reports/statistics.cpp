// Coverage statistics over the whole document and the timeline merge.
#include "core/reports/statistics.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "core/reports/model.h"

namespace quorvela::core::inline reports {

using zembra::KeywordSlot;
using zembra::SlotKind;

namespace {

// The IEEE 754 total order as a signed integer order: negative values have their magnitude bits
// flipped so that more negative sorts first; -0.0 comes just before +0.0 and NaNs at the ends.
std::int64_t total_order_key(double v) noexcept {
  const auto bits = std::bit_cast<std::int64_t>(v);
  // The XOR flips every bit but the sign. -2.0 has larger magnitude bits than -1.0, so after the
  // flip its key is the smaller of the two.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// A timestamp of 0.0 (or -0.0, which compares equal) adds no entry, so the counts in a timeline
// can sum to less than the counter beside it.
void append(Timeline& timeline, double timestamp) {
  if (timestamp != 0.0) timeline.push_back({timestamp, 1});
}

void count_descriptor(const Parameter& d, CoverageStatistics& st) {
  ++st.parameters.total;
  bool root_positive = false, root_negative = false;
  std::uint64_t keywords = 0, full = 0;
  for (const auto& e : d.keyword_map.entries()) {
    const KeywordSlot& s = e.slot;
    const std::string_view location = e.location.text();
    if (is_counted_request_keyword(location, s)) {
      ++keywords;
      ++st.keywords.total;
      append(st.keywords.timeline, s.first_covered);
      if (s.valid > 0) ++st.keywords.positive;
      if (s.invalid > 0) ++st.keywords.negative;
      const KeywordState state = classify_keyword(s);
      if (state == KeywordState::Full) {
        ++full;
        ++st.keywords.full;
      } else if (state == KeywordState::Partial) {
        ++st.keywords.partial;
      }
    } else if (s.kind == SlotKind::Example) {
      ++st.examples.total;
      if (s.valid > 0) {
        ++st.examples.seen;
        append(st.examples.timeline, s.first_covered);
      }
    } else if (s.kind == SlotKind::Schema && location.empty()) {
      root_positive = s.valid > 0;
      root_negative = s.invalid > 0;
    }
  }
  // Also true for a descriptor without counted keywords (0 == 0), which can therefore be full on
  // its root slot alone.
  if (full == keywords) append(st.parameters.timeline, d.completed_at);
  if (root_positive) ++st.parameters.positive;
  if (root_negative) ++st.parameters.negative;
  // With neither flag set the descriptor raises only the total, whatever its keywords say. With a
  // flag set, 2 full keywords of 3 make it partial and 3 of 3 make it full.
  if (root_positive || root_negative) {
    if (full == keywords) {
      ++st.parameters.full;
    } else {
      ++st.parameters.partial;
    }
  }
}

void count_response(const ResponseEntry& r, CoverageStatistics& st) {
  // An entry with count 0 still raises the total, and its keywords below still enter the
  // response_keywords total.
  if (r.stats.count > 0) {
    ++st.responses.seen;
    append(st.responses.timeline, r.stats.first_seen);
  }
  ++st.responses.total;
  st.responses.elapsed_total_seconds += r.stats.total_elapsed;
  for (const MediaTypeEntry& media : r.content) {
    for (const auto& e : media.keyword_map.entries()) {
      const KeywordSlot& s = e.slot;
      if (!is_counted_response_keyword(e.location.text(), s)) continue;
      ++st.response_keywords.total;
      // A slot with both valid and invalid hits counts as reached and as violated, so violated
      // cannot exceed reached.
      if (s.valid > 0 || s.invalid > 0) ++st.response_keywords.reached;
      if (s.invalid > 0) ++st.response_keywords.violated;
    }
  }
}

}  // namespace

void merge_timeline(Timeline& timeline) {
  if (timeline.size() < 2) return;
  std::stable_sort(timeline.begin(), timeline.end(),
                   [](const TimelineEntry& a, const TimelineEntry& b) {
                     return total_order_key(a.timestamp) < total_order_key(b.timestamp);
                   });
  // `write` is the entry being merged into; it never passes `i`, so nothing unread is overwritten.
  // Entries of one each at 5, 5 and 7 become (5, 2) and (7, 1). Sorting puts -0.0 next to +0.0 and
  // they merge, while NaN equals nothing and stays separate.
  std::size_t write = 0;
  for (std::size_t i = 1; i < timeline.size(); ++i) {
    TimelineEntry& kept = timeline[write];
    if (timeline[i].timestamp == kept.timestamp) {
      const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - kept.count;
      kept.count += std::min(room, timeline[i].count);
    } else {
      timeline[++write] = timeline[i];
    }
  }
  timeline.resize(write + 1);
}

CoverageStatistics collect_statistics(const ApiSpec& spec) {
  CoverageStatistics st;
  for (const auto& [route, item] : spec.path_items) {
    http::MethodCursor cursor(item.methods);
    while (auto step = http::path_item_operations_next(cursor, item.operations)) {
      const Operation& op = *step->second;
      for (const Parameter& d : op.parameters) count_descriptor(d, st);
      // The walk order matters here: the elapsed seconds are summed in 32-bit floats, so visiting
      // responses in another order could round to another total.
      for (const ResponseEntry& r : op.responses) count_response(r, st);
      if (op.has_default) count_response(op.default_response, st);
      ++st.operations.total;
      if (op.hits > 0) {
        ++st.operations.seen;
        append(st.operations.timeline, op.first_hit);
      }
    }
  }
  // The walk appends in document order, not by time, so each timeline is sorted and merged once
  // all operations are in.
  merge_timeline(st.parameters.timeline);
  merge_timeline(st.keywords.timeline);
  merge_timeline(st.operations.timeline);
  merge_timeline(st.responses.timeline);
  merge_timeline(st.examples.timeline);
  return st;
}

}  // namespace quorvela::core::reports
