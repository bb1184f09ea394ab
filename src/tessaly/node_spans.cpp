// Node spans: the windows of numbers a compilation with a cache records for each node it builds,
// and the union of them that a lent node stands for.
#include "tessaly/node_spans.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "tessaly/node.h"

namespace quorvela::tessaly {

// Records which numbers each compiled node covers as half-open windows, and works out which
// numbers a finished node reaches once the nodes it borrows from outside its window are counted.
// SpanRecorder keeps a stack of windows: after begin(), each open() must be matched by a close()
// in reverse order, and reused(), reached() and lent() report to the window on top. Each close()
// writes one span to the shared NodeSpans table, and reach() later follows the links between spans
// and keeps the answer. NumberRuns does the arithmetic on sorted, disjoint runs, both for those
// answers and for the totals that lent() returns.
std::vector<NumberRun> NumberRuns::merged(std::vector<NumberRun> runs) {
  std::sort(runs.begin(), runs.end());
  std::vector<NumberRun> out;
  for (const NumberRun& run : runs) {
    if (run.first >= run.second) continue;
    // Since the runs are sorted by start, only the last one kept can meet this one. Touching runs
    // join as well: [1,3) and [3,5) become [1,5).
    if (!out.empty() && run.first <= out.back().second) {
      out.back().second = std::max(out.back().second, run.second);
    } else {
      out.push_back(run);
    }
  }
  return out;
}

// Relies on the runs being sorted and disjoint: the last run starting at or before the number is
// the only one that can hold it.
bool NumberRuns::holds(std::uint64_t number) const noexcept {
  const auto after = std::upper_bound(
      runs_.begin(), runs_.end(), number,
      [](std::uint64_t n, const NumberRun& run) { return n < run.first; });
  return after != runs_.begin() && number < std::prev(after)->second;
}

// Returns how many numbers were not held before. With [0,5) and [8,10) held, adding [3,9) counts
// 6, takes off 2 and then 1 for the overlaps, returns 3 and leaves [0,10).
std::uint64_t NumberRuns::add(std::span<const NumberRun> runs) {
  std::uint64_t added = 0;
  for (const auto& [begin, end] : runs) {
    if (begin >= end) continue;
    // The held runs that overlap or touch this one, [first, last), become one with it.
    const auto first = std::lower_bound(
        runs_.begin(), runs_.end(), begin,
        [](const NumberRun& held, std::uint64_t at) { return held.second < at; });
    auto last = first;
    NumberRun merged{begin, end};
    added += end - begin;
    for (; last != runs_.end() && last->first <= end; ++last) {
      if (last->first < end && last->second > begin) {
        added -= std::min(end, last->second) - std::max(begin, last->first);
      }
      merged.first = std::min(merged.first, last->first);
      merged.second = std::max(merged.second, last->second);
    }
    if (first == last) {
      runs_.insert(first, merged);
    } else {
      *first = merged;
      // The joined run has already taken the first slot, so only the other absorbed runs go, which
      // keeps the list sorted and disjoint.
      runs_.erase(first + 1, last);
    }
  }
  return added;
}

const NodeSpan* NodeSpans::find(const SchemaNodeInner* node) const {
  // A node stores its span's index plus one, so 0 means that it has none.
  const std::uint32_t at = node->span();
  return at != 0 && at <= spans_.size() ? &spans_[at - 1] : nullptr;
}

NodeSpan* NodeSpans::written(const SchemaNodeInner* node) {
  return const_cast<NodeSpan*>(find(node));
}

void NodeSpans::write(const SchemaNodeInner* node, NodeSpan numbers,
                      std::span<const SchemaNodeInner* const> outside) {
  // The offset is taken before the append, so it points at this node's first outside entry.
  numbers.outside_at = static_cast<std::uint32_t>(outside_.size());
  numbers.outside = static_cast<std::uint32_t>(outside.size());
  if (!outside.empty()) outside_.insert(outside_.end(), outside.begin(), outside.end());
  spans_.push_back(numbers);
  node->set_span(static_cast<std::uint32_t>(spans_.size()));
}

void NodeSpans::keep_reach(const NodeSpan& span, std::span<const NumberRun> nodes,
                           std::span<const NumberRun> places) const {
  reaches_.push_back(ReachAt{static_cast<std::uint32_t>(reach_runs_.size()),
                             static_cast<std::uint32_t>(nodes.size()),
                             static_cast<std::uint32_t>(places.size())});
  // Node runs go first and place runs right after them; reach() relies on this order to split them
  // with just one offset and two counts.
  reach_runs_.insert(reach_runs_.end(), nodes.begin(), nodes.end());
  reach_runs_.insert(reach_runs_.end(), places.begin(), places.end());
  span.reach = static_cast<std::uint32_t>(reaches_.size());
}

// The answer is computed on the first call and kept, and the result points into the shared run
// storage, so use it before another call appends there. A node without a span gives an empty
// reach.
NodeReach NodeSpans::reach(const SchemaNodeInner* node) const {
  const NodeSpan* first = find(node);
  if (first == nullptr) return {};
  if (first->reach == 0 && first->outside == 0 && first->whole_of == nullptr) {
    // Most nodes reach nothing outside their window.
    const NumberRun nodes{first->node_begin, first->node_end};
    const NumberRun places{first->place_begin, first->place_end};
    keep_reach(*first, {&nodes, 1}, {&places, places.second > places.first ? 1u : 0u});
  } else if (first->reach == 0) {
    std::vector<NumberRun> nodes;
    std::vector<NumberRun> places;
    // Spans can link back to each other, as a node in a cycle points to the node around it through
    // whole_of, so without this set the walk might not end.
    std::unordered_set<const SchemaNodeInner*> seen{node};
    std::vector<const NodeSpan*> work{first};
    const auto visit = [&](const SchemaNodeInner* next) {
      if (next == nullptr || !seen.insert(next).second) return;
      if (const NodeSpan* span = find(next)) work.push_back(span);
    };
    while (!work.empty()) {
      const NodeSpan* span = work.back();
      work.pop_back();
      nodes.emplace_back(span->node_begin, span->node_end);
      places.emplace_back(span->place_begin, span->place_end);
      for (const SchemaNodeInner* other : outside_of(*span)) visit(other);
      visit(span->whole_of);
    }
    keep_reach(*first, NumberRuns::merged(std::move(nodes)),
               NumberRuns::merged(std::move(places)));
  }
  const ReachAt& at = reaches_[first->reach - 1];
  const NumberRun* runs = reach_runs_.data() + at.at;
  return {{runs, at.nodes}, {runs + at.nodes, at.places}};
}

void SpanRecorder::begin() {
  windows_.clear();
  outside_.clear();
  waiting_.clear();
  lent_nodes_.clear();
  lent_places_.clear();
}

void SpanRecorder::open(const PendingTarget* pending) {
  const std::uint64_t begin = table_.next_node_++;
  // The window remembers the heights of both stacks, so close() can tell what was pushed since.
  // The all-ones value for lowest means that no cycle has led outward yet.
  windows_.push_back(Window{begin, table_.next_place_, outside_.size(), waiting_.size(),
                            ~std::uint64_t{0}, pending});
}

void SpanRecorder::close(const SchemaNodeInner* node) {
  const Window window = windows_.back();
  windows_.pop_back();
  NodeSpan numbers;
  numbers.node_begin = window.node_begin;
  // Every node opened inside this one has taken its number by now: opened at 4 with two nodes
  // inside, it covers [4,7).
  numbers.node_end = table_.next_node_;
  numbers.place_begin = window.place_begin;
  numbers.place_end = table_.next_place_;
  numbers.parent = windows_.empty() ? 0 : windows_.back().node_begin;
  // This window's outside nodes are the top of the stack: sorted and each once, they are the
  // span's, and what of them was finished before the parent began is outside the parent too.
  const auto first = outside_.begin() + static_cast<std::ptrdiff_t>(window.outside_from);
  const bool outside = first != outside_.end();
  if (outside) {
    std::sort(first, outside_.end());
    outside_.erase(std::unique(first, outside_.end()), outside_.end());
  }
  table_.write(node, numbers,
               {outside_.data() + window.outside_from,
                static_cast<std::size_t>(outside_.end() - first)});
  if (waiting_.size() > window.waiting_from) {
    // The nodes that stand for this one whole, now that it ended.
    const auto waiting = waiting_.begin() + static_cast<std::ptrdiff_t>(window.waiting_from);
    // Entries waiting for a node further out stay on the stack until that one closes.
    const auto mine = [&](const auto& w) { return w.second == window.node_begin; };
    for (auto it = waiting; it != waiting_.end(); ++it) {
      if (!mine(*it)) continue;
      if (NodeSpan* closed = table_.written(it->first)) closed->whole_of = node;
    }
    waiting_.erase(std::remove_if(waiting, waiting_.end(), mine), waiting_.end());
  }
  if (windows_.empty()) {
    outside_.clear();
    return;
  }
  Window& parent = windows_.back();
  if (window.lowest < window.node_begin) {
    // A cycle led back to a node around this one: it stands for that node whole.
    waiting_.emplace_back(node, window.lowest);
    // The parent inherits the target only if it lies beyond the parent itself. With windows 1, 2
    // and 3 open and 3 reaching back to 1, both 3 and 2 wait for 1, and 1 waits for nothing.
    if (window.lowest < parent.node_begin) parent.lowest = std::min(parent.lowest, window.lowest);
  }
  if (outside) {
    // Nodes numbered from the parent's start onward are already within its window; the rest stay
    // on the stack and become the parent's outside nodes.
    outside_.erase(std::remove_if(first, outside_.end(),
                                  [&](const SchemaNodeInner* other) {
                                    const NodeSpan* at = table_.find(other);
                                    return at != nullptr && at->node_begin >= parent.node_begin;
                                  }),
                   outside_.end());
  }
}

void SpanRecorder::reused(const SchemaNodeInner* node) {
  if (windows_.empty()) return;
  const NodeSpan* span = table_.find(node);
  // A node begun inside the current window is already covered by its numbers, so only earlier ones
  // are noted.
  if (span != nullptr && span->node_begin < windows_.back().node_begin) outside_.push_back(node);
}

void SpanRecorder::reached(const PendingTarget* pending) {
  // A node still compiling is on the stack of windows; cycles are rare, and the stack short.
  for (std::size_t i = windows_.size(); i-- > 0;) {
    if (windows_[i].pending != pending) continue;
    Window& top = windows_.back();
    // A node that reaches itself is the top window and needs no mark, since its own window already
    // covers the cycle.
    if (i + 1 < windows_.size()) top.lowest = std::min(top.lowest, windows_[i].node_begin);
    return;
  }
}

// Returns how many node and place numbers this loan adds to those lent since begin(), so lending
// the same node twice gives zero the second time.
std::pair<std::uint64_t, std::uint64_t> SpanRecorder::lent(const SchemaNodeInner* node) {
  if (!windows_.empty()) outside_.push_back(node);
  const NodeReach reach = table_.reach(node);
  return {lent_nodes_.add(reach.nodes), lent_places_.add(reach.places)};
}

}  // namespace quorvela::tessaly
