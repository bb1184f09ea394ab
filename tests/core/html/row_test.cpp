// One operation row: its state, figures and sections, built from hand-made operations so each
// case sets exactly the counters it is about.
#include "core/html/row.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/html/html_scan.h"
#include "core/html/lazy.h"
#include "core/test_util.h"
#include "json/writer.h"
#include "support/report_fixture.h"

namespace quorvela::core {
namespace {

using testing::parse_json;
using testing::scan_html;
using zembra::KeywordCoverageMap;

// Owns the slot layouts the descriptors of one operation read.
struct OperationBuilder {
  Operation op;
  std::vector<std::unique_ptr<zembra::SlotLayout>> layouts;

  Parameter& add(ParameterLocation location, std::string name, std::string_view schema) {
    Parameter p;
    p.location = location;
    if (location == ParameterLocation::Body) {
      p.media_type = std::move(name);
    } else {
      p.name = std::move(name);
    }
    p.schema = parse_json(schema);
    auto map = zembra::prepare_keyword_coverage_map(p.schema, zembra::Draft::Draft202012, {}, {});
    EXPECT_TRUE(map.ok()) << schema;
    layouts.push_back(std::make_unique<zembra::SlotLayout>(zembra::SlotLayout::of(*map)));
    p.keyword_map = CoverageSlots(layouts.back().get());
    op.parameters.push_back(std::move(p));
    return op.parameters.back();
  }
  zembra::KeywordSlot& slot(std::size_t descriptor, std::string_view location) {
    zembra::KeywordSlot* s = op.parameters[descriptor].keyword_map.find(location);
    EXPECT_NE(s, nullptr) << location;
    return *s;
  }
  ResponseEntry& respond(std::string_view status, std::string description) {
    StatusPatternError error;
    ResponseEntry r;
    r.status = *parse_status_pattern(status, error);
    r.description = std::move(description);
    op.responses.push_back(std::move(r));
    return op.responses.back();
  }
};

struct Written {
  std::string html;
  RowResult result;
  PageCounters counters;
};

Written write(const Operation& op, std::string_view route = "/items/{id}",
              Method method = Method::Get) {
  Written w;
  w.result = write_operation_row(w.html, route, method, op, w.counters);
  return w;
}

// What a row shows for its percent: the whole number and its unit, or a dash alone ("-" in the
// cases) where the row has no keywords to measure.
std::string progress_text(std::string_view percent) {
  std::string out = R"(<span class="progress-text">)";
  if (percent == "-") {
    out += "&#8211;</span>";
  } else {
    out.append(percent);
    out += R"(<span class="unit">%</span></span>)";
  }
  return out;
}

TEST(HtmlRow, StateBarAndPercent) {
  struct Case {
    std::string name;
    std::uint64_t hits;
    bool error, shadowed, with_keywords;
    std::uint64_t type_valid, type_invalid, minimum_valid, minimum_invalid;
    std::string state, pct, percent_text;
  };
  // Without keywords nothing was measured: the percent is a dash and the bar says whether the
  // operation is covered (a never-called one is no full bar).
  const Case cases[] = {
      {"errors make a called row uncovered", 3, true, false, true, 1, 1, 1, 1, "uncovered", "0",
       "100"},
      {"shadowed and never called", 0, false, true, true, 0, 0, 0, 0, "partial", "0", "0"},
      {"never called", 0, false, false, true, 0, 0, 0, 0, "uncovered", "0", "0"},
      {"never called without keywords", 0, false, false, false, 0, 0, 0, 0, "uncovered", "0",
       "-"},
      {"shadowed without keywords", 0, false, true, false, 0, 0, 0, 0, "partial", "0", "-"},
      {"called without keywords", 1, false, false, false, 0, 0, 0, 0, "covered", "100", "-"},
      {"errors in a row without keywords", 1, true, false, false, 0, 0, 0, 0, "uncovered", "0",
       "-"},
      {"called, every keyword both ways", 1, false, false, true, 2, 1, 1, 1, "covered", "100",
       "100"},
      {"called, one of two keywords", 1, false, false, true, 2, 1, 2, 0, "partial", "50", "50"},
      // Called is covered in the sense of every report: partial, never uncovered.
      {"called, nothing full", 1, false, false, true, 2, 0, 2, 0, "partial", "0", "0"},
      {"called, no keyword reached", 1, false, false, true, 0, 0, 0, 0, "partial", "0", "0"},
  };
  for (const auto& c : cases) {
    OperationBuilder b;
    b.op.hits = c.hits;
    if (c.error) b.op.errors.insert("boom");
    if (c.shadowed) b.op.shadowed_by = "/items/{other}";
    if (c.with_keywords) {
      b.add(ParameterLocation::Query, "q", R"({"type":"integer","minimum":1})");
      b.slot(0, "/type").valid = c.type_valid;
      b.slot(0, "/type").invalid = c.type_invalid;
      b.slot(0, "/minimum").valid = c.minimum_valid;
      b.slot(0, "/minimum").invalid = c.minimum_invalid;
    }
    Written w = write(b.op);
    EXPECT_EQ(w.result.state, c.state) << c.name;
    EXPECT_NE(w.html.find(R"(class="accordion-header magnitude state-)" + c.state +
                          R"(" style="--pct: )" + c.pct + "\""),
              std::string::npos)
        << c.name << "\n" << w.html;
    EXPECT_NE(w.html.find(progress_text(c.percent_text)), std::string::npos)
        << c.name << "\n" << w.html;
    EXPECT_EQ(w.counters.accordion, 1);
    auto scan = scan_html(w.html);
    EXPECT_TRUE(scan.problems.empty()) << c.name << ": " << scan.problems.front();
  }
}

// An operation the loader met problems in is at most partial, whatever its counts, and its
// details list the problems; errors still make it uncovered.
TEST(HtmlRow, LoadProblemsMakeARowPartial) {
  struct Case {
    std::string name;
    std::uint64_t hits;
    bool error, all_full;
    std::string state, pct;
  };
  const Case cases[] = {
      // Partial, so no full bar: without keywords the bar is full for covered rows only.
      {"called without keywords", 1, false, false, "partial", "0"},
      {"called, every keyword full", 1, false, true, "partial", "100"},
      {"called with errors", 1, true, true, "uncovered", "0"},
      {"never called", 0, false, false, "uncovered", "0"},
  };
  for (const auto& c : cases) {
    OperationBuilder b;
    b.op.load_problems = {ProblemKind::unresolvable_reference("/components/schemas/<Gone>"),
                          ProblemKind::invalid_pattern("/pattern", "bad")};
    b.op.hits = c.hits;
    if (c.error) b.op.errors.insert("boom");
    if (c.all_full) {
      b.add(ParameterLocation::Query, "q", R"({"type":"integer"})");
      b.slot(0, "/type").valid = 1;
      b.slot(0, "/type").invalid = 1;
    }
    Written w;
    w.result = write_operation_row(w.html, "/items/{id}", Method::Get, b.op, w.counters, nullptr);
    EXPECT_EQ(w.result.state, c.state) << c.name;
    EXPECT_NE(w.html.find(R"(class="accordion-header magnitude state-)" + c.state +
                          R"(" style="--pct: )" + c.pct + "\""),
              std::string::npos)
        << c.name << "\n" << w.html;
    EXPECT_NE(w.html.find(R"(<div class="op-problems"><span class="op-problems-title">)"
                          R"(Load problems</span><ul><li>unresolvable reference )"
                          R"(#/components/schemas/&lt;Gone&gt;</li><li>)"),
              std::string::npos)
        << c.name << "\n" << w.html;
    auto scan = scan_html(w.html);
    EXPECT_TRUE(scan.problems.empty()) << c.name << ": " << scan.problems.front();
  }
  // Without problems the same covered row has no such list.
  OperationBuilder b;
  b.op.hits = 1;
  Written w = write(b.op);
  EXPECT_EQ(w.result.state, "covered");
  EXPECT_EQ(w.html.find("op-problems"), std::string::npos);
}

