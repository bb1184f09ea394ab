// A reader of multipart bodies (RFC 2046; form data as in RFC 7578) that walks a recorded request
// body part by part. It accepts a preamble before the first delimiter, blanks after a delimiter,
// an epilogue after the close delimiter and header names in any ASCII case, and gives up at the
// first thing it cannot read: a step yields a part, the end, or an error kind (no messages).
//
// Nothing of the body is copied: a part's data, name, file name and header texts are views into
// the body bytes, valid as long as the body is. A part owns only its header list and a content
// type whose invalid UTF-8 had to be replaced. Every step's work is linear in the bytes it passes
// over and the walk never goes back, so a whole walk is linear in the body.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "mediatype/mediatype.h"
#include "multipart/header_block.h"

namespace quorvela::multipart {

// The most header lines one part may have.
inline constexpr std::size_t kMaxPartHeaders = 32;

// Why a step failed. The codes are stable; they are never shown to a user.
enum class MultipartError : std::uint8_t {
  BoundaryNotFound = 0,    // no delimiter where one was required
  MissingLineBreak = 1,    // a delimiter followed neither by "--" nor (after blanks) by CR LF
  IncompleteHeaders = 2,   // no empty line ends the part's header block
  InvalidHeaders = 3,      // a malformed header line, or more than 32 of them
  DispositionNotUtf8 = 4,  // the Content-Disposition value is not UTF-8
  MissingDisposition = 5,  // the part has no Content-Disposition header
};

// A text that is a view into the body when it could be, else an owned repaired copy.
class PartText {
 public:
  explicit PartText(std::string_view view) : text_(view) {}
  explicit PartText(std::string owned) : text_(std::move(owned)) {}

  std::string_view view() const noexcept {
    if (const auto* v = std::get_if<std::string_view>(&text_)) return *v;
    return std::get<std::string>(text_);
  }
  bool owned() const noexcept { return std::holds_alternative<std::string>(text_); }

 private:
  std::variant<std::string_view, std::string> text_;
};

struct MultipartPart {
  std::vector<HeaderField> headers;          // in order, exactly as many entries as lines
  std::optional<std::string_view> name;      // "name=" of Content-Disposition, quotes trimmed
  std::optional<std::string_view> filename;  // "filename=", quotes trimmed
  std::optional<PartText> content_type;      // the first Content-Type, invalid UTF-8 replaced
  std::string_view data;  // the content, without the CR LF before the next delimiter
};

// A step's answer: a part, the end of the walk (nullopt), or an error.
using PartStep = base::Result<std::optional<MultipartPart>, MultipartError>;

class MultipartReader {
 public:
  // `boundary` is the boundary text without the leading "--". Both views must outlive the reader
  // and every part it returns.
  MultipartReader(std::string_view body, std::string_view boundary);

  // One step of the walk. After the end or an error the walk is over; further calls are not
  // meaningful (they stay safe).
  PartStep next_part();

  // The index of the first delimiter ("--" and the boundary) at or after `start`, the index of its
  // first hyphen; nullopt when there is none. Whatever follows the boundary is not examined.
  std::optional<std::size_t> find_boundary(std::size_t start) const noexcept;

  std::size_t position() const noexcept { return position_; }
  std::string_view body() const noexcept { return body_; }
  std::string_view boundary() const noexcept { return boundary_; }

 private:
  std::string_view delimiter() const noexcept;

  std::string_view body_;
  std::string_view boundary_;
  std::size_t position_ = 0;
  // "--" and the boundary, searched for as one text so that the search stays linear whatever the
  // body and boundary hold. Kept inline for boundaries of the usual length (at most 70 bytes).
  std::array<char, 80> inline_delimiter_{};
  std::string long_delimiter_;
};

struct ContentDisposition {
  std::optional<std::string_view> name;
  std::optional<std::string_view> filename;
};

// The name and filename parameters of the first Content-Disposition header (name compared in
// ASCII case). The value is split at every ";" (quotes are not considered), each piece trimmed of
// Unicode white space; a piece that begins with "name=" or "filename=" (case-sensitive, no blanks
// around "=") sets that field, the last one winning. Errors: MissingDisposition,
// DispositionNotUtf8.
base::Result<ContentDisposition, MultipartError> parse_content_disposition(
    std::span<const HeaderField> headers);

// The value of the first Content-Type header (name compared in ASCII case), a view when it is
// valid UTF-8, else a copy with every ill-formed sequence replaced by U+FFFD.
std::optional<PartText> part_content_type(std::span<const HeaderField> headers);

// `text` without its leading and trailing double quotes (every one of each run; nothing else is
// unescaped).
std::string_view trim_quotes(std::string_view text) noexcept;

// `text` (valid UTF-8) without leading and trailing Unicode white space: U+0009 to U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// The boundary of a multipart media type: its "boundary" parameter (parameter names compare in
// ASCII case), nullopt when it has none.
std::optional<std::string_view> multipart_boundary(const mediatype::MediaType& media_type) noexcept;

}  // namespace quorvela::multipart
