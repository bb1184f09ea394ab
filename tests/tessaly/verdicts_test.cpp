// The verdict table's stores: every final verdict kept for the call, in a few bytes a pair where
// values lie together; tentative ones exact, settling by what they rested on.
#include "tessaly/verdicts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvela::tessaly {
namespace {

using State = VerdictTable::State;

// Distinct targets (aligned to eight bytes, as the table requires) and instances 16 bytes apart,
// as the nodes of a document are.
struct Pairs {
  explicit Pairs(std::size_t n) : targets(new std::uint64_t[n]), instances(new std::uint64_t[2 * n]) {}
  TraceIdentity operator[](std::size_t i) const { return {&targets[i], &instances[2 * i]}; }
  std::unique_ptr<std::uint64_t[]> targets;
  std::unique_ptr<std::uint64_t[]> instances;
};

State state_of(VerdictTable& table, const TraceIdentity& id) {
  return table.find(id, VerdictTable::hash(id)).state;
}

void keep(VerdictTable& table, const TraceIdentity& id, bool valid) {
  table.keep_final(id, VerdictTable::hash(id), valid);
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
        ASSERT_EQ(found.state, State::kUnknown) << t << " " << v;
        continue;
      }
      ++decided;
      ASSERT_EQ(found.state, State::kFinal) << t << " " << v;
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
    ASSERT_EQ(found.state, State::kFinal) << i;
    ASSERT_EQ(found.valid, i % 2 == 0) << i;
  }
  EXPECT_EQ(apart.final_size(), 5000u);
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
    table.keep_tentative(pairs[i], i % 3 != 0, even ? 2 : 5, even ? bit(2) | bit(5) : bit(5),
                         i % 5 == 0);
  }
  EXPECT_EQ(table.pending_size(), kMany);
  // The pair at 5 settles wrongly ("valid" answered, invalid found).
  std::vector<std::size_t> staying;
  for (std::size_t i = 0; i < kMany; ++i) {
    const TraceIdentity id = pairs[i];
    const bool stays = table.settle(id, 5, true, true);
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
    EXPECT_FALSE(table.settle(pairs[i], 2, false, false));
  }
  std::size_t taken_back = 0;
  for (std::size_t i = 0; i < kMany; ++i) {
    const bool kept_invalid = i % 3 == 0 && i % 5 != 0;
    taken_back += !kept_invalid;
    ASSERT_EQ(state_of(table, pairs[i]), kept_invalid ? State::kFinal : State::kTakenBack) << i;
  }
  EXPECT_EQ(table.pending_size(), taken_back);
  // A verdict taken back and decided again leaves the pending store.
  keep(table, pairs[1], true);
  EXPECT_EQ(state_of(table, pairs[1]), State::kFinal);
  EXPECT_EQ(table.pending_size(), taken_back - 1);
}

}  // namespace
}  // namespace quorvela::tessaly
