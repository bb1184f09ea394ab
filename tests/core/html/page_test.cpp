// The HTML report page: cards, groups, tool bar, the page's structure and order, escaping of
// every document text, and that the page needs nothing from outside.
#include "core/html/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/html/hostile_fixture.h"
#include "core/html/html_scan.h"
#include "core/reports/json.h"
#include "support/report_fixture.h"

namespace quorvela::core {
namespace {

using testing::class_sequence;
using testing::scan_html;

// The part of `html` between `open` and the next "</script>".
std::string_view element_text(std::string_view html, std::string_view open) {
  // The result is a view into `html`, so the page string must outlive it. An absent opening tag
  // gives an empty view, which then fails the comparisons of the callers instead of reading from a
  // wrong place.
  const std::size_t at = html.find(open);
  if (at == std::string_view::npos) return {};
  const std::size_t begin = at + open.size();
  // Without a closing tag `find` gives npos, and the huge count that results is clamped by
  // `substr`, so the view runs to the end of the page.
  return html.substr(begin, html.find("</script>", begin) - begin);
}

// The renderer is given whole seconds, so the clock value of the fixture is floored. Every page
// here thus carries the same time, which `EmptyDocument` spells out as 08:03:07.
std::chrono::sys_seconds fixed_now() {
  return std::chrono::floor<std::chrono::seconds>(testing::fixed_time());
}

// Checks how a pair of counts becomes a percent, a ratio line and a state. The texts are cut to
// one decimal, not rounded: 2999 of 3000 is 99.966 and shows 99.9, so an incomplete card cannot
// read 100, and 1 of 2000 shows 0.0 yet stays partial.
TEST(HtmlPage, SummaryCards) {
  struct Case {
    std::uint64_t covered, total;
    std::string percent, ratio, state;
    double raw;
  };
  // The case 29 of 100 guards the order of the arithmetic: 29 / 100.0 * 100 is slightly below 29
  // in doubles and would be cut to 28.9, while multiplying first gives exactly 29. The two zero
  // cases differ on purpose: a total of 0 has nothing to measure, a total of 5 has nothing
  // covered. The pair 1234 and 56789 switches the ratio from "of" to a slash.
  const Case cases[] = {
      {0, 0, "&#8212;", "not declared", "state-neutral", 0},
      {0, 5, "0", "no keywords covered", "state-uncovered", 0},
      {5, 5, "100", "5 of 5 covered", "state-covered", 100},
      {1, 3, "33.3", "1 of 3 covered", "state-partial", 100.0 / 3},
      {2999, 3000, "99.9", "2999 of 3000 covered", "state-partial", 2999 * 100.0 / 3000},
      {29, 100, "29.0", "29 of 100 covered", "state-partial", 29},
      {1, 200, "0.5", "1 of 200 covered", "state-partial", 0.5},
      {1, 2000, "0.0", "1 of 2000 covered", "state-partial", 0.05},
      {1234, 56789, "2.1", "1234 / 56789 covered", "state-partial", 1234 * 100.0 / 56789},
      {123, 4567, "2.6", "123 of 4567 covered", "state-partial", 123 * 100.0 / 4567},
  };
  for (const auto& c : cases) {
    // The last argument is the ratio text used when the total is not zero but nothing is covered.
    SummaryCard card = summary_card(c.covered, c.total, "covered", "no keywords covered");
    EXPECT_EQ(card_percent_text(card), c.percent) << c.covered << "/" << c.total;
    EXPECT_EQ(card_ratio_text(card), c.ratio) << c.covered << "/" << c.total;
    EXPECT_EQ(card.state_class, c.state);
    // The card keeps the uncut value beside its text, so 1 of 3 holds 33.333... here while the
    // text says 33.3.
    EXPECT_DOUBLE_EQ(card.raw_percent, c.raw);
  }
}

// A group has a key, used for sorting and in ids, and a name for display. The first tag that is
// not blank decides both; without one, the route does.
TEST(HtmlPage, GroupOfAnOperation) {
  struct Case {
    std::vector<std::string> tags;
    std::string route, key, name;
  };
  // In a key, ASCII letters are lowered and each run of other characters becomes one hyphen, with
  // none at the ends: "Ünïcode tag" loses its first letter and gives "n-code-tag". A no-break
  // space counts as blank. A tag such as "_" leaves nothing for a key, so the key falls back to
  // "other" while the name stays "_". For routes, "api", "v1" and "v2" are passed over but "v4" is
  // not, and a path variable gives no group name.
  const Case cases[] = {
      {{"  Pets & Owners  "}, "/x", "pets-owners", "Pets & Owners"},
      {{"pets"}, "/x", "pets", "pets"},
      {{"", " \xC2\xA0", "store"}, "/x", "store", "store"},
      {{"_"}, "/x", "other", "_"},
      {{"Ünïcode tag"}, "/x", "n-code-tag", "Ünïcode tag"},
      {{}, "/api/v1/users/{id}", "users", "users"},
      {{}, "/API/V2/Users", "users", "users"},
      {{}, "/v4/items", "v4", "v4"},
      {{}, "/api/{id}", "other", "other"},
      {{}, "/", "other", "other"},
  };
  for (const auto& c : cases) {
    // A fresh operation for each case, so that nothing but its tags and the route can influence
    // the group.
    Operation op;
    op.tags = c.tags;
    GroupId id = group_of(op, c.route);
    EXPECT_EQ(id.key, c.key) << c.route;
    EXPECT_EQ(id.name, c.name) << c.route;
  }
}

// A document without any operation must still give a complete page: five neutral cards, zero
// counters and no groups. The missing title argument selects the default title.
TEST(HtmlPage, EmptyDocument) {
  MapState state = testing::load_state(R"({"openapi":"3.0.3","info":{},"paths":{}})");
  const std::string html = render_html_report(state.spec, std::nullopt, fixed_now());
  auto scan = scan_html(html);
  // The streamed message is evaluated only when the check fails, so `front()` is not called on an
  // empty list. The same pattern is used throughout these tests.
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
  EXPECT_NE(html.find("<title>QuorVela Report</title>"), std::string::npos);
  auto cards = scan.with_class("mc magnitude state-neutral");
  EXPECT_EQ(cards.size(), 5u);
  EXPECT_EQ(std::count_if(scan.tags.begin(), scan.tags.end(),
                          [](const auto& t) { return t.cls() == "sub" && t.text_after == "not declared"; }),
            5);
  // Nothing declared measures nothing: each card's dash stands without a "%" after it.
  const std::string alone = R"(<span class="big">&#8212;</span>)";
  std::size_t dashes = 0;
  // Counts the occurrences by restarting one character after each hit, until nothing more is
  // found. The sought text includes the closing tag, so a dash followed by a unit inside the same
  // span would not be counted.
  for (std::size_t at = html.find(alone); at != std::string::npos; at = html.find(alone, at + 1)) {
    ++dashes;
  }
  EXPECT_EQ(dashes, 5u);
  EXPECT_TRUE(scan.with_class("unit").empty());
  EXPECT_TRUE(scan.with_class("filter-chip deprecated").empty());
  // The counters of the filter chips are present even when there is nothing to filter.
  for (const auto* ct : scan.with_class("ct")) EXPECT_EQ(ct->text_after, "0");
  EXPECT_TRUE(scan.with_class("group").empty());
  // The time appears twice: in ISO form with its zone as data, and as plain text for the reader.
  EXPECT_NE(html.find(R"(data-iso="2026-05-01T08:03:07Z")"), std::string::npos);
  EXPECT_NE(html.find(R"(<span class="abs">2026-05-01 08:03:07</span>)"), std::string::npos);
}

// The title goes into two places, the head of the document and the visible header, and both must
// be escaped.
TEST(HtmlPage, TitleIsEscapedAndUsedAsGiven) {
  MapState state = testing::load_state(R"({"openapi":"3.0.3","info":{},"paths":{}})");
  std::string html = render_html_report(state.spec, "A<B & C", fixed_now());
  EXPECT_NE(html.find("<title>A&lt;B &amp; C</title>"), std::string::npos);
  EXPECT_NE(html.find("</svg>A&lt;B &amp; C</div>"), std::string::npos);
  // An empty title is still a given title: it must not be replaced by the default, which belongs
  // to the case of no title at all.
  html = render_html_report(state.spec, "", fixed_now());
  EXPECT_NE(html.find("<title></title>"), std::string::npos);
}

// The page's elements, their order and nesting, over the recorded fixture of the reports.
TEST(HtmlPage, StructureOfARecordedDocument) {
  MapState state = testing::recorded_pets_state();
  // The inline layout writes the details of each row as markup, so the scan can see them; the
  // compact one would leave them in data elements.
  const std::string html =
      render_html_report(state.spec, "pets", fixed_now(), HtmlLayout::Inline);
  auto scan = scan_html(html);
  ASSERT_TRUE(scan.problems.empty()) << scan.problems.front();

  // `class_sequence` reports the listed classes in document order, once per occurrence.
  // "container" therefore appears twice: once before the header parts and once before the cards
  // and the list.
  EXPECT_EQ(class_sequence(scan, {"container", "header-title", "logotype", "subtitle", "time",
                                  "charts", "coverage-tools", "search-bar", "filter-group",
                                  "toggle-all-btn", "empty-state", "operation-list",
                                  "report-footer"}),
            (std::vector<std::string>{"container", "header-title", "logotype", "subtitle", "time",
                                      "container", "charts", "coverage-tools", "search-bar",
                                      "filter-group", "toggle-all-btn", "empty-state",
                                      "operation-list", "report-footer"}));
  const auto* body = &*std::find_if(scan.tags.begin(), scan.tags.end(),
                                    [](const auto& t) { return t.name == "body"; });
  // The page starts with the attributes for all three states set and the one for deprecated
  // operations absent.
  EXPECT_TRUE(body->has("data-show-covered") && body->has("data-show-partial") &&
              body->has("data-show-uncovered") && !body->has("data-show-deprecated"));
  // The numbers of the row check boxes start at 1 and run on through the page, so four rows use 1
  // to 4 and the next number must be free.
  for (const char* id : {"icon-arrow", "icon-ref", "icon-close", "icon-check", "icon-half",
                         "icon-x", "icon-search", "qv-mark", "search-input", "toggle-all",
                         "toggle-icon", "toggle-text", "empty-state", "empty-state-title",
                         "empty-state-msg", "group-pets", "acc-toggle1", "acc-toggle4"}) {
    EXPECT_NE(scan.by_id(id), nullptr) << id;
  }
  EXPECT_EQ(scan.by_id("acc-toggle5"), nullptr);
  // Cards in order, each with its parts.
  std::vector<std::string> titles;
  for (const auto* t : scan.with_class("mc-title")) titles.emplace_back(t->text_after);
  EXPECT_EQ(titles, (std::vector<std::string>{"Operations", "Parameters", "Keywords", "Examples",
                                              "Responses"}));
  // One group (every route starts with "pets"), with four rows.
  auto groups = scan.with_class("group");
  // The size is asserted, not just expected, because the next lines read the first element.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->attr("data-group"), "pets");
  EXPECT_TRUE(groups[0]->has("open"));
  EXPECT_EQ(scan.with_class("accordion").size(), 4u);
  // Row parts in order inside each header.
  std::vector<std::string> row_parts = class_sequence(
      scan, {"row-status", "operation path", "stat-stack", "stat-stack dim", "coverage-cell",
             "progress-bar", "progress-fill", "progress-text", "accordion-arrow"});
  // Guards the iterator arithmetic below: with fewer than nine parts, `begin() + 9` would lie past
  // the end. Just the first row is compared.
  ASSERT_GE(row_parts.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(row_parts.begin(), row_parts.begin() + 9),
            (std::vector<std::string>{"row-status", "operation path", "stat-stack", "stat-stack",
                                      "coverage-cell", "progress-bar", "progress-fill",
                                      "progress-text", "accordion-arrow"}));
  // The errors of GET /pets/{id} make it uncovered, one line per error line.
  EXPECT_NE(html.find(R"(<div class="op-errors">a: "quoted"<br>b: timeout</div>)"),
            std::string::npos);
  // Every label belongs to its check box.
  for (const auto& t : scan.tags) {
    // Labels with another target are left out; here the concern is that a click on a row header
    // reaches the check box that opens the row.
    if (t.name == "label" && t.has("for") && t.attr("for").starts_with("acc-toggle")) {
      EXPECT_NE(scan.by_id(t.attr("for")), nullptr);
    }
  }
  // The viewers of one page have different numbers, so "$ref" targets never collide.
  std::vector<std::string> ids;
  for (const auto& t : scan.tags) {
    if (t.has("id")) ids.push_back(t.attr("id"));
  }
  // Sorting puts equal ids next to each other, so one pass over neighbours finds any duplicate.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

// What could not be loaded is listed in a closed section between the cards and the operations;
// a document without load problems has no such section.
TEST(HtmlPage, LoadProblemsAboveTheOperations) {
  // The reference to a schema that does not exist makes the loader report the first problem by
  // itself. The second is added by hand, because it needs markup in both its route and its value.
  // Together they give the "(2)" in the summary.
  MapState state = testing::load_state(R"({"openapi":"3.0.3","info":{},"paths":{
    "/pets":{"post":{"requestBody":{"content":{"application/json":{
      "schema":{"$ref":"#/components/schemas/Missing"}}}},"responses":{}}}}})");
  testing::add_load_problem(state.spec, "/<b>", http::Method::Get,
                            ProblemKind::invalid_value("<img src=x>", "in"));
  // Both layouts must agree on the section, its place and its count; they differ in where the list
  // itself is kept.
  for (const HtmlLayout layout : {HtmlLayout::Compact, HtmlLayout::Inline}) {
    const std::string html = render_html_report(state.spec, std::nullopt, fixed_now(), layout);
    auto scan = scan_html(html);
    ASSERT_TRUE(scan.problems.empty()) << scan.problems.front();
    auto section = scan.with_class("load-problems");
    ASSERT_EQ(section.size(), 1u);
    EXPECT_EQ(section[0]->name, "details");
    EXPECT_FALSE(section[0]->has("open"));
    EXPECT_EQ(class_sequence(scan, {"charts", "load-problems", "coverage-tools", "operation-list"}),
              (std::vector<std::string>{"charts", "load-problems", "coverage-tools",
                                        "operation-list"}));
    // If the value of the second problem were written raw, the scan would find it as an element.
    for (const auto& t : scan.tags) EXPECT_NE(t.name, "img");
    if (layout == HtmlLayout::Inline) {
      EXPECT_NE(html.find("Load problems (2)</summary><ul"), std::string::npos);
      EXPECT_NE(html.find("<li><code>POST /pets</code> request body application/json: "
                          "unresolvable reference #/components/schemas/Missing</li>"),
                std::string::npos);
      EXPECT_NE(html.find("<li><code>GET /&lt;b&gt;</code> invalid value for \"in\": "
                          "&lt;img src=x&gt;</li>"),
                std::string::npos);
      continue;
    }
    // The page users get keeps the list as data, built when the section first opens.
    EXPECT_NE(html.find("Load problems (2)</summary></details>"), std::string::npos);
    // The view points into `html`, which lives for this pass of the loop.
    const std::string_view list =
        element_text(html, R"(<script type="application/json" id="qv-problems">)");
    EXPECT_EQ(list, "[\n[[\"ul\",0,[\"li\",0,[\"code\",0,\"POST /pets\"],\" request body "
                    "application/json: unresolvable reference #/components/schemas/Missing\"],"
                    "[\"li\",0,[\"code\",0,\"GET /\\u003cb\\u003e\"],\" invalid value for "
                    "\\\"in\\\": \\u003cimg src=x\\u003e\"]]]\n]");
  }

