// The verdict table's three stores: what each keeps, for how long, and what a lookup charges.
#include "tessaly/verdicts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvela::tessaly {
namespace {

using State = VerdictTable::State;

// Distinct targets and instances, aligned to eight bytes as the table requires of targets.
struct Pairs {
  explicit Pairs(std::size_t n) : targets(new std::uint64_t[n]), instances(new std::uint64_t[n]) {}
  TraceIdentity operator[](std::size_t i) const { return {&targets[i], &instances[i]}; }
  std::unique_ptr<std::uint64_t[]> targets;
  std::unique_ptr<std::uint64_t[]> instances;
};

State state_of(VerdictTable& table, const TraceIdentity& id) {
  return table.find(id, VerdictTable::hash(id), 0).state;
}

void keep(VerdictTable& table, const TraceIdentity& id, bool valid, std::uint64_t work) {
  table.keep_final(id, VerdictTable::hash(id), valid, work);
}

// A cheap verdict stays for at least kRecentPairs further new pairs and is gone after two
// generations; a dear one stays whatever follows. Checked on both sides of each edge.
TEST(VerdictTable, CheapVerdictsLastAGenerationDearOnesTheCall) {
  constexpr std::size_t kPairs = VerdictTable::kRecentPairs;
  struct Row {
    std::uint64_t work;
    std::size_t after;  // new pairs kept after it
    bool found;
  };
  const std::vector<Row> rows = {
      {0, 0, true},
      {VerdictTable::kDearWork - 1, kPairs, true},
      {VerdictTable::kDearWork - 1, 2 * kPairs + 1, false},
      {VerdictTable::kDearWork, 2 * kPairs + 1, true},
      {VerdictTable::kDearWork, 50 * kPairs, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("work " + std::to_string(row.work) + ", " + std::to_string(row.after) + " after");
    const Pairs pairs(row.after + 1);
    VerdictTable table;
    keep(table, pairs[0], false, row.work);
    for (std::size_t i = 1; i <= row.after; ++i) keep(table, pairs[i], true, 1);
    const VerdictTable::Found found = table.find(pairs[0], VerdictTable::hash(pairs[0]), 0);
    EXPECT_EQ(found.state, row.found ? State::kFinal : State::kUnknown);
    if (row.found) {
      EXPECT_FALSE(found.valid);
    }
    // Every pair of the last generation is still there.
    for (std::size_t i = row.after > kPairs ? row.after - kPairs + 1 : 1; i <= row.after; ++i) {
      ASSERT_EQ(state_of(table, pairs[i]), State::kFinal) << i;
    }
    EXPECT_LE(table.recent_size(), 2 * kPairs);
  }
}

// A cheap verdict written before the asking work began is charged its work and written anew, so
// that it stays another generation; one written since is charged nothing.
TEST(VerdictTable, AnOlderCheapVerdictIsChargedAndRefreshed) {
  constexpr std::size_t kPairs = VerdictTable::kRecentPairs;
  const Pairs pairs(3 * kPairs);
  VerdictTable table;
  keep(table, pairs[0], true, 40);
  const std::uint64_t since = table.clock();
  EXPECT_EQ(table.find(pairs[0], VerdictTable::hash(pairs[0]), 0).charge, 0u);
  for (std::size_t i = 1; i < kPairs + kPairs / 2; ++i) keep(table, pairs[i], true, 1);
  const VerdictTable::Found found = table.find(pairs[0], VerdictTable::hash(pairs[0]), since);
  EXPECT_EQ(found.state, State::kFinal);
  EXPECT_EQ(found.charge, 40u);
  // Refreshed: it outlives the generation it was first written in.
  for (std::size_t i = kPairs + kPairs / 2; i < 2 * kPairs + kPairs / 2; ++i) {
    keep(table, pairs[i], true, 1);
  }
  EXPECT_EQ(state_of(table, pairs[0]), State::kFinal);
  EXPECT_EQ(table.find(pairs[0], VerdictTable::hash(pairs[0]), table.clock()).charge, 40u);
}

// Tentative verdicts are exact however many are held, and leave one by one as the pairs they
// rested on settle: taken back when a pair they rested on was answered wrongly (unless they are
// "invalid", monotone, and the wrong answer was "valid"), final when nothing below holds them.
TEST(VerdictTable, TentativeVerdictsSettleByWhatTheyRestedOn) {
  constexpr std::size_t kMany = 5000;
  const Pairs pairs(kMany);
  VerdictTable table;
  const auto bit = [](std::uint32_t n) { return std::uint64_t{1} << n; };
  for (std::size_t i = 0; i < kMany; ++i) {
    // Even pairs rest on nestings 2 and 5, odd ones on 5 alone.
    const bool even = i % 2 == 0;
    table.keep_tentative(pairs[i], VerdictTable::hash(pairs[i]), i % 3 != 0, 10, even ? 2 : 5,
                         even ? bit(2) | bit(5) : bit(5), i % 5 == 0);
  }
  EXPECT_EQ(table.pending_size(), kMany);
  // The pair at 5 settles wrongly ("valid" answered, invalid found).
  std::vector<std::size_t> staying;
  for (std::size_t i = 0; i < kMany; ++i) {
    const TraceIdentity id = pairs[i];
    const bool stays = table.settle(id, VerdictTable::hash(id), 5, true, true);
    const bool kept_invalid = i % 3 == 0 && i % 5 != 0;  // invalid and monotone
    const State now = state_of(table, id);
    if (!kept_invalid) {
      EXPECT_FALSE(stays) << i;
      EXPECT_EQ(now, State::kTakenBack) << i;
    } else if (i % 2 == 0) {
      EXPECT_TRUE(stays) << i;
      EXPECT_EQ(now, State::kTentative) << i;
      staying.push_back(i);
    } else {
      EXPECT_FALSE(stays) << i;
      EXPECT_EQ(now, State::kFinal) << i;  // rested on 5 alone
    }
  }
  // The pair at 2 settles rightly: what stayed is final now; what was taken back stays so.
  for (std::size_t i : staying) {
    EXPECT_FALSE(table.settle(pairs[i], VerdictTable::hash(pairs[i]), 2, false, false));
  }
  std::size_t taken_back = 0;
  for (std::size_t i = 0; i < kMany; ++i) {
    const bool kept_invalid = i % 3 == 0 && i % 5 != 0;
    taken_back += !kept_invalid;
    ASSERT_EQ(state_of(table, pairs[i]), kept_invalid ? State::kFinal : State::kTakenBack) << i;
  }
  EXPECT_EQ(table.pending_size(), taken_back);
  // A verdict taken back and decided again leaves the pending store.
  keep(table, pairs[1], true, 3);
  EXPECT_EQ(state_of(table, pairs[1]), State::kFinal);
  EXPECT_EQ(table.pending_size(), taken_back - 1);
}

}  // namespace
}  // namespace quorvela::tessaly