TEST(HtmlRow, HeaderParts) {
  OperationBuilder b;
  b.op.deprecated = true;
  b.add(ParameterLocation::Path, "id", R"({"type":"string"})");
  Written w = write(b.op, "/users/{id}/posts/{broken", Method::Query);
  EXPECT_NE(w.html.find(R"(<div class="accordion" data-covered="uncovered" data-deprecated="true">)"
                        R"(<input type="checkbox" id="acc-toggle1"><label for="acc-toggle1" )"
                        R"(class="accordion-header magnitude state-uncovered deprecated")"),
            std::string::npos)
      << w.html;
  EXPECT_NE(w.html.find(R"(<span class="method query">QUERY</span>)"), std::string::npos);
  EXPECT_NE(w.html.find(R"(>/users/<span class="var">{id}</span>/posts/{broken</span>)"),
            std::string::npos);
  EXPECT_NE(w.html.find(R"(<div class="stat-stack"><span class="n">1</span><span class="l">)"
                        R"(parameter</span></div><div class="stat-stack"><span class="n">1</span>)"
                        R"(<span class="l">keyword</span></div>)"),
            std::string::npos);
  EXPECT_EQ(w.counters.deprecated, 1u);
  Operation empty;
  w = write(empty);
  EXPECT_NE(w.html.find(R"(<div class="stat-stack dim"><span class="n">0</span><span class="l">)"
                        "parameters</span>"),
            std::string::npos);
}

