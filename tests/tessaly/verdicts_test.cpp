// The verdict table: every verdict kept for the call, in a few bytes a pair where values lie
// together.
#include "tessaly/verdicts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvela::tessaly {
namespace {

// Distinct targets (aligned to eight bytes, as the table requires) and instances 16 bytes apart,
// as the nodes of a document are.
struct Pairs {
  explicit Pairs(std::size_t n) : targets(new std::uint64_t[n]), instances(new std::uint64_t[2 * n]) {}
  TraceIdentity operator[](std::size_t i) const { return {&targets[i], &instances[2 * i]}; }
  std::unique_ptr<std::uint64_t[]> targets;
  std::unique_ptr<std::uint64_t[]> instances;
};

void keep(VerdictTable& table, const TraceIdentity& id, bool valid) {
  table.keep(id, VerdictTable::hash(id), valid);
}

// Every final verdict stays, with its own answer, however many pairs follow and whether the
// pairs share targets, values, or neither; a target's verdicts about neighbouring values share
// entries, so that memory per pair is a few bytes when a target meets the items of an array.
TEST(VerdictTable, EveryFinalVerdictStaysForTheCall) {
  constexpr std::size_t kValues = 20000;
  constexpr std::size_t kTargets = 8;
  std::unique_ptr<std::uint64_t[]> targets(new std::uint64_t[kTargets]);
  std::unique_ptr<std::uint64_t[]> values(new std::uint64_t[2 * kValues]);
  VerdictTable table;
  const auto id = [&](std::size_t t, std::size_t v) {
    return TraceIdentity{&targets[t], &values[2 * v]};
  };
  const auto verdict = [](std::size_t t, std::size_t v) { return (t * 7 + v * 13) % 3 != 0; };
  for (std::size_t v = 0; v < kValues; ++v) {
    for (std::size_t t = 0; t < kTargets; ++t) {
      if ((t + v) % 5 == 0) continue;  // some pairs never decided
      keep(table, id(t, v), verdict(t, v));
    }
  }
  std::size_t decided = 0;
  for (std::size_t v = 0; v < kValues; ++v) {
    for (std::size_t t = 0; t < kTargets; ++t) {
      const VerdictTable::Found found = table.find(id(t, v), VerdictTable::hash(id(t, v)));
      if ((t + v) % 5 == 0) {
        ASSERT_FALSE(found.decided) << t << " " << v;
        continue;
      }
      ++decided;
      ASSERT_TRUE(found.decided) << t << " " << v;
      ASSERT_EQ(found.valid, verdict(t, v)) << t << " " << v;
    }
  }
  EXPECT_EQ(table.final_size(), decided);
  EXPECT_LE(table.footprint(), 4 * decided);
  // A verdict written again keeps the pair count.
  keep(table, id(1, 1), true);
  EXPECT_EQ(table.final_size(), decided);

  // Pairs that share nothing cost an entry each, and are all kept too.
  const Pairs sparse(5000);
  VerdictTable apart;
  for (std::size_t i = 0; i < 5000; ++i) keep(apart, sparse[i], i % 2 == 0);
  for (std::size_t i = 0; i < 5000; ++i) {
    const VerdictTable::Found found = apart.find(sparse[i], VerdictTable::hash(sparse[i]));
    ASSERT_TRUE(found.decided) << i;
    ASSERT_EQ(found.valid, i % 2 == 0) << i;
  }
  EXPECT_EQ(apart.final_size(), 5000u);
}

}  // namespace
}  // namespace quorvela::tessaly
