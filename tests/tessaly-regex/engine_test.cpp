#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tessaly-regex/engine.h"
#include "tessaly-regex/translate.h"

namespace quorvela::tessaly_regex {
namespace {

struct Sample {
  std::string pattern;  // ECMA-262
  std::string subject;
  bool matches;         // what ECMA-262 answers
};

std::string outcome_name(MatchOutcome outcome) {
  switch (outcome) {
    case MatchOutcome::kMatch: return "match";
    case MatchOutcome::kNoMatch: return "no match";
    case MatchOutcome::kEngineFailure: return "engine failure";
  }
  return "?";
}

// Every sample's pattern translates, compiles in PCRE2 and, unless it needs look-around or
// back-references, in RE2; both engines answer as ECMA-262 does.
TEST(TranslatedPatterns, MatchAsEcma262InBothEngines) {
  const std::vector<Sample> samples = {
      // \d, \w, \s are the fixed ECMA-262 sets, not the Unicode-wide ones.
      {"^\\d$", "0", true},
      {"^\\d$", "\u0660", false},
      {"^\\d$", "\u07C0", false},
      {"^\\d+$", "\u09EA\u09E8", false},
      {"^\\D$", "\u0660", true},
      {"^\\D$", "0", false},
      {"^\\w$", "a", true},
      {"^\\w$", "\u00E9", false},
      {"\\wcole", "l'\u00E9cole", false},
      {"\\wcole", "l'ecole", true},
      {"^\\W$", "\u00E9", true},
      {"^\\W$", "_", false},
      {"\\W+", "abc", false},
      {"\\W+", "a!c", true},
      {"^\\s$", " ", true},
      {"^\\s$", "\t", true},
      {"^\\s$", "\v", true},
      {"^\\s$", "\f", true},
      {"^\\s$", "\r", true},
      {"^\\s$", "\n", true},
      {"^\\s$", "\u00A0", true},
      {"^\\s$", "\u1680", true},
      {"^\\s$", "\u2003", true},
      {"^\\s$", "\u2028", true},
      {"^\\s$", "\u2029", true},
      {"^\\s$", "\u3000", true},
      {"^\\s$", "\uFEFF", true},
      {"^\\s$", "\u0001", false},
      {"^\\s$", "\u2013", false},
      {"^\\s$", "\u180E", false},
      {"^\\s$", "\u200B", false},
      {"^\\s$", "\u0085", false},
      {"^\\S$", "\u00A0", false},
      {"^\\S$", "\u0001", true},
      {"^\\S$", "\u2013", true},
      // Class escapes inside brackets.
      {"^[\\d_]+$", "12_3", true},
      {"^[\\d_]+$", "12-3", false},
      {"^[\\d_]+$", "\u0660", false},
      {"^[\\S]+$", "abc", true},
      {"^[\\S]+$", "a b", false},
      {"^[\\S]+$", "a\u3000", false},
      {"^[\\D]$", "a", true},
      {"^[\\D]$", "\U0001F600", true},
      {"^[\\D]$", "5", false},
      {"^[^\\D]$", "5", true},
      {"^[^\\D]$", "a", false},
      {"^[\\W_]$", "_", true},
      {"^[\\W_]$", "\u00E9", true},
      {"^[\\W_]$", "a", false},
      {"^[^\\S\\d]$", " ", true},
      {"^[^\\S\\d]$", "x", false},
      {"^[\\s\\d]+$", "1 2\u20003", true},
      {"^[\\w-.]+$", "a-b.c", true},
      {"^[\\w-.]+$", "a b", false},
      // Control and character escapes.
      {"^\\cJ$", "\n", true},
      {"^\\cJ$", "cJ", false},
      {"^\\cc$", "\u0003", true},
      {"^[\\cA-\\cC]$", "\u0002", true},
      {"^\\t$", "\t", true},
      {"^\\t$", "\\t", false},
      {"^a\\vb$", "a\vb", true},
      {"^a\\vb$", "a\nb", false},
      {"^\\u00e9$", "\u00E9", true},
      {"^\\u{1F432}$", "\U0001F432", true},
      {"^\\uD83D\\uDC32*$", "\U0001F432\U0001F432", true},
      {"^\\uD83D\\uDC32*$", "\U0001F409", false},
      {"^\U0001F432*$", "\U0001F432\U0001F432", true},
      {"^\U0001F432*$", "DD", false},
      {std::string("^\\0$"), std::string("\0", 1), true},
      {std::string("^a\0b$", 5), std::string("a\0b", 3), true},
      {"^[\\b]$", "\b", true},
      // Empty, full and bracket-in-bracket classes.
      {"[]", "a", false},
      {"[]", "", false},
      {"^[^]$", "\n", true},
      {"^[[:alpha:]]+$", "a]]", true},
      {"^[[:alpha:]]+$", "abc", false},
      {"^[[]$", "[", true},
      {"^[\\uD800-\\uDBFF][\\uDC00-\\uDFFF]$", "\U0001F600", false},
      {"^[^\\uD800]$", "a", true},
      {"^[a\\uDFFF]$", "a", true},
      {"^[:a:]$", ":", true},
      {"^[.[\\.]$", "[", true},
      {"^[a-c-e]$", "-", true},
      {"^[a-c-e]$", "d", false},
      // "$" is the end of the text only.
      {"^abc$", "abc\n", false},
      {"^abc$", "abc", true},
      // Unicode properties.
      {"\\p{Letter}cole", "l'\u00E9cole", true},
      {"\\p{Letter}cole", "L'\u00C9COLE", false},
      {"^\\p{digit}+$", "\u09EA\u09E8", true},
      {"^\\p{digit}+$", "-%#", false},
      {"^\\P{L}$", "1", true},
      // Groups, flags and counted repetition.
      {"^(?<year>\\d{4})-(\\d\\d)$", "2024-05", true},
      {"(?i)^ABC$", "abc", true},
      {"^a{2,3}$", "aaaa", false},
      {"^(?:ab|cd)+?$", "abcd", true},
      // Look-around and back-references (backtracking engine only).
      {"(?=\\d)\\w", "x5", true},
      {"(?=\\d)\\w", "xy", false},
      {"^(?!\\s).+$", " x", false},
      {"(?<=\\cA)b", "\u0001b", true},
      {"^(a)\\1$", "aa", true},
      {"^(a)\\1$", "ab", false},
      {"^(?:(a)|b)\\1c$", "bc", true},
      {"^(?<q>['\"]).*\\k<q>$", "'x'", true},
      {"^(?<q>['\"]).*\\k<q>$", "'x\"", false},
  };
  for (const auto& s : samples) {
    SCOPED_TRACE("pattern " + s.pattern);
    auto translated = translate_ecma_regex(s.pattern);
    ASSERT_TRUE(translated.ok()) << translated.error().message();
    const std::string_view text = translated->text();
    const auto expected = s.matches ? MatchOutcome::kMatch : MatchOutcome::kNoMatch;

    auto backtracking = BacktrackingRegex::compile(text);
    ASSERT_TRUE(backtracking.ok()) << "PCRE2 refused " << text << ": "
                                   << backtracking.error().message;
    EXPECT_EQ(outcome_name((*backtracking)->search(s.subject)), outcome_name(expected))
        << "PCRE2, translated " << text;

    auto automaton = AutomatonRegex::compile(text);
    if (translated->needs_backtracking()) {
      EXPECT_FALSE(automaton.ok()) << "RE2 accepted " << text;
      continue;
    }
    ASSERT_TRUE(automaton.ok()) << "RE2 refused " << text << ": " << automaton.error().message;
    EXPECT_EQ(outcome_name((*automaton)->search(s.subject)), outcome_name(expected))
        << "RE2, translated " << text;
  }
}

TEST(BacktrackingRegex, CatastrophicBacktrackingIsAnEngineFailure) {
  auto translated = translate_ecma_regex("^(a+)+$");
  ASSERT_TRUE(translated.ok());
  const std::string subject = std::string(64, 'a') + "b";
  auto backtracking = BacktrackingRegex::compile(translated->text());
  ASSERT_TRUE(backtracking.ok());
  EXPECT_EQ((*backtracking)->search(subject), MatchOutcome::kEngineFailure);
  EXPECT_EQ((*backtracking)->search("aaaa"), MatchOutcome::kMatch);

  // The automaton engine answers the same question without backtracking.
  auto automaton = AutomatonRegex::compile(translated->text());
  ASSERT_TRUE(automaton.ok());
  EXPECT_EQ((*automaton)->search(subject), MatchOutcome::kNoMatch);
}

TEST(BacktrackingRegex, LongSubjectsOfTamePatternsStillMatch) {
  // A repeated group keeps one backtracking frame per repetition; the limits leave room for a
  // value of this size.
  std::string subject;
  for (int i = 0; i < 50'000; ++i) subject += "ab";
  for (const char* pattern : {"^(a|b)*$", "^(ab)+$", "^(?:[a-z]+,?)*$"}) {
    auto regex = BacktrackingRegex::compile(pattern);
    ASSERT_TRUE(regex.ok()) << pattern;
    EXPECT_EQ((*regex)->search(subject), MatchOutcome::kMatch) << pattern;
  }
}

TEST(BacktrackingRegex, HonoursAGivenBacktrackLimit) {
  BacktrackingLimits limits;
  limits.backtrack_limit = 5;
  auto regex = BacktrackingRegex::compile("^(a|b)*c$", limits);
  ASSERT_TRUE(regex.ok());
  // The text holds the required "c", so the engine has to try the repetition.
  EXPECT_EQ((*regex)->search("ababababababababxc"), MatchOutcome::kEngineFailure);
  EXPECT_EQ((*BacktrackingRegex::compile("^(a|b)*c$"))->search("ababababababababxc"),
            MatchOutcome::kNoMatch);
}

TEST(BacktrackingRegex, InvalidUtf8SubjectIsAnEngineFailure) {
  auto regex = BacktrackingRegex::compile("a");
  ASSERT_TRUE(regex.ok());
  EXPECT_EQ((*regex)->search("a\xFF"), MatchOutcome::kEngineFailure);
}

TEST(EngineCompile, ReportsTheEnginesRefusals) {
  // Look-behind of unbounded length is ECMA-262 but beyond PCRE2.
  auto translated = translate_ecma_regex("(?<=a+)b");
  ASSERT_TRUE(translated.ok());
  auto backtracking = BacktrackingRegex::compile(translated->text());
  ASSERT_FALSE(backtracking.ok());
  EXPECT_NE(backtracking.error().message.find("lookbehind"), std::string::npos)
      << backtracking.error().message;

  auto automaton = AutomatonRegex::compile("(?=a)");
  ASSERT_FALSE(automaton.ok());
  EXPECT_FALSE(automaton.error().message.empty());

  BacktrackingLimits small;
  small.size_limit = 16;
  auto too_big = BacktrackingRegex::compile("^[a-z]{10}[0-9]{10}$", small);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().message, "compiled pattern exceeds the size limit");
}

TEST(EngineSearch, SharedRegexesSearchFromManyThreads) {
  auto backtracking = BacktrackingRegex::compile("^(?=.*[0-9])[A-Za-z0-9_]{3,}$");
  auto automaton = AutomatonRegex::compile("^[A-Za-z0-9_]{3,}$");
  ASSERT_TRUE(backtracking.ok() && automaton.ok());
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string subject = "user" + std::to_string(i);
        if ((*backtracking)->search(subject) != MatchOutcome::kMatch) ++failures[t];
        if ((*backtracking)->search("user") != MatchOutcome::kNoMatch) ++failures[t];
        if ((*automaton)->search(subject) != MatchOutcome::kMatch) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace quorvela::tessaly_regex
