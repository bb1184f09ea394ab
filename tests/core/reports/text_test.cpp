#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/reports/text.h"
#include "core/reports/text_table.h"
#include "support/report_fixture.h"

namespace quorvela::core {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

TextReportOptions options_of(std::uint64_t width, bool colored) {
  TextReportOptions o;
  o.width = width;
  o.colored = colored;
  return o;
}

TEST(TextReport, RecordedFixtureGoldens) {
  MapState state = testing::recorded_pets_state();
  for (std::uint64_t width : {40u, 80u, 200u}) {
    for (bool colored : {false, true}) {
      TextReportOptions o = options_of(width, colored);
      o.show_missing_parameters = true;
      const std::string text = render_text_report(state.spec, o);
      testing::expect_golden(
          "pets_" + std::to_string(width) + (colored ? "_colour" : "_plain") + ".txt", text);
      EXPECT_NE(text.back(), '\n');
      // The figures keep their colours at every width.
      EXPECT_EQ(text.find('\x1b') != std::string::npos, colored) << width;
      // Every table line is exactly `width` columns wide; 40 is too narrow for the figures and
      // the Operation header, so that table is wider (9 + 36 columns).
      for (const std::string& line : lines_of(text.substr(0, text.find("\n\nUncovered")))) {
        EXPECT_EQ(display_width(line), std::max<std::uint64_t>(width, 45)) << "[" << line << "]";
      }
    }
  }
}

TEST(TextReport, NoOperationsAndNothingRecorded) {
  MapState empty = testing::load_state(R"({"openapi": "3.0.0", "paths": {}})");
  TextReportOptions o = options_of(80, true);
  o.show_missing_parameters = true;
  const std::string text = render_text_report(empty.spec, o);
  testing::expect_golden("empty.txt", text);
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 3u);  // header, one line, TOTAL
  EXPECT_EQ(lines[1], std::string(80, '-'));
  // Cover "-" is never coloured; the counts take the colour of no percentage either.
  EXPECT_EQ(lines[2], "TOTAL" + std::string(39, ' ') + "        0        0         0       -");

  MapState unrecorded = testing::load_state(testing::kPetsDocument);
  o.width = 80;
  testing::expect_golden("pets_unrecorded.txt", render_text_report(unrecorded.spec, o));
}

TEST(TextReport, SkipsAndTotals) {
  MapState state = testing::load_state(R"({"openapi": "3.0.0", "paths": {
    "/covered": {"get": {"parameters": [{"name": "x", "in": "query", "schema": {}}],
                 "responses": {}}},
    "/none": {"get": {"responses": {}}},
    "/never": {"get": {"parameters": [{"name": "y", "in": "query", "schema": {}}],
               "responses": {}}}}})");
  testing::record(state, {http::Method::Get, "http://h/covered?x=1"});
  auto rows = [&](bool skip_covered, bool skip_empty) {
    TextReportOptions o = options_of(80, false);
    o.skip_covered = skip_covered;
    o.skip_empty = skip_empty;
    std::vector<std::string> out;
    for (const std::string& line : lines_of(render_text_report(state.spec, o))) {
      if (line.empty() || line[0] == '-' || line.rfind("Operation", 0) == 0) continue;
      std::string squeezed;
      for (char c : line) {
        if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed.push_back(c);
      }
      while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
      out.push_back(squeezed);
    }
    return out;
  };
  EXPECT_EQ(rows(false, false),
            (std::vector<std::string>{"GET /covered 1 0 0 100.00%", "GET /never 1 1 0 0.00%",
                                      "GET /none 0 0 0 -", "TOTAL 2 1 0 50.00%"}));
  // Hidden as covered, /covered still counts in TOTAL; /none counts as covered with nothing.
  EXPECT_EQ(rows(true, false),
            (std::vector<std::string>{"GET /never 1 1 0 0.00%", "TOTAL 2 1 0 50.00%"}));
  // Hidden as empty, /never leaves no trace in TOTAL.
  EXPECT_EQ(rows(false, true),
            (std::vector<std::string>{"GET /covered 1 0 0 100.00%", "TOTAL 1 0 0 100.00%"}));
}

