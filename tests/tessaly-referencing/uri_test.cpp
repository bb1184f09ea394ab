/*
 * Checks URI parsing, reference resolution, error texts and the shared resolution cache against
 * literal strings. Table rows go through absolute(), which must succeed, or straight into
 * parse_absolute_uri() or resolve_reference(), and the normalised text or the error message is
 * compared whole. Failure cases assert that the result is not ok before reading its error. The
 * cache test compares pointers as well as text, because sharing one object is part of what it
 * checks.
 */
#include "tessaly-referencing/uri.h"

#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <thread>
#include <vector>

namespace quorvela::referencing {
namespace {

struct ResolveCase {
  const char* reference;
  const char* expected;
};

// RFC 3986 section 5.4: the base of every example is "http://a/b/c/d;p?q".
constexpr ResolveCase kNormalExamples[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
};

// "../../../g" climbs from "/b/c/": two steps reach "/", and the third has nothing left to remove,
// so the result is "/g". Dots count only as whole path segments: "g.." is a plain name, and
// "g?y/../x" keeps its dots because they stand in the query. "http:g" has a scheme, so it is taken
// as it stands and not merged with a base of the same scheme.
constexpr ResolveCase kAbnormalExamples[] = {
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

// The text must parse, since the value is taken after the check either way. The check is an EXPECT
// because gtest's ASSERT macros need a function that returns void.
Uri absolute(std::string_view text) {
  auto r = parse_absolute_uri(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message());
  return std::move(r).value();
}

// A reference that fails to resolve ends the helper at once, so later rows are not tried; a wrong
// text is reported and the loop goes on. For "../g" the base path "/b/c/d;p" loses its last
// segment, giving "/b/c/", then ".." removes "c" and the result is "/b/g".
void expect_resolutions(std::span<const ResolveCase> cases) {
  const Uri base = absolute("http://a/b/c/d;p?q");
  for (const ResolveCase& c : cases) {
    auto r = resolve_reference(base, c.reference);
    ASSERT_TRUE(r.ok()) << "reference '" << c.reference << "': " << r.error().message();
    EXPECT_EQ(r->as_str(), c.expected) << "reference '" << c.reference << "'";
  }
}

TEST(UriResolution, Rfc3986NormalExamples) { expect_resolutions(kNormalExamples); }
TEST(UriResolution, Rfc3986AbnormalExamples) { expect_resolutions(kAbnormalExamples); }

TEST(UriParse, AbsoluteUrisAndNormalisation) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"json-schema:///", "json-schema:///"},
      {"foo/bar.json", "json-schema:///foo/bar.json"},
      {"#frag", "json-schema:///#frag"},
      {"HTTP://Example.COM/Path", "http://example.com/Path"},
      {"http://a/%7euser/%2f%41", "http://a/~user/%2FA"},
      {"http://a/b/../c/./d", "http://a/c/d"},
      {"urn:example:foo", "urn:example:foo"},
      {"http://[::1]:80/x", "http://[::1]:80/x"},
      {"http://user@host:8080/p?q=1#f", "http://user@host:8080/p?q=1#f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(absolute(c.input).as_str(), c.expected) << c.input;
  }
  // The accessors return components without their delimiters, and host() leaves out the user and
  // the port. text_without_fragment() keeps both, and cuts the text before the "#".
  Uri u = absolute("http://user@Host:8080/p/q?x#y");
  EXPECT_EQ(u.scheme(), "http");
  EXPECT_EQ(u.host(), "host");
  EXPECT_EQ(u.path(), "/p/q");
  EXPECT_EQ(u.query(), "x");
  EXPECT_EQ(u.fragment(), "y");
  EXPECT_EQ(u.text_without_fragment(), "http://user@host:8080/p/q?x");
  EXPECT_EQ(absolute("urn:example:foo").path(), "example:foo");
}

TEST(UriParse, FailuresCarryTheirMessages) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {"http://a b/", "Invalid URI reference 'http://a b/': unexpected character at index 8"},
      {"http://a/\xC3\xA9",
       "Invalid URI reference 'http://a/\xC3\xA9': unexpected character at index 9"},
      {"http://a/%zz",
       "Invalid URI reference 'http://a/%zz': invalid percent-encoded octet at index 9"},
      {"http://a/%2",
       "Invalid URI reference 'http://a/%2': invalid percent-encoded octet at index 9"},
      {"http://[::zz]/", "Invalid URI reference 'http://[::zz]/': invalid IPv6 address at index 7"},
      {"a b", "Invalid URI reference 'a b': unexpected character at index 1"},
      {"1a:b", "Invalid URI reference '1a:b': unexpected character at index 2"},
      {"#a#b", "Invalid URI reference '#a#b': unexpected character at index 2"},
  };
  for (const Case& c : cases) {
    auto r = parse_absolute_uri(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().kind(), ReferencingErrorKind::InvalidUri);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// A JSON pointer is written into a reference's fragment, where a key such as "^x-[a-z]+$" must be
// percent-encoded. The failure's message stays as it is; the hint beside it names the encoded
// form of the offending character, only where the character lies in the fragment.
TEST(UriParse, AFragmentCharacterNamesItsEncodedForm) {
  struct Case {
    const char* reference;
    const char* message;
    const char* encoded;  // nullptr: no hint
  } cases[] = {
      {"#/X/patternProperties/^x-[a-z]+$",
       "Invalid URI reference '#/X/patternProperties/^x-[a-z]+$': unexpected character at index "
       "22",
       "%5E"},
      {"#/a/[b", "Invalid URI reference '#/a/[b': unexpected character at index 4", "%5B"},
      {"#/a/b]", "Invalid URI reference '#/a/b]': unexpected character at index 5", "%5D"},
      {"#/a/b c", "Invalid URI reference '#/a/b c': unexpected character at index 5", "%20"},
      {"#/paths/~1v/{id}", "Invalid URI reference '#/paths/~1v/{id}': unexpected character at "
                           "index 12", "%7B"},
      {"other.json#a b",
       "Invalid URI reference 'other.json#a b': unexpected character at index 12", "%20"},
      {"#a#b", "Invalid URI reference '#a#b': unexpected character at index 2", "%23"},
      // A character of several bytes is encoded whole, a stray byte alone.
      {"#/caf\xC3\xA9", "Invalid URI reference '#/caf\xC3\xA9': unexpected character at index 5",
       "%C3%A9"},
      {"#/a\xFFz", "Invalid URI reference '#/a\xFFz': unexpected character at index 3", "%FF"},
      // A "%" that begins no escape is itself written encoded.
      {"#/rate/100%", "Invalid URI reference '#/rate/100%': invalid percent-encoded octet at "
                      "index 10", "%25"},
      // Outside the fragment the message is as it was: a bad character in a host, a path or a
      // query is not always cured by percent-encoding.
      {"a b#/x", "Invalid URI reference 'a b#/x': unexpected character at index 1", nullptr},
      {"http://a b/#x", "Invalid URI reference 'http://a b/#x': unexpected character at index 8",
       nullptr},
      {"a^b", "Invalid URI reference 'a^b': unexpected character at index 1", nullptr},
      {"?q^#x", "Invalid URI reference '?q^#x': unexpected character at index 2", nullptr},
      {"a%zz#x", "Invalid URI reference 'a%zz#x': invalid percent-encoded octet at index 1",
       nullptr},
  };
  // This base has no fragment, so a failure below comes from parsing the reference and not from
  // the rule against bases with fragments.
  const Uri base = absolute("json-schema:///");
  for (const Case& c : cases) {
    auto r = resolve_reference(base, c.reference);
    ASSERT_FALSE(r.ok()) << c.reference;
    EXPECT_EQ(ReferencingError::invalid_uri(r.error()).message(), c.message) << c.reference;
    // The hint is compared as a whole sentence, so a row without an encoded form demands an empty
    // hint, not merely a different one. For "#a#b" the first "#" opens the fragment and the second
    // lies inside it, hence "%23".
    const std::string expected =
        c.encoded == nullptr
            ? ""
            : std::string("a URI fragment cannot hold this character as it is: write it "
                          "percent-encoded: ") + c.encoded;
    EXPECT_EQ(r.error().fragment_hint(), expected) << c.reference;
  }
  // Resolution failures carry no hint.
  auto other = resolve_reference(absolute("http://x/y#frag"), "#other");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().fragment_hint(), "");
}

