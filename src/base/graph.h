// The strongly connected parts of a directed graph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quorvela::base {

// A graph and its strongly connected parts (Tarjan's algorithm, without recursion), keeping its
// room from one graph to the next: for a caller that parts many small graphs, where allocating
// the buffers anew each time would cost more than the walk.
class StronglyConnected {
 public:
  // Starts a new graph with no vertex.
  void clear();
  // A new vertex, numbered from 0 in the order of adding: the edges added next leave it.
  void add_vertex() { starts_.push_back(static_cast<std::uint32_t>(targets_.size())); }
  void add_edge(std::uint32_t to) { targets_.push_back(to); }
  std::span<const std::uint32_t> edges(std::uint32_t v) const {
    const std::size_t end = v + 1 < starts_.size() ? starts_[v + 1] : targets_.size();
    return {targets_.data() + starts_[v], targets_.data() + end};
  }
  // The parts, each after every part it leads to, each part's vertices in the order the
  // algorithm closes them. Valid until the graph changes.
  const std::vector<std::span<const std::uint32_t>>& parts();

 private:
  friend std::vector<std::vector<std::uint32_t>> strongly_connected(
      const std::vector<std::vector<std::uint32_t>>& edges);
  template <typename Edges, typename Part>
  void run(std::size_t n, const Edges& edges, const Part& part);

  std::vector<std::uint32_t> starts_, targets_;  // vertex v's edges start at targets_[starts_[v]]
  std::vector<std::uint32_t> order_, low_, stack_, members_, ends_;
  std::vector<std::uint8_t> on_stack_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls_;  // (vertex, its next edge)
  std::vector<std::span<const std::uint32_t>> parts_;
};

// The strongly connected parts of the graph whose vertex v has the edges `edges[v]`, as
// StronglyConnected::parts gives them.
std::vector<std::vector<std::uint32_t>> strongly_connected(
    const std::vector<std::vector<std::uint32_t>>& edges);

// The index in `parts` of the part each of the vertices 0 to n - 1 is in; ~0 for one in none.
std::vector<std::uint32_t> parts_by_vertex(const std::vector<std::vector<std::uint32_t>>& parts,
                                           std::size_t n);

}  // namespace quorvela::base