TEST(TextReport, Colours) {
  struct Case {
    int covered, total;
    std::string want;
  };
  // 80.00% is yellow, 79.99% (7999 of 10000 would need a big document: 4 of 5 and 3 of 4
  // stand for the two sides) red, 100% green.
  for (const Case& c : std::vector<Case>{{4, 5, "\x1b[33m80.00%\x1b[0m"},
                                         {3, 4, "\x1b[31m75.00%\x1b[0m"},
                                         {2, 2, "\x1b[32m100.00%\x1b[0m"}}) {
    std::string doc = R"({"openapi": "3.0.0", "paths": {"/a": {"get": {"parameters": [)";
    std::string url = "http://h/a?";
    for (int i = 0; i < c.total; ++i) {
      if (i) doc += ",";
      doc += R"({"name": "p)" + std::to_string(i) + R"(", "in": "query", "schema": {}})";
      if (i < c.covered) url += "p" + std::to_string(i) + "=1&";
    }
    MapState state = testing::load_state(doc + R"(], "responses": {}}}}})");
    testing::record(state, {http::Method::Get, url});
    const std::string text = render_text_report(state.spec, options_of(80, true));
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    const std::string missed = "\x1b[" + c.want.substr(2, 2) + "m" +
                               std::to_string(c.total - c.covered) + "\x1b[0m";
    EXPECT_NE(text.find(missed), std::string::npos) << text;
  }
}

TEST(TextReport, UncoveredParameters) {
  MapState state = testing::load_state(R"({"openapi": "3.0.0", "paths": {"/a": {"post": {
    "parameters": [{"name": "q1", "in": "query", "schema": {}},
                   {"name": "H", "in": "header", "schema": {}},
                   {"name": "q2", "in": "query", "schema": {}}],
    "requestBody": {"content": {"application/json": {"schema": {}}}},
    "responses": {}}}}})");
  TextReportOptions o = options_of(80, false);
  o.show_missing_parameters = true;
  const std::string text = render_text_report(state.spec, o);
  const auto at = text.find("\n\nUncovered Parameters:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.substr(at),
            "\n\nUncovered Parameters:\nPOST /a:\n    query: q1, q2\n    header: H\n"
            "    body: application/json");
  // Nothing missed: no section, not even its heading.
  MapState none = testing::load_state(
      R"({"openapi": "3.0.0", "paths": {"/a": {"get": {"responses": {}}}}})");
  EXPECT_EQ(render_text_report(none.spec, o).find("Uncovered"), std::string::npos);
}

TEST(TextReport, HostilePathsCannotDriveTheTerminal) {
  const std::string long_path = "/" + std::string(10000, 'x');
  MapState state = testing::load_state(std::string(R"({"openapi": "3.0.0", "paths": {
    "/a\u001b[2J\nb": {"get": {"parameters": [{"name": "\u001b]0;t\u0007", "in": "query",
      "schema": {}}], "responses": {}}},
    ")") + long_path + R"(": {"get": {"responses": {}}}}})");
  TextReportOptions o = options_of(50, false);
  o.show_missing_parameters = true;
  const std::string text = render_text_report(state.spec, o);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("GET /a\xEF\xBF\xBD[2J\xEF\xBF\xBD" "b"), std::string::npos) << text;
  // C1 controls too (U+009B acts as an escape on some terminals); U+00A0 is kept.
  MapState c1 = testing::load_state(
      R"({"openapi": "3.0.0", "paths": {"/c\u009b2J\u0085\u00a0": {"get": {"responses": {}}}}})");
  const std::string c1_text = render_text_report(c1.spec, o);
  EXPECT_EQ(c1_text.find("\xC2\x9B"), std::string::npos);
  EXPECT_NE(c1_text.find("GET /c\xEF\xBF\xBD" "2J\xEF\xBF\xBD\xC2\xA0"), std::string::npos) << c1_text;
  for (const std::string& line : lines_of(text.substr(0, text.find("\n\nUncovered")))) {
    EXPECT_EQ(display_width(line), 50u) << line;
  }
}