TEST(HtmlRow, ErrorLines) {
  Operation op;
  op.hits = 1;
  op.errors.insert("first\r\nsecond\n");
  op.errors.insert("<b>third</b>");
  Written w = write(op);
  EXPECT_NE(w.html.find(R"(<div class="op-errors">&lt;b&gt;third&lt;/b&gt;<br>first<br>second)"
                        "</div>"),
            std::string::npos)
      << w.html;
}

TEST(HtmlRow, ResponsesOfACalledOperation) {
  OperationBuilder b;
  b.op.hits = 4;
  b.respond("200", "ok").stats = {1.0, 2, 0.5f};
  b.respond("4XX", "bad <input>");
  b.op.has_default = true;
  b.op.default_response.description = "error";
  b.op.unexpected_responses.push_back({418, 1.0, 1, 0.25f});
  b.op.unexpected_responses.push_back({404, 1.0, 0, 0.0f});
  Written w = write(b.op);
  const std::string& h = w.html;
  EXPECT_NE(h.find(R"(<span class="op-section-meta"><b>1 of 3</b> documented received</span>)"),
            std::string::npos)
      << h;
  EXPECT_NE(h.find(R"(<div class="op-resp-row success "><span class="code">200</span>)"
                   R"(<span class="desc" title="ok">ok</span><span class="hits">2</span>)"
                   R"(<span class="avg">250<span class="unit">ms</span></span></div>)"),
            std::string::npos);
  EXPECT_NE(h.find(R"(<div class="op-resp-row client never"><span class="code">4XX</span>)"
                   R"(<span class="desc" title="bad &lt;input&gt;">bad &lt;input&gt;</span>)"
                   R"(<span class="hits">0</span><span class="avg">never seen</span></div>)"),
            std::string::npos);
  EXPECT_NE(h.find(R"(<div class="op-resp-row default "><span class="code">default</span>)"
                   R"(<span class="desc" title="error">error</span><span class="hits">0</span>)"
                   R"(<span class="avg">-</span></div>)"),
            std::string::npos);
  EXPECT_NE(h.find(R"(<div class="op-resp-row undocumented client"><span class="code">418)"
                   R"(</span><span class="desc" title=""></span><span class="hits">1</span>)"
                   R"(<span class="avg">250<span class="unit">ms</span></span></div>)"),
            std::string::npos);
  EXPECT_NE(h.find(R"(<div class="op-resp-row undocumented client"><span class="code">404)"
                   R"(</span><span class="desc" title="Not Found">Not Found</span>)"
                   R"(<span class="hits">0</span><span class="avg">-</span></div>)"),
            std::string::npos);

  Operation bare;
  bare.hits = 1;
  w = write(bare);
  EXPECT_NE(w.html.find(R"(<b>0 of 0</b> documented received)"), std::string::npos);
}

