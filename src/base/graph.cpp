#include "base/graph.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace quorvela::base {

// Tarjan's strongly connected components of the graph `edges`, with an explicit stack of
// (vertex, next edge).
std::vector<std::vector<std::uint32_t>> strongly_connected(
    const std::vector<std::vector<std::uint32_t>>& edges) {
  const std::size_t n = edges.size();
  constexpr std::uint32_t kUnvisited = ~std::uint32_t{0};
  std::vector<std::uint32_t> order(n, kUnvisited), low(n, 0);
  std::vector<std::uint8_t> on_stack(n, 0);
  std::vector<std::uint32_t> scc_stack;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  std::vector<std::vector<std::uint32_t>> components;
  std::uint32_t counter = 0;
  for (std::uint32_t root = 0; root < n; ++root) {
    if (order[root] != kUnvisited) continue;
    calls.emplace_back(root, 0);
    order[root] = low[root] = counter++;
    scc_stack.push_back(root);
    on_stack[root] = 1;
    while (!calls.empty()) {
      auto& [v, next] = calls.back();
      if (next < edges[v].size()) {
        const std::uint32_t w = edges[v][next++];
        if (order[w] == kUnvisited) {
          order[w] = low[w] = counter++;
          scc_stack.push_back(w);
          on_stack[w] = 1;
          calls.emplace_back(w, 0);
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], order[w]);
        }
        continue;
      }
      const std::uint32_t done = v;
      calls.pop_back();
      if (!calls.empty()) {
        const std::uint32_t parent = calls.back().first;
        low[parent] = std::min(low[parent], low[done]);
      }
      if (low[done] != order[done]) continue;
      std::vector<std::uint32_t> members;
      std::uint32_t w;
      do {
        w = scc_stack.back();
        scc_stack.pop_back();
        on_stack[w] = 0;
        members.push_back(w);
      } while (w != done);
      components.push_back(std::move(members));
    }
  }
  return components;
}

}  // namespace quorvela::base
