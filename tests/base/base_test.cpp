#include <gtest/gtest.h>

#include <string>

#include "base/check.h"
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

}  // namespace
}  // namespace quorvela::base