TEST(HtmlRow, OperationNeverCalled) {
  OperationBuilder b;
  b.add(ParameterLocation::Query, "q", R"({"type":"string","example":"x"})");
  b.respond("200", "ok");
  b.op.has_default = true;
  Written w = write(b.op);
  const std::string& h = w.html;
  EXPECT_NE(h.find(R"(<span>Query Parameters</span><span class="op-section-meta bad">not )"
                   R"(covered</span></div><div class="op-item"><span class="op-item-name">q)"
                   R"(</span><span class="op-item-meta bad">no coverage data</span></div>)"),
            std::string::npos)
      << h;
  EXPECT_NE(h.find(R"(<span>Expected Responses</span><span class="op-section-meta bad"><b>0 of )"
                   R"(2</b> documented received</span>)"),
            std::string::npos);
  EXPECT_EQ(h.find(R"(<span class="code">default</span>)"), std::string::npos);
  EXPECT_EQ(h.find("Examples"), std::string::npos);
  EXPECT_EQ(h.find("<span>Responses</span>"), std::string::npos);
}

TEST(HtmlRow, SectionsCountWithTheFullKeywordRule) {
  OperationBuilder b;
  b.op.hits = 1;
  b.add(ParameterLocation::Header, "X-A", R"({"type":"string","maxLength":3,"minLength":1})");
  b.add(ParameterLocation::Path, "id", R"({})");
  b.slot(0, "/type").valid = 1;  // satisfied only: not full (it can be violated)
  b.slot(0, "/maxLength").valid = 1;
  b.slot(0, "/maxLength").invalid = 1;
  b.slot(0, "/minLength").valid = 1;
  b.slot(0, "/minLength").side = 1;  // can only be satisfied: full
  Written w = write(b.op);
  const std::string& h = w.html;
  EXPECT_EQ(w.result.covered_keywords, 2u);
  EXPECT_EQ(w.result.total_keywords, 3u);
  // Path before headers; a descriptor without keywords says so.
  const std::size_t path = h.find("<span>Path Parameters</span>");
  const std::size_t headers = h.find("<span>Headers</span>");
  ASSERT_NE(path, std::string::npos);
  EXPECT_LT(path, headers);
  EXPECT_NE(h.find(R"(<span class="op-item-meta muted">no keywords</span>)"), std::string::npos);
  EXPECT_NE(h.find(R"(<span>Headers</span><span class="op-section-meta"><b>2 of 3</b> keywords )"
                   R"(covered</span>)"),
            std::string::npos)
      << h;
  EXPECT_NE(h.find(R"(<span class="op-item-meta bad">2 / 3</span>)"), std::string::npos);
  // The column head only on the operation's first viewer; viewer numbers advance.
  EXPECT_EQ(scan_html(h).with_class("sv-head").size(), 1u);
  EXPECT_EQ(w.counters.viewer, 2u);
}