  MapState clean = testing::recorded_pets_state();
  const std::string page = render_html_report(clean.spec, std::nullopt, fixed_now());
  // The whole attribute is searched for, so a mention of the bare name elsewhere, for instance in
  // the style sheet, would not count as a section.
  EXPECT_EQ(page.find(R"(class="load-problems")"), std::string::npos);
  EXPECT_EQ(page.find(R"(id="qv-problems")"), std::string::npos);
}

// "METHOD route" -> the state of its row, for every row of the page.
std::map<std::string, std::string> row_states(const std::string& html) {
  // The three groups capture state, method and route. The lazy ".*?" ties a state to the nearest
  // method after it, and since "." does not match a line break, both must stand on one line.
  // Everything matched belongs to the row header, so the pattern serves both layouts. The
  // expression is static to be compiled once.
  static const std::regex row(
      R"re(data-covered="(\w+)".*?<span class="method \w+">(\w+)</span>)re"
      R"re(<span class="operation path" data-search="([^"]*)")re");
  std::map<std::string, std::string> out;
  // The iterator keeps positions inside `html`, so the page must not change or go away during the
  // loop. A default-built iterator marks the end.
  for (auto it = std::sregex_iterator(html.begin(), html.end(), row);
       it != std::sregex_iterator(); ++it) {
    // The route is taken as it stands in the attribute, with its escapes: "/<b>" would be keyed as
    // "/&lt;b&gt;". A repeated key would overwrite the earlier row.
    out[(*it)[2].str() + " " + (*it)[3].str()] = (*it)[1].str();
  }
  return out;
}

// Values a `false` subschema refused are listed in a closed section above the operations (after
// the load problems) and in the details of their row; the row's state and figures stay those of
// its keywords.
TEST(HtmlPage, RefusalsAboveTheOperationsAndInTheirRow) {
  // The second route exists to carry a load problem, so that both closed sections are on the page
  // and their order can be checked.
  MapState state = testing::load_state(R"({"openapi":"3.1.0","info":{},"paths":{
    "/pets":{"get":{"responses":{"200":{"description":"ok","content":{"application/json":{
      "schema":{"type":"object","additionalProperties":false}}}}}}},
    "/<b>":{"get":{"responses":{"200":{"description":"ok"}}}}}})");
  testing::add_load_problem(state.spec, "/<b>", http::Method::Get,
                            ProblemKind::invalid_value("x", "in"));
  // The body has the property "x", which the schema does not declare, so `additionalProperties:
  // false` refuses exactly one value.
  testing::record(state, {http::Method::Get, "http://api.test/pets", std::nullopt, 200,
                          R"({"x": 1})"});
  // One text serves three places: the section above the operations, the note in the row, and the
  // data of both in the compact layout.
  const std::string line = "response 200 application/json: /additionalProperties refused 1 value";
  for (const HtmlLayout layout : {HtmlLayout::Compact, HtmlLayout::Inline}) {
    const std::string html = render_html_report(state.spec, std::nullopt, fixed_now(), layout);
    auto scan = scan_html(html);
    ASSERT_TRUE(scan.problems.empty()) << scan.problems.front();
    auto section = scan.with_class("refusals");
    ASSERT_EQ(section.size(), 1u);
    EXPECT_EQ(section[0]->name, "details");
    EXPECT_FALSE(section[0]->has("open"));
    EXPECT_EQ(class_sequence(scan, {"charts", "load-problems", "refusals", "coverage-tools",
                                    "operation-list"}),
              (std::vector<std::string>{"charts", "load-problems", "refusals", "coverage-tools",
                                        "operation-list"}));
    // A row that is missing would give an empty string here and fail the comparison, since
    // `operator[]` creates absent entries.
    EXPECT_EQ(row_states(html)["GET /pets"], "covered");
    // The note in the row leaves out the method and route, which the list above the operations
    // needs to tell its entries apart.
    const std::string row_note = R"(<div class="op-refusals"><span class="op-refusals-title">)"
                                 R"(Refused by <code>false</code> subschemas</span><ul><li>)" +
                                 line + "</li></ul></div>";
    if (layout == HtmlLayout::Inline) {
      EXPECT_NE(html.find("Refused by <code>false</code> subschemas (1)</summary><ul><li><code>"
                          "GET /pets</code> " + line + "</li></ul></details>"),
                std::string::npos);
      EXPECT_NE(html.find(row_note), std::string::npos);
      continue;
    }
    // The page users get keeps both lists as data, built when they first open.
    EXPECT_NE(html.find("Refused by <code>false</code> subschemas (1)</summary></details>"),
              std::string::npos);
    EXPECT_EQ(element_text(html, R"(<script type="application/json" id="qv-refusals">)"),
              "[\n[[\"ul\",0,[\"li\",0,[\"code\",0,\"GET /pets\"],\" " + line + "\"]]]\n]");
    // The same note as a data node inside the data of its row. The closing brackets at the end of
    // the sought text finish the item, the list and the surrounding div, so nothing else may
    // follow the refusal there.
    EXPECT_NE(element_text(html, R"(<script type="application/json" id="qv-rows">)")
                  .find(R"(["div","op-refusals",["span","op-refusals-title","Refused by ",)"
                        R"(["code",0,"false"]," subschemas"],["ul",0,["li",0,")" + line + "\"]]]"),
              std::string::npos);
  }
  MapState clean = testing::recorded_pets_state();
  const std::string page = render_html_report(clean.spec, std::nullopt, fixed_now());
  EXPECT_EQ(page.find(R"(class="refusals")"), std::string::npos);
  EXPECT_EQ(page.find(R"(id="qv-refusals")"), std::string::npos);
}

