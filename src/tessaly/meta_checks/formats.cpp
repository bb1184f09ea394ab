#include "tessaly/meta_checks/formats.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/check.h"
#include "json/reader.h"
#include "tessaly-referencing/uri.h"
#include "tessaly-regex/engine.h"

namespace quorvela::tessaly {

bool MetaRegexCache::is_valid(std::string_view pattern) {
  QV_CHECK(!in_use_, "regex cache in use");
  in_use_ = true;
  for (std::size_t i = 0; i < size_; ++i) {
    if (entries_[i].pattern == pattern) {
      bool answer = entries_[i].answer;
      in_use_ = false;
      return answer;
    }
  }
  bool answer = !tessaly_regex::backtracking_refusal(pattern);
  Entry* slot;
  if (size_ < kCapacity) {
    slot = &entries_[size_++];
  } else {
    slot = &entries_[next_];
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

bool MetaUriCache::is_valid(std::string_view text, bool (*parse)(std::string_view)) {
  QV_CHECK(!in_use_, "uri cache in use");
  in_use_ = true;
  bool answer;
  if (auto found = answers_.find(text); found != answers_.end()) {
    answer = found->second;
  } else {
    answer = parse(text);
    answers_.insert_or_assign(std::string(text), answer);
  }
  in_use_ = false;
  return answer;
}

MetaUriCache& meta_uri_cache(bool draft7, bool reference) {
  thread_local MetaUriCache caches[2][2];
  return caches[draft7 ? 1 : 0][reference ? 1 : 0];
}

void meta_draft6_clear_uri_caches() noexcept {
  meta_uri_cache(false, false).clear();
  meta_uri_cache(false, true).clear();
}

void meta_draft7_clear_uri_caches() noexcept {
  meta_uri_cache(true, false).clear();
  meta_uri_cache(true, true).clear();
}

bool meta_uri_reference_text_is_valid(std::string_view text) {
  return static_cast<bool>(referencing::parse_uri_reference(text));
}

bool meta_uri_text_is_valid(std::string_view text) {
  auto parsed = referencing::parse_uri_reference(text);
  return parsed && parsed.value().has_scheme;
}

bool meta_draft6_uri_format_is_valid(std::string_view text) {
  return meta_uri_cache(false, false).is_valid(text, &meta_uri_text_is_valid);
}

bool meta_draft6_uri_reference_format_is_valid(std::string_view text) {
  return meta_uri_cache(false, true).is_valid(text, &meta_uri_reference_text_is_valid);
}

bool meta_draft7_uri_format_is_valid(std::string_view text) {
  return meta_uri_cache(true, false).is_valid(text, &meta_uri_text_is_valid);
}

bool meta_draft7_uri_reference_format_is_valid(std::string_view text) {
  return meta_uri_cache(true, true).is_valid(text, &meta_uri_reference_text_is_valid);
}

bool meta_common_simple_types_is_valid(json::ValueRef value) noexcept {
  if (!value.is_string()) return false;
  std::string_view s = value.as_string();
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
