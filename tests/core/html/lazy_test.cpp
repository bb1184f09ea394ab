// The page's compact data: element trees read back from the writers' markup, the strings that
// must stay inert inside a script element, and viewers whose line texts are shared per page
// while their counts stay their own.
#include "core/html/lazy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_util.h"

namespace quorvela::core {
namespace {

std::string tree(std::string_view markup, const std::vector<ViewerMark>& viewers = {}) {
  std::string out;
  append_markup_tree(out, markup, viewers);
  return out;
}

TEST(PageData, MarkupBecomesElementTrees) {
  struct Case {
    std::string markup, json;
  };
  const Case cases[] = {
      {"", "[]"},
      {R"(<div class="op-section"><span>Body</span></div>)",
       R"([["div","op-section",["span",0,"Body"]]])"},
      // Texts and attribute values read back to what the browser sees.
      {R"(<span class="desc" title="&quot;a&quot; &amp; &lt;b&gt;">x&nbsp;&lt;y&gt;</span>)",
       R"([["span",{"class":"desc","title":"\"a\" \u0026 \u003cb\u003e"},"x)"
       "\xC2\xA0"
       R"(\u003cy\u003e"]])"},
      // Void elements close themselves; texts around them stay apart.
      {R"(<div class="op-errors">a<br>b</div><input type="checkbox" id="t">)",
       R"([["div","op-errors","a",["br",0],"b"],["input",{"type":"checkbox","id":"t"}]])"},
      // Line breaks as the parser keeps them: CR LF and CR become LF, NUL the replacement
      // character, written as an escape (the page stays ASCII) wherever it falls among the runs.
      {std::string("<b>1\r\n2\r3\0</b>", 14), R"([["b",0,"1\n2\n3\ufffd"]])"},
      {std::string("<b>\0a&lt;\0\0&amp;\0</b>", 21),
       R"([["b",0,"\ufffda\u003c\ufffd\ufffd\u0026\ufffd"]])"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree(c.markup), c.json) << c.markup;
}

TEST(PageData, ViewersGoBetweenTopLevelElements) {
  const std::string markup = R"(<div class="a"></div>t<div class="b"></div>)";
  const std::vector<ViewerMark> viewers = {
      {0, "[0]"}, {markup.find('t'), "[1]"}, {markup.find('t') + 1, "[2]"}, {markup.size(), "[3]"}};
  EXPECT_EQ(tree(markup, viewers), R"([[0],["div","a"],[1],"t",[2],["div","b"],[3]])");
}

TEST(PageData, ScriptStringsStayInert) {
  std::string out;
  append_script_json_string(out, std::string("</script><!--\"\\\x01\t\n", 18));
  EXPECT_EQ(out, R"("\u003c/script\u003e\u003c!--\"\\\u0001\t\n")");
}

TEST(PageData, ComponentTextsAreWrittenOncePerPage) {
  // Two viewers reach the same component with different traffic: one block of its lines, two
  // sets of counts.
  json::Value schema = testing::parse_json(
      R"({"properties":{"p":{"$ref":"#/definitions/Tag"}},)"
      R"("definitions":{"Tag":{"type":"string","maxLength":3}}})");
  auto prepared = zembra::prepare_keyword_coverage_map(schema, zembra::Draft::Draft202012, {}, {});
  ASSERT_TRUE(prepared.ok());
  zembra::KeywordCoverageMap first = std::move(prepared).value();
  zembra::KeywordCoverageMap second = first;
  second.find("/definitions/Tag/maxLength")->valid = 4;

  PageData data;
  const std::string a =
      data.encode_viewer(build_schema_view(render_annotated_schema(schema, first), schema), true, 1);
  const std::string b = data.encode_viewer(
      build_schema_view(render_annotated_schema(schema, second), schema), false, 2);
  // kind 3 (with components), number, head; the main lines are block 0, Tag is block 1 in both.
  EXPECT_TRUE(a.starts_with("[3,1,1,[0,[")) << a;
  EXPECT_TRUE(b.starts_with("[3,2,0,[0,[")) << b;
  // Only hits travel with the viewer: line 1 ("maxLength") of the second saw 4 valid values.
  EXPECT_NE(a.find(R"(],[[1,[],"Tag",0,2]]])"), std::string::npos) << a;
  EXPECT_NE(b.find(R"(],[[1,[1,4,0],"Tag",0,2]]])"), std::string::npos) << b;
  const std::string blocks = data.blocks_json();
  EXPECT_EQ(std::count(blocks.begin(), blocks.end(), '\n'), 3) << blocks;  // "[", 2 blocks, "]"
  // The main block names the definition its "$ref" line links to.
  EXPECT_NE(blocks.find(R"(],[3,"Tag"],")"), std::string::npos) << blocks;
  // Tag's lines without traffic: every cell "never".
  EXPECT_NE(blocks.find(R"(\"string\"","}"],[],"00000000"])"), std::string::npos)
      << blocks;
}

