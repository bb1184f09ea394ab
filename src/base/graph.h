// The strongly connected parts of a directed graph given by its edge lists.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvela::base {

// The strongly connected parts of the graph whose vertex v has the edges `edges[v]` (Tarjan's
// algorithm, without recursion), each part's vertices in the order the algorithm closes them.
std::vector<std::vector<std::uint32_t>> strongly_connected(
    const std::vector<std::vector<std::uint32_t>>& edges);

}  // namespace quorvela::base
