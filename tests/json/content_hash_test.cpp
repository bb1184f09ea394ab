#include "json/content_hash.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"

namespace quorvela::json {
namespace {

Value read(const std::string& text) {
  auto v = parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return std::move(v).value();
}

TEST(ContentHasher, EqualContentFromSeparateDocuments) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {R"({"a": [1, 2, {"b": null}], "c": "x"})", R"({"a": [1, 2, {"b": null}], "c": "x"})", true},
      {R"({"a": 1, "b": 2})", R"({"b": 2, "a": 1})", true},  // objects are sets of members
      {R"([1.0])", R"([1])", false},                          // numbers compare by their text
      {R"({"a": []})", R"({"a": {}})", false},
      {R"({"a": [true]})", R"({"a": [false]})", false},
      {R"({})", R"({})", true},
  };
  for (const auto& c : cases) {
    Value a = read(c.a);
    Value b = read(c.b);
    ContentHasher hasher;
    EXPECT_EQ(hasher.equal(a, b), c.equal) << c.a << " vs " << c.b;
    if (c.equal) EXPECT_EQ(hasher.hash(a), hasher.hash(b)) << c.a;
  }
}

TEST(ContentHasher, CopiesAndDeepValues) {
  Value original = read(R"({"a": {"b": [1, 2, 3]}})");
  Builder builder;
  Value copy = builder.finish(builder.copy(original));
  ContentHasher hasher;
  EXPECT_TRUE(hasher.equal(original, copy));

  // Values nest deeper than any recursion could follow (a builder makes them without limit).
  auto deep = [](int depth) {
    Builder b;
    ValueRef v = b.null();
    for (int i = 0; i < depth; ++i) v = b.array({v});
    return b.finish(v);
  };
  Value x = deep(100000);
  Value y = deep(100000);
  Value z = deep(99999);
  EXPECT_EQ(hasher.hash(x), hasher.hash(y));
  EXPECT_TRUE(hasher.equal(x, y));
  EXPECT_FALSE(hasher.equal(x, z));
}

// An array's elements start with its first element's node, so an empty container first in an
// array stands at the array's own storage address: the memo must still tell the two apart, or a
// value hashed twice gets two hashes and equal values compare different.
TEST(ContentHasher, ContainersSharingAnAddressKeepTheirOwnHashes) {
  const char* const texts[] = {"[[]]",     "[{}]",      "[[[]]]", R"({"a": [[]]})",
                               "[[], []]", "[{}, [[]]]"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Value a = read(text);
    const Value b = read(text);
    if (a.size() > 0 && a.is_array()) {
      ASSERT_EQ(a[0].id(), shared_storage(a)) << "the case no longer shares an address";
    }
    ContentHasher hasher;
    const std::uint64_t first = hasher.hash(a);
    EXPECT_EQ(hasher.hash(a), first);
    EXPECT_EQ(hasher.hash(b), first);
    EXPECT_TRUE(hasher.equal(a, b));
    EXPECT_TRUE(hasher.equal(b, a));
    // A fresh hasher meets the inner value first and still agrees.
    ContentHasher inner_first;
    if (a.is_array()) inner_first.hash(a[0]);
    EXPECT_EQ(inner_first.hash(a), first);
  }
  // Different content at one address stays different.
  const Value x = read("[[]]");
  const Value y = read("[[[]]]");
  ContentHasher hasher;
  EXPECT_NE(hasher.hash(x), hasher.hash(y));
  EXPECT_FALSE(hasher.equal(x, y));
}

}  // namespace
}  // namespace quorvela::json
