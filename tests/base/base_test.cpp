#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/flat_set.h"
#include "base/hash.h"
#include "base/ordered_map.h"
#include "base/result.h"

namespace quorvela::base {
namespace {

Result<int, std::string> halve(int v) {
  if (v % 2) return err(std::string("odd"));
  return v / 2;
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
