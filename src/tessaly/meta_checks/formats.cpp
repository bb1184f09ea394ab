/*
 * Decides the "regex", "uri" and "uri-reference" formats through caches held per thread, and
 * recognises and lists the JSON type names. A format predicate picks its cache and hands over the
 * text; the cache looks among its kept answers and runs the real test only on a miss. Refusals are
 * remembered as well as acceptances. The URI caches grow until a clear function empties them,
 * while the regex cache reuses its slots in a ring. The list of type names is shared by all
 * threads instead, with one once flag per draft guarding its construction.
 */
#include "tessaly/meta_checks/formats.h"

#include <array>

#include "base/check.h"
#include "base/once.h"
#include "base/per_thread.h"
#include "json/reader.h"
#include "tessaly-referencing/uri.h"
#include "tessaly-regex/engine.h"

namespace quorvela::tessaly {

namespace {

// Marks a cache in use for the length of a call, however the call ends (memory may run out
// while it computes or stores an answer).
class InUse {
 public:
  explicit InUse(bool& flag) : flag_(flag) {
    // Tested before it is set, so that a second use of the same cache during a call, for instance
    // from inside the parse function, is caught before it can change entries the first is working
    // on.
    QV_CHECK(!flag_, "cache in use");
    flag_ = true;
  }
  ~InUse() { flag_ = false; }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;

 private:
  bool& flag_;
};

// The per-thread caches, made at a thread's first check (base::per_thread).
struct MetaUriCaches {
  // Indexed by draft, then by kind: caches[1][0] holds the "uri" answers of draft 7.
  MetaUriCache caches[2][2];
};

}  // namespace

bool MetaRegexCache::is_valid(std::string_view pattern) {
  const InUse in_use(in_use_);
  // A hit does not move its entry, so replacement goes by when a pattern was stored, not by when
  // it was last asked for.
  for (std::size_t i = 0; i < size_; ++i) {
    if (entries_[i].pattern == pattern) return entries_[i].answer;
  }
  const bool answer = !tessaly_regex::backtracking_refusal(pattern);
  // The pattern is stored before the slot counts, so that a copy that cannot allocate leaves
  // the cache as it was.
  Entry& slot = entries_[size_ < kCapacity ? size_ : next_];
  slot.pattern.assign(pattern);
  slot.answer = answer;
  if (size_ < kCapacity) {
    ++size_;
  } else {
    // next_ stays 0 until the cache is full. The 17th distinct pattern then overwrites slot 0 and
    // next_ becomes 1; after slot 15, (15 + 1) % 16 leads back to 0.
    next_ = (next_ + 1) % kCapacity;
  }
  return answer;
}

MetaRegexCache& meta_regex_cache() { return base::per_thread<MetaRegexCache>(); }

bool regex_format_is_valid_cached(std::string_view pattern) {
  return meta_regex_cache().is_valid(pattern);
}

// The key is the text alone, so one cache must be given the same `parse` at every call; another
// predicate would be answered with the first one's results.
bool MetaUriCache::is_valid(std::string_view text, bool (*parse)(std::string_view)) {
  const InUse in_use(in_use_);
  // The transparent hash lets a view be looked up directly; a string is built only when an answer
  // is stored.
  if (auto found = answers_.find(text); found != answers_.end()) return found->second;
  const bool answer = parse(text);
  answers_.insert_or_assign(std::string(text), answer);
  return answer;
}

MetaUriCache& meta_uri_cache(bool draft7, bool reference) {
  return base::per_thread<MetaUriCaches>().caches[draft7 ? 1 : 0][reference ? 1 : 0];
}

void meta_draft6_clear_uri_caches() noexcept {
  // A thread that has not made its caches has nothing to clear.
  if (MetaUriCaches* made = base::made_per_thread<MetaUriCaches>()) {
    made->caches[0][0].clear();
    made->caches[0][1].clear();
  }
}

void meta_draft7_clear_uri_caches() noexcept {
  if (MetaUriCaches* made = base::made_per_thread<MetaUriCaches>()) {
    made->caches[1][0].clear();
    made->caches[1][1].clear();
  }
}

bool meta_uri_reference_text_is_valid(std::string_view text) {
  return static_cast<bool>(referencing::parse_uri_reference(text));
}

bool meta_uri_text_is_valid(std::string_view text) {
  auto parsed = referencing::parse_uri_reference(text);
  // A relative reference such as "a/b" parses but has no scheme, so it is refused here and
  // accepted by the uri-reference predicate.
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
  static std::array<base::OnceFlag, kDrafts> once;
  static std::array<json::Value, kDrafts> names;
  QV_CHECK(draft_code < kDrafts, "draft code");
  // Each draft's slot is written once, inside this call, so the reference returned below stays
  // valid and unchanged for later callers.
  once[draft_code].call([draft_code] {
    auto parsed = json::parse(R"(["array","boolean","integer","null","number","object","string"])");
    QV_CHECK(parsed.ok(), "the type names parse");
    names[draft_code] = std::move(parsed).value();
  });
  return names[draft_code];
}

}  // namespace quorvela::tessaly