// A called operation is covered in the sense of every report, so the state filters never count
// it as uncovered: their counts agree with the operations card.
TEST(HtmlPage, CalledOperationsAreNeverUncovered) {
  // Four operations, one for each way to a state: "/a" and "/b" have keywords to cover, "/c" and
  // "/d" have none. "/d" is the one that is not called.
  MapState state = testing::load_state(R"({"openapi":"3.0.3","info":{},"paths":{
    "/a":{"get":{"parameters":[{"name":"x","in":"query","schema":{"type":"integer"}}],
                 "responses":{}}},
    "/b":{"get":{"parameters":[{"name":"y","in":"query","schema":{"type":"integer"}}],
                 "responses":{}}},
    "/c":{"get":{"responses":{}}},
    "/d":{"get":{"responses":{}}}}})");
  testing::record(state, {http::Method::Get, "http://h/a?x=1"});  // reached, nothing full
  testing::record(state, {http::Method::Get, "http://h/b"});      // no keyword reached
  testing::record(state, {http::Method::Get, "http://h/c"});
  for (const HtmlLayout layout : {HtmlLayout::Compact, HtmlLayout::Inline}) {
    const std::string html = render_html_report(state.spec, std::nullopt, fixed_now(), layout);
    // The whole map is compared, so a missing or an extra row fails as well as a wrong state.
    EXPECT_EQ(row_states(html), (std::map<std::string, std::string>{{"GET /a", "partial"},
                                                                    {"GET /b", "partial"},
                                                                    {"GET /c", "covered"},
                                                                    {"GET /d", "uncovered"}}));
    // Three called operations equal the covered one plus the two partial ones; the remaining one
    // is the uncovered chip's count.
    EXPECT_NE(html.find(R"(<span class="sub">3 of 4 called</span>)"), std::string::npos);
    for (const char* chip : {R"(>Covered<span class="ct">1</span>)",
                             R"(>Partial<span class="ct">2</span>)",
                             R"(>Uncovered<span class="ct">1</span>)"}) {
      EXPECT_NE(html.find(chip), std::string::npos) << chip;
    }
  }
}

