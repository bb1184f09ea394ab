/*
 * Splits raw header bytes into name and value views in a single forward scan, using two byte
 * tables to find where each token or value stops. Each round of the loop either recognises the
 * empty line and completes, or stores one field in the caller's room. Running out of bytes
 * mid-line yields Incomplete rather than Rejected, since more input could still finish the line.
 */
#include "multipart/header_block.h"

#include <array>

namespace quorvela::multipart {
namespace {

constexpr std::array<bool, 256> make_token_table() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  // The cast keeps the index non-negative where char is signed.
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}

// Tab, visible ASCII, space and every byte from 0x80 (obs-text).
constexpr std::array<bool, 256> make_value_table() {
  std::array<bool, 256> t{};
  t['\t'] = true;
  for (int c = 0x20; c < 0x7F; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  return t;
}

constexpr std::array<bool, 256> kToken = make_token_table();
constexpr std::array<bool, 256> kValue = make_value_table();

HeaderBlockResult rejected(HeaderBlockError error) noexcept {
  return {HeaderBlockStatus::Rejected, error, 0, 0};
}

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

}  // namespace

HeaderBlockResult parse_header_block(std::string_view bytes, std::span<HeaderField> room) noexcept {
  const std::size_t n = bytes.size();
  const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  std::size_t count = 0;
  for (;;) {
    if (i == n) return {};
    // The empty line that ends the block.
    if (bytes[i] == '\r') {
      if (i + 1 == n) return {};
      if (bytes[i + 1] != '\n') return rejected(HeaderBlockError::NewLine);
      return {HeaderBlockStatus::Complete, HeaderBlockError::None, count, i + 2};
    }
    if (bytes[i] == '\n') {
      return {HeaderBlockStatus::Complete, HeaderBlockError::None, count, i + 1};
    }
    // Checked after the empty line, so a block with exactly as many headers as the room holds
    // still completes.
    if (count == room.size()) return rejected(HeaderBlockError::TooManyHeaders);

    const std::size_t name_start = i;
    while (i < n && kToken[at(i)]) ++i;
    if (i == n) return {};
    // A blank before the colon, or at the start of a line (a folded continuation), is rejected.
    if (bytes[i] != ':' || i == name_start) return rejected(HeaderBlockError::HeaderName);
    const std::string_view name = bytes.substr(name_start, i - name_start);
    ++i;

    while (i < n && is_blank(bytes[i])) ++i;
    const std::size_t value_start = i;
    while (i < n && kValue[at(i)]) ++i;
    if (i == n) return {};
    // Marks the end of the value before i moves past the line break. For "A: b " and CR LF, the
    // value starts at 3 and value_end goes from 5 back to 4, leaving "b".
    std::size_t value_end = i;
    if (bytes[i] == '\r') {
      if (i + 1 == n) return {};
      if (bytes[i + 1] != '\n') return rejected(HeaderBlockError::NewLine);
      i += 2;
    } else if (bytes[i] == '\n') {
      i += 1;
    } else {
      return rejected(HeaderBlockError::HeaderValue);
    }
    while (value_end > value_start && is_blank(bytes[value_end - 1])) --value_end;
    room[count++] = HeaderField{name, bytes.substr(value_start, value_end - value_start)};
  }
}

}  // namespace quorvela::multipart