TEST(HtmlRow, ExamplesListedByGroupWithTheirSource) {
  OperationBuilder b;
  b.op.hits = 1;
  b.add(ParameterLocation::Body, "application/json",
        R"({"properties":{"user":{"properties":{"name":{"type":"string","example":"Ann"}}}},)"
        R"("example":{"user":{"name":"Bo"}}})");
  b.add(ParameterLocation::Query, "page.size", R"({"type":"integer","default":10})");
  b.slot(1, "/default").valid = 1;
  Written w = write(b.op);
  const std::string& h = w.html;
  EXPECT_NE(h.find(R"(<span class="op-section-meta">1 / 3 used</span>)"), std::string::npos) << h;
  // "Body: application/json" sorts before "Query".
  const std::size_t body = h.find(R"(<div class="op-examples-group-head">Body: <b>application/json)"
                                  "</b></div>");
  const std::size_t query = h.find(R"(<div class="op-examples-group-head"><b>Query</b></div>)");
  ASSERT_NE(body, std::string::npos);
  EXPECT_LT(body, query);
  EXPECT_NE(h.find(R"(<span class="value" title="{&quot;user&quot;:{&quot;name&quot;:&quot;Bo)"
                   "&quot;}}\">{\n  \"user\": {\n    \"name\": \"Bo\"\n  }\n}</span>"
                   R"(<span class="source" title="example"><span class="leaf">example</span>)"),
            std::string::npos);
  EXPECT_NE(h.find(R"(<span class="source" title="user.name.example">user.<span class="leaf">)"
                   "name</span></span>"),
            std::string::npos);
  EXPECT_NE(h.find(R"(<div class="op-example"><span class="dot"></span><span class="value" )"
                   R"(title="10">10</span><span class="source" title="page.size">page.<span )"
                   R"(class="leaf">size</span></span></div>)"),
            std::string::npos);
}

TEST(HtmlRow, BodyExampleSources) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "example"},
      {"/example", "example"},
      {"/default", "default"},
      {"/examples/first/value", "first"},
      {"/examples/only", "only"},
      {"/properties/user/properties/name/example", "user.name.example"},
      {"/components/schemas/Pet/properties/tag/default", "Pet.tag.default"},
      {"/properties/properties/example", "example"},  // a segment "properties" is never kept
      {"/items/example", "example"},
      {"/allOf/0/default", "default"},
      {"/items/0", "0"},
  };
  for (const auto& [location, source] : cases) {
    EXPECT_EQ(body_example_source(location), source) << location;
  }
}

TEST(HtmlRow, StatusClassesAndPhrases) {
  const std::pair<std::string_view, std::string_view> classes[] = {
      {"100", "info"},       {"2XX", "success"}, {" 301 ", "redirect"}, {"404", "client"},
      {"5XX", "server"},     {"default", "default"}, {"DEFAULT", "default"}, {"", "default"},
      {"6XX", "default"},    {"x", "default"}};
  for (const auto& [status, cls] : classes) EXPECT_EQ(response_status_class(status), cls) << status;
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(418), "");
  EXPECT_EQ(reason_phrase(503), "Service Unavailable");
}

// What the viewers of a recorded row show, line by line: the two cells (class and text) and the
// code markup of every row, and, from the same row written as compact data, each viewer's kind and
// components with every block's links, cells and hits. Names the text "$dynamicRef": "#node"
// as "$ref": "#/components/schemas/Tree", the one place where two forms of a tree may differ.
std::vector<std::string> shown_lines(std::string_view document, std::string_view body) {
  MapState state = testing::load_state(document);
  EXPECT_EQ(state.spec.problem_count(), 0u) << document;
  testing::record(state, {http::Method::Post, "http://api.test/v", std::string(body), 200,
                          std::nullopt, 0.01f, 1.0});
  const Operation* op = find_operation(insert_route(state.spec, "/v"), Method::Post);
  EXPECT_NE(op, nullptr);
  if (op == nullptr) return {};
  const auto same_reference = [](std::string text) {
    for (const auto& [from, to] :
         {std::pair<std::string_view, std::string_view>{"\"$dynamicRef\": ", "\"$ref\": "},
          {"#node", "#/components/schemas/Tree"}}) {
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
      }
    }
    return text;
  };
  std::vector<std::string> out;
  std::string html;
  PageCounters counters;
  write_operation_row(html, "/v", Method::Post, *op, counters);
  auto scan = scan_html(html);
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
  for (std::size_t at = html.find(R"(<div class="sv-row)"); at != std::string::npos;
       at = html.find(R"(<div class="sv-row)", at + 1)) {
    const std::size_t cells = html.find(R"(<span class="cell v )", at);
    const std::size_t end = html.find("</span></div>", cells);
    out.push_back(same_reference(html.substr(cells, end - cells)));
  }
  // The compact data: block numbers follow the texts, so each block is shown by what it holds.
  std::string header;
  PageCounters compact_counters;
  PageData data;
  write_operation_row(header, "/v", Method::Post, *op, compact_counters, &data);
  const json::Value rows = parse_json(data.rows_json());
  const json::Value blocks = parse_json(data.blocks_json());
  const auto lines = [&](json::ValueRef entry) {
    json::ValueRef block = blocks[std::stoul(std::string(entry[0].number_text()))];
    std::string shown = json::to_string(block[1]) + " " + std::string(block[2].as_string()) +
                        " " + json::to_string(entry[1]);
    for (std::size_t k = 2; k < entry.size(); ++k) shown += " " + json::to_string(entry[k]);
    return shown;
  };
  std::vector<json::ValueRef> pending{rows};
  while (!pending.empty()) {
    const json::ValueRef v = pending.back();
    pending.pop_back();
    if (!v.is_array()) continue;
    if (v.size() == 5 && v[0].is_number()) {  // a viewer: kind, number, head, top, components
      out.push_back("viewer " + std::string(v[0].number_text()) + ": " + lines(v[3]));
      for (json::ValueRef c : v[4].items()) out.push_back("component: " + lines(c));
      continue;
    }
    for (json::ValueRef item : v.items()) pending.push_back(item);
  }
  return out;
}

