// Node spans: the windows of numbers a compilation with a cache records for each node it builds,
// and the union of them that a lent node stands for.
#include "tessaly/node_spans.h"

#include <algorithm>
#include <unordered_set>

namespace quorvela::tessaly {

using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

Runs NumberRuns::merged(Runs runs) {
  std::sort(runs.begin(), runs.end());
  Runs out;
  for (const auto& run : runs) {
    if (run.first >= run.second) continue;
    if (!out.empty() && run.first <= out.back().second) {
      out.back().second = std::max(out.back().second, run.second);
    } else {
      out.push_back(run);
    }
  }
  return out;
}

std::uint64_t NumberRuns::add(const Runs& runs) {
  std::uint64_t held = 0;
  std::uint64_t total = 0;
  std::size_t i = 0;
  for (const auto& [begin, end] : runs) {
    total += end - begin;
    while (i < runs_.size() && runs_[i].second <= begin) ++i;
    for (std::size_t j = i; j < runs_.size() && runs_[j].first < end; ++j) {
      held += std::min(end, runs_[j].second) - std::max(begin, runs_[j].first);
    }
  }
  if (held == total) return 0;
  Runs all = std::move(runs_);
  all.insert(all.end(), runs.begin(), runs.end());
  runs_ = merged(std::move(all));
  return total - held;
}

NodeSpans::Reach NodeSpans::reach(const SchemaNodeInner* node) const {
  Reach out;
  std::unordered_set<const SchemaNodeInner*> seen{node};
  std::vector<const SchemaNodeInner*> work{node};
  const auto visit = [&](const SchemaNodeInner* next) {
    if (next != nullptr && seen.insert(next).second) work.push_back(next);
  };
  while (!work.empty()) {
    const NodeSpan* span = find(work.back());
    work.pop_back();
    if (span == nullptr) continue;
    out.nodes.emplace_back(span->node_begin, span->node_end);
    out.places.emplace_back(span->place_begin, span->place_end);
    for (const SchemaNodeInner* other : span->outside) visit(other);
    visit(span->whole_of);
  }
  out.nodes = NumberRuns::merged(std::move(out.nodes));
  out.places = NumberRuns::merged(std::move(out.places));
  return out;
}

SpanRecorder::SpanRecorder(NodeSpans& table)
    : table_(table), node_(table.next_node_), place_(table.next_place_) {}

const NodeSpan* SpanRecorder::span_of(const SchemaNodeInner* node) const {
  const auto it = spans_.find(node);
  return it != spans_.end() ? &it->second : table_.find(node);
}

void SpanRecorder::open(const PendingTarget* pending) {
  const std::uint64_t begin = node_++;
  windows_.push_back(Window{begin, place_, outside_.size(), waiting_.size(), ~std::uint64_t{0},
                            pending});
  pending_begin_[pending] = begin;
}

void SpanRecorder::close(const SchemaNodeInner* node) {
  const Window window = windows_.back();
  windows_.pop_back();
  pending_begin_.erase(window.pending);
  NodeSpan span;
  span.node_begin = window.node_begin;
  span.node_end = node_;
  span.place_begin = window.place_begin;
  span.place_end = place_;
  span.outside.assign(outside_.begin() + static_cast<std::ptrdiff_t>(window.outside_from),
                      outside_.end());
  std::sort(span.outside.begin(), span.outside.end());
  span.outside.erase(std::unique(span.outside.begin(), span.outside.end()), span.outside.end());
  // The nodes that stand for this one whole, now that it is known.
  auto waiting = waiting_.begin() + static_cast<std::ptrdiff_t>(window.waiting_from);
  for (auto it = waiting; it != waiting_.end(); ++it) {
    if (it->second == window.node_begin) spans_[it->first].whole_of = node;
  }
  waiting_.erase(std::remove_if(waiting, waiting_.end(),
                                [&](const auto& w) { return w.second == window.node_begin; }),
                 waiting_.end());
  outside_.resize(window.outside_from);
  if (!windows_.empty()) {
    Window& parent = windows_.back();
    if (window.lowest < window.node_begin) {
      // A cycle led back to a node around this one: it stands for that node whole.
      waiting_.emplace_back(node, window.lowest);
      if (window.lowest < parent.node_begin) parent.lowest = std::min(parent.lowest, window.lowest);
    }
    // What was finished before the parent began is outside it too.
    for (const SchemaNodeInner* other : span.outside) {
      const NodeSpan* at = span_of(other);
      if (at == nullptr || at->node_begin < parent.node_begin) outside_.push_back(other);
    }
  }
  spans_.insert_or_assign(node, std::move(span));
}

void SpanRecorder::take_outside(const SchemaNodeInner* node) {
  if (!windows_.empty()) outside_.push_back(node);
}

void SpanRecorder::reused(const SchemaNodeInner* node) {
  if (windows_.empty()) return;
  const NodeSpan* span = span_of(node);
  if (span != nullptr && span->node_begin < windows_.back().node_begin) take_outside(node);
}

void SpanRecorder::reached(const PendingTarget* pending) {
  if (windows_.empty()) return;
  const auto it = pending_begin_.find(pending);
  Window& top = windows_.back();
  if (it != pending_begin_.end() && it->second < top.node_begin) {
    top.lowest = std::min(top.lowest, it->second);
  }
}

std::pair<std::uint64_t, std::uint64_t> SpanRecorder::lent(const SchemaNodeInner* node) {
  take_outside(node);
  const NodeSpans::Reach reach = table_.reach(node);
  return {lent_nodes_.add(reach.nodes), lent_places_.add(reach.places)};
}

void SpanRecorder::commit() {
  for (auto& [node, span] : spans_) table_.spans_.insert_or_assign(node, std::move(span));
  spans_.clear();
  table_.next_node_ = node_;
  table_.next_place_ = place_;
}

}  // namespace quorvela::tessaly
