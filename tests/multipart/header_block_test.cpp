/*
 * Checks parse_header_block, which reads header lines up to and including the empty line into room
 * given by the caller. The answer is complete, incomplete when more bytes could still finish the
 * block, or rejected with a reason. The fields and the consumed count are compared only for
 * complete blocks.
 */
#include "multipart/header_block.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace quorvela::multipart {
namespace {

TEST(HeaderBlockTest, Answers) {
  using S = HeaderBlockStatus;
  using E = HeaderBlockError;
  struct Case {
    std::string block;
    S status;
    E error;
    std::vector<HeaderField> headers;  // complete only
    std::size_t consumed;              // complete only
  };
  const std::vector<Case> cases = {
      {"\r\n", S::Complete, E::None, {}, 2},
      {"\n", S::Complete, E::None, {}, 1},
      {"A: b\r\n\r\nrest", S::Complete, E::None, {{"A", "b"}}, 8},
      {"a:b\r\nc-D:  e f \t\r\n\r\n", S::Complete, E::None, {{"a", "b"}, {"c-D", "e f"}}, 20},
      {"a:\r\n\r\n", S::Complete, E::None, {{"a", ""}}, 6},
      {"a: b\nc: d\n\n", S::Complete, E::None, {{"a", "b"}, {"c", "d"}}, 11},
      {"a: \xFF\xFE\r\n\r\n", S::Complete, E::None, {{"a", "\xFF\xFE"}}, 9},
      {"", S::Incomplete, E::None, {}, 0},
      {"a", S::Incomplete, E::None, {}, 0},
      {"a: b", S::Incomplete, E::None, {}, 0},
      {"a: b\r", S::Incomplete, E::None, {}, 0},
      {"a: b\r\n", S::Incomplete, E::None, {}, 0},
      {"a: b\r\n\r", S::Incomplete, E::None, {}, 0},
      {": b\r\n\r\n", S::Rejected, E::HeaderName, {}, 0},
      {"a b: c\r\n\r\n", S::Rejected, E::HeaderName, {}, 0},
      {"a : c\r\n\r\n", S::Rejected, E::HeaderName, {}, 0},
      {"a: b\r\n c\r\n\r\n", S::Rejected, E::HeaderName, {}, 0},
      {"no colon\r\n\r\n", S::Rejected, E::HeaderName, {}, 0},
      {std::string("a: b\0c\r\n\r\n", 10), S::Rejected, E::HeaderValue, {}, 0},
      {"a: b\x7F\r\n\r\n", S::Rejected, E::HeaderValue, {}, 0},
      {"a: b\rc\r\n\r\n", S::Rejected, E::NewLine, {}, 0},
      {"\rx", S::Rejected, E::NewLine, {}, 0},
  };
  for (const auto& c : cases) {
    std::array<HeaderField, 4> room;
    const HeaderBlockResult r = parse_header_block(c.block, room);
    EXPECT_EQ(r.status, c.status) << c.block;
    EXPECT_EQ(r.error, c.error) << c.block;
    if (c.status != S::Complete) continue;
    EXPECT_EQ(r.consumed, c.consumed) << c.block;
    // Only the first r.count slots of the room are filled by the call, so the others are left out.
    EXPECT_EQ(std::vector<HeaderField>(room.begin(), room.begin() + r.count), c.headers)
        << c.block;
  }
}

// Three headers fit room for exactly three, and one slot fewer rejects the block instead of
// cutting the list short. The joined block is a temporary, so only the result is looked at after
// the call, not the fields in the room.
TEST(HeaderBlockTest, RoomBoundsTheHeaderCount) {
  std::string block;
  for (int i = 0; i < 3; ++i) block += "h: v\r\n";
  std::array<HeaderField, 3> three;
  std::array<HeaderField, 2> two;
  EXPECT_EQ(parse_header_block(block + "\r\n", three).count, 3u);
  const HeaderBlockResult r = parse_header_block(block + "\r\n", two);
  EXPECT_EQ(r.status, HeaderBlockStatus::Rejected);
  EXPECT_EQ(r.error, HeaderBlockError::TooManyHeaders);
}

}  // namespace
}  // namespace quorvela::multipart
