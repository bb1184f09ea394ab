// A media-type parser: type "/" subtype, an optional suffix after the last "+" of the subtype, and
// ";"-separated parameters.
//
// Grammar (RFC 9110 with the usual leniency): optional white space around the whole text and
// around ";"; type and subtype are tokens ("*" is an ordinary token character, so "*/*" and
// "application/*" parse); a parameter is token "=" (token | quoted-string); empty parameters
// (";;", a trailing ";") are skipped. Type, subtype and parameter names compare in lower case;
// parameter values are kept as written (quoted strings unquoted).
#pragma once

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

}  // namespace quorvela::mediatype