// An operation that lost part of its description to a load problem is never shown complete:
// its row is partial and lists the problem, while an operation on the same route without
// problems stays covered. The JSON report's counts do not change.
TEST(HtmlPage, OperationWithLoadProblemIsPartialAndListsIt) {
  // Runs once without a base path and once with "/api", which must then show up in the route of
  // each row.
  for (const std::string base : {"", "/api"}) {
    MapState state = testing::unresolved_body_state(
        base.empty() ? std::nullopt : std::optional<std::string_view>(base));
    // Makes sure that the fixture still has its one problem; without it, the rest would test an
    // ordinary document.
    ASSERT_EQ(state.spec.problem_count(), 1u);
    const std::string html =
        render_html_report(state.spec, std::nullopt, fixed_now(), HtmlLayout::Inline);
    EXPECT_EQ(row_states(html),
              (std::map<std::string, std::string>{{"GET " + base + "/pets", "covered"},
                                                  {"POST " + base + "/pets", "partial"}}))
        << base;
    EXPECT_NE(html.find(R"(>Partial<span class="ct">1</span>)"), std::string::npos);
    // The list must come after the header of the POST row, which places it in that row and not in
    // the one for GET.
    const std::size_t post = html.find(R"(<span class="method post">)");
    const std::size_t list = html.find(
        R"(<div class="op-problems"><span class="op-problems-title">Load problems</span><ul>)"
        R"(<li>request body application/json: unresolvable reference )"
        R"(#/components/schemas/Missing</li></ul></div>)");
    // This has to stop the test when nothing was found: npos + 1 wraps to 0, and the search for a
    // second list below would then start at the top of the page.
    ASSERT_NE(list, std::string::npos) << base;
    EXPECT_LT(post, list);
    EXPECT_EQ(html.find(R"(<div class="op-problems">)", list + 1), std::string::npos);

    // Builds one report while the problems are present and another after they are removed from the
    // operations, then compares them as JSON. The first must be built before the loop below
    // changes the state, and both use the same fixed time so that their time stamps cannot differ.
    CoverageReport with = build_coverage_report(state.spec, testing::fixed_time());
    // The list of problems is the one difference that is allowed, so it is emptied before the
    // comparison.
    with.problems.clear();
    for (auto& [route, item] : state.spec.path_items) {
      for (auto& op : item.operations) {
        // An entry of `operations` can be empty when the route does not have that method.
        if (op) op->load_problems.clear();
      }
    }
    EXPECT_EQ(write_json_report(with),
              write_json_report(build_coverage_report(state.spec, testing::fixed_time())));
  }
}