// A narrow width never costs a figure: the Operation column wraps first, down to the width of
// its header, and the numeric columns keep their widest cell; past that the table is wider than
// asked. A width the table fits is filled as before.
TEST(TextReport, NarrowWidthsKeepEveryFigure) {
  MapState state = testing::load_state(R"({"openapi": "3.0.0", "paths": {
    "/stores/{storeId}/inventory/items": {
      "get": {"parameters": [{"name": "storeId", "in": "path", "required": true, "schema": {}},
                             {"name": "limit", "in": "query",
                              "schema": {"type": "integer", "maximum": 100}}],
              "responses": {}},
      "post": {"parameters": [{"name": "storeId", "in": "path", "required": true, "schema": {}}],
               "requestBody": {"content": {"application/json": {"schema": {}}}},
               "responses": {}}},
    "/stores/{storeId}/inventory/items/{itemId}": {
      "delete": {"parameters": [{"name": "storeId", "in": "path", "required": true, "schema": {}},
                                {"name": "itemId", "in": "path", "required": true,
                                 "schema": {}}],
                 "responses": {}}},
    "/health": {"get": {"responses": {}}}}})");
  testing::record(state, {http::Method::Get, "http://h/stores/s1/inventory/items?limit=5"});
  testing::record(state, {http::Method::Delete, "http://h/stores/s1/inventory/items/i1"});
  // Each line's figures, as the end of the line with blanks squeezed.
  const std::vector<std::string> figures = {"Params Missed Partial Cover", " 2 0 1 50.00%",
                                            " 2 2 0 0.00%",  " 2 0 0 100.00%",
                                            " 0 0 0 -",      "TOTAL 6 2 1 50.00%"};
  struct Case {
    std::uint64_t width, table_width;
  };
  // The Operation column is 49 wide, the numeric ones 9, 9, 10 and 10.
  for (const Case& c : std::vector<Case>{{100, 100}, {87, 87}, {70, 70}, {60, 60}, {40, 47}}) {
    const std::string text = render_text_report(state.spec, options_of(c.width, false));
    std::vector<std::string> squeezed;
    for (const std::string& line : lines_of(text)) {
      EXPECT_EQ(display_width(line), c.table_width) << c.width << " [" << line << "]";
      std::string s;
      for (char ch : line) {
        if (ch != ' ' || (!s.empty() && s.back() != ' ')) s.push_back(ch);
      }
      while (!s.empty() && s.back() == ' ') s.pop_back();
      if (!s.empty() && s.find_first_not_of('-') != std::string::npos) squeezed.push_back(s);
    }
    EXPECT_TRUE(squeezed.front().starts_with("Operation ")) << c.width << "\n" << text;
    for (const std::string& f : figures) {
      EXPECT_TRUE(std::any_of(squeezed.begin(), squeezed.end(),
                              [&](const std::string& l) { return l.ends_with(f); }))
          << c.width << ": no line ends with [" << f << "]\n" << text;
    }
    // The names wrap but lose no character: the Operation column, read line by line, holds them
    // (blanks aside, since a break may fall on one).
    auto without_blanks = [](std::string t) {
      std::erase(t, ' ');
      return t;
    };
    std::string names;
    for (const std::string& line : lines_of(text)) {
      if (!line.starts_with("-")) names += without_blanks(line.substr(0, c.table_width - 38));
    }
    for (const char* name : {"GET /stores/{storeId}/inventory/items",
                             "POST /stores/{storeId}/inventory/items",
                             "DELETE /stores/{storeId}/inventory/items/{itemId}", "GET /health"}) {
      EXPECT_NE(names.find(without_blanks(name)), std::string::npos)
          << c.width << ": " << name << "\n" << text;
    }
  }
  // A width the table fits: the Operation column takes the room, no line wraps.
  EXPECT_EQ(lines_of(render_text_report(state.spec, options_of(100, false))).size(), 8u);
}

TEST(TextTable, NarrowingOrderAndWrapping) {
  TextTable t;
  const TableColumn num{TableColumn::Align::Right, 3, 0};
  t.columns = {TableColumn{}, num, num};
  t.rows = {{"name", "a", "bbbb"}, {"x", "1", "22"}};
  t.lines_before = {1};
  // Widths 4, 4, 7 = 15. To 13: the narrowest (4 and 4, the rightmost of equals) goes first
  // and is left with its spacing only, then column 0, now the narrowest that can shrink.
  EXPECT_EQ(render_table(t, 15), "name   a   bbbb\n---------------\nx      1     22");
  EXPECT_EQ(render_table(t, 13), "nam      bbbb\ne            \n-------------\nx          22");
  // Down to the spacing: the numeric columns vanish, then the name column.
  EXPECT_EQ(render_table(t, 6), "      \n------\n      ");
  EXPECT_EQ(render_table(t, 0), "      \n------\n      ");
  // Widening gives the room to the widest column, the leftmost of equals.
  EXPECT_EQ(render_table(t, 18), "name   a      bbbb\n------------------\nx      1        22");
}

TEST(TextTable, ColourSurvivesWrapping) {
  TextTable t;
  t.columns = {TableColumn{TableColumn::Align::Right, 1, 0}};
  t.rows = {{"\x1b[31m12345\x1b[0m"}};
  EXPECT_EQ(render_table(t, 3),
            " \x1b[31m12\x1b[0m\n \x1b[31m34\x1b[0m\n  \x1b[31m5\x1b[0m");
  EXPECT_EQ(display_width("\x1b[31m日本\x1b[0m"), 4u);
}

}  // namespace
}  // namespace quorvela::core
