#include "mediatype/mediatype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvela::mediatype {
namespace {

// Type and subtype come out in lower case, and parameters are no part of the essence. The subtype
// keeps its suffix, so "problem+json" is also offered as "problem" and "json". With "+json" the
// part before the suffix is empty. Blanks around the type and a semicolon at the very end are
// accepted.
TEST(MediaTypeTest, ParsesParts) {
  struct Case {
    std::string text, essence, type, subtype, without_suffix, suffix;
  };
  const std::vector<Case> cases = {
      {"application/json", "application/json", "application", "json", "json", ""},
      {"Application/JSON", "application/json", "application", "json", "json", ""},
      {"application/problem+json", "application/problem+json", "application", "problem+json",
       "problem", "json"},
      {"application/jose+jwe", "application/jose+jwe", "application", "jose+jwe", "jose", "jwe"},
      {"application/+json", "application/+json", "application", "+json", "", "json"},
      {"*/*", "*/*", "*", "*", "*", ""},
      {"application/*", "application/*", "application", "*", "*", ""},
      {" text/plain ; charset=utf-8", "text/plain", "text", "plain", "plain", ""},
      {"multipart/form-data; boundary=\"a b\";", "multipart/form-data", "multipart", "form-data",
       "form-data", ""},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r->essence(), c.essence) << c.text;
    EXPECT_EQ(r->type(), c.type) << c.text;
    EXPECT_EQ(r->subtype(), c.subtype) << c.text;
    EXPECT_EQ(r->subtype_without_suffix(), c.without_suffix) << c.text;
    // A missing suffix reads as "" here, so the table does not tell it from an empty one.
    EXPECT_EQ(r->suffix().value_or(""), c.suffix) << c.text;
  }
}

// Names match in any case while values keep theirs. The quoted value loses its quotes and the
// backslash, giving a"b. Nothing stands between the two semicolons and that adds no parameter, so
// the count is three.
TEST(MediaTypeTest, Parameters) {
  auto r = parse("text/plain; Charset=UTF-8; q=\"a\\\"b\";;x=1");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->parameters().size(), 3u);
  EXPECT_EQ(r->parameter("charset").value_or(""), "UTF-8");
  EXPECT_EQ(r->parameter("CHARSET").value_or(""), "UTF-8");
  EXPECT_EQ(r->parameter("q").value_or(""), "a\"b");
  EXPECT_FALSE(r->parameter("y").has_value());
}

// The texts lack a slash, a type or a subtype, have something other than a parameter after the
// type, a parameter without "=" or without a name, a quote left open, or a character that no token
// may hold.
TEST(MediaTypeTest, Rejects) {
  for (const char* text : {"json", "", "/json", "application/", "application/json x",
                           "text/plain; charset", "text/plain; =x", "text/plain; a=\"open",
                           "a b/c", "text/pl ain", "app(lication/json"}) {
    EXPECT_FALSE(parse(text).ok()) << text;
  }
}

TEST(MediaTypeTest, RangesCoverTheirTypes) {
  struct Case {
    std::string range, type;
    bool covers;
  };
  const std::vector<Case> cases = {
      {"*/*", "application/json", true},
      {"*/*", "image/png", true},
      {"application/*", "application/json", true},
      {"application/*", "application/merge-patch+json", true},
      {"application/*", "text/json", false},
      {"application/*+json", "application/merge-patch+json", true},
      {"application/*+json", "application/json", false},
      {"application/*+json", "application/vnd.x+xml", false},
      {"*/*+json", "text/vnd.x+json", true},
      {"image/*", "image/png", true},
      {"image/*", "application/json", false},
      {"Application/*", "APPLICATION/JSON", true},
      // A type that is no range covers itself alone.
      {"application/json", "application/json", true},
      {"application/json", "application/problem+json", false},
  };
  for (const auto& c : cases) {
    auto range = parse(c.range);
    auto type = parse(c.type);
    ASSERT_TRUE(range.ok() && type.ok()) << c.range << " " << c.type;
    EXPECT_EQ(range_covers(*range, *type), c.covers) << c.range << " " << c.type;
  }
  EXPECT_TRUE(is_range(*parse("*/*")));
  EXPECT_TRUE(is_range(*parse("application/*+json")));
  EXPECT_FALSE(is_range(*parse("application/json")));
  // An empty name before the suffix is not a wildcard, so this is an ordinary type.
  EXPECT_FALSE(is_range(*parse("application/+json")));
  // A suffix range is narrower than its type's range, which is narrower than */*.
  EXPECT_GT(range_rank(*parse("application/*+json")), range_rank(*parse("application/*")));
  EXPECT_GT(range_rank(*parse("application/*")), range_rank(*parse("*/*+json")));
  EXPECT_GT(range_rank(*parse("*/*+json")), range_rank(*parse("*/*")));
}