// One deprecated and one ordinary operation on the same route. The chip is there but not pressed
// at first; `EmptyDocument` covers the page without it.
TEST(HtmlPage, DeprecatedChipOnlyWhenSomethingIsDeprecated) {
  MapState state = testing::load_state(R"({"openapi":"3.0.3","info":{},"paths":{
    "/a":{"get":{"deprecated":true,"responses":{"200":{"description":"ok"}}},
          "put":{"responses":{"200":{"description":"ok"}}}}}})");
  const std::string html = render_html_report(state.spec, std::nullopt, fixed_now());
  auto scan = scan_html(html);
  auto chip = scan.with_class("filter-chip deprecated");
  ASSERT_EQ(chip.size(), 1u);
  EXPECT_EQ(chip[0]->attr("aria-pressed"), "false");
  EXPECT_EQ(scan.with_class("filter-divider").size(), 1u);
  // Deprecation is kept apart from the state: the row is uncovered because nothing was called, and
  // it carries the second attribute in addition.
  EXPECT_NE(html.find(R"(<div class="accordion" data-covered="uncovered" data-deprecated="true">)"),
            std::string::npos);
}

TEST(HtmlPage, GroupsSortByKeyWithOtherLast) {
  // Two operations end up in "other" by different ways: "/{x}" because its only segment is a
  // variable, and "/b" because its tag leaves no key.
  MapState state = testing::load_state(R"({"openapi":"3.0.3","info":{},"paths":{
    "/{x}":{"get":{"responses":{}}},
    "/zoo":{"get":{"responses":{}}},
    "/b":{"get":{"tags":["_"],"responses":{}}},
    "/a":{"get":{"tags":["Alpha Beta"],"responses":{}}}}})");
  // The scan points into the page: the page must outlive it.
  const std::string html = render_html_report(state.spec, std::nullopt, fixed_now());
  auto scan = scan_html(html);
  std::vector<std::string> keys;
  for (const auto* g : scan.with_class("group")) keys.push_back(g->attr("data-group"));
  // By plain alphabetical order "other" would come before "zoo"; it is moved to the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"alpha-beta", "zoo", "other"}));
  // Operations without keywords measure nothing: a dash, not 100%.
  std::vector<std::string> pcts;
  for (const auto* p : scan.with_class("group-pct")) pcts.emplace_back(p->text_after);
  // ("other" holds "/{x}", whose path variable is a descriptor with keywords never tried.)
  EXPECT_EQ(pcts, (std::vector<std::string>{"&#8211;", "&#8211;", "0.0%"}));
}

