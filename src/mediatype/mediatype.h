// A media-type parser: type "/" subtype, an optional suffix after the last "+" of the subtype, and
// ";"-separated parameters.
//
// Grammar (RFC 9110 with the usual leniency): optional white space around the whole text and
// around ";"; type and subtype are tokens ("*" is an ordinary token character, so "*/*" and
// "application/*" parse); a parameter is token "=" (token | quoted-string); empty parameters
// (";;", a trailing ";") are skipped. Type, subtype and parameter names compare in lower case;
// parameter values are kept as written (quoted strings unquoted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quorvela::mediatype {

enum class ParseError : std::uint8_t {
  MissingSlash,      // "missing \"/\""
  InvalidType,       // "invalid type"
  InvalidSubtype,    // "invalid subtype"
  InvalidParameter,  // "invalid parameter"
};

// The fixed text of an error.
std::string_view error_text(ParseError e) noexcept;

class MediaType {
 public:
  // "type/subtype+suffix", lower case, without parameters.
  std::string_view essence() const noexcept { return essence_; }
  std::string_view type() const noexcept { return std::string_view(essence_).substr(0, slash_); }
  // The subtype with its suffix ("problem+json").
  std::string_view subtype() const noexcept {
    return std::string_view(essence_).substr(slash_ + 1);
  }
  // The subtype without its suffix ("problem"); the whole subtype when there is none.
  std::string_view subtype_without_suffix() const noexcept {
    return plus_ == 0 ? subtype()
                      : std::string_view(essence_).substr(slash_ + 1, plus_ - slash_ - 1);
  }
  // The text after the last "+" of the subtype ("json"), or none.
  std::optional<std::string_view> suffix() const noexcept {
    if (plus_ == 0) return std::nullopt;
    return std::string_view(essence_).substr(plus_ + 1);
  }
  // (lower-case name, value) pairs in the order written.
  const std::vector<std::pair<std::string, std::string>>& parameters() const noexcept {
    return params_;
  }
  // The value of the first parameter with that name (compared in lower case).
  std::optional<std::string_view> parameter(std::string_view name) const noexcept;

  friend bool operator==(const MediaType&, const MediaType&) = default;

 private:
  friend base::Result<MediaType, ParseError> parse(std::string_view text);
  std::string essence_;
  std::uint32_t slash_ = 0;
  std::uint32_t plus_ = 0;  // offset of the suffix's "+" in essence_, 0 when there is none
  std::vector<std::pair<std::string, std::string>> params_;
};

base::Result<MediaType, ParseError> parse(std::string_view text);

// A media range: "*" as its type or as its subtype before any suffix ("*/*", "image/*",
// "application/*+json").
bool is_range(const MediaType& media_type) noexcept;

// Whether the range covers `media_type`, essences only: "*" stands for any type or subtype, and
// "*+json" for any subtype with the suffix "json". A media type that is no range covers itself
// alone.
bool range_covers(const MediaType& range, const MediaType& media_type) noexcept;

// How narrow a range is, for choosing among the ranges that cover one media type: a suffix range
// of a type ("application/*+json") 3, a type's range ("application/*") 2, "*/*+json" 1, "*/*" 0.
int range_rank(const MediaType& range) noexcept;

// Whether `media_type` carries every parameter of `entry` with the same value (names compare in
// lower case, values as written); true when `entry` has none.
bool carries_parameters(const MediaType& media_type, const MediaType& entry) noexcept;

// Which of `count` content entries a content type takes: the entry of its essence whose
// parameters it carries with equal values (the one with the most parameters, the first of
// equals), else the first entry of its essence without parameters, else the first entry of its
// essence, else the narrowest range that covers it (the first of equals). `entry(i)` gives the
// parsed media type of entry i, or null for one that does not parse. Returns `count` when no
// entry takes it.
template <typename EntryAt>
std::size_t select_entry(const MediaType& content_type, std::size_t count, EntryAt&& entry) {
  std::size_t with_parameters = count, plain = count, same = count, range = count;
  std::size_t most_parameters = 0;
  int narrowest = -1;
  for (std::size_t i = 0; i < count; ++i) {
    const MediaType* e = entry(i);
    if (e == nullptr) continue;
    if (e->essence() == content_type.essence()) {
      if (same == count) same = i;
      const std::size_t n = e->parameters().size();
      if (n == 0) {
        if (plain == count) plain = i;
      } else if (n > most_parameters && carries_parameters(content_type, *e)) {
        most_parameters = n;
        with_parameters = i;
      }
    } else if (is_range(*e) && range_covers(*e, content_type)) {
      if (const int rank = range_rank(*e); rank > narrowest) {
        narrowest = rank;
        range = i;
      }
    }
  }
  if (with_parameters != count) return with_parameters;
  if (plain != count) return plain;
  if (same != count) return same;
  return range;
}

}  // namespace quorvela::mediatype