TEST(UriResolution, FragmentsAndOpaqueBases) {
  const Uri with_fragment = absolute("http://x/y#frag");
  // The base already carries the very fragment: returned unchanged, without parsing.
  auto same = resolve_reference(with_fragment, "#frag");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->as_str(), "http://x/y#frag");
  // Same base, different fragment: the shortcut no longer applies, and a base that carries a
  // fragment is refused.
  auto other = resolve_reference(with_fragment, "#other");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(ReferencingError::invalid_uri(other.error()).message(),
            "Failed to resolve '#other' against 'http://x/y#frag': base should not have fragment");

  // With no authority and no leading slash there is no hierarchy to merge a relative path into. An
  // empty reference, a fragment and a reference with its own scheme still work; "other" does not.
  const Uri urn = absolute("urn:example:root");
  EXPECT_EQ(resolve_reference(urn, "")->as_str(), "urn:example:root");
  EXPECT_EQ(resolve_reference(urn, "#a")->as_str(), "urn:example:root#a");
  EXPECT_EQ(resolve_reference(urn, "http://h/p")->as_str(), "http://h/p");
  auto relative = resolve_reference(urn, "other");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(ReferencingError::invalid_uri(relative.error()).message(),
            "Failed to resolve 'other' against 'urn:example:root': when base has a rootless path "
            "and no authority, reference should either have scheme, be empty or start with '#'");

  auto space = resolve_reference(absolute("http://h/a/b"), "c d");
  ASSERT_FALSE(space.ok());
  EXPECT_EQ(ReferencingError::invalid_uri(space.error()).message(),
            "Invalid URI reference 'c d': unexpected character at index 1");

  // One ".." replaces the last two segments' tail; too many are dropped at the root.
  EXPECT_EQ(resolve_reference(absolute("http://h/a/b"), "../c")->as_str(), "http://h/c");
  // "/a/b" first loses "b", leaving "/a/". One ".." leaves "/", and the other three have nothing
  // to remove.
  EXPECT_EQ(resolve_reference(absolute("http://h/a/b"), "../../../../c")->as_str(), "http://h/c");
}