// A group whose operations have no keywords shows a dash, and its bar the share of its operations
// that are covered; a group with keywords keeps its keyword figures, whatever its rows without
// keywords show.
TEST(HtmlPage, GroupsWithoutKeywordsShowADash) {
  // Each tag stands for one kind of group: "idle" is not called, "done" is called completely,
  // "mixed" is called in one of three operations, and "kw" joins an operation with keywords to one
  // without.
  MapState state = testing::load_state(R"({"openapi":"3.0.3","info":{},"paths":{
    "/idle/a":{"get":{"tags":["idle"],"responses":{"200":{"description":"ok"}}}},
    "/idle/b":{"get":{"tags":["idle"],"responses":{"200":{"description":"ok"}}}},
    "/done":{"get":{"tags":["done"],"responses":{"200":{"description":"ok"}}}},
    "/mixed/a":{"get":{"tags":["mixed"],"responses":{"200":{"description":"ok"}}}},
    "/mixed/b":{"get":{"tags":["mixed"],"responses":{"200":{"description":"ok"}}}},
    "/mixed/c":{"get":{"tags":["mixed"],"responses":{"200":{"description":"ok"}}}},
    "/kw":{"get":{"tags":["kw"],"parameters":[{"name":"n","in":"query",
      "schema":{"type":"integer","maximum":5}}],"responses":{"200":{"description":"ok"}}}},
    "/kw/none":{"get":{"tags":["kw"],"responses":{"200":{"description":"ok"}}}}}})");
  // The two calls to "/kw" satisfy and violate `maximum` with 3 and 9, so that keyword is full.
  // Both values are integers, so `type` is satisfied but not violated and is not full: one of two
  // keywords, hence 50.
  for (const char* url : {"http://api.test/done", "http://api.test/mixed/a",
                          "http://api.test/kw?n=3", "http://api.test/kw?n=9",
                          "http://api.test/kw/none"}) {
    testing::record(state, {http::Method::Get, url, std::nullopt, 200});
  }
  const std::string html = render_html_report(state.spec, std::nullopt, fixed_now());
  auto scan = scan_html(html);
  ASSERT_TRUE(scan.problems.empty()) << scan.problems.front();
  std::map<std::string, std::string> pct, bar;
  for (const auto* g : scan.with_class("group")) {
    const std::string key = g->attr("data-group");
    // Finds the position of the group by address, which works because `with_class` hands out
    // pointers into `scan.tags`. From there the next head and the next percent in document order
    // are those of this group.
    const auto at = std::find_if(scan.tags.begin(), scan.tags.end(),
                                 [&](const auto& t) { return &t == g; });
    const auto head = std::find_if(at, scan.tags.end(),
                                   [](const auto& t) { return t.cls() == "group-head magnitude"; });
    const auto shown = std::find_if(head, scan.tags.end(),
                                    [](const auto& t) { return t.cls() == "group-pct"; });
    // Covers the head too: if no head was found, the search for the percent starts at the end and
    // also returns the end. It must come before the two lines that dereference the results.
    ASSERT_NE(shown, scan.tags.end()) << key;
    bar[key] = head->attr("style");
    pct[key] = std::string(shown->text_after);
  }
  EXPECT_EQ(pct, (std::map<std::string, std::string>{{"done", "&#8211;"},
                                                     {"idle", "&#8211;"},
                                                     {"kw", "50.0%"},
                                                     {"mixed", "&#8211;"}}));
  // The bar takes the unrounded value, so one covered operation of three gives the full digits of
  // 100 / 3, while the text beside it is a dash.
  EXPECT_EQ(bar, (std::map<std::string, std::string>{{"done", "--pct: 100"},
                                                     {"idle", "--pct: 0"},
                                                     {"kw", "--pct: 50"},
                                                     {"mixed", "--pct: 33.333333333333336"}}));
  // The rows: "-" where there are no keywords, the bar full only for the covered ones.
  const auto row = [&](std::string_view route) {
    // The closing quote is part of the search, so that "/kw" does not match "/kw/none".
    const std::size_t at = html.find(std::string(R"(data-search=")") + std::string(route) + '"');
    // The style stands in the header before the path, so the search goes backwards to the start of
    // the header and then forwards to its percent.
    const std::size_t head = html.rfind("accordion-header", at);
    const std::size_t style = html.find("--pct: ", head);
    const std::size_t text = html.find(R"(<span class="progress-text">)", at);
    return html.substr(style, html.find('"', style) - style) + " " +
           html.substr(text + 28, html.find("</span></div>", text) - text - 28);
  };
  EXPECT_EQ(row("/mixed/a"), "--pct: 100 &#8211;");
  EXPECT_EQ(row("/mixed/b"), "--pct: 0 &#8211;");
  EXPECT_EQ(row("/kw/none"), "--pct: 100 &#8211;");
  EXPECT_EQ(row("/kw"), R"(--pct: 50 50<span class="unit">%</span>)");
}

