/*
 * Turns schema patterns into compiled regexes for two engines and keeps the results by pattern
 * text. Both compile paths first go through the translation step, which finds or creates the map
 * entry, then fill their own slot of that entry on first use. A failure at either stage returns
 * null and leaves its reason in the shared failure text, which a later success does not clear.
 */
#include "tessaly/regex_cache.h"

#include <algorithm>

#include "tessaly-regex/translate.h"
#include "tessaly/options.h"

namespace quorvela::tessaly {

namespace {
// The automaton engine's budgets when the options give none.
constexpr std::uint64_t kAutomatonSizeLimit = 10'485'760;
constexpr std::uint64_t kAutomatonCacheLimit = 2'097'152;
}  // namespace

std::shared_ptr<const std::string> RegexCache::translated(std::string_view pattern) {
  if (auto it = entries_.find(pattern); it != entries_.end()) return it->second.translated;
  auto result = tessaly_regex::translate_ecma_regex(pattern);
  if (!result.ok()) {
    last_failure_ = result.error().message();
    return nullptr;
  }
  auto text = std::make_shared<const std::string>(std::move(result).value().into_string());
  // Only a successful translation gets an entry, with both regex slots empty. A compile that fails
  // later leaves its slot empty, so the next request compiles again from this text.
  entries_.emplace(std::string(pattern), Entry{text, nullptr, nullptr});
  return text;
}

base::Ref<tessaly_regex::BacktrackingRegex> RegexCache::backtracking(
    std::string_view pattern, const PatternOptions& options) {
  std::shared_ptr<const std::string> text = translated(pattern);
  if (!text) return nullptr;
  // The entry must exist here, since translated() has just found or added it.
  Entry& entry = entries_.find(pattern)->second;
  // The options are not part of the key: a regex compiled under one request's limits also answers
  // later requests.
  if (entry.backtracking) return entry.backtracking;
  tessaly_regex::BacktrackingLimits limits;
  limits.backtrack_limit = tessaly_regex::kDefaultBacktrackLimit;
  if (options.engine == PatternOptions::Engine::Backtracking) {
    // A limit above the default is not honoured: every search must end in bounded time.
    if (options.backtrack_limit) {
      // With the default at 1,000,000, an option of 5,000,000 gives 1,000,000 and one of 2,000
      // gives 2,000.
      limits.backtrack_limit = std::min(*options.backtrack_limit,
                                        tessaly_regex::kDefaultBacktrackLimit);
    }
    if (options.size_limit) limits.size_limit = options.size_limit;
  }
  auto compiled = tessaly_regex::BacktrackingRegex::compile(*text, limits);
  if (!compiled.ok()) {
    // The engine counts in the translated text; the user wrote the pattern.
    last_failure_ = tessaly_regex::engine_refusal_text(compiled.error(), pattern);
    return nullptr;
  }
  entry.backtracking = std::move(compiled).value();
  return entry.backtracking;
}

base::Ref<tessaly_regex::AutomatonRegex> RegexCache::automaton(std::string_view pattern,
                                                               const PatternOptions& options) {
  std::shared_ptr<const std::string> text = translated(pattern);
  if (!text) return nullptr;
  Entry& entry = entries_.find(pattern)->second;
  if (entry.automaton) return entry.automaton;
  tessaly_regex::AutomatonLimits limits;
  limits.size_limit = kAutomatonSizeLimit;
  limits.dfa_size_limit = kAutomatonCacheLimit;
  // The size options count only when this engine is the chosen one; otherwise the two constants
  // above stand.
  if (options.engine == PatternOptions::Engine::Automaton) {
    if (options.size_limit) limits.size_limit = options.size_limit;
    if (options.automaton_size_limit) limits.dfa_size_limit = options.automaton_size_limit;
  }
  auto compiled = tessaly_regex::AutomatonRegex::compile(*text, limits);
  if (!compiled.ok()) {
    last_failure_ = tessaly_regex::engine_refusal_text(compiled.error(), pattern);
    return nullptr;
  }
  entry.automaton = std::move(compiled).value();
  return entry.automaton;
}

}  // namespace quorvela::tessaly