TEST(UriResolution, CacheSharesOneEntryAcrossThreads) {
  ResolutionCache cache;
  SharedUri base = make_shared_uri(absolute("http://example.com/root/schema.json"));
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes its own slot without a lock and the
  // vector never reallocates under them.
  std::vector<SharedUri> results(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      // Holds the threads until all eight have arrived, so that their calls to resolve() are
      // likely to overlap.
      while (ready.load() < kThreads) {
      }
      auto r = cache.resolve(base, "other.json#/definitions/a");
      ASSERT_TRUE(r.ok());
      results[i] = std::move(r).value();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(cache.size(), 1u);
  for (const SharedUri& r : results) {
    ASSERT_TRUE(r);
    // Equal pointers show that the threads received one object and not equal copies.
    EXPECT_EQ(r.get(), results[0].get());
    EXPECT_EQ(r->text(), "http://example.com/root/other.json#/definitions/a");
  }
  // A failing resolution is not cached.
  EXPECT_FALSE(cache.resolve(base, "a b").ok());
  EXPECT_EQ(cache.size(), 1u);
  // The fragment shortcut hands back the base itself.
  SharedUri framed = make_shared_uri(absolute("http://example.com/x#a"));
  auto shortcut = cache.resolve(framed, "#a");
  ASSERT_TRUE(shortcut.ok());
  EXPECT_EQ(shortcut->get(), framed.get());
}

TEST(UriParse, DefaultBase) {
  EXPECT_EQ(default_base_uri().as_str(), "json-schema:///");
  EXPECT_EQ(default_base_shared_uri()->text(), "json-schema:///");
  // "~", "/" and a complete escape such as "%25" may stand in a fragment. A space may not, and
  // "%2" is one hex digit short.
  EXPECT_TRUE(is_valid_fragment("/a~1b/%25"));
  EXPECT_FALSE(is_valid_fragment("a b"));
  EXPECT_FALSE(is_valid_fragment("%2"));
}

}  // namespace
}  // namespace quorvela::referencing