// The same recursive tree, its children written as a "$dynamicRef" to the tree's own dynamic
// anchor or as a "$ref" to the tree: every node reaches the tree either way, so the viewer shows
// the same on every line, the lines that open and close the tree (its count of values) and the
// reference (its link to the listed tree) included.
// Disabled while the validator reports no event at a schema reached through an anchor ("#node"):
// the tree's opening and closing lines then count only the value that reached it by a pointer.
TEST(HtmlRow, ADynamicReferenceShowsWhatAPlainReferenceShows) {
  constexpr std::string_view kTree = R"({"$dynamicAnchor": "node", "type": "object",
      "properties": {"data": {"type": "integer"},
                     "children": {"type": "array", "items": CHILDREN}}})";
  constexpr std::string_view kNodes =
      R"({"data": 1, "children": [{"data": 2, "children": [{"data": 3}]}, {"data": 4}]})";
  struct Case {
    std::string name, schema, body;
  };
  // From the body's root the tree is shown at the top; from a property it is listed, and the
  // children link to it.
  const Case cases[] = {
      {"root", R"({"$ref": "#/components/schemas/Tree"})", std::string(kNodes)},
      {"property",
       R"({"type": "object", "properties": {"tree": {"$ref": "#/components/schemas/Tree"}}})",
       R"({"tree": )" + std::string(kNodes) + "}"},
  };
  constexpr std::string_view kFour =
      R"(<span class="cell v hit">4</span><span class="cell i miss">0</span><span class="cl">)";
  for (const Case& c : cases) {
    std::vector<std::string> shown[2];
    int form = 0;
    for (std::string_view children :
         {R"({"$dynamicRef": "#node"})", R"({"$ref": "#/components/schemas/Tree"})"}) {
      std::string tree(kTree);
      tree.replace(tree.find("CHILDREN"), 8, children);
      const std::string document =
          R"({"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": {"/v":
              {"post": {"requestBody": {"content": {"application/json": {"schema": )" +
          c.schema + R"(}}}, "responses": {"200": {"description": "ok"}}}}},
              "components": {"schemas": {"Tree": )" + tree + "}}}";
      shown[form++] = shown_lines(document, c.body);
    }
    EXPECT_EQ(shown[0], shown[1]) << c.name;
    // The figures are the tree's: its four nodes open and close it, three of them as children.
    const std::vector<std::string>& lines = shown[0];
    for (std::string_view bracket : {"{", "}"}) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(kFour) + std::string(bracket)),
                lines.end())
          << c.name << " " << bracket;
    }
    const auto reference = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find(R"("$ref": )") != std::string::npos && l.find(">3<") != std::string::npos;
    });
    EXPECT_NE(reference, lines.end()) << c.name;
    if (c.name == "property" && reference != lines.end()) {
      EXPECT_NE(reference->find(R"(<a class="ref-link" href="#acc0-ref-Tree">)"),
                std::string::npos)
          << *reference;
    }
  }
}

}  // namespace
}  // namespace quorvela::core
