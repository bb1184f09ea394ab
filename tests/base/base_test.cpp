#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/flat_set.h"
#include "base/graph.h"
#include "base/hash.h"
#include "base/ordered_map.h"
#include "base/result.h"

namespace quorvela::base {
namespace {

Result<int, std::string> halve(int v) {
  if (v % 2) return err(std::string("odd"));
  return v / 2;
}

using Parts = std::vector<std::vector<std::uint32_t>>;

// The parts of a graph as sets of vertices, in the order given.
Parts sorted_parts(Parts parts) {
  for (auto& part : parts) std::sort(part.begin(), part.end());
  return parts;
}

TEST(StronglyConnected, PartsEachAfterThoseItLeadsToAlsoWhenReused) {
  using Edges = std::vector<std::vector<std::uint32_t>>;
  // Deep ones, which a recursive walk would overflow on.
  Edges long_chain(20000);
  for (std::uint32_t v = 0; v + 1 < long_chain.size(); ++v) long_chain[v] = {v + 1};
  Edges long_cycle = long_chain;
  long_cycle.back() = {0};
  std::vector<std::uint32_t> all(long_cycle.size());
  for (std::uint32_t v = 0; v < all.size(); ++v) all[v] = v;
  const struct {
    Edges edges;
    Parts parts;  // each part's vertices sorted; empty: not checked
  } cases[] = {
      {Edges(), {}},
      {Edges(1), {{0}}},
      {{{0}}, {{0}}},
      // A cycle, a vertex with a loop below it, and one above that reaches them twice.
      {{{1}, {2}, {0, 3}, {3}, {0, 2}}, {{3}, {0, 1, 2}, {4}}},
      // Two cycles joined one way, with parallel edges.
      {{{1, 1}, {0, 2}, {3}, {2, 2}}, {{2, 3}, {0, 1}}},
      {long_chain, {}},
      {long_cycle, {all}},
      {{{1}, {}}, {{1}, {0}}},
  };
  // One object for every graph: each is read after larger ones left their room behind.
  StronglyConnected reused;
  for (const auto& c : cases) {
    const Parts plain = strongly_connected(c.edges);
    if (!c.parts.empty()) {
      EXPECT_EQ(sorted_parts(plain), c.parts);
    } else if (!c.edges.empty()) {  // a chain: each vertex its own part, from the end
      EXPECT_EQ(plain.size(), c.edges.size());
      EXPECT_EQ(plain.front(), std::vector<std::uint32_t>(1, c.edges.size() - 1));
    }
    reused.clear();
    for (const std::vector<std::uint32_t>& out : c.edges) {
      reused.add_vertex();
      for (std::uint32_t w : out) reused.add_edge(w);
    }
    Parts parts;
    for (std::span<const std::uint32_t> part : reused.parts()) {
      parts.emplace_back(part.begin(), part.end());
    }
    EXPECT_EQ(parts, plain);  // the same parts, and the same order within each
    for (std::uint32_t v = 0; v < c.edges.size(); ++v) {
      const std::span<const std::uint32_t> out = reused.edges(v);
      EXPECT_EQ(std::vector<std::uint32_t>(out.begin(), out.end()), c.edges[v]);
    }
  }
}

TEST(Result, CarriesValueOrError) {
  auto ok = halve(4);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 2);
  auto bad = halve(3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "odd");
  // Reading the wrong side is a broken invariant, reported as an exception, not an abort.
  EXPECT_THROW(bad.value(), InvariantError);
}

TEST(Hasher, EqualInputEqualHashAndChunkingMatters) {
  Hasher a, b;
  a.write(std::string_view("hello"));
  b.write(std::string_view("hello"));
  EXPECT_EQ(a.finish(), b.finish());
  EXPECT_NE(hash_bytes("a"), hash_bytes(std::string_view("a\0", 2)));
  EXPECT_NE(hash_bytes("ab"), hash_bytes("ba"));
  EXPECT_NE(hash_bytes(""), hash_bytes(std::string_view("\0", 1)));
}

TEST(InsertionOrderedMap, KeepsFirstInsertionOrder) {
  InsertionOrderedMap<std::string, int> m;
  m.insert_or_assign("b", 1);
  m.insert_or_assign("a", 2);
  m["c"] = 3;
  auto [entry, inserted] = m.insert_or_assign("b", 9);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(entry->second, 9);
  std::string order;
  for (auto& [k, v] : m) order += k;
  EXPECT_EQ(order, "bac");
  ASSERT_NE(m.find(std::string_view("a")), nullptr);
  EXPECT_EQ(*m.find(std::string_view("a")), 2);
  EXPECT_EQ(m.find(std::string_view("z")), nullptr);
}

// A key with a payload; a hash that puts every key in one of four chains, so that lookups probe
// past other keys.
struct Keyed {
  std::uint32_t key = 0;  // 0: a free slot
  int payload = 0;
  bool empty() const noexcept { return key == 0; }
  std::uint64_t hash() const noexcept { return key % 4; }
};

template <std::size_t kInline>
Keyed& find_or_add(FlatSet<Keyed, kInline>& set, std::uint32_t key, bool& added) {
  return set.find_or_add(Keyed{key, static_cast<int>(key) * 10},
                         [](const Keyed& a, const Keyed& b) { return a.key == b.key; }, added);
}

// Filled to half its slots (the inline ones, or the first heap table of a set without), a set
// finds every entry where it put it: a reference find_or_add gave holds until the next insertion,
// which doubles the slots and keeps every entry.
template <std::size_t kInline>
void expect_references_hold_until_an_insertion(std::uint32_t half) {
  FlatSet<Keyed, kInline> set;
  bool added = false;
  std::vector<const Keyed*> where;
  for (std::uint32_t k = 1; k <= half; ++k) {
    where.push_back(&find_or_add(set, k, added));
    EXPECT_TRUE(added) << k;
  }
  for (std::uint32_t k = 1; k <= half; ++k) {
    EXPECT_EQ(&find_or_add(set, k, added), where[k - 1]) << k;
    EXPECT_FALSE(added) << k;
  }
  for (std::uint32_t k = half + 1; k <= 4 * half; ++k) {
    find_or_add(set, k, added);
    EXPECT_TRUE(added) << k;
  }
  EXPECT_EQ(set.size(), 4 * half);
  for (std::uint32_t k = 1; k <= 4 * half; ++k) {
    EXPECT_EQ(find_or_add(set, k, added).payload, static_cast<int>(k) * 10) << k;
    EXPECT_FALSE(added) << k;
  }
}

TEST(FlatSet, AReferenceHoldsUntilTheNextInsertion) {
  expect_references_hold_until_an_insertion<16>(8);
  expect_references_hold_until_an_insertion<0>(32);
}

}  // namespace
}  // namespace quorvela::base