TEST(MediaTypeTest, ContentTypesTakeTheirEntries) {
  struct Case {
    std::vector<std::string> entries;
    std::string content_type;
    std::string taken;  // "" for none
  };
  // Where several entries have parameters that the content type carries, the one with more of them
  // is taken: for b=2;a=1 that is "a=1;b=2" and not "a=1", and their order does not matter. If
  // neither a match nor a bare entry exists, as for stream=watch and stream=other against plain
  // application/json, the first is taken.
  const std::vector<Case> cases = {
      // An exact essence wins over every range, wherever it stands.
      {{"*/*", "application/*", "application/json"}, "application/json", "application/json"},
      {{"*/*", "application/*", "application/*+json"}, "application/merge-patch+json",
       "application/*+json"},
      {{"*/*", "application/*"}, "application/merge-patch+json", "application/*"},
      {{"image/*", "*/*"}, "application/json", "*/*"},
      {{"image/*", "text/*"}, "application/json", ""},
      // Parameters: the entry whose parameters the content type carries, else the one without
      // parameters, else the first of the essence.
      {{"application/json", "application/json; profile=\"CamelCase\""},
       "application/json; profile=CamelCase", "application/json; profile=\"CamelCase\""},
      {{"application/json", "application/json; profile=\"CamelCase\""},
       "application/json; charset=utf-8", "application/json"},
      {{"application/json;stream=watch", "application/json"}, "application/json",
       "application/json"},
      {{"application/json;stream=watch", "application/json"}, "Application/JSON;Stream=watch",
       "application/json;stream=watch"},
      {{"application/json;stream=watch", "application/json;stream=other"}, "application/json",
       "application/json;stream=watch"},
      {{"application/json;a=1", "application/json;a=1;b=2"}, "application/json;b=2;a=1",
       "application/json;a=1;b=2"},
      // Parameters tell entries of one essence apart, never an essence from a range.
      {{"*/*", "application/json;stream=watch"}, "application/json", "application/json;stream=watch"},
  };
  for (const auto& c : cases) {
    std::vector<MediaType> entries;
    // All entries are stored before the callback below hands out their addresses, since a growing
    // vector would move them.
    for (const auto& e : c.entries) entries.push_back(*parse(e));
    auto content_type = parse(c.content_type);
    ASSERT_TRUE(content_type.ok()) << c.content_type;
    // The callback gives the entry at an index, and the result is an index too, with the entry
    // count standing for no match.
    const std::size_t i = select_entry(*content_type, entries.size(),
                                       [&](std::size_t k) { return &entries[k]; });
    EXPECT_EQ(i == entries.size() ? std::string() : c.entries[i], c.taken) << c.content_type;
  }
  // An entry that does not parse is passed over.
  const MediaType json = *parse("application/json");
  // The null entry still counts in the numbering, so the match behind it is index 1 and not 0.
  EXPECT_EQ(select_entry(json, 2,
                         [&](std::size_t k) { return k == 0 ? nullptr : &json; }),
            1u);
}

}  // namespace
}  // namespace quorvela::mediatype
