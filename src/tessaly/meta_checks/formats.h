// Format assertions and the type-name list of the meta-schema checks.
//
// The checks of the older drafts treat the "regex" format of the meta-schemas as an assertion.
// Its answers are kept per thread for the 16 most recent distinct patterns, because one pattern
// tends to recur across the schemas of a document. The list of the seven type names is built once
// per process, and only when a failure needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/value.h"

namespace quorvela::tessaly {

// The per-thread memory of "regex" answers: up to 16 patterns, replaced oldest first once full.
class MetaRegexCache {
 public:
  static constexpr std::size_t kCapacity = 16;

  // The cached answer for `pattern`, computing and storing it when absent.
  bool is_valid(std::string_view pattern);

  std::size_t size() const noexcept { return size_; }
  // The pattern held at `slot` (for inspection).
  std::string_view pattern_at(std::size_t slot) const noexcept { return entries_[slot].pattern; }

 private:
  struct Entry {
    std::string pattern;
    bool answer = false;
  };
  Entry entries_[kCapacity];
  std::size_t size_ = 0;
  std::size_t next_ = 0;  // replacement position once full
  bool in_use_ = false;
};

// The calling thread's cache.
MetaRegexCache& meta_regex_cache();

// Answers of one "uri" or "uri-reference" predicate of one draft, per thread. The draft's entry
// empties it at the start of every call, so its size is bounded by one schema document.
class MetaUriCache {
 public:
  // The cached answer for `text`, computing it with `parse` when absent.
  bool is_valid(std::string_view text, bool (*parse)(std::string_view));
  // Forgets every answer; keeps the storage.
  void clear() noexcept { answers_.clear(); }
  std::size_t size() const noexcept { return answers_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_map<std::string, bool, Hash, std::equal_to<>> answers_;
  bool in_use_ = false;
};

// The four per-thread URI caches: (draft 6 or 7) x ("uri" or "uri-reference").
MetaUriCache& meta_uri_cache(bool draft7, bool reference);
// Empty the two caches of a draft (its entry does this at its start).
void meta_draft6_clear_uri_caches() noexcept;
void meta_draft7_clear_uri_caches() noexcept;

// Whole-text RFC 3986 parses, ASCII only: a URI with a scheme, or any URI reference (the empty
// text included).
bool meta_uri_text_is_valid(std::string_view text);
bool meta_uri_reference_text_is_valid(std::string_view text);

// The format predicates of drafts 6 and 7, each with its own cache.
bool meta_draft6_uri_format_is_valid(std::string_view text);
bool meta_draft6_uri_reference_format_is_valid(std::string_view text);
bool meta_draft7_uri_format_is_valid(std::string_view text);
bool meta_draft7_uri_reference_format_is_valid(std::string_view text);

// True when the pattern translates to the backtracking engine's dialect and that engine compiles
// it ("regex" format).
bool regex_format_is_valid_cached(std::string_view pattern);

// True when the value is a string equal, byte for byte, to one of the seven JSON type names.
bool meta_common_simple_types_is_valid(json::ValueRef value) noexcept;

// ["array","boolean","integer","null","number","object","string"], one per draft code (0 draft 4,
// 1 draft 6, 2 draft 7, 3 2019-09, 4 2020-12), built on first use and kept for the process.
const json::Value& meta_simple_type_names(std::uint8_t draft_code);

}  // namespace quorvela::tessaly
