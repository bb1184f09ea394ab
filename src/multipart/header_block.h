// An HTTP header-block parser: name ":" value lines ended by CR LF (or a bare LF), up to an empty
// line. It works in a room of entries that the caller provides, allocates nothing, and reports one
// of three answers: complete (with the headers in order and the bytes consumed), incomplete (the
// input ended before the empty line) or rejected (a malformed line, or more lines than the room
// holds). Names are tokens (RFC 9110); values may hold any byte but controls other than the tab,
// with blanks around them removed. Folded continuation lines are rejected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvela::multipart {

// One header line; both texts are views into the parsed bytes.
struct HeaderField {
  std::string_view name;
  std::string_view value;  // bytes; not necessarily UTF-8

  friend bool operator==(const HeaderField&, const HeaderField&) = default;
};

enum class HeaderBlockStatus : std::uint8_t { Complete, Incomplete, Rejected };

enum class HeaderBlockError : std::uint8_t {
  None,
  HeaderName,      // an empty name, or a byte that is no token character before the colon
  HeaderValue,     // a control byte inside a value
  NewLine,         // a CR not followed by LF
  TooManyHeaders,  // more header lines than the room holds
};

struct HeaderBlockResult {
  HeaderBlockStatus status = HeaderBlockStatus::Incomplete;
  HeaderBlockError error = HeaderBlockError::None;
  std::size_t count = 0;     // entries of the room that were filled (complete only)
  std::size_t consumed = 0;  // bytes up to and including the empty line (complete only)
};

// Parses the header lines at the start of `bytes` into `room`. The work is linear in the bytes
// examined; nothing beyond the empty line is read.
HeaderBlockResult parse_header_block(std::string_view bytes, std::span<HeaderField> room) noexcept;

}  // namespace quorvela::multipart