TEST(HtmlPage, HostileNamesAppearOnlyAsText) {
  MapState state = testing::hostile_state();
  // The hostile texts must reach the page through a normal load. A load problem would mean that
  // part of the document was dropped and its text not tested.
  ASSERT_EQ(state.spec.problem_count(), 0u) << build_load_problems(state.spec).front().message;
  const std::string html =
      render_html_report(state.spec, "<img src=x>", fixed_now(), HtmlLayout::Inline);
  // When the variable QV_DUMP_HTML is set, the page is written to the path it holds, to be looked
  // at in a browser.
  if (std::getenv("QV_DUMP_HTML")) std::ofstream(std::getenv("QV_DUMP_HTML")) << html;
  auto scan = scan_html(html);
  ASSERT_TRUE(scan.problems.empty()) << scan.problems.front();
  for (const auto& t : scan.tags) {
    EXPECT_NE(t.name, "img");
    // Attributes whose names start with "on" are event handlers in HTML. One appearing here would
    // mean that a text had broken out of its attribute or element.
    for (const auto& [name, value] : t.attributes) EXPECT_FALSE(name.starts_with("on")) << name;
  }
  EXPECT_EQ(std::count_if(scan.tags.begin(), scan.tags.end(),
                          [](const auto& t) { return t.name == "script"; }),
            1);
  // The one script is ours and whole.
  EXPECT_EQ(scan.script.find("alert"), std::string::npos);
  // The ending shows that no text closed the script element early, since the scan would then have
  // cut the script short.
  EXPECT_TRUE(scan.script.ends_with("})();\n"));
  // The traffic reached the operation: its body, query value and examples are shown.
  EXPECT_NE(html.find(R"(<div class="op-item"><span class="op-item-name">&lt;img src=x )"
                      R"(onerror=alert(1)&gt;</span><span class="op-item-meta)"),
            std::string::npos);
  // Quotes are escaped in the attribute, where they would end the value, but stay as they are in
  // the text between tags.
  EXPECT_NE(html.find(R"(<span class="value" title="&quot;&lt;/script&gt;&lt;b&gt;&quot;">)"
                      R"("&lt;/script&gt;&lt;b&gt;"</span>)"),
            std::string::npos);
  // The component is found, named (escaped) in the header, and keeps its property called
  // "components" as a property rather than mistaking it for the definitions block.
  EXPECT_NE(html.find(R"(<span class="ic-n">&lt;img src=x onerror=alert(1)&gt;</span>)"),
            std::string::npos);
  EXPECT_NE(html.find(R"(<span class="cl">    "components": {</span>)"), std::string::npos);
}

