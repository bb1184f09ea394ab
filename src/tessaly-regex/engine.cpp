#include "tessaly-regex/engine.h"

#include "tessaly-regex/translate.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <new>

#include "base/per_thread.h"

namespace quorvela::tessaly_regex {
namespace {

std::uint32_t clamp_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// What a thread's searches reuse, made at its first search (base::per_thread):
//  - one match block: a search asks only whether there is a match, so one offset pair is enough
//    whatever the pattern's groups (PCRE2 then reports 0, "vector too small", on a match);
//  - the JIT's own stack: the default 32 KiB gives up on patterns as tame as ^(a|b)*$ over a few
//    thousand characters. The stack is reserved up to its maximum and committed as it grows.
constexpr std::size_t kJitStackStart = 32 * 1024;

struct SearchSpace {
  pcre2_match_data* data = nullptr;
  pcre2_jit_stack* stack = nullptr;
  ~SearchSpace() {
    pcre2_match_data_free(data);
    pcre2_jit_stack_free(stack);
  }
};

// The thread's match block, made at its first search (std::bad_alloc where it cannot be, so that
// no search runs without one).
pcre2_match_data* thread_match_data() {
  SearchSpace& space = base::per_thread<SearchSpace>();
  if (space.data == nullptr) [[unlikely]] {
    space.data = pcre2_match_data_create(1, nullptr);
    if (space.data == nullptr) throw std::bad_alloc();
  }
  return space.data;
}

// Called by PCRE2 inside a JIT search, which made the thread's space first: the stack is made at
// the first such call. A C callback, so it must not throw; null falls back to the default stack.
// A stack that could not be made (memory ran out) is asked for again at the next search, so that
// once memory is back the thread's searches have the room a fresh thread's have.
pcre2_jit_stack* thread_jit_stack(void*) noexcept {
  SearchSpace* space = base::made_per_thread<SearchSpace>();
  if (space == nullptr) return nullptr;
  if (space->stack == nullptr) [[unlikely]] {
    space->stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMaxBytes, nullptr);
  }
  return space->stack;
}

std::string pcre2_error_text(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "unknown PCRE2 error";
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// UTF: pattern and subject are UTF-8 and "." is one character. DOLLAR_ENDONLY: "$" does not
// match before a final newline. MATCH_UNSET_BACKREF: a back-reference to a group that did not
// take part matches the empty text, as in ECMA-262. Without UCP, \b and the engine's own
// classes stay ASCII, as ECMA-262's are.
constexpr std::uint32_t kPcre2Options =
    PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;

pcre2_code* pcre2_compile_text(std::string_view pattern, EngineError& error) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   kPcre2Options, &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    // Memory running out says nothing of the pattern: it must not read as one that does not
    // compile.
    if (error_code == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();
    error = EngineError{pcre2_error_text(error_code), error_offset};
  }
  return code;
}

}  // namespace

std::string EngineError::text() const {
  if (!offset) return message;
  return message + " at offset " + std::to_string(*offset);
}

std::optional<EngineError> BacktrackingRegex::check(std::string_view pattern) {
  EngineError error;
  pcre2_code* code = pcre2_compile_text(pattern, error);
  if (code == nullptr) return error;
  pcre2_code_free(code);
  return std::nullopt;
}

std::string engine_refusal_text(const EngineError& error, std::string_view pattern) {
  if (!error.offset) return error.message;
  auto translated = translate_ecma_regex(pattern);
  const std::size_t offset =
      translated.ok() ? translated.value().pattern_offset(*error.offset) : *error.offset;
  return EngineError{error.message, offset}.text();
}

std::optional<std::string> backtracking_refusal(std::string_view pattern) {
  auto translated = translate_ecma_regex(pattern);
  if (!translated.ok()) return translated.error().message();
  std::optional<EngineError> refused = BacktrackingRegex::check(translated.value().text());
  if (!refused) return std::nullopt;
  if (!refused->offset) return refused->message;
  return EngineError{refused->message,
                     translated.value().pattern_offset(*refused->offset)}.text();
}

base::Result<base::Ref<BacktrackingRegex>, EngineError> BacktrackingRegex::compile(
    std::string_view pattern, const BacktrackingLimits& limits) {
  EngineError error;
  pcre2_code* code = pcre2_compile_text(pattern, error);
  if (code == nullptr) return base::err(std::move(error));
  if (limits.size_limit) {
    std::size_t size = 0;
    pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size);
    if (size > *limits.size_limit) {
      pcre2_code_free(code);
      return base::err(EngineError{"compiled pattern exceeds the size limit", std::nullopt});
    }
  }
  // The JIT is an optimisation: when it is unavailable the interpreter runs under the same
  // match limit (the JIT ignores the depth and heap limits but has a bounded stack of its own).
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  if (context == nullptr) {
    pcre2_code_free(code);
    throw std::bad_alloc();
  }
  pcre2_jit_stack_assign(context, thread_jit_stack, nullptr);
  pcre2_set_match_limit(context,
                        clamp_u32(limits.backtrack_limit.value_or(kDefaultBacktrackLimit)));
  pcre2_set_depth_limit(context, clamp_u32(limits.depth_limit.value_or(kDefaultDepthLimit)));
  pcre2_set_heap_limit(context, clamp_u32(limits.heap_limit_kib.value_or(kDefaultHeapLimitKib)));
  return base::Ref<BacktrackingRegex>(new BacktrackingRegex(code, context));
}

BacktrackingRegex::~BacktrackingRegex() {
  pcre2_match_context_free(context_);
  pcre2_code_free(code_);
}

MatchOutcome BacktrackingRegex::search(std::string_view subject) const {
  pcre2_match_data* const data = thread_match_data();
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             0, 0, data, context_);
  if (rc >= 0) return MatchOutcome::kMatch;
  if (rc == PCRE2_ERROR_NOMATCH) return MatchOutcome::kNoMatch;
  // The interpreter's frames outgrew its first block and no larger one could be had: no limit of
  // the pattern's was hit.
  if (rc == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
  return MatchOutcome::kEngineFailure;
}

base::Result<base::Ref<AutomatonRegex>, EngineError> AutomatonRegex::compile(
    std::string_view pattern, const AutomatonLimits& limits) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  if (limits.size_limit || limits.dfa_size_limit) {
    const std::uint64_t budget = limits.size_limit.value_or(0) + limits.dfa_size_limit.value_or(0);
    options.set_max_mem(static_cast<int64_t>(
        std::min<std::uint64_t>(budget, std::numeric_limits<int64_t>::max())));
  }
  auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return base::err(EngineError{re->error(), std::nullopt});
  return base::Ref<AutomatonRegex>(new AutomatonRegex(std::move(re)));
}

AutomatonRegex::AutomatonRegex(std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
AutomatonRegex::~AutomatonRegex() = default;

MatchOutcome AutomatonRegex::search(std::string_view subject) const {
  return RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), *re_)
             ? MatchOutcome::kMatch
             : MatchOutcome::kNoMatch;
}

}  // namespace quorvela::tessaly_regex
