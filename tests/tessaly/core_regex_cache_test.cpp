// The compilation's regex cache: one translation per pattern text, one compiled regex per engine.
#include <gtest/gtest.h>

#include "tessaly/options.h"
#include "tessaly/regex_cache.h"

namespace quorvela::tessaly {
namespace {

using tessaly_regex::MatchOutcome;

TEST(RegexCache, TranslatesOnceAndCompilesOncePerEngine) {
  RegexCache cache;
  const PatternOptions options;
  auto first = cache.translated("^\\d+$");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache.translated("^\\d+$").get(), first.get());

  auto backtracking = cache.backtracking("^\\d+$", options);
  ASSERT_TRUE(backtracking);
  EXPECT_EQ(cache.backtracking("^\\d+$", options).get(), backtracking.get());
  EXPECT_EQ(backtracking->search("123"), MatchOutcome::kMatch);
  // ECMA-262 digits only: not the Arabic-Indic ones.
  EXPECT_EQ(backtracking->search("\xd9\xa3"), MatchOutcome::kNoMatch);

  auto automaton = cache.automaton("^\\d+$", PatternOptions::automaton());
  ASSERT_TRUE(automaton);
  EXPECT_EQ(cache.automaton("^\\d+$", options).get(), automaton.get());
  EXPECT_EQ(cache.size(), 1u);
}

TEST(RegexCache, RefusalsAreNotCached) {
  RegexCache cache;
  EXPECT_EQ(cache.translated("(unclosed"), nullptr);
  EXPECT_FALSE(cache.backtracking("(unclosed", PatternOptions()));
  EXPECT_EQ(cache.size(), 0u);
}

TEST(RegexCache, OnlyTheBacktrackingEngineRunsLookAround) {
  RegexCache cache;
  EXPECT_TRUE(cache.backtracking("^(?=a)a", PatternOptions()));
  EXPECT_FALSE(cache.automaton("^(?=a)a", PatternOptions()));
}

TEST(RegexCache, BacktrackLimitsNeverExceedTheDefault) {
  RegexCache cache;
  // Even with a limit far above the default, catastrophic backtracking ends as an engine failure.
  auto regex = cache.backtracking("^(a+)+$", PatternOptions::backtracking(~std::uint64_t{0}));
  ASSERT_TRUE(regex);
  EXPECT_EQ(regex->search(std::string(40, 'a') + "!"), MatchOutcome::kEngineFailure);
}

}  // namespace
}  // namespace quorvela::tessaly
