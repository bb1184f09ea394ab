/*
 * Exercises JSON Pointer handling in both directions: resolving a pointer against a document,
 * unescaping and escaping single segments, percent-encoding a pointer for use as a URI fragment,
 * and splitting one into typed path steps. Most cases are table rows, with `nullopt` marking
 * pointers that must resolve to nothing.
 */
#include "tessaly-referencing/path.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace quorvela::referencing {
namespace {

using testing::J;
using testing::S;

// RFC 6901 section 5.
constexpr std::string_view kRfc6901Document = R"({
  "foo": ["bar", "baz"],
  "": 0,
  "a/b": 1,
  "c%d": 2,
  "e^f": 3,
  "g|h": 4,
  "i\\j": 5,
  "k\"l": 6,
  " ": 7,
  "m~n": 8
})";

TEST(JsonPointer, Rfc6901Examples) {
  json::Value doc = J(kRfc6901Document);
  // In the `i\\j` row the C++ literal yields one backslash, and the raw-string document yields the
  // same key once JSON unescapes it.
  struct Case {
    std::string_view pointer;
    std::string_view expected;
  } cases[] = {
      {"", ""},  // the whole document, checked below
      {"/foo", R"(["bar","baz"])"},
      {"/foo/0", R"("bar")"},
      {"/", "0"},
      {"/a~1b", "1"},
      {"/c%d", "2"},
      {"/e^f", "3"},
      {"/g|h", "4"},
      {"/i\\j", "5"},
      {"/k\"l", "6"},
      {"/ ", "7"},
      {"/m~0n", "8"},
  };
  for (const Case& c : cases) {
    auto found = lookup_json_pointer(doc, c.pointer);
    ASSERT_TRUE(found.has_value()) << "pointer '" << c.pointer << "'";
    if (c.pointer.empty()) {
      // The empty pointer must return the root node itself, so identity is compared instead of
      // text.
      EXPECT_EQ(found->id(), doc.id());
    } else {
      EXPECT_EQ(S(*found), c.expected) << "pointer '" << c.pointer << "'";
    }
  }
}

TEST(JsonPointer, WhatDesignatesNothing) {
  json::Value doc = J(R"({"arr": [10, 20, 30], "obj": {"a/b": 1, "a~b": 2, "": 3}})");
  struct Case {
    std::string_view pointer;
    std::optional<std::string_view> expected;
  } cases[] = {
      {"arr", std::nullopt},
      {"/arr/2", "30"},
      {"/arr/3", std::nullopt},
      {"/arr/01", std::nullopt},
      {"/arr/-", std::nullopt},
      {"/arr/+1", std::nullopt},
      {"/arr/1 ", std::nullopt},
      {"/arr/", std::nullopt},
      {"/obj/a~1b", "1"},
      {"/obj/a~0b", "2"},
      {"/obj/", "3"},
      {"/obj/a~1b/x", std::nullopt},
      {"/arr/18446744073709551616", std::nullopt},
  };
  // Array indexes must be plain decimal: a leading zero, a sign, a trailing space, `-` or an empty
  // segment finds nothing. The longest index is 2^64, one more than a 64-bit integer holds, and
  // must not wrap round to element 0. An empty segment is still a valid object key, so `/obj/`
  // gives 3.
  for (const Case& c : cases) {
    auto found = lookup_json_pointer(doc, c.pointer);
    if (!c.expected) {
      EXPECT_FALSE(found.has_value()) << "pointer '" << c.pointer << "'";
    } else {
      ASSERT_TRUE(found.has_value()) << "pointer '" << c.pointer << "'";
      EXPECT_EQ(S(*found), *c.expected);
    }
  }
}

TEST(JsonPointer, SegmentEscaping) {
  std::string storage;
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {{"plain", "plain"}, {"a~1b", "a/b"},  {"a~0b", "a~b"},  {"~01", "~1"},
               {"~10", "/0"},      {"a~2b", "a~2b"}, {"end~", "end~"}, {"~~0", "~~0"}};
  for (const Case& c : cases) {
    // Decoding is a single pass: `~01` becomes `~1` and is not decoded again to `/`. Tildes that
    // start no valid escape are kept, and `~~0` stays whole rather than becoming `~~`.
    EXPECT_EQ(unescape_pointer_segment(c.in, storage), c.out) << c.in;
  }
  std::string_view plain = "no-tilde";
  EXPECT_EQ(unescape_pointer_segment(plain, storage).data(), plain.data());  // no copy

  std::string out = "/x/";
  // The escaped segment is appended, so the `/x/` already in the buffer survives.
  push_escaped_pointer_segment(out, "a/b~c");
  EXPECT_EQ(out, "/x/a~1b~0c");
  out.clear();
  push_escaped_pointer_segment(out, "simple");
  EXPECT_EQ(out, "simple");
}

TEST(JsonPointer, PercentEncodedFragments) {
  std::string out;
  push_percent_encoded_fragment("a b/c", out);
  EXPECT_EQ(out, "a%20b/c");
  out.clear();
  // Encoding works byte by byte, so the two UTF-8 bytes of one character give two escapes. `%` is
  // itself encoded, otherwise it would read as the start of an escape.
  push_percent_encoded_fragment("\xC3\xA9%?#\"", out);
  EXPECT_EQ(out, "%C3%A9%25%3F%23%22");
  out.clear();
  push_percent_encoded_fragment("!$&'()*+,-.:;=@_~", out);
  EXPECT_EQ(out, "!$&'()*+,-.:;=@_~");
  out.clear();
  push_percent_encoded_fragment("", out);
  EXPECT_EQ(out, "");
}

TEST(JsonPointer, LocationPaths) {
  EXPECT_FALSE(pointer_to_location_path("a").has_value());
  EXPECT_TRUE(pointer_to_location_path("")->empty());
  // Each slash opens a segment, so the final `//` adds two empty strings, making six steps. Only a
  // canonical number becomes an integer: `0` does, while `01` and `-` stay strings.
  auto path = pointer_to_location_path("/a~1b/0/01/-//");
  ASSERT_TRUE(path.has_value());
  ASSERT_EQ(path->size(), 6u);
  EXPECT_EQ(std::get<std::string>((*path)[0]), "a/b");
  EXPECT_EQ(std::get<std::uint64_t>((*path)[1]), 0u);
  EXPECT_EQ(std::get<std::string>((*path)[2]), "01");
  EXPECT_EQ(std::get<std::string>((*path)[3]), "-");
  EXPECT_EQ(std::get<std::string>((*path)[4]), "");
  EXPECT_EQ(std::get<std::string>((*path)[5]), "");
}

}  // namespace
}  // namespace quorvela::referencing
