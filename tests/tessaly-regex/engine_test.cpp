/*
 * Checks that ECMA-262 patterns, once translated, get the right answer from a backtracking engine
 * (PCRE2) and an automaton engine (RE2). A pattern passes through translate_ecma_regex(), the
 * resulting text through one or both compile() functions, and search() on the compiled object
 * returns a MatchOutcome. The translation's needs_backtracking() decides whether RE2 has to accept
 * the text or refuse it. Some tests hand a pattern straight to compile(), to try limits, malformed
 * subjects and use from several threads without the translation in between.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tessaly-regex/engine.h"
#include "tessaly-regex/translate.h"

namespace quorvela::tessaly_regex {
namespace {

// Holds std::string and not C strings because some samples contain a NUL character, which would
// end a C string early. Those rows give the length explicitly, as in std::string("a\0b", 3).
struct Sample {
  std::string pattern;  // ECMA-262
  std::string subject;
  bool matches;         // what ECMA-262 answers
};

// Turns an outcome into words so that a failed comparison prints "engine failure" and not a raw
// enum value.
std::string outcome_name(MatchOutcome outcome) {
  switch (outcome) {
    case MatchOutcome::kMatch: return "match";
    case MatchOutcome::kNoMatch: return "no match";
    case MatchOutcome::kEngineFailure: return "engine failure";
  }
  // Reached only by a value outside the named enumerators. The switch has no default, which lets a
  // compiler warn when a new outcome is added and not handled here.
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
      {"^\\s$", "\u0085", false},
      {"^\\s$", "\u180E", false},
      {"^\\s$", "\u202F", true},
      {"^[\\s]$", "\u000B", true},
      {"^[^\\s]$", "\u2029", false},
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
      // A range left out for its lone surrogate leaves the "-" after it a literal.
      {"^[a\\uD800-\\uDBFF-z]$", "a", true},
      {"^[a\\uD800-\\uDBFF-z]$", "-", true},
      {"^[a\\uD800-\\uDBFF-z]$", "z", true},
      {"^[a\\uD800-\\uDBFF-z]$", "m", false},
      {"^[8\\uD832-\\uD83D-&]$", "-", true},
      {"^[8\\uD832-\\uD83D-&]$", "&", true},
      {"^[8\\uD832-\\uD83D-&]$", "0", false},
      {"^[=-\\uD800]$", "=", true},
      {"^[=-\\uD800]$", "\u4E00", true},
      {"^[=-\\uD800]$", "<", false},
      // A class escape joined to a character by "-" is three items, and the character after
      // the "-" is one of them, never the start of a range.
      {"^[\\d--z]$", "a", false},
      {"^[\\d--z]$", "-", true},
      {"^[\\d--z]$", "z", true},
      {"^[\\d--z]$", "5", true},
      {"^[\\s--,]$", ",", true},
      {"^[\\s--,]$", "+", false},
      {"^[\\s--,]$", "\u3000", true},
      {"^[\\W--!]$", "!", true},
      {"^[\\W--!]$", "-", true},
      {"^[\\W--!]$", "a", false},
      {"^[\\s--\"]$", "\"", true},
      {"^[\\s--\"]$", "!", false},
      {"^[\\d-a-z]$", "m", false},
      {"^[\\d-a-z]$", "a", true},
      {"^[\\d-a-z]$", "-", true},
      {"^[\\d-a-z]$", "z", true},
      {"^[\\d-a--z]$", "m", true},
      {"^[\\d-a--z]$", "!", false},
      {"^[a-\\d-z]$", "m", false},
      {"^[a-\\d-z]$", "-", true},
      {"^[\\p{Lu}--z]$", "y", false},
      {"^[\\p{Lu}--z]$", "z", true},
      // Properties the engines lack, as the class of their characters.
      {"^\\p{ASCII}+$", "abc~", true},
      {"^\\p{ASCII}$", "\u00E9", false},
      {"^\\P{ASCII}$", "\u00E9", true},
      {"^[^\\p{ASCII}]$", "a", false},
      {"^\\p{Any}$", "\U0001F600", true},
      {"^\\p{Assigned}$", "\U000E0080", false},
      {"^\\p{ID_Start}\\p{ID_Continue}*$", "\u00E9t\u00E91", true},
      {"^\\p{ID_Start}$", "1", false},
      {"^\\p{Emoji}$", "\U0001F600", true},
      {"^\\p{Script=Grek}+$", "\u03B1\u03B2", true},
      {"^\\p{sc=Greek}$", "a", false},
      {"^\\p{scx=Latn}$", "a", true},
      {"^\\p{LC}$", "\u01C5", true},
      {"^\\p{gc=Cn}$", "\U000E0080", true},
      {"^[\\P{Any}x]$", "x", true},
      // Counts with leading zeros are counts in both engines.
      {"^a{01}$", "a", true},
      {"^a{01}$", "a{01}", false},
      {"^i{000}$", "", true},
      {"^i{000}$", "i{000}", false},
      {"^a{01,002}$", "aa", true},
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
  // A pattern that fails to translate or compile ends the whole test, since there is nothing to
  // search with. A wrong answer is recorded, and the remaining samples still run.
  for (const auto& s : samples) {
    SCOPED_TRACE("pattern " + s.pattern);
    auto translated = translate_ecma_regex(s.pattern);
    ASSERT_TRUE(translated.ok()) << translated.error().message();
    // A view owns no characters, so the translation has to stay alive until the end of the
    // iteration, where both compile() calls and the failure messages have used it.
    const std::string_view text = translated->text();
    // An engine failure is never the expected outcome here, so an engine that gives up fails the
    // sample even where ECMA-262 answers "no match".
    const auto expected = s.matches ? MatchOutcome::kMatch : MatchOutcome::kNoMatch;

    auto backtracking = BacktrackingRegex::compile(text);
    ASSERT_TRUE(backtracking.ok()) << "PCRE2 refused " << text << ": "
                                   << backtracking.error().message;
    EXPECT_EQ(outcome_name((*backtracking)->search(s.subject)), outcome_name(expected))
        << "PCRE2, translated " << text;

    auto automaton = AutomatonRegex::compile(text);
    // The flag is checked in both directions. Where it is set, RE2 must refuse the text, as it
    // does for look-around and back-references; where it is clear, RE2 must compile it and agree.
    // After a refusal there is no automaton to search with, hence the continue.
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
  // The final "b" makes "$" fail for every way of splitting the run of "a"s. A run of n can be
  // split into groups in 2^(n-1) ways, here 2^63, so plain backtracking has to hit a limit.
  const std::string subject = std::string(64, 'a') + "b";
  auto backtracking = BacktrackingRegex::compile(translated->text());
  ASSERT_TRUE(backtracking.ok());
  EXPECT_EQ((*backtracking)->search(subject), MatchOutcome::kEngineFailure);
  // Giving up on one subject must not spoil the compiled regex: the same object still answers the
  // next search.
  EXPECT_EQ((*backtracking)->search("aaaa"), MatchOutcome::kMatch);

  // The automaton engine answers the same question without backtracking.
  auto automaton = AutomatonRegex::compile(translated->text());
  ASSERT_TRUE(automaton.ok());
  // RE2 searches in time linear in the subject, so it can give a definite "no match" where the
  // other engine stops undecided.
  EXPECT_EQ((*automaton)->search(subject), MatchOutcome::kNoMatch);
}

TEST(BacktrackingRegex, LongSubjectsOfTamePatternsStillMatch) {
  // A repeated group keeps one backtracking frame per repetition; the limits leave room for a
  // value of this size.
  std::string subject;
  // Gives 100,000 characters: "^(a|b)*$" repeats its group 100,000 times and "^(ab)+$" 50,000
  // times, while in the third pattern one "[a-z]+" can take the whole text.
  for (int i = 0; i < 50'000; ++i) subject += "ab";
  for (const char* pattern : {"^(a|b)*$", "^(ab)+$", "^(?:[a-z]+,?)*$"}) {
    auto regex = BacktrackingRegex::compile(pattern);
    ASSERT_TRUE(regex.ok()) << pattern;
    EXPECT_EQ((*regex)->search(subject), MatchOutcome::kMatch) << pattern;
  }
}

// Counts beyond the backtracking engine's limit are rewritten into nested counts of the same
// language; long subjects are answered, not given up on.
TEST(BacktrackingRegex, LargeCountsHoldTheirLanguage) {
  struct Case {
    std::string pattern;
    std::size_t length;
    bool matches;
  };
  // PCRE2 accepts counts up to 65535, so these patterns could not compile as written. The lengths
  // lie on both sides of the bounds, where a wrong split would show: 262144 characters match
  // "^.{0,262144}$" and 262145 do not. "^.{1,2097152}" has no "$", so 3,000,000 characters match
  // through a prefix.
  const std::vector<Case> cases = {
      {"^.{0,262144}$", 0, true},          {"^.{0,262144}$", 65535, true},
      {"^.{0,262144}$", 65536, true},      {"^.{0,262144}$", 262143, true},
      {"^.{0,262144}$", 262144, true},     {"^.{0,262144}$", 262145, false},
      {"^.{1,2097152}", 0, false},         {"^.{1,2097152}", 3000000, true},
      {"^.{1,2097152}$", 131071, true},    {"^.{1,2097152}$", 1500000, true},
      {"^a{100000}$", 99999, false},       {"^a{100000}$", 100000, true},
      {"^a{100000}$", 100001, false},      {"^a{70000,}$", 69999, false},
      {"^a{70000,}$", 200000, true},       {"^(?:a{65536,70000})$", 70000, true},
  };
  for (const Case& c : cases) {
    auto translated = translate_ecma_regex(c.pattern);
    ASSERT_TRUE(translated.ok()) << c.pattern << ": " << translated.error().message();
    auto regex = BacktrackingRegex::compile(translated->text());
    ASSERT_TRUE(regex.ok()) << translated->text() << ": " << regex.error().message;
    // The subject repeats a letter that the pattern accepts, so that its length alone decides the
    // answer.
    const char letter = c.pattern.find('.') != std::string::npos ? 'x' : 'a';
    EXPECT_EQ(outcome_name((*regex)->search(std::string(c.length, letter))),
              outcome_name(c.matches ? MatchOutcome::kMatch : MatchOutcome::kNoMatch))
        << c.pattern << " over " << c.length << " characters";
  }
}

// The ECMA-262 white-space class must not make a repeated group outgrow PCRE2's program where
// the pattern as written fits it.
TEST(BacktrackingRegex, WhiteSpaceClassesFitRepeatedGroups) {
  // PCRE2 copies a group's compiled body for its repetitions, so the size of the class counts many
  // times over. Each pattern has three "\s" in a group repeated up to 256 times, which makes 768
  // copies.
  for (const char* pattern : {"^(\\s*\\S+\\s*=\\s*\\S+){0,256}$", "(a\\s*b\\s*c\\s*){0,256}"}) {
    auto translated = translate_ecma_regex(pattern);
    ASSERT_TRUE(translated.ok()) << pattern;
    auto regex = BacktrackingRegex::compile(translated->text());
    ASSERT_TRUE(regex.ok()) << pattern << ": " << regex.error().message;
    // The first pattern needs two rounds: " a = b", then "c" with U+00A0, U+3000 and U+2028 as its
    // white space. The second may repeat zero times and has no anchors, so any text matches it and
    // its compilation is the real check.
    EXPECT_EQ((*regex)->search(" a = b\u00A0c\u3000=\u2028d"), MatchOutcome::kMatch) << pattern;
  }
}

TEST(BacktrackingRegex, HonoursAGivenBacktrackLimit) {
  BacktrackingLimits limits;
  // Just this field is lowered; the other limits keep their defaults.
  limits.backtrack_limit = 5;
  auto regex = BacktrackingRegex::compile("^(a|b)*c$", limits);
  ASSERT_TRUE(regex.ok());
  // The text holds the required "c", so the engine has to try the repetition.
  EXPECT_EQ((*regex)->search("ababababababababxc"), MatchOutcome::kEngineFailure);
  // The same pattern and subject under the default limits get a definite answer, which ties the
  // failure above to the lowered limit. The "x" stands between the repetition and the "c", so no
  // match exists.
  EXPECT_EQ((*BacktrackingRegex::compile("^(a|b)*c$"))->search("ababababababababxc"),
            MatchOutcome::kNoMatch);
}

TEST(BacktrackingRegex, InvalidUtf8SubjectIsAnEngineFailure) {
  auto regex = BacktrackingRegex::compile("a");
  ASSERT_TRUE(regex.ok());
  // The "a" would match on its own, but the byte 0xFF never occurs in UTF-8, and a malformed
  // subject gives a failure, not a match found in its valid part.
  EXPECT_EQ((*regex)->search("a\xFF"), MatchOutcome::kEngineFailure);
}

TEST(EngineCompile, ReportsTheEnginesRefusals) {
  // Look-behind of unbounded length is ECMA-262 but beyond PCRE2.
  auto translated = translate_ecma_regex("(?<=a+)b");
  // Success here means that the pattern could be translated, not that an engine will take it. The
  // refusal comes from compile(), which has its own result to check.
  ASSERT_TRUE(translated.ok());
  auto backtracking = BacktrackingRegex::compile(translated->text());
  ASSERT_FALSE(backtracking.ok());
  // Looks for one word and not the whole message, because the rest of the wording may differ
  // between PCRE2 releases.
  EXPECT_NE(backtracking.error().message.find("lookbehind"), std::string::npos)
      << backtracking.error().message;

  auto automaton = AutomatonRegex::compile("(?=a)");
  ASSERT_FALSE(automaton.ok());
  EXPECT_FALSE(automaton.error().message.empty());

  BacktrackingLimits small;
  // The pattern is well formed, so it is the small size limit that makes compile() refuse it.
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
  // One counter per thread: separate ints in a vector can be written at the same time without a
  // lock, and they are read after the joins. Threads count failures and leave the checking to the
  // main thread.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string subject = "user" + std::to_string(i);
        if ((*backtracking)->search(subject) != MatchOutcome::kMatch) ++failures[t];
        // "user" has no digit, so the look-ahead rejects it, while "user0" passes. RE2 is not
        // asked about "user", since its pattern has no such condition and would match.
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
