/*
 * Checks how query text becomes a ParsedQuery: decoded values listed per name and, on request,
 * base[key] names also grouped by base and key. Text cases go straight to parse_query_text, while
 * URL cases pass through a recorded request first, so the URL parser's own escaping takes part.
 * The parsed maps are copied into ordered standard containers and compared whole, so a missing,
 * extra or reordered value fails. The last test covers split_bracketed_name, a separate splitter
 * for form fields with stricter bracket rules.
 */
#include "core/recording/query.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/recording/form_values.h"
#include "http/methods.h"

namespace quorvela::core {
namespace {

using Lists = std::map<std::string, std::vector<std::string>>;
using Deep = std::map<std::string, Lists>;

template <typename List>
std::vector<std::string> to_vector(const List& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

// Ordered copies of both maps, so a failure prints what was parsed.
Lists values_of(const ParsedQuery& q) {
  Lists out;
  for (const auto& [name, list] : q.values) out[name] = to_vector(list);
  return out;
}
Deep deep_of(const ParsedQuery& q) {
  Deep out;
  // A base with no keys would leave no entry in the copy, since out[base] is created only while
  // copying a key.
  for (const auto& [base, keys] : q.deep_object_values) {
    for (const auto& [key, list] : keys) out[base][key] = to_vector(list);
  }
  return out;
}

// The empty header set and absent body leave the URL as the only input that varies.
ParsedQuery parse_url(std::string_view url, bool deep_object) {
  auto request = http::new_recorded_request(http::Method::Get, url, std::nullopt, {});
  EXPECT_TRUE(request.ok()) << url;
  return parse_query(*request, deep_object);
}

TEST(ParseQueryTest, DecodesNamesAndValues) {
  // UTF-8 bytes of U+FFFD, the replacement character expected where decoded bytes are not valid
  // UTF-8, as with a lone %E9.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string query;
    Lists values;
  };
  // Only the first '=' splits a pair, so a=1=2 gives the value 1=2. A name without '=' gets an
  // empty value. Empty segments between '&' are dropped, yet a bare "=" counts as a pair with
  // empty name and value. Malformed escapes such as %zz or %4 stay as written, and names differ by
  // case.
  const std::vector<Case> cases = {
      {"a=1&a=2&b", {{"a", {"1", "2"}}, {"b", {""}}}},
      {"a=1=2", {{"a", {"1=2"}}}},
      {"=x", {{"", {"x"}}}},
      {"&&a=1&", {{"a", {"1"}}}},
      {"a+b=c%20d", {{"a b", {"c d"}}}},
      {"x=%2B", {{"x", {"+"}}}},
      {"x=%zz", {{"x", {"%zz"}}}},
      {"x=%4", {{"x", {"%4"}}}},
      {"x=%", {{"x", {"%"}}}},
      {"x=%E9", {{"x", {fffd}}}},
      {"x=%e2%82%ac", {{"x", {"\xE2\x82\xAC"}}}},
      {"=", {{"", {""}}}},
      {"A=1&a=2", {{"A", {"1"}}, {"a", {"2"}}}},
      {"a=1&a=2&a=3&a=4&a=5&a=6", {{"a", {"1", "2", "3", "4", "5", "6"}}}},
      {"", {}},
      {"&", {}},
  };
  for (const auto& c : cases) {
    // No name here has brackets, so turning grouping on must change nothing and leave the deep map
    // empty.
    for (bool deep : {false, true}) {
      const ParsedQuery q = parse_query_text(c.query, deep);
      EXPECT_EQ(values_of(q), c.values) << c.query << " deep=" << deep;
      EXPECT_TRUE(q.deep_object_values.empty()) << c.query;
    }
  }
}

TEST(ParseQueryTest, ReadsTheUrlsQueryComponentOnly) {
  struct Case {
    std::string url;
    Lists values;
  };
  // A '#' ends the query, so b=2 and the a=1 after "?#" are never read as pairs.
  const std::vector<Case> cases = {
      {"http://h/p?a=1#b=2", {{"a", {"1"}}}},
      {"http://h/p", {}},
      {"http://h/p?", {}},
      {"http://h/p?#a=1", {}},
      // The URL parser escapes the space and the quote; the query decoder undoes both.
      {"http://h/p?a b=\"c\"", {{"a b", {"\"c\""}}}},
      {"http://h/p?q=%zz&r=\xC3\xA9", {{"q", {"%zz"}}, {"r", {"\xC3\xA9"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(values_of(parse_url(c.url, true)), c.values) << c.url;
  }
}

TEST(ParseQueryTest, GroupsDeepObjectNamesOnlyWhenAsked) {
  struct Case {
    std::string query;
    Lists values;
    Deep deep;
  };
  // The base ends at the first '[' and the key runs to a ']' that must be the last character. So
  // a[b][c] gives base a with key "b][c", a[]] gives key "]", and a[b]x is not grouped. Decoding
  // comes before grouping, which is why %5B works as a bracket.
  const std::vector<Case> cases = {
      {"filter[status]=active&filter[page]=2&filter[status]=x",
       {{"filter[status]", {"active", "x"}}, {"filter[page]", {"2"}}},
       {{"filter", {{"status", {"active", "x"}}, {"page", {"2"}}}}}},
      {"filter%5Bstatus%5D=1", {{"filter[status]", {"1"}}}, {{"filter", {{"status", {"1"}}}}}},
      // "a[]" appends an item to a (the empty key); the others are no base[key] names.
      {"[a]=1&a[]=1&a[b=1&a]=1&a=1",
       {{"[a]", {"1"}}, {"a[]", {"1"}}, {"a[b", {"1"}}, {"a]", {"1"}}, {"a", {"1"}}},
       {{"a", {{"", {"1"}}}}}},
      {"a[b][c]=1", {{"a[b][c]", {"1"}}}, {{"a", {{"b][c", {"1"}}}}}},
      {"a[b]x=1", {{"a[b]x", {"1"}}}, {}},
      {"a[]]=1", {{"a[]]", {"1"}}}, {{"a", {{"]", {"1"}}}}}},
      {"a[b]=1&a[b]=2&a[b]=3", {{"a[b]", {"1", "2", "3"}}}, {{"a", {{"b", {"1", "2", "3"}}}}}},
      {"a[+]=%20", {{"a[ ]", {" "}}}, {{"a", {{" ", {" "}}}}}},
  };
  for (const auto& c : cases) {
    const ParsedQuery set = parse_query_text(c.query, true);
    EXPECT_EQ(values_of(set), c.values) << c.query;
    EXPECT_EQ(deep_of(set), c.deep) << c.query;
    // With grouping off the flat values must be identical: grouping adds a second view and never
    // removes the bracketed name from the first.
    const ParsedQuery clear = parse_query_text(c.query, false);
    EXPECT_EQ(values_of(clear), c.values) << c.query;
    EXPECT_TRUE(clear.deep_object_values.empty()) << c.query;
  }
}

TEST(ParseQueryTest, Lookups) {
  const ParsedQuery q = parse_query_text("a=1&f[k]=2", true);
  ASSERT_NE(q.find("a"), nullptr);
  EXPECT_EQ(to_vector(*q.find("a")), std::vector<std::string>{"1"});
  EXPECT_EQ(q.find("b"), nullptr);
  ASSERT_NE(q.find_deep_object("f"), nullptr);
  EXPECT_EQ(q.find_deep_object("f")->count("k"), 1u);
  // A plain name is found among the values but is no deep object base.
  EXPECT_EQ(q.find_deep_object("a"), nullptr);
}

TEST(ParseQueryTest, ManyPairsStayLinear) {
  // A long query of distinct and repeated names: every pair is kept, in order per name.
  std::string query;
  // The 100000 pairs cycle through 1000 names, giving 100 values each. For n7 they are 7, 1007 and
  // so on up to 99007, so checking the first and last confirms the order. The trailing '&' adds no
  // pair.
  for (int i = 0; i < 100000; ++i) {
    query.append("n").append(std::to_string(i % 1000)).append("[k]=");
    query.append(std::to_string(i)).append("&");
  }
  const ParsedQuery q = parse_query_text(query, true);
  EXPECT_EQ(q.values.size(), 1000u);
  const QueryValues* n7 = q.find("n7[k]");
  ASSERT_NE(n7, nullptr);
  ASSERT_EQ(n7->size(), 100u);
  EXPECT_EQ((*n7)[0], "7");
  EXPECT_EQ((*n7)[99], "99007");
  EXPECT_EQ(q.find_deep_object("n7")->at("k").size(), 100u);
}

}  // namespace
// A form field's bracketed name: its base, then one or more "[...]" holding no bracket, with
// nothing after the last.
TEST(SplitBracketedName, Names) {
  using Split = std::optional<std::pair<std::string_view, std::string_view>>;
  // The second part keeps its brackets, and several groups stay together: a[k][j] gives "[k][j]".
  // Nested brackets such as a[k[j]] are refused, as are an empty base, an unclosed bracket and
  // trailing text.
  const std::pair<const char*, Split> cases[] = {
      {"a[k]", Split({"a", "[k]"})},
      {"a[k][j]", Split({"a", "[k][j]"})},
      {"a[]", Split({"a", "[]"})},
      {"a[2][]", Split({"a", "[2][]"})},
      {"a", std::nullopt},
      {"[k]", std::nullopt},
      {"a[k", std::nullopt},
      {"a[k]x", std::nullopt},
      {"a[k[j]]", std::nullopt},
      {"a]k[", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(split_bracketed_name(name), expected) << name;
  }
}

}  // namespace quorvela::core