TEST(PageData, AReferenceViewersOwnLinesTrailItsFiveElements) {
  // A body that is only a reference keeps the five elements; one with a keyword beside its
  // reference adds its own lines last, with their own block and hits.
  const auto viewer = [](PageData& data, std::string_view text, const char* hit) {
    json::Value schema = testing::parse_json(text);
    auto prepared =
        zembra::prepare_keyword_coverage_map(schema, zembra::Draft::Draft202012, {}, {});
    EXPECT_TRUE(prepared.ok()) << text;
    if (hit != nullptr) prepared.value().find(hit)->invalid = 3;
    return data.encode_viewer(
        build_schema_view(render_annotated_schema(schema, prepared.value()), schema), true, 1);
  };
  PageData data;
  const std::string tag = R"("components":{"schemas":{"Tag":{"type":"string"}}})";
  const std::string alone = viewer(data, R"({"$ref":"#/components/schemas/Tag",)" + tag + "}",
                                   nullptr);
  const std::string beside =
      viewer(data, R"({"$ref":"#/components/schemas/Tag","minLength":2,)" + tag + "}",
             "/minLength");
  EXPECT_EQ(alone, R"([1,1,1,[0,[],"Tag",0,1],[]])");
  // Line 2 of the own block ("minLength") refused three values. Its "$ref" line names Tag, which
  // the page links only where Tag is listed: here it is the top, and the line stays text.
  EXPECT_EQ(beside, R"([1,1,1,[0,[],"Tag",0,1],[],[1,[2,0,3]]])");
  const std::string blocks = data.blocks_json();
  EXPECT_NE(blocks.find(R"(["{","  \"$ref\": \"#/components/schemas/Tag\",","  \"minLength\": 2",)"
                        R"("}"],[1,"Tag"],"00000000"])"),
            std::string::npos)
      << blocks;
}

TEST(PageData, AnAnchorLinkIsPartOfWhatMakesABlockTheSame) {
  // The same lines reach "T" through its anchor where T alone declares it, and nothing where U
  // declares it too: two blocks, each with its own links.
  const auto viewer = [](PageData& data, std::string_view text, std::uint64_t number) {
    json::Value schema = testing::parse_json(text);
    auto prepared =
        zembra::prepare_keyword_coverage_map(schema, zembra::Draft::Draft202012, {}, {});
    EXPECT_TRUE(prepared.ok()) << text;
    return data.encode_viewer(
        build_schema_view(render_annotated_schema(schema, prepared.value()), schema), true,
        number);
  };
  PageData data;
  const std::string alone = viewer(data,
      R"({"items":{"$dynamicRef":"#node"},"definitions":{"T":{"$dynamicAnchor":"node"}}})", 1);
  const std::string shared = viewer(data,
      R"({"items":{"$dynamicRef":"#node"},"definitions":{"T":{"$dynamicAnchor":"node"},)"
      R"("U":{"$dynamicAnchor":"node"}}})", 2);
  EXPECT_TRUE(alone.starts_with("[3,1,1,[0,[")) << alone;
  EXPECT_TRUE(shared.starts_with("[3,2,1,[2,[")) << shared;
  const std::string blocks = data.blocks_json();
  EXPECT_NE(blocks.find(R"(\"#node\"","  }","}"],[2,"T"],")"), std::string::npos) << blocks;
  EXPECT_NE(blocks.find(R"(\"#node\"","  }","}"],[],")"), std::string::npos) << blocks;
}

}  // namespace
}  // namespace quorvela::core
