/*
 * Checks the multipart reader, which walks a body from delimiter to delimiter and hands out one
 * part per next_part call, and the helpers that read Content-Disposition and the boundary
 * parameter. Most tests put small bodies together from kFormA and part_a with the boundary "b",
 * and compare the parts as printed lines. Others check that parts point into the body, where the
 * position stands after an error, and that the boundary search agrees with a plain string search.
 * Random bodies at the end check that walks finish and stay within bounds.
 */
#include "multipart/multipart.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "mediatype/mediatype.h"

namespace quorvela::multipart {

// GoogleTest finds this printer by argument-dependent lookup, so it stands in the enum's own
// namespace and not in the unnamed one below.
void PrintTo(MultipartError e, std::ostream* os) { *os << "error " << static_cast<int>(e); }

namespace {

using namespace std::string_literals;

// Present text is put in quotes, so an empty field shows as a pair of quotes and cannot be
// mistaken for an absent one.
std::string show(const std::optional<std::string_view>& text) {
  return text ? "\"" + std::string(*text) + "\"" : "~";
}

// One part as a line: name, filename, content type and data; "~" for an absent field.
std::string show(const MultipartPart& part) {
  std::optional<std::string_view> type;
  if (part.content_type) type = part.content_type->view();
  return "name=" + show(part.name) + " filename=" + show(part.filename) + " type=" + show(type) +
         " data=" + show(part.data);
}

struct Walk {
  std::vector<std::string> parts;
  std::optional<MultipartError> error;  // nullopt: the walk reached the end
};

// A step has three outcomes: an error, success without a part at the end of the body, or a part.
// Parts read before an error are kept, so a test can check both. They are stored as text of their
// own and do not depend on the body.
Walk walk(std::string_view body, std::string_view boundary) {
  Walk w;
  MultipartReader reader(body, boundary);
  for (;;) {
    PartStep step = reader.next_part();
    if (!step.ok()) {
      w.error = step.error();
      return w;
    }
    if (!*step) return w;
    w.parts.push_back(show(**step));
  }
}

// Holds one header line with its line break; a body adds another CR LF to end the header block.
constexpr const char* kFormA = "Content-Disposition: form-data; name=\"a\"\r\n";

// The closing CR LF belongs to the delimiter that must follow, not to the data. Without a further
// delimiter after it, the part is not handed out.
std::string part_a(std::string_view data) {
  return std::string("--b\r\n") + kFormA + "\r\n" + std::string(data) + "\r\n";
}

TEST(MultipartReaderTest, Walks) {
  using E = MultipartError;
  const std::string a1 = "name=\"a\" filename=~ type=~ data=\"1\"";
  const std::string a_empty = "name=\"a\" filename=~ type=~ data=\"\"";
  struct Case {
    std::string label, body;
    std::vector<std::string> parts;
    std::optional<MultipartError> error;
  };
  // A delimiter counts wherever it stands, even in the middle of a line, and at most one CR LF
  // before it is taken off the content. In "x---b--" the leftmost match starts at the second
  // hyphen, so the data is "x-". A part without header lines is IncompleteHeaders if no empty line
  // follows, but MissingDisposition if one comes later. Bad UTF-8 fails a disposition but is
  // replaced in a content type, with the cut-off E2 82 giving one U+FFFD. The s suffix keeps the
  // NUL byte, at which a plain literal would end.
  const std::vector<Case> cases = {
      {"empty body", "", {}, std::nullopt},
      {"close delimiter only", "--b--", {}, std::nullopt},
      {"no delimiter at all", "hello world", {}, E::BoundaryNotFound},
      {"preamble and epilogue",
       "preamble --x\r\n" + part_a("1") + "--b--\r\nepilogue\r\n--b\r\nnot read",
       {a1},
       std::nullopt},
      {"two parts, close delimiter without line break",
       part_a("1") + "--b\r\nContent-Disposition: form-data; name=\"c\"; filename=\"f.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n\x00\xFF\r\n--b--"s,
       {a1, "name=\"c\" filename=\"f.bin\" type=\"application/octet-stream\" data=\"\x00\xFF\""s},
       std::nullopt},
      {"blanks after the delimiter", "--b \t \r\n" + std::string(kFormA) + "\r\n1\r\n--b--",
       {a1}, std::nullopt},
      {"delimiter at the body's end", "--b", {}, E::MissingLineBreak},
      {"delimiter and one hyphen", "--b-", {}, E::MissingLineBreak},
      {"delimiter and other byte", "--b-x\r\n", {}, E::MissingLineBreak},
      {"delimiter and blanks only", "--b  ", {}, E::MissingLineBreak},
      {"delimiter and a lone CR", "--b\r", {}, E::MissingLineBreak},
      {"longer token beginning with the boundary", "--bb\r\n", {}, E::MissingLineBreak},
      {"content reaching the delimiter directly",
       "--b\r\n" + std::string(kFormA) + "\r\n1--b--", {a1}, std::nullopt},
      {"only the last CR LF is removed",
       "--b\r\n" + std::string(kFormA) + "\r\n1\r\n\r\n--b--",
       {"name=\"a\" filename=~ type=~ data=\"1\r\n\""}, std::nullopt},
      {"header block directly followed by the delimiter",
       "--b\r\n" + std::string(kFormA) + "\r\n--b--", {a_empty}, std::nullopt},
      {"delimiter inside content, mid-line",
       "--b\r\n" + std::string(kFormA) + "\r\n1--b\r\n" + kFormA + "\r\n1\r\n--b--",
       {a1, a1}, std::nullopt},
      {"three hyphens before the boundary",
       "---b\r\n" + std::string(kFormA) + "\r\nx---b--",
       {"name=\"a\" filename=~ type=~ data=\"x-\""}, std::nullopt},
      {"upper and mixed case header names; first disposition wins",
       "--b\r\nCONTENT-DISPOSITION: form-data; name=a\r\ncontent-Disposition: form-data; name=z\r\n"
       "cOnTeNt-TyPe: text/plain\r\n\r\n1\r\n--b--",
       {"name=\"a\" filename=~ type=\"text/plain\" data=\"1\""}, std::nullopt},
      {"body ends after a part's content", part_a("1") + part_a("2"), {a1}, E::BoundaryNotFound},
      {"body ends after a header block", part_a("1") + "--b\r\n" + kFormA + "\r\n", {a1},
       E::BoundaryNotFound},
      {"no empty line ends the header block", part_a("1") + "--b\r\n" + kFormA, {a1},
       E::IncompleteHeaders},
      {"part without header lines", "--b\r\n\r\n1\r\n--b--", {}, E::IncompleteHeaders},
      {"part without header lines, blank line later", "--b\r\n\r\nx\r\n\r\n--b--", {},
       E::MissingDisposition},
      {"malformed header line", "--b\r\nnot a header\r\n\r\n1\r\n--b--", {}, E::InvalidHeaders},
      {"folded header line", "--b\r\nContent-Disposition: form-data;\r\n name=a\r\n\r\n1\r\n--b--",
       {}, E::InvalidHeaders},
      {"no Content-Disposition", "--b\r\nContent-Type: text/plain\r\n\r\n1\r\n--b--", {},
       E::MissingDisposition},
      {"Content-Disposition not UTF-8",
       "--b\r\nContent-Disposition: form-data; name=\"\xE9\"\r\n\r\n1\r\n--b--", {},
       E::DispositionNotUtf8},
      {"Content-Type not UTF-8",
       "--b\r\n" + std::string(kFormA) + "Content-Type: text/\xFFplain\xE2\x82\r\n\r\n1\r\n--b--",
       {"name=\"a\" filename=~ type=\"text/\xEF\xBF\xBDplain\xEF\xBF\xBD\" data=\"1\""},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const Walk w = walk(c.body, "b");
    EXPECT_EQ(w.parts, c.parts) << c.label;
    EXPECT_EQ(w.error, c.error) << c.label;
  }
}

TEST(MultipartReaderTest, HeaderCountLimit) {
  // The disposition is the first of the lines, so the loop below adds one fewer: with 32 lines the
  // extras run from 1 to 31, and the last header, at index 31, has the value "31". One line more
  // is reported as InvalidHeaders.
  for (int lines : {32, 33}) {
    std::string body = "--b\r\n" + std::string(kFormA);
    for (int i = 1; i < lines; ++i) body += "X-Extra: " + std::to_string(i) + "\r\n";
    body += "\r\n1\r\n--b--";
    MultipartReader reader(body, "b");
    PartStep step = reader.next_part();
    if (lines == 32) {
      ASSERT_TRUE(step.ok());
      ASSERT_TRUE(*step);
      EXPECT_EQ((*step)->headers.size(), 32u);
      EXPECT_EQ((*step)->headers[31].value, "31");
    } else {
      ASSERT_FALSE(step.ok());
      EXPECT_EQ(step.error(), MultipartError::InvalidHeaders);
    }
  }
}

TEST(MultipartReaderTest, PartsAreViewsIntoTheBody) {
  const std::string body = "--b\r\n" + std::string(kFormA) +
                           "Content-Type: text/plain\r\n\r\nhello\r\n--b--";
  MultipartReader reader(body, "b");
  PartStep step = reader.next_part();
  ASSERT_TRUE(step.ok() && *step);
  const MultipartPart& part = **step;
  // The end may equal the end of the body, as for an empty view standing there.
  const auto inside = [&body](std::string_view v) {
    return v.data() >= body.data() && v.data() + v.size() <= body.data() + body.size();
  };
  EXPECT_TRUE(inside(part.data));
  EXPECT_TRUE(inside(*part.name));
  // This type is valid UTF-8, so nothing had to be replaced and no copy was made.
  EXPECT_FALSE(part.content_type->owned());
  EXPECT_TRUE(inside(part.content_type->view()));
  ASSERT_EQ(part.headers.size(), 2u);
  EXPECT_EQ(part.headers[1], (HeaderField{"Content-Type", "text/plain"}));
  // The last 5 bytes are "--b--". The data ended 2 bytes earlier, before the CR LF that was taken
  // off.
  EXPECT_EQ(reader.position(), body.size() - 5);  // at the next delimiter
}

TEST(MultipartReaderTest, ErrorPositions) {
  struct Case {
    std::string body;
    MultipartError error;
    std::size_t position;
  };
  // For a bad delimiter line the position is the byte that does not fit: 3 bytes of delimiter and
  // 2 blanks put it at 5, on the "x". Once the line is read, the position stays at the start of
  // the header block, also 5 here, whether the headers or the next delimiter are at fault.
  const std::vector<Case> cases = {
      {"xx", MultipartError::BoundaryNotFound, 0},
      {"--b  x", MultipartError::MissingLineBreak, 5},
      {"--b\r\nX: y\r\n", MultipartError::IncompleteHeaders, 5},
      {"--b\r\nX: y\r\n\r\n1", MultipartError::MissingDisposition, 5},
      {"--b\r\n" + std::string(kFormA) + "\r\n1", MultipartError::BoundaryNotFound, 5},
  };
  for (const auto& c : cases) {
    MultipartReader reader(c.body, "b");
    PartStep step = reader.next_part();
    ASSERT_FALSE(step.ok()) << c.body;
    EXPECT_EQ(step.error(), c.error) << c.body;
    EXPECT_EQ(reader.position(), c.position) << c.body;
  }
}

TEST(MultipartReaderTest, FindBoundary) {
  // The first delimiter is at 3. From 4 on, the run of three hyphens begins at 7 but matches only
  // at 8, where two hyphens stand right before the "b". From 9 on there is just one hyphen left
  // before it.
  const std::string body = "x-b--b ---b -";
  MultipartReader reader(body, "b");
  EXPECT_EQ(reader.find_boundary(0), 3u);
  EXPECT_EQ(reader.find_boundary(4), 8u);
  EXPECT_EQ(reader.find_boundary(9), std::nullopt);
  EXPECT_EQ(reader.find_boundary(body.size()), std::nullopt);
}

// The leftmost "--" + boundary at or after `start`, the plain way.
std::optional<std::size_t> naive_find(std::string_view body, std::string_view boundary,
                                      std::size_t start) {
  // An empty boundary leaves just the two hyphens to look for, which the test below relies on.
  const std::size_t at = body.find("--" + std::string(boundary), start);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

TEST(MultipartReaderTest, FindBoundaryAgreesOnHyphenHeavyBodies) {
  // Runs of hyphens and near-miss boundaries push the search off its fast path; the answer must
  // not change.
  const std::string boundary = "--x-" + std::string(60, '-') + "y";
  // The first body has no match for the long boundary. In the second, the delimiter begins at
  // 4998, inside the run, because its two leading hyphens are the last two of the 5000. In the
  // third it begins at 5000, after a run that looks like its beginning at each offset.
  std::vector<std::string> bodies = {
      std::string(5000, '-'),
      std::string(5000, '-') + boundary + std::string(300, '-'),
      std::string(5000, '-') + "--" + boundary,
  };
  std::string near_misses;
  // Each near miss differs from the delimiter in its last byte alone, so a comparison from the
  // front runs through 66 matching bytes before it fails.
  for (int i = 0; i < 200; ++i) near_misses += "--" + boundary.substr(0, boundary.size() - 1) + "z";
  bodies.push_back(near_misses + "--" + boundary + near_misses);
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::string body;
    // Only four different bytes, so short matches and beginnings of matches are frequent.
    for (int j = 0; j < 400; ++j) body += "-xyz"[rng() % 4];
    bodies.push_back(body);
  }
  for (const std::string& body : bodies) {
    for (const std::string& b : {boundary, std::string("x"), std::string("-"), std::string()}) {
      MultipartReader reader(body, b);
      // Steps of 37 let the search begin at many different offsets, including inside runs and near
      // misses, without trying each one.
      for (std::size_t start = 0; start <= body.size(); start += 37) {
        ASSERT_EQ(reader.find_boundary(start), naive_find(body, b, start))
            << "boundary " << b << " start " << start << " body " << body.substr(0, 80);
      }
    }
  }
}

// The boundary is far longer than the 70 characters that MIME allows, and the reader must take it
// whole all the same.
TEST(MultipartReaderTest, LongBoundary) {
  const std::string boundary(300, 'q');
  const std::string body = "--" + boundary + "\r\n" + kFormA + "\r\n1\r\n--" + boundary + "--";
  EXPECT_EQ(walk(body, boundary).parts,
            std::vector<std::string>{"name=\"a\" filename=~ type=~ data=\"1\""});
  EXPECT_EQ(walk(body, boundary).error, std::nullopt);
}

TEST(ContentDispositionTest, NameAndFilename) {
  struct Case {
    std::string value;
    std::optional<std::string_view> name, filename;
  };
  // The value is cut at each semicolon, even inside quotes, so the filename "x;y.txt" gives x. The
  // names must match exactly: "Name", "name =" and "name*" are passed over. The last of repeated
  // names wins, and the disposition type is not looked at, so "attachment" or no type at all will
  // do. Unicode blanks around a piece are trimmed. Quotes are taken off the ends without undoing
  // escapes, which leaves the backslash in b\.
  const std::vector<Case> cases = {
      {"form-data; name=\"a\"; filename=\"x.txt\"", "a", "x.txt"},
      {"form-data; name=a; filename=x.txt", "a", "x.txt"},
      {"form-data; name=\"\"", "", std::nullopt},
      {"form-data; name=\"\"a\"\"", "a", std::nullopt},
      {"form-data; name=\"\"\"", "", std::nullopt},
      {"form-data; name=\"a\"; filename=\"x;y.txt\"", "a", "x"},
      {"form-data", std::nullopt, std::nullopt},
      {"form-data; Name=\"a\"", std::nullopt, std::nullopt},
      {"form-data; name = \"a\"", std::nullopt, std::nullopt},
      {"form-data; name*=utf-8''a", std::nullopt, std::nullopt},
      {"form-data; name=a; name=b; filename=c; filename=d", "b", "d"},
      {"attachment;filename=f;name=n", "n", "f"},
      {"name=first", "first", std::nullopt},
      {"form-data;\t\xC2\xA0name=a\xE3\x80\x80 ;\xE2\x80\x8A filename=\"b\\\"\"", "a", "b\\"},
      {"form-data; name=a\xC2\xA9", "a\xC2\xA9", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::vector<HeaderField> headers = {{"Content-Disposition", c.value}};
    auto r = parse_content_disposition(headers);
    ASSERT_TRUE(r.ok()) << c.value;
    EXPECT_EQ(r->name, c.name) << c.value;
    EXPECT_EQ(r->filename, c.filename) << c.value;
  }
}

TEST(ContentDispositionTest, TrimQuotesAndWhitespace) {
  // All quotes at either end go, however many and whether or not they pair up, while one inside
  // stays. Text of nothing but quotes becomes empty.
  EXPECT_EQ(trim_quotes("\"\"a\"b\"\"\""), "a\"b");
  EXPECT_EQ(trim_quotes("\"\"\""), "");
  EXPECT_EQ(trim_quotes("a\\\""), "a\\");
  EXPECT_EQ(trim_unicode_whitespace("\x0B\x85 a \xE2\x80\xAF"), "\x85 a");  // a lone 0x85 byte
  // U+0085 is a blank when encoded as C2 85, unlike the lone byte above. The literal is split
  // before "a" because that letter is a hex digit and would become part of the escape.
  EXPECT_EQ(trim_unicode_whitespace("\xC2\x85\xE1\x9A\x80" "a\xE2\x81\x9F\xE2\x80\xA8"), "a");
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // U+200B stays
}

TEST(MultipartBoundaryTest, FromContentType) {
  struct Case {
    std::string content_type;
    std::optional<std::string_view> boundary;
  };
  // The parameter's name matches in any case, and quotes let the boundary hold a blank or a
  // semicolon. Of two boundaries the first wins, whereas in a Content-Disposition the last name
  // does.
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"multipart/form-data; BOUNDARY=\"a b;c\"", "a b;c"},
      {"multipart/mixed;charset=utf-8;boundary=x;boundary=y", "x"},
      {"multipart/form-data", std::nullopt},
  };
  for (const auto& c : cases) {
    auto media_type = mediatype::parse(c.content_type);
    ASSERT_TRUE(media_type.ok()) << c.content_type;
    EXPECT_EQ(multipart_boundary(*media_type), c.boundary) << c.content_type;
  }
}

TEST(MultipartReaderTest, ManyPartsAndArbitraryBytes) {
  // A hundred thousand parts are walked one by one.
  std::string body;
  for (int i = 0; i < 100000; ++i) body += part_a("1");
  body += "--b--";
  std::size_t count = 0;
  MultipartReader reader(body, "b");
  // The loop stops at an error as well as at the end, so it is the count below that shows that no
  // part was lost.
  for (PartStep step = reader.next_part(); step.ok() && *step; step = reader.next_part()) ++count;
  EXPECT_EQ(count, 100000u);

  // Random bodies built from the pieces that matter: every walk ends, every part lies inside the
  // body, and the position only moves forward.
  const std::vector<std::string> pieces = {"--b", "--", "-", "\r\n", "\r", "\n", " ", "\t", "b",
                                           kFormA, "X: y\r\n", ":", "\"", ";", "\xFF", "\r\n\r\n",
                                           "name=", "--b--", "x"};
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing body
  // comes up again in the next run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string random_body;
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) random_body += pieces[rng() % pieces.size()];
    MultipartReader r(random_body, "b");
    std::size_t last = 0;
    for (int steps = 0;; ++steps) {
      // Each part must move the position by at least one byte, so a walk cannot take more steps
      // than the body has bytes, plus the last one. A reader that stood still would fail here
      // instead of looping forever.
      ASSERT_LE(steps, static_cast<int>(random_body.size()) + 1) << random_body;
      PartStep step = r.next_part();
      // Checked before leaving the loop, so that it also holds after an error and at the end.
      ASSERT_LE(r.position(), random_body.size());
      if (!step.ok() || !*step) break;
      // Starting from 0 this holds for the first part too, as its delimiter and headers lie before
      // the new position.
      ASSERT_GT(r.position(), last) << random_body;
      last = r.position();
      const std::string_view data = (*step)->data;
      ASSERT_GE(data.data(), random_body.data());
      ASSERT_LE(data.data() + data.size(), random_body.data() + random_body.size());
    }
  }
}

}  // namespace
}  // namespace quorvela::multipart