// The same hostile document in the default layout, where its texts sit in JSON inside script
// elements and need a different escape from the one used in markup.
TEST(HtmlPage, CompactPageKeepsDetailsAsInertData) {
  MapState state = testing::hostile_state();
  const std::string html = render_html_report(state.spec, "<img src=x>", fixed_now());
  auto scan = scan_html(html);
  ASSERT_TRUE(scan.problems.empty()) << scan.problems.front();
  for (const auto& t : scan.tags) EXPECT_NE(t.name, "img");
  // Rows are headers only; their details wait in two data elements the browser never runs.
  EXPECT_EQ(scan.with_class("accordion").size(), 5u);
  EXPECT_TRUE(scan.with_class("accordion-content").empty());
  EXPECT_TRUE(scan.with_class("op-detail").empty());
  std::vector<std::string> script_types;
  // The two data elements come first and the script that runs comes last, so the data is already
  // parsed into the page when the script starts.
  for (const auto& t : scan.tags) {
    if (t.name == "script") script_types.push_back(t.attr("type"));
  }
  EXPECT_EQ(script_types, (std::vector<std::string>{"application/json", "application/json", ""}));
  const std::string_view rows = element_text(html, R"(<script type="application/json" id="qv-rows">)");
  const std::string_view blocks =
      element_text(html, R"(<script type="application/json" id="qv-blocks">)");
  // No text of the document can end the element or open a comment: "<" never appears raw.
  for (std::string_view data : {rows, blocks}) {
    EXPECT_EQ(data.find('<'), std::string_view::npos) << data;
    EXPECT_EQ(data.find('>'), std::string_view::npos) << data;
  }
  // One line per row (line N is row N), all holding the hostile texts as escaped data.
  EXPECT_TRUE(rows.starts_with("[\n"));
  // Five rows give six line breaks: one after the opening bracket, four between the rows and one
  // before the closing bracket.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 6);
  constexpr std::string_view kScript =
      R"(\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e)";
  constexpr std::string_view kImg = R"(\u003cimg src=x onerror=alert(1)\u003e)";
  EXPECT_NE(rows.find(kScript), std::string_view::npos);
  EXPECT_NE(rows.find(kImg), std::string_view::npos);
  EXPECT_NE(blocks.find(kScript), std::string_view::npos);
}

TEST(HtmlPage, NeedsNothingFromOutside) {
  MapState state = testing::recorded_pets_state();
  const std::string html = render_html_report(state.spec, std::nullopt, fixed_now());
  auto scan = scan_html(html);
  for (const auto& t : scan.tags) {
    // The icon is the one link allowed, and it carries its picture in the address itself.
    if (t.name == "link") {
      EXPECT_EQ(t.attr("rel"), "icon");
      EXPECT_TRUE(t.attr("href").starts_with("data:image/svg+xml,")) << t.attr("href");
    }
    // Without a `src` attribute no element can pull in a script, an image or a frame.
    EXPECT_FALSE(t.has("src")) << t.name;
    if (t.has("href") && t.name != "link") {
      const std::string href = t.attr("href");
      EXPECT_TRUE(href.starts_with("#") || href.starts_with("https://quorvela.example")) << href;
    }
    EXPECT_NE(t.name, "img");
    EXPECT_NE(t.name, "iframe");
  }
  // Every absolute address is the project's placeholder host, except the SVG namespace name
  // inside the favicon data URL (an identifier the browser never requests).
  std::regex address(R"(https?://[^\s"'()<>]*)", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), address);
       it != std::sregex_iterator(); ++it) {
    const std::string a = it->str();
    const bool ours = a.starts_with("https://quorvela.example");
    const bool svg_namespace = a == "http://www.w3.org/2000/svg";
    EXPECT_TRUE(ours || svg_namespace) << a;
  }
  // Covers the ways a style sheet or script could load something without a full address, such as a
  // relative `url(`, besides web fonts and early connections.
  for (const char* outside : {"@import", "@font-face", "url(", "fetch(", "XMLHttpRequest",
                              "preconnect", "fonts.", "Poppins"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  // A generic family is supplied by the browser itself, so the text has a font without any
  // download.
  EXPECT_NE(scan.style.find("sans-serif"), std::string::npos);
}

}  // namespace
}  // namespace quorvela::core
