// URIs: RFC 3986 parsing, reference resolution and syntax-based normalisation, shared URIs, and
// the cache of resolved (base, reference) pairs.
//
// Every schema resource, reference target and anchor is keyed by an absolute URI. A Uri is an
// absolute URI (it has a scheme) held as its normalised text with the offsets of its components.
// Parsing is the ASCII form of RFC 3986: a character outside ASCII anywhere is unexpected, "%"
// must be followed by two hexadecimal digits. Normalisation is RFC 3986 section 6.2.2: lower-case
// scheme and host, upper-case percent-encodings, unreserved characters decoded, dot segments
// removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/hash.h"
#include "base/ref.h"
#include "base/result.h"
#include "tessaly-referencing/error.h"

namespace quorvela::referencing {

// Component offsets of a URI reference inside its text. A component that is absent has its
// flag clear; the path is always present (possibly empty).
struct UriComponents {
  bool has_scheme = false;
  bool has_authority = false;
  bool has_query = false;
  bool has_fragment = false;
  std::uint32_t scheme_end = 0;                          // scheme is [0, scheme_end)
  std::uint32_t authority_begin = 0, authority_end = 0;  // without the leading "//"
  std::uint32_t host_begin = 0, host_end = 0;
  std::uint32_t path_begin = 0, path_end = 0;
  std::uint32_t query_begin = 0, query_end = 0;  // without "?"
  std::uint32_t fragment_begin = 0;              // without "#"; runs to the end
};

// Parses `text` as a URI reference (a URI or a relative reference). Pure syntax check.
base::Result<UriComponents, UriParseFailure> parse_uri_reference(std::string_view text);

// An absolute URI: it has a scheme; it may have a fragment. Immutable.
class Uri {
 public:
  std::string_view as_str() const noexcept { return text_; }
  std::string_view scheme() const noexcept { return sub(0, c_.scheme_end); }
  bool has_authority() const noexcept { return c_.has_authority; }
  std::string_view authority() const noexcept { return sub(c_.authority_begin, c_.authority_end); }
  std::string_view host() const noexcept { return sub(c_.host_begin, c_.host_end); }
  // After the authority (or after the scheme's ":" without one); query and fragment excluded.
  std::string_view path() const noexcept { return sub(c_.path_begin, c_.path_end); }
  bool has_query() const noexcept { return c_.has_query; }
  std::string_view query() const noexcept { return sub(c_.query_begin, c_.query_end); }
  bool has_fragment() const noexcept { return c_.has_fragment; }
  std::string_view fragment() const noexcept {
    return c_.has_fragment ? std::string_view(text_).substr(c_.fragment_begin) : std::string_view();
  }
  // The text up to, not including, the "#".
  std::string_view text_without_fragment() const noexcept {
    return c_.has_fragment ? std::string_view(text_).substr(0, c_.fragment_begin - 1)
                           : std::string_view(text_);
  }
  Uri without_fragment() const;
  // This URI (without its own fragment) with `fragment`, which must be valid fragment text.
  Uri with_fragment(std::string_view fragment) const;

  const UriComponents& components() const noexcept { return c_; }

 private:
  friend class UriBuilder;
  Uri(std::string text, UriComponents c) : text_(std::move(text)), c_(c) {}
  std::string_view sub(std::uint32_t b, std::uint32_t e) const noexcept {
    return std::string_view(text_).substr(b, e - b);
  }

  std::string text_;
  UriComponents c_;
};

// Parses and normalises `text` as an absolute URI; a relative reference is resolved against the
// default base URI "json-schema:///". Errors: UriError (Parse with the reference flag set for a
// text that is not a URI reference; Resolve when the default base cannot take the reference).
base::Result<Uri, UriError> parse_absolute_uri_raw(std::string_view text);
// The same, with the error wrapped in a ReferencingError of kind InvalidUri.
base::Result<Uri, ReferencingError> parse_absolute_uri(std::string_view text);

// `s` without the "#"s it ends with: the URI a base with an empty fragment names.
inline std::string_view strip_trailing_hashes(std::string_view s) noexcept {
  while (!s.empty() && s.back() == '#') s.remove_suffix(1);
  return s;
}

// Resolves `reference` against `base` (RFC 3986 section 5.2, strict) and normalises the result.
// A fragment-only reference equal to the base's own trailing fragment gives the base unchanged.
base::Result<Uri, UriError> resolve_reference(const Uri& base, std::string_view reference);

// "json-schema:///", parsed once.
const Uri& default_base_uri();

// True when `text` consists only of characters allowed in a URI fragment, with "%" only before
// two hexadecimal digits.
bool is_valid_fragment(std::string_view text) noexcept;

// A shared, immutable absolute URI. Registry keys and resolver bases are shared URIs compared by
// text (identity first, as a shortcut).
class UriCell : public base::RefCounted {
 public:
  explicit UriCell(Uri uri) : uri_(std::move(uri)) {}
  const Uri& uri() const noexcept { return uri_; }
  std::string_view text() const noexcept { return uri_.as_str(); }

 private:
  Uri uri_;
};

using SharedUri = base::Ref<const UriCell>;

inline SharedUri make_shared_uri(Uri uri) { return SharedUri(new UriCell(std::move(uri))); }
// The default base URI as a shared cell (one per process).
const SharedUri& default_base_shared_uri();

inline bool same_uri(const UriCell* a, const UriCell* b) noexcept {
  return a == b || (a && b && a->text() == b->text());
}

// The map of a resolution cache: (base text, reference text) -> shared URI. Only successful
// resolutions are stored; entries are never removed.
class ResolutionMap {
 public:
  const SharedUri* find(std::string_view base, std::string_view reference) const;
  // Inserts or replaces.
  void insert(std::string_view base, std::string_view reference, SharedUri uri);
  std::size_t size() const noexcept { return map_.size(); }

 private:
  struct Key {
    std::string base;
    std::string reference;
  };
  struct KeyView {
    std::string_view base;
    std::string_view reference;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const Key& k) const noexcept { return hash(k.base, k.reference); }
    std::size_t operator()(const KeyView& k) const noexcept { return hash(k.base, k.reference); }
    static std::size_t hash(std::string_view a, std::string_view b) noexcept;
  };
  struct KeyEq {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      return std::string_view(a.base) == std::string_view(b.base) &&
             std::string_view(a.reference) == std::string_view(b.reference);
    }
  };
  std::unordered_map<Key, SharedUri, KeyHash, KeyEq> map_;
};

// Resolution through a plain map, without locking (the registry build, before the registry is
// shared). When the shortcut applies the base's own cell is returned.
base::Result<SharedUri, ReferencingError> resolve_with_cache(ResolutionMap& cache,
                                                             const SharedUri& base,
                                                             std::string_view reference);

// The thread-safe cache of a Registry. A hit costs one hash lookup under a shared lock; a miss is
// computed by one thread at a time while readers continue, and inserted under the exclusive lock.
class ResolutionCache {
 public:
  base::Result<SharedUri, ReferencingError> resolve(const SharedUri& base,
                                                    std::string_view reference) const;
  std::size_t size() const;

 private:
  mutable std::shared_mutex lock_;
  // Serialises the computation of misses (the "upgradable" reader).
  mutable std::mutex upgrade_;
  mutable ResolutionMap map_;
};

}  // namespace quorvela::referencing
