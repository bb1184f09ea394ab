// The two regular-expression engines behind `pattern` and `patternProperties`, compiled from a
// text that translate_ecma_regex produced:
//   - BacktrackingRegex (PCRE2): look-around and back-references; every search runs under a
//     backtrack limit (default 1,000,000), a depth limit and a heap limit, so that a pattern like
//     ^(a+)+$ ends with kEngineFailure instead of running for ever;
//   - AutomatonRegex (RE2): linear time, no look-around and no back-references.
// Both search (a match anywhere in the subject, as ECMA-262's test does), read the pattern and
// the subject as UTF-8, and match "$" only at the very end of the subject (ECMA-262's reading).
// Compiled regexes are immutable, shared by reference count and safe to search from any thread;
// a search allocates nothing after the first search of a thread. Memory running out in a compile
// or a search throws std::bad_alloc, never a refusal or an engine failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/ref.h"
#include "base/result.h"

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;
namespace re2 {
class RE2;
}

namespace quorvela::tessaly_regex {

enum class MatchOutcome : std::uint8_t {
  kNoMatch,
  kMatch,
  // The engine gave up (a limit was hit, or the subject is not valid UTF-8). Not a "no match":
  // callers report it as the engine's failure.
  kEngineFailure,
};

inline constexpr std::uint64_t kDefaultBacktrackLimit = 1'000'000;
// Nested backtracking frames of one search (interpreter).
inline constexpr std::uint64_t kDefaultDepthLimit = 1'000'000;
// Memory for the backtracking frames of one search, in KiB (interpreter).
inline constexpr std::uint64_t kDefaultHeapLimitKib = 64 * 1024;
// The compiled (JIT) searches ignore the two limits above and keep their frames on a stack of
// their own, one per thread, reserved up to this size and committed as it grows. It holds a
// group repeated over some 100,000 characters.
inline constexpr std::size_t kJitStackMaxBytes = 16 * 1024 * 1024;

// The limits of the backtracking engine. Unset members take the defaults above; the
// automaton-size member of the pattern options has no meaning for this engine.
struct BacktrackingLimits {
  std::optional<std::uint64_t> backtrack_limit;
  std::optional<std::uint64_t> size_limit;  // bytes of the compiled pattern
  std::optional<std::uint64_t> depth_limit;
  std::optional<std::uint64_t> heap_limit_kib;
};

// The limits of the automaton engine: the memory of the compiled program and of its automaton
// cache (RE2 budgets both from one figure; given limits are added).
struct AutomatonLimits {
  std::optional<std::uint64_t> size_limit;
  std::optional<std::uint64_t> dfa_size_limit;
};

// Why an engine did not compile a pattern: the engine's own text and, when the engine names one,
// the byte offset in the compiled text where it stopped.
struct EngineError {
  std::string message;
  std::optional<std::size_t> offset;

  // The message, followed by " at offset N" when there is an offset.
  std::string text() const;
};

class BacktrackingRegex final : public base::RefCounted {
 public:
  static base::Result<base::Ref<BacktrackingRegex>, EngineError> compile(
      std::string_view pattern, const BacktrackingLimits& limits = {});
  // Whether compile would accept the pattern as far as its syntax goes (no limits, no JIT):
  // none, or the engine's refusal.
  static std::optional<EngineError> check(std::string_view pattern);
  ~BacktrackingRegex();

  MatchOutcome search(std::string_view subject) const;

 private:
  BacktrackingRegex(pcre2_real_code_8* code, pcre2_real_match_context_8* context)
      : code_(code), context_(context) {}
  pcre2_real_code_8* code_;
  pcre2_real_match_context_8* context_;
};

class AutomatonRegex final : public base::RefCounted {
 public:
  static base::Result<base::Ref<AutomatonRegex>, EngineError> compile(
      std::string_view pattern, const AutomatonLimits& limits = {});
  ~AutomatonRegex();

  // Never kEngineFailure: the automaton engine has no run-time failure.
  MatchOutcome search(std::string_view subject) const;

 private:
  explicit AutomatonRegex(std::unique_ptr<re2::RE2> re);
  std::unique_ptr<re2::RE2> re_;
};

// Why `pattern`, an ECMA-262 pattern as a schema writes it, cannot be used by the backtracking
// engine: the translation's refusal, or the engine's refusal of the translated text with its
// offset counted in `pattern`. None when the pattern translates and compiles. This is the
// "regex" format check: it accepts exactly what the `pattern` keyword compiles.
std::optional<std::string> backtracking_refusal(std::string_view pattern);

// An engine's refusal of `translated` (the translation of `pattern`) as a text whose offset, if
// any, counts in `pattern`.
std::string engine_refusal_text(const EngineError& error, std::string_view pattern);

}  // namespace quorvela::tessaly_regex
