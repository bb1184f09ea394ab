/*
 * Answers the "regex" format from a small cache owned by the calling thread, and supplies the JSON
 * type names both as a test on a value and as a parsed list. A pattern is compared with the kept
 * ones first and goes to the regex library only when none matches. The list is shared between
 * threads and built once per draft code.
 */
#include "tessaly/meta_codegen/formats.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/check.h"
#include "json/reader.h"
#include "tessaly-regex/lib.h"

namespace quorvela::tessaly {

bool MetaRegexCache::is_valid(std::string_view pattern) {
  QV_CHECK(!in_use_, "regex cache in use");
  in_use_ = true;
  for (std::size_t i = 0; i < size_; ++i) {
    if (entries_[i].pattern == pattern) {
      bool answer = entries_[i].answer;
      // The flag is lowered by hand: a return added to this function must do the same, or this
      // thread's next lookup fails the check at the top.
      in_use_ = false;
      return answer;
    }
  }
  bool answer = tessaly_regex::is_valid_ecma_regex(pattern);
  Entry* slot;
  if (size_ < kCapacity) {
    slot = &entries_[size_++];
  } else {
    slot = &entries_[next_];
    // Once 16 patterns are held, the slots are reused in order: 0, 1, up to 15, then 0 again.
    next_ = (next_ + 1) % kCapacity;
  }
  slot->pattern.assign(pattern);
  slot->answer = answer;
  in_use_ = false;
  return answer;
}

MetaRegexCache& meta_regex_cache() {
  thread_local MetaRegexCache cache;
  return cache;
}

bool regex_format_is_valid_cached(std::string_view pattern) {
  return meta_regex_cache().is_valid(pattern);
}

bool meta_common_simple_types_is_valid(json::ValueRef value) noexcept {
  if (!value.is_string()) return false;
  std::string_view s = value.as_string();
  // The length picks the candidates, so at most three comparisons are made.
  switch (s.size()) {
    case 4:
      return s == "null";
    case 5:
      return s == "array";
    case 6:
      return s == "number" || s == "object" || s == "string";
    case 7:
      return s == "boolean" || s == "integer";
    default:
      return false;
  }
}

const json::Value& meta_simple_type_names(std::uint8_t draft_code) {
  static constexpr std::size_t kDrafts = 5;
  static std::array<std::once_flag, kDrafts> once;
  static std::array<json::Value, kDrafts> names;
  QV_CHECK(draft_code < kDrafts, "draft code");
  // Threads arriving during the first build wait here until the list is complete.
  std::call_once(once[draft_code], [draft_code] {
    auto parsed = json::parse(R"(["array","boolean","integer","null","number","object","string"])");
    if (!parsed) {
      std::fprintf(stderr, "Failed to parse enum options\n");
      std::abort();
    }
    names[draft_code] = std::move(parsed.value());
  });
  return names[draft_code];
}

}  // namespace quorvela::tessaly
