// Method codes, method lists, header lookup under full case folding, and recorded requests.
#include "http/methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/check.h"

namespace quorvela::http {
namespace {

TEST(Methods, ParseUnderAsciiCaseFoldingOnly) {
  struct Case {
    std::string_view text;
    std::optional<Method> expected;
  };
  // The accepted spellings differ from the method name by ASCII case alone; the rest must yield
  // nullopt: a missing or extra letter, surrounding blanks, a lookalike letter. The full-width G
  // is split from "et" because a hex escape would take the e as another digit. The text with a NUL
  // passes its length 4 explicitly, since a view built from the bare literal would stop at the NUL
  // and read as a plain "get".
  const Case cases[] = {
      {"get", Method::Get},
      {"GET", Method::Get},
      {"gEt", Method::Get},
      {"QUERY", Method::Query},
      {"query", Method::Query},
      {"PATCH", Method::Patch},
      {"TRACE", Method::Trace},
      {"put", Method::Put},
      {"Post", Method::Post},
      {"head", Method::Head},
      {"DeLeTe", Method::Delete},
      {"OPTIONS", Method::Options},
      {"GETS", std::nullopt},
      {"GE", std::nullopt},
      {"CONNECT", std::nullopt},
      {"", std::nullopt},
      {" GET", std::nullopt},
      {"GET ", std::nullopt},
      {"\xEF\xBC\xA7"
       "et",
       std::nullopt},  // full-width G
      {std::string_view("get\0", 4), std::nullopt},
      {"OPTIONS1", std::nullopt},
      {"p@st", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_method(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(Methods, CodesAndDisplayNames) {
  struct Case {
    Method m;
    int code;
    std::string_view name;
  };
  const Case cases[] = {
      {Method::Get, 1, "GET"},    {Method::Put, 2, "PUT"},       {Method::Query, 3, "QUERY"},
      {Method::Post, 4, "POST"},  {Method::Delete, 8, "DELETE"}, {Method::Options, 16, "OPTIONS"},
      {Method::Head, 32, "HEAD"}, {Method::Patch, 64, "PATCH"},  {Method::Trace, 128, "TRACE"},
  };
  // Each code and name goes both ways, so a method added to the enum without its parser or its
  // code lookup shows up once it has a row here.
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.m), c.code);
    EXPECT_EQ(method_name(c.m), c.name);
    EXPECT_EQ(parse_method(c.name), c.m);
    EXPECT_EQ(method_from_code(static_cast<std::uint8_t>(c.code)), c.m);
  }
  // Codes do not combine like flags: 5 is 1 + 4 and 12 is 4 + 8, yet neither is a method, while 3
  // is QUERY and not GET with PUT.
  for (int code : {0, 5, 6, 7, 9, 12, 255}) {
    EXPECT_FALSE(method_from_code(static_cast<std::uint8_t>(code)).has_value()) << code;
  }
}

TEST(Methods, InvalidMethodMessageKeepsTheTextAsGiven) {
  EXPECT_EQ(InvalidMethodError{"FETCH"}.message(),
            "Invalid HTTP method: FETCH. Possible values: GET, PUT, POST, DELETE, OPTIONS, HEAD, "
            "PATCH, TRACE, QUERY");
  EXPECT_EQ(InvalidMethodError{"foo"}.message(),
            "Invalid HTTP method: foo. Possible values: GET, PUT, POST, DELETE, OPTIONS, HEAD, "
            "PATCH, TRACE, QUERY");
  // The writer appends to what the sink already holds. The 28 characters compared are 2 for "> ",
  // 21 for "Invalid HTTP method: " and 5 for " get ", so the blanks around the text must survive.
  std::string sink = "> ";
  write_invalid_method_error(InvalidMethodError{" get "}, sink);
  EXPECT_EQ(sink.substr(0, 28), "> Invalid HTTP method:  get ");
}

struct Op {
  std::string name;
};

TEST(MethodList, LookupAndIterationFollowInsertionOrder) {
  // A path item with the keys get, post and put, added in byte order of the keys.
  MethodList list;
  std::array<std::optional<Op>, 9> slots;
  for (auto [m, name] : {std::pair{Method::Get, "get"}, std::pair{Method::Post, "post"},
                         std::pair{Method::Put, "put"}}) {
    // push returns the index of the slot that belongs to the new entry, so the list and the slots
    // have to be filled together; an entry whose slot stays empty makes iteration throw.
    slots[list.push(m)] = Op{name};
  }
  EXPECT_EQ(list.size(), 3u);
  ASSERT_NE(operation_for_method(list, slots, Method::Post), nullptr);
  EXPECT_EQ(operation_for_method(list, slots, Method::Post)->name, "post");
  // A method that was not pushed gives a null pointer, not an invariant failure.
  EXPECT_EQ(operation_for_method(list, slots, Method::Delete), nullptr);

  MethodCursor cursor(list);
  std::vector<std::string> seen;
  // The cursor supplies the methods in list order and the slots supply the operations; an empty
  // step ends the loop.
  while (auto step = path_item_operations_next(cursor, slots)) {
    seen.push_back(std::string(method_name(step->first)) + " " + step->second->name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"GET get", "POST post", "PUT put"}));
}

TEST(MethodList, OneMethodTwiceFindsTheFirstAndIteratesBoth) {
  // Keys GET and get: byte order puts GET first.
  MethodList list;
  std::array<std::optional<Op>, 9> slots;
  slots[list.push(Method::Get)] = Op{"GET"};
  slots[list.push(Method::Get)] = Op{"get"};
  // Both keys fold to the same method code, so a lookup can reach just the first of them; the
  // second is visible through the cursor alone.
  EXPECT_EQ(operation_for_method(list, slots, Method::Get)->name, "GET");
  MethodCursor cursor(list);
  std::vector<std::string> seen;
  while (auto step = path_item_operations_next(cursor, slots)) seen.push_back(step->second->name);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET", "get"}));
}

TEST(MethodList, BrokenListsAreInvariantFailures) {
  MethodList list;
  // Nine entries fill the list, even when they all name one method. The tenth push must throw,
  // because there are nine slots and its index would fall outside them.
  for (int i = 0; i < 9; ++i) list.push(Method::Get);
  EXPECT_THROW(list.push(Method::Put), base::InvariantError);

  MethodList bad;
  // Writing the byte directly bypasses push, which takes a Method. Building the cursor on such a
  // list is allowed; the failure comes when next() meets 5, which is no method code.
  bad.bytes[0] = 5;
  std::array<std::optional<Op>, 9> slots;
  MethodCursor invalid(bad);
  EXPECT_THROW(invalid.next(), base::InvariantError);

  MethodList empty_slot;
  empty_slot.push(Method::Get);
  MethodCursor cursor(empty_slot);
  // Here the list is valid and the slots are all empty, so the throw comes from pairing the two: a
  // listed method must have an operation.
  EXPECT_THROW(path_item_operations_next(cursor, slots), base::InvariantError);
}

TEST(MethodRank, OrdersUnhitRows) {
  std::vector<MethodRow> rows = {
      {"GET", "/a"},   {"DELETE", "/z"},  {"PUT", "/b"}, {"POST", "/a"},
      {"PATCH", "/c"}, {"OPTIONS", "/a"}, {"PUT", "/a"},
  };
  // Rank decides first and path second, which is why DELETE /z leads although its path sorts last.
  // The sort has to be stable, as the comparison leaves OPTIONS /a and PUT /a equal and std::sort
  // could swap them.
  std::stable_sort(rows.begin(), rows.end(), method_rank_less);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(std::string(r.method) + " " + std::string(r.path));
  // OPTIONS /a and PUT /a tie (rank 4, same path) and keep their order.
  EXPECT_EQ(order, (std::vector<std::string>{"DELETE /z", "PATCH /c", "POST /a", "GET /a",
                                             "OPTIONS /a", "PUT /a", "PUT /b"}));
  // Ranks are looked up by exact case: "delete" gets the same rank 4 as OPTIONS and PUT, not the
  // leading rank of DELETE.
  EXPECT_EQ(method_rank("delete"), 4);
  EXPECT_TRUE(method_rank_less({"GET", "/a"}, {"GET", "/ab"}));
}

TEST(Headers, LookupUnderFullCaseFolding) {
  CaseInsensitiveHeaders h;
  EXPECT_EQ(get_header(h, "content-type"), std::nullopt);
  h.insert("Content-Type", "application/json");
  // The sharp s folds to "ss", so one letter here has to match two in X-STRASSE. The literal is
  // split because the e would otherwise be read as part of the hex escape.
  h.insert(
      "X-Stra\xC3\x9F"
      "e",
      "street");                                                  // ß
  h.insert("\xCE\xA3\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1", "sigma");  // Σιγμα
  h.insert("K-Kelvin", "k");
  struct Case {
    std::string_view name;
    std::optional<std::string_view> value;
  };
  // Matching is on the whole folded name. Folding may change the byte length, as with the
  // three-byte Kelvin sign against a one-byte k, but a dropped letter, a trailing blank or a
  // single s for the sharp s still misses.
  const Case cases[] = {
      {"content-type", "application/json"},
      {"CONTENT-TYPE", "application/json"},
      {"Content-type", "application/json"},
      {"X-STRASSE", "street"},
      {"x-strasse", "street"},
      {"X-Stra\xE1\xBA\x9E"
       "e",
       "street"},                                             // capital sharp s
      {"\xCF\x83\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1", "sigma"},  // σιγμα
      {"\xCF\x82\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1", "sigma"},  // final sigma folds to σ
      {"\xE2\x84\xAA-kelvin", "k"},                           // KELVIN SIGN folds to k
      {"content-typ", std::nullopt},
      {"content-type ", std::nullopt},
      {"X-Strase", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(get_header(h, c.name), c.value) << c.name;
}

TEST(Headers, EqualNamesReplaceTheValueAndKeepTheFirstSpelling) {
  CaseInsensitiveHeaders h;
  h.insert("Accept", "a");
  h.insert("ACCEPT", "b");
  // 0xFF cannot occur in UTF-8. Such a byte must be kept as it is while the ASCII around it still
  // folds: x-bad with FF is found, and with FE it is a different name, so invalid bytes may not
  // collapse into one replacement character.
  h.insert("X-Bad\xFF", "raw");
  EXPECT_EQ(h.size(), 2u);
  EXPECT_EQ(get_header(h, "accept"), "b");
  EXPECT_EQ(get_header(h, "x-bad\xFF"), "raw");
  EXPECT_EQ(get_header(h, "x-bad\xFE"), std::nullopt);
  bool found = false;
  for (const auto& [name, value] : h) found = found || (name == "Accept" && value == "b");
  EXPECT_TRUE(found);
}

// The entries and texts live inline up to a limit, then on the heap, and past a few dozen
// entries behind a hash index: every size must find, replace and iterate alike, copies and moves
// included.
TEST(Headers, ManyAndLongEntriesAcrossCopiesAndMoves) {
  for (const std::size_t count : {std::size_t{3}, std::size_t{8}, std::size_t{9}, std::size_t{33},
                                  std::size_t{200}}) {
    CaseInsensitiveHeaders h;
    auto name = [](std::size_t i) { return "X-Header-" + std::to_string(i); };
    // Lengths are mixed so that short and long texts sit side by side: entry 7 is 300 times 'h',
    // entry 8 is five times 'i'. Entry 0 therefore shrinks from 300 characters to 5 below, and
    // entry 1 grows from 5 to 400.
    auto value = [](std::size_t i) { return std::string(i % 7 == 0 ? 300 : 5, 'a' + i % 26); };
    for (std::size_t i = 0; i < count; ++i) h.insert(name(i), value(i));
    // A shorter value is written in place, a longer one appended; the first spelling stays.
    h.insert("x-header-0", "short");
    h.insert("X-HEADER-1", std::string(400, 'z'));
    ASSERT_EQ(h.size(), count) << count;

    auto check = [&](const CaseInsensitiveHeaders& c) {
      // A failed ASSERT leaves just this lambda, which is enough to skip the lookups below; the
      // test itself goes on with the next copy or move.
      ASSERT_EQ(c.size(), count);
      // Entries 0 and 1 had their values replaced, so they are checked separately after the loop.
      for (std::size_t i = 2; i < count; ++i) {
        EXPECT_EQ(get_header(c, name(i)), value(i)) << count << " " << i;
      }
      EXPECT_EQ(get_header(c, "X-Header-0"), "short");
      EXPECT_EQ(get_header(c, "x-header-1"), std::string(400, 'z'));
      // Names run from 0 to count - 1, so the one numbered count is the nearest name that must be
      // missing.
      EXPECT_EQ(get_header(c, "X-Header-" + std::to_string(count)), std::nullopt);
      std::size_t i = 0;
      for (const auto& [n, v] : c) {
        EXPECT_EQ(n, name(i)) << count;  // first insertion order, first spelling
        ++i;
      }
      EXPECT_EQ(i, count);
    };
    check(h);
    CaseInsensitiveHeaders copy = h;
    check(copy);
    CaseInsensitiveHeaders moved = std::move(h);
    check(moved);
    EXPECT_TRUE(h.empty());  // NOLINT(bugprone-use-after-move): a moved-from map is empty
    EXPECT_EQ(get_header(h, "X-Header-2"), std::nullopt);
    // The moved-from map must also take new entries, not merely report itself empty.
    h.insert("Accept", "b");
    EXPECT_EQ(get_header(h, "accept"), "b");
    // Assignment is tested over a map that already holds entries, and then, in the copy back, into
    // one that has just been moved from.
    copy = std::move(moved);
    check(copy);
    moved = copy;
    check(moved);
  }
}

// Empty names and values are entries like any other (the recording fuzzer found an empty text
// copied from a null view).
TEST(Headers, EmptyNamesAndValues) {
  CaseInsensitiveHeaders h;
  h.insert(std::string_view(), std::string_view());
  h.insert("X-Empty", std::string_view());
  h.insert("Accept", "a");
  h.insert("ACCEPT", std::string_view());
  EXPECT_EQ(h.size(), 3u);
  // An empty value must come back as a present, empty text; nullopt would mean that the header is
  // absent and would fail the comparison.
  EXPECT_EQ(get_header(h, ""), "");
  EXPECT_EQ(get_header(h, "x-empty"), "");
  EXPECT_EQ(get_header(h, "accept"), "");
}

TEST(RecordedRequests, ParseTheUrlOrGiveTheFixedMessage) {
  CaseInsensitiveHeaders headers;
  headers.insert("Content-Type", "application/json");
  auto ok = new_recorded_request(Method::Post, "http://api.test/pets?x=1", std::string("{}"),
                                 std::move(headers));
  // ASSERT is needed because the lines below read through the result, which holds a request just
  // on success.
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->url.pathname(), "/pets");
  EXPECT_EQ(ok->url.query(), "x=1");
  EXPECT_EQ(ok->body, "{}");
  EXPECT_EQ(ok->method, Method::Post);
  EXPECT_EQ(get_header(ok->headers, "content-type"), "application/json");

  struct Case {
    std::string_view url;
    std::string_view message;
  };
  // Each URL fails for one reason: no scheme or host, a port above 65535, user info with no host
  // after it, and an IPv6 address without its closing bracket.
  const Case cases[] = {
      {"/pets/1", "Invalid URL: relative URL without a base"},
      {"http://api.test:99999/", "Invalid URL: invalid port number"},
      {"http://user@/x", "Invalid URL: empty host"},
      {"http://[::1/", "Invalid URL: invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    auto r = new_recorded_request(Method::Get, c.url, std::nullopt, {});
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(invalid_url_message(r.error()), c.message);
  }
}

}  // namespace
}  // namespace quorvela::http
