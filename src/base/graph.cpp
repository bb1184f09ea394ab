#include "base/graph.h"

#include <algorithm>
#include <utility>

namespace quorvela::base {

void StronglyConnected::clear() {
  starts_.clear();
  targets_.clear();
}

const std::vector<std::span<const std::uint32_t>>& StronglyConnected::parts() {
  // The members of each part one after another, each part ending at its entry of ends_.
  members_.clear();
  ends_.clear();
  run(starts_.size(), [this](std::uint32_t v) { return edges(v); },
      [this](auto first, auto last) {
        members_.insert(members_.end(), first, last);
        ends_.push_back(static_cast<std::uint32_t>(members_.size()));
      });
  parts_.clear();
  for (std::size_t p = 0, begin = 0; p < ends_.size(); begin = ends_[p++]) {
    parts_.emplace_back(members_.data() + begin, members_.data() + ends_[p]);
  }
  return parts_;
}

// Tarjan's algorithm with an explicit stack of (vertex, next edge); `edges(v)` gives the edges
// leaving v, and `part(first, last)` is given each part's members.
template <typename Edges, typename Part>
void StronglyConnected::run(std::size_t n, const Edges& edges, const Part& part) {
  constexpr std::uint32_t kUnvisited = ~std::uint32_t{0};
  order_.assign(n, kUnvisited);
  low_.resize(n);
  on_stack_.assign(n, 0);
  std::uint32_t counter = 0;
  const auto enter = [&](std::uint32_t v) {
    order_[v] = low_[v] = counter++;
    stack_.push_back(v);
    on_stack_[v] = 1;
    calls_.emplace_back(v, 0);
  };
  for (std::uint32_t root = 0; root < n; ++root) {
    if (order_[root] != kUnvisited) continue;
    enter(root);
    while (!calls_.empty()) {
      auto& [v, next] = calls_.back();
      if (const auto& out = edges(v); next < out.size()) {
        const std::uint32_t w = out[next++];
        if (order_[w] == kUnvisited) {
          enter(w);  // may move calls_: `v` and `next` are not read again
        } else if (on_stack_[w]) {
          low_[v] = std::min(low_[v], order_[w]);
        }
        continue;
      }
      const std::uint32_t done = v;
      calls_.pop_back();
      if (!calls_.empty()) {
        const std::uint32_t parent = calls_.back().first;
        low_[parent] = std::min(low_[parent], low_[done]);
      }
      if (low_[done] != order_[done]) continue;
      // The part is the stack down to `done`, given from the top down.
      std::size_t first = stack_.size();
      do {
        on_stack_[stack_[--first]] = 0;
      } while (stack_[first] != done);
      part(stack_.rbegin(), stack_.rend() - static_cast<std::ptrdiff_t>(first));
      stack_.resize(first);
    }
  }
}

std::vector<std::vector<std::uint32_t>> strongly_connected(
    const std::vector<std::vector<std::uint32_t>>& edges) {
  StronglyConnected graph;
  std::vector<std::vector<std::uint32_t>> parts;
  graph.run(
      edges.size(),
      [&edges](std::uint32_t v) -> const std::vector<std::uint32_t>& { return edges[v]; },
      [&parts](auto first, auto last) { parts.emplace_back(first, last); });
  return parts;
}

std::vector<std::uint32_t> parts_by_vertex(const std::vector<std::vector<std::uint32_t>>& parts,
                                           std::size_t n) {
  std::vector<std::uint32_t> part_of(n, ~std::uint32_t{0});
  for (std::uint32_t p = 0; p < parts.size(); ++p) {
    for (const std::uint32_t v : parts[p]) part_of[v] = p;
  }
  return part_of;
}

}  // namespace quorvela::base
