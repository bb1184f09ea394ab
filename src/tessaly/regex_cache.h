// The regex cache of one compilation: by pattern text exactly as written in the schema, the
// pattern translated to the engines' dialect and, once compiled, the regex of each engine. A
// pattern met several times in one schema document is translated once and compiled at most once
// per engine. Compile-time only: one thread, no locking; the compiled regexes outlive the cache
// through the references the validators hold.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/hash.h"
#include "base/ref.h"
#include "tessaly-regex/engine.h"

namespace quorvela::tessaly {

struct PatternOptions;

class RegexCache {
 public:
  struct Entry {
    // The engine-ready text (shared, immutable).
    std::shared_ptr<const std::string> translated;
    base::Ref<tessaly_regex::BacktrackingRegex> backtracking;
    base::Ref<tessaly_regex::AutomatonRegex> automaton;
  };

  // The translated text of `pattern`, translating it on a miss; none when the pattern does not
  // translate (nothing is cached then, so a later request tries again).
  std::shared_ptr<const std::string> translated(std::string_view pattern);

  // The pattern compiled by the backtracking engine (limits from `options`: backtrack limit
  // 1,000,000 unless the backtracking options give one); none when it does not translate or
  // compile.
  base::Ref<tessaly_regex::BacktrackingRegex> backtracking(std::string_view pattern,
                                                          const PatternOptions& options);
  // The pattern compiled by the automaton engine; none when it does not translate or compile.
  base::Ref<tessaly_regex::AutomatonRegex> automaton(std::string_view pattern,
                                                    const PatternOptions& options);

  std::size_t size() const noexcept { return entries_.size(); }

  // Why the last request that gave none failed: the translation's refusal ("unknown property
  // name "Print" at offset 3") or the engine's own message. Valid until the next request.
  const std::string& last_failure() const noexcept { return last_failure_; }

 private:
  std::string last_failure_;
  std::unordered_map<std::string, Entry, base::SeededStringHash, std::equal_to<>> entries_;
};

}  // namespace quorvela::tessaly
