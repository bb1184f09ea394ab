/*
 * Checks the Markdown coverage report, either whole against golden files or by looking for single
 * lines in the rendered text. Most tests load a small document into a state, record calls on it
 * and render its spec; the calls have to come before the rendering, since the report shows the
 * counts held in the spec at that moment. The remaining checks call helpers directly, for
 * percentages, code spans and the names of a column set. Each test builds its own state, so none
 * depends on another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/reports/markdown.h"
#include "core/reports/model.h"
#include "support/report_fixture.h"

namespace quorvela::core {
namespace {

// A document of `n` GET operations /p00, /p01, ... each with one query parameter.
std::string numbered_document(int n) {
  std::string doc = R"({"openapi": "3.0.0", "paths": {)";
  for (int i = 0; i < n; ++i) {
    char name[16];
    // The two-digit padding makes byte order and numeric order agree for up to 100 operations.
    // Sixteen bytes hold any int: two characters of prefix, at most eleven for the number and the
    // terminator.
    std::snprintf(name, sizeof name, "/p%02d", i);
    // The comma goes before every entry but the first, so the JSON stays valid for any n,
    // including 0.
    if (i) doc += ",";
    doc += std::string("\"") + name +
           R"(": {"get": {"parameters": [{"name": "q", "in": "query", "schema": {"type": "integer"}}], "responses": {}}})";
  }
  return doc + "}}";
}

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  // Steps on by one character and not by the needle's length, so overlapping matches would each be
  // counted.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(MarkdownReport, RecordedFixtureGolden) {
  MapState state = testing::recorded_pets_state();
  testing::expect_golden("pets.md", render_markdown_report(state.spec, {}));
  // One golden file covers all options at once: link, sub text, pull request wording, a lower
  // threshold and a single column.
  MarkdownOptions options;
  options.report_url = "https://ci.example/coverage.html";
  options.sub_text = "Generated for commit abc123";
  options.is_pull_request = true;
  options.weak_threshold = 0.5;
  options.columns.bits = kColumnKeywords;
  testing::expect_golden("pets_options.md", render_markdown_report(state.spec, options));
}

TEST(MarkdownReport, NoOperationsAndNothingRecorded) {
  MapState empty = testing::load_state(R"({"openapi": "3.0.0", "paths": {}})");
  const std::string text = render_markdown_report(empty.spec, {});
  testing::expect_golden("empty.md", text);
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(text.rfind("<!-- quorvela-coverage-report -->\n## All 0 operations tested.\n\n"
                       "`✅ 0` tested\n\n```\n",
                       0),
            0u);
  // With nothing to count there is no percentage: the bar stays empty and a dash stands in its
  // place.
  EXPECT_NE(text.find("Parameters  ░░░░░░░░░░░░░░░░░░░░  —\n"), std::string::npos);

  MapState unrecorded = testing::load_state(testing::kPetsDocument);
  testing::expect_golden("pets_unrecorded.md", render_markdown_report(unrecorded.spec, {}));
}

TEST(MarkdownReport, Headlines) {
  struct Case {
    std::string document;
    std::vector<std::string> urls;  // one GET each
    double threshold;
    bool pr;
    std::string want;
  };
  const std::string one = R"({"openapi": "3.0.0", "paths": {"/a": {"get": {"responses": {}}}}})";
  // Four parameters on /a, one typed and three with an empty schema, and none on /b. Sending all
  // four covers the three and leaves x partly covered, which is 3/4 or 0.75.
  const std::string params = R"({"openapi": "3.0.0", "paths": {"/a": {"get": {"parameters": [
    {"name": "x", "in": "query", "schema": {"type": "integer"}},
    {"name": "y", "in": "query", "schema": {}}, {"name": "z", "in": "query", "schema": {}},
    {"name": "w", "in": "query", "schema": {}}], "responses": {}}}, "/b": {"get": {"responses": {}}}}})";
  // The last two rows record the same calls: 0.75 is partial under a threshold of 1.0 and good
  // enough under 0.5. The final row also shows that the pull request wording is used only when
  // there is something to review. In the fourth row /a is called without parameters, which gives
  // tested operations with 0% parameter coverage.
  const std::vector<Case> cases = {
      {one, {}, 1.0, false, "## All 1 operation untested. Please review.\n"},
      {one, {}, 1.0, true, "## Merging this PR will leave all 1 operation untested. Please review.\n"},
      {params, {"http://h/b"}, 1.0, false, "## 1 of 2 operations untested. Please review.\n"},
      {params, {"http://h/b", "http://h/a"}, 1.0, false,
       "## All 2 operations tested — but 0% parameter coverage. Please review.\n"},
      // y, z and w are traced and covered (empty schemas); x is traced as 1, partly covered.
      {params, {"http://h/b", "http://h/a?x=1&y=1&z=1&w=1"}, 1.0, true,
       "## Merging this PR leaves all 2 operations tested — 1 with partial coverage. Please "
       "review.\n"},
      {params, {"http://h/b", "http://h/a?x=1&y=1&z=1&w=1"}, 0.5, true,
       "## All 2 operations tested.\n"},
  };
  for (const Case& c : cases) {
    MapState state = testing::load_state(c.document);
    for (const std::string& url : c.urls) testing::record(state, {http::Method::Get, url});
    MarkdownOptions options;
    options.weak_threshold = c.threshold;
    options.is_pull_request = c.pr;
    const std::string text = render_markdown_report(state.spec, options);
    // The headline is the second line, after the marker comment. The cut runs from there through
    // the next line feed, which the expected texts include.
    const std::size_t start = text.find('\n') + 1;
    EXPECT_EQ(text.substr(start, text.find('\n', start) + 1 - start), c.want)
        << c.urls.size() << " calls, threshold " << c.threshold;
  }
}

TEST(MarkdownReport, WeakOperationMarkersAndOrder) {
  MapState state = testing::load_state(R"({"openapi": "3.0.0", "paths": {
    "/z": {"get": {"parameters": [{"name": "x", "in": "query", "schema": {}},
      {"name": "y", "in": "query", "schema": {}}, {"name": "z", "in": "query", "schema": {}},
      {"name": "w", "in": "query", "schema": {}}], "responses": {}}},
    "/a": {"get": {"responses": {}}},
    "/m": {"get": {"parameters": [{"name": "x", "in": "query", "schema": {}}], "responses": {}}}}})");
  // Leaving out w gives 3/4 for /z; below, /m is called without its only parameter and gets 0/1.
  testing::record(state, {http::Method::Get, "http://h/z?x=1&y=1&z=1"});
  testing::record(state, {http::Method::Get, "http://h/a"});
  testing::record(state, {http::Method::Get, "http://h/m"});
  const std::string text = render_markdown_report(state.spec, {});
  // 3 of 4 covered is weak under the default threshold; /m covers none; /a has no parameters
  // and sorts last.
  const auto m = text.find("| 🔴 | `GET` | `/m` | 0/1 |");
  const auto z = text.find("| 🟡 | `GET` | `/z` | 3/4 |");
  const auto a = text.find("| 🟢 | `GET` | `/a` | 0/0 |");
  ASSERT_NE(m, std::string::npos) << text;
  ASSERT_NE(z, std::string::npos);
  ASSERT_NE(a, std::string::npos);
  // Rows are sorted from the least covered up, not by path, so /m comes before /z.
  EXPECT_LT(m, z);
  EXPECT_LT(z, a);
  // The heading takes the marker of its worst row and counts all tested operations, complete or
  // not.
  EXPECT_NE(text.find("### 🔴 Tested (3)\n"), std::string::npos);
  // The legend splits the same three into 2 partial and 1 tested. The two spaces before the line
  // feed are a hard line break in Markdown.
  EXPECT_NE(text.find("`🔴 2` partial  \n`✅ 1` tested\n"), std::string::npos);
  // With a threshold of 0 nothing is partial: /m still shows red, and the legend counts it
  // among the tested.
  MarkdownOptions none_weak;
  none_weak.weak_threshold = 0.0;
  // An operation is partial when its coverage is below the threshold, and 0 is not below 0.
  const std::string zero = render_markdown_report(state.spec, none_weak);
  EXPECT_NE(zero.find("| 🔴 | `GET` | `/m` | 0/1 |"), std::string::npos) << zero;
  EXPECT_NE(zero.find("\n`✅ 3` tested\n"), std::string::npos);
}

TEST(MarkdownReport, UntestedOrderByMethodRank) {
  // DELETE is the only method on /b, so its row can come first only if the method's rank counts
  // before the path. "put" is written ahead of "head" to show that the order of the source text
  // does not decide.
  MapState state = testing::load_state(R"({"openapi": "3.0.0", "paths": {
    "/a": {"put": {"responses": {}}, "get": {"responses": {}}, "post": {"responses": {}},
           "head": {"responses": {}}},
    "/b": {"delete": {"responses": {}}}}})");
  const std::string text = render_markdown_report(state.spec, {});
  std::vector<std::size_t> at;
  for (const char* row : {"`DELETE` | `/b`", "`POST` | `/a`", "`GET` | `/a`", "`HEAD` | `/a`",
                          "`PUT` | `/a`"}) {
    // Stored before the assertion, so that back() refers to the row being checked.
    at.push_back(text.find(row));
    ASSERT_NE(at.back(), std::string::npos) << row << "\n" << text;
  }
  // HEAD and PUT share the last rank and keep their document (byte) order.
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
}

TEST(MarkdownReport, Folding) {
  struct Case {
    int operations;
    std::optional<std::string> url;
    std::string golden;
  };
  // Ten rows are shown openly, up to forty more are folded, and the rest is only counted: 12 gives
  // 10 and 2, 60 gives 10, 40 and 10. The third row has no golden file and checks the closing line
  // without a link.
  for (const Case& c : {Case{12, std::nullopt, "folded_12.md"},
                        Case{60, "https://ci.example/r.html", "folded_60.md"},
                        Case{60, std::nullopt, ""}}) {
    MapState state = testing::load_state(numbered_document(c.operations));
    MarkdownOptions options;
    options.report_url = c.url;
    const std::string text = render_markdown_report(state.spec, options);
    if (!c.golden.empty()) testing::expect_golden(c.golden, text);
    const int folded = std::min(c.operations - 10, 40);
    EXPECT_NE(text.find("<summary>" + std::to_string(folded) + " more</summary>\n"),
              std::string::npos);
    // Open and folded rows together, so 12 or 50; operations past the fiftieth get no row.
    EXPECT_EQ(count_of(text, "| ❌ | `GET`"), static_cast<std::size_t>(std::min(c.operations, 50)));
    if (c.operations > 50) {
      const std::string tail = c.url ? "… and 10 more — [view full report](" + *c.url + ")\n"
                                     : "… and 10 more\n";
      EXPECT_NE(text.find(tail), std::string::npos) << text.substr(text.size() - 300);
    } else {
      // With 12 operations nothing is left over, so the closing line must be missing.
      EXPECT_EQ(text.find("… and"), std::string::npos);
    }
  }
}

TEST(MarkdownReport, SummaryRows) {
  // 2 of 3 operations tested, and every count text of the shown rows is "x/y" (width 3).
  MapState state = testing::load_state(R"({"openapi": "3.0.0", "paths": {
    "/a": {"get": {"responses": {}}}, "/b": {"get": {"responses": {}}},
    "/c": {"get": {"responses": {}}}}})");
  testing::record(state, {http::Method::Get, "http://h/a"});
  testing::record(state, {http::Method::Get, "http://h/b"});
  const std::string text = render_markdown_report(state.spec, {});
  // Two thirds of the 20 cells is 13.3, drawn as 13 full cells, and 66.7% is shown as 67%.
  EXPECT_NE(text.find("Operations  █████████████░░░░░░░  2/3    67%\n"), std::string::npos)
      << text;
  // The dash is padded on the left to the width of "2/3", two spaces more than in the report
  // without operations.
  EXPECT_NE(text.find("Keywords    ░░░░░░░░░░░░░░░░░░░░    —\n"), std::string::npos);
}

TEST(MarkdownReport, PercentagesAreNeverRoundedToTheEnds) {
  struct Case {
    std::uint64_t covered, total, want;
  };
  // 199/200 is 99.5 and would round to 100, but 100 is kept for full coverage. 1/1000 is 0.1 and
  // would round to 0, but 0 is kept for none at all.
  for (const Case& c : std::vector<Case>{{199, 200, 99},
                                         {1, 1000, 1},
                                         {200, 200, 100},
                                         {0, 200, 0},
                                         {2, 3, 67},
                                         {1, 8, 13},  // 12.5 rounds half away from zero
                                         {1, 3, 33}}) {
    EXPECT_EQ(shown_percentage(c.covered, c.total), c.want) << c.covered << "/" << c.total;
  }
}

TEST(MarkdownReport, HostileTextsStayInTheirCell) {
  struct Case {
    std::string path;
    std::string want;
  };
  // The span's fence is one backtick longer than the longest run inside, and a space is added on
  // both sides when the text ends in a backtick. The bar needs its backslash even in a code span,
  // because a table row is split at bars first. Control characters and bytes that are not UTF-8
  // become U+FFFD. The script tag stays unchanged, since a code span shows HTML as text.
  const std::vector<Case> cases = {
      {"/a|b", "`/a\\|b`"},
      {"/a`b", "``/a`b``"},
      {"/a``b`", "``` /a``b` ```"},
      {"/a\nb\x1b[31m", "`/a\xEF\xBF\xBD" "b\xEF\xBF\xBD[31m`"},
      {"/<script>x</script>", "`/<script>x</script>`"},
      {"/bad\xFF", "`/bad\xEF\xBF\xBD`"},
      // C1 controls (U+009B is a one-character CSI on some terminals); U+00A0 is no control.
      {"/a\xC2\x9B" "31m\xC2\x80\xC2\x9F\xC2\xA0",
       "`/a\xEF\xBF\xBD" "31m\xEF\xBF\xBD\xEF\xBF\xBD\xC2\xA0`"},
  };
  for (const Case& c : cases) {
    // The function appends to its argument, so each case starts with a new string.
    std::string out;
    append_code_span(c.path, out);
    EXPECT_EQ(out, c.want) << c.path;
  }
  // End to end: a path with a bar and a line feed keeps the row on one line.
  MapState state = testing::load_state(
      R"({"openapi": "3.0.0", "paths": {"/x|y\n": {"get": {"responses": {}}}}})");
  const std::string text = render_markdown_report(state.spec, {});
  EXPECT_NE(text.find("| ❌ | `GET` | `/x\\|y\xEF\xBF\xBD` | 0/0 |"), std::string::npos) << text;
}

// An operation that lost part of its description to a load problem is never shown as complete:
// it counts among the partly covered, whatever its own counts say. The problem belongs to its own
// method and route only, base path or not.
TEST(MarkdownReport, OperationWithLoadProblemIsPartial) {
  // The second pass sets a base path: the problem and the operation's row must still be matched to
  // each other when both carry the prefix.
  for (const std::string base : {"", "/api"}) {
    MapState state = testing::unresolved_body_state(
        base.empty() ? std::nullopt : std::optional<std::string_view>(base));
    const std::string text = render_markdown_report(state.spec, {});
    EXPECT_NE(text.find("## All 2 operations tested — 1 with partial coverage. Please review.\n"
                        "\n`🟡 1` partial  \n`✅ 1` tested\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("### 🟡 Tested (2)\n"), std::string::npos) << text;
    // The needle stops before the counts, because the marker has to be yellow whatever they are.
    const auto post = text.find("| 🟡 | `POST` | `" + base + "/pets` |");
    const auto get = text.find("| 🟢 | `GET` | `" + base + "/pets` |");
    ASSERT_NE(post, std::string::npos) << text;
    ASSERT_NE(get, std::string::npos) << text;
    // The order follows the partial state too: the POST row comes ahead of the complete GET row.
    EXPECT_LT(post, get);
  }
}

// The zero coverage lines tell "nothing was exercised" from "some were, none fully".
TEST(MarkdownReport, ZeroCoverageWarnings) {
  struct Case {
    std::string name;
    std::vector<std::string> urls;  // one GET each
    std::string want;
  };
  // Two integer parameters with a maximum (keywords type and maximum each): 2 parameters and 4
  // keywords. A value in range exercises the parameter and its keywords without covering them.
  const std::string doc = R"({"openapi": "3.0.0", "paths": {"/a": {"get": {"parameters": [
    {"name": "x", "in": "query", "schema": {"type": "integer", "maximum": 9}},
    {"name": "y", "in": "query", "schema": {"type": "integer", "maximum": 9}}],
    "responses": {}}}}})";
  // A keyword is covered once it has seen both a passing and a failing value. x=1 passes both
  // keywords of x, which gives 2 tested and none covered. x=10 goes over the maximum of 9, and one
  // covered keyword is enough to end the keyword warning.
  const std::vector<Case> cases = {
      {"nothing exercised", {},
       "> ⚠️ **Parameter coverage is 0%** — 2 parameters defined but none were tested.\n"
       "> ⚠️ **Keyword coverage is 0%** — 4 keywords defined but none were tested.\n"},
      {"one parameter exercised", {"http://h/a?x=1"},
       "> ⚠️ **Parameter coverage is 0%** — 2 parameters defined, 1 tested but none fully "
       "covered.\n"
       "> ⚠️ **Keyword coverage is 0%** — 4 keywords defined, 2 tested but none fully "
       "covered.\n"},
      {"both exercised", {"http://h/a?x=1&y=2"},
       "> ⚠️ **Parameter coverage is 0%** — 2 parameters defined, 2 tested but none fully "
       "covered.\n"
       "> ⚠️ **Keyword coverage is 0%** — 4 keywords defined, 4 tested but none fully "
       "covered.\n"},
      // x's keywords both full: keyword coverage is no longer 0, parameter coverage still is.
      {"keywords covered", {"http://h/a?x=1&y=2", "http://h/a?x=10"},
       "> ⚠️ **Parameter coverage is 0%** — 2 parameters defined, 2 tested but none fully "
       "covered.\n"},
  };
  for (const Case& c : cases) {
    MapState state = testing::load_state(doc);
    for (const std::string& url : c.urls) testing::record(state, {http::Method::Get, url});
    const std::string text = render_markdown_report(state.spec, {});
    // The warnings follow the closing fence of the summary block directly, so the fence and the
    // quote mark together find their start.
    const std::size_t start = text.find("```\n> ");
    ASSERT_NE(start, std::string::npos) << c.name << "\n" << text;
    const std::size_t end = text.find("\n\n", start);
    // Skips the four characters of the fence and its line feed, and keeps the line feed that ends
    // the last warning.
    EXPECT_EQ(text.substr(start + 4, end + 1 - start - 4), c.want) << c.name;
  }
}

TEST(MarkdownReport, ColumnSetText) {
  // A default column set holds all four columns. The names come in a fixed order, joined by
  // commas.
  EXPECT_EQ(column_set_text({}), "parameters, keywords, responses, examples");
  EXPECT_EQ(column_set_text({kColumnKeywords | kColumnExamples}), "keywords, examples");
}

}  // namespace
}  // namespace quorvela::core
