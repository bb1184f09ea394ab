#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/model.h"
#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/test_util.h"
#include "url/url.h"

namespace quorvela::core {
namespace {

using V = std::vector<std::string>;

ApiSpec spec_with(const V& templates, std::optional<std::string_view> base = std::nullopt) {
  ApiSpec spec = new_spec(templates.size(), base, std::nullopt);
  for (const auto& t : templates) insert_route(spec, t);
  return spec;
}

std::string segment_text(const TemplateSegment& s) {
  auto piece = [](const TemplatePiece& p) -> std::string {
    if (const auto* l = std::get_if<LiteralPiece>(&p)) return "L(" + l->text + ")";
    return "P(" + std::get<ParamPiece>(p).name + ")";
  };
  if (const auto* l = std::get_if<LiteralPiece>(&s)) return "L(" + l->text + ")";
  if (const auto* p = std::get_if<ParamPiece>(&s)) return "P(" + p->name + ")";
  std::string out = "M(";
  for (const auto& p : std::get<MixedPiece>(s).pieces) out += piece(p);
  return out + ")";
}

std::string fallback_text(const ApiSpec& spec, const std::string& route) {
  for (const auto& f : spec.fallback_templates) {
    if (f.template_text != route) continue;
    std::string out;
    for (const auto& s : f.segments) out += segment_text(s) + " ";
    return out;
  }
  return "none";
}

TEST(RouteTableTest, ConflictsAndUnroutableTemplates) {
  const ApiSpec spec = spec_with({"/pets/{id}", "/pets/{petId}", "/pets", "/pets/",
                                  "/files/{name}.{ext}", "/a/{b}{c}", "/a/{b", "/a/{*rest}/b",
                                  "/a/{}", "/api/items/", "/pets#cat/{id}"});
  const auto& c1 = spec.conflicts.at("/pets/{petId}");
  EXPECT_EQ(c1.shadowing_route, "/pets/{id}");
  EXPECT_EQ(*c1.parameter_names.find("petId"), "id");
  const auto& c2 = spec.conflicts.at("/pets/");
  EXPECT_EQ(c2.shadowing_route, "/pets");
  EXPECT_TRUE(c2.parameter_names.empty());
  EXPECT_EQ(spec.conflicts.size(), 2u);

  struct Case {
    std::string route;
    UnroutableReason reason;
    std::string fallback;
  };
  const std::vector<Case> cases = {
      {"/files/{name}.{ext}", UnroutableReason::MultipleParamsInSegment,
       "L() L(files) M(P(name)L(.)P(ext)) "},
      {"/a/{b}{c}", UnroutableReason::MultipleParamsInSegment, "L() L(a) P(b) "},
      {"/a/{b", UnroutableReason::InvalidParam, "none"},
      {"/a/{*rest}/b", UnroutableReason::InvalidCatchAll, "L() L(a) P(*rest) L(b) "},
      {"/a/{}", UnroutableReason::InvalidParam, "L() L(a) P() "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(spec.unroutable.contains(c.route)) << c.route;
    EXPECT_EQ(spec.unroutable.at(c.route), c.reason) << c.route;
    EXPECT_EQ(fallback_text(spec, c.route), c.fallback) << c.route;
  }
  EXPECT_EQ(fallback_text(spec, "/pets/{petId}"), "L() L(pets) P(petId) ");
  EXPECT_TRUE(spec.path_items.contains("/api/items/"));
  EXPECT_EQ(spec.fragment_variants.at("/pets/{id}"), (V{"/pets#cat/{id}"}));
  EXPECT_EQ(spec.path_items.size(), 11u);
}

TEST(RouteTableTest, BasePathJoinsWithoutSeparator) {
  const ApiSpec spec = spec_with({"/users/{id}"}, "/api//");
  EXPECT_EQ(spec.base_path, "/api");
  EXPECT_TRUE(spec.path_items.contains("/api/users/{id}"));
  EXPECT_EQ(new_spec(0, "/", std::nullopt).base_path, "");
  EXPECT_FALSE(new_spec(0, std::nullopt, std::nullopt).base_path.has_value());
}

TEST(RouteTableTest, FragmentKeys) {
  EXPECT_FALSE(normalize_fragment_key("/pets").has_value());
  EXPECT_EQ(normalize_fragment_key("/pets#cat"), "/pets");
  EXPECT_EQ(normalize_fragment_key("/pets/#cat"), "/pets/");
  EXPECT_EQ(normalize_fragment_key("/pets#cat/{id}"), "/pets/{id}");
  EXPECT_EQ(normalize_fragment_key("/pets/#cat/{id}"), "/pets/{id}");
  EXPECT_EQ(normalize_fragment_key("#a/b"), "/b");
}

TEST(RouteLookupTest, RouterThenFallbacks) {
  const ApiSpec spec = spec_with({"/pets/{id}", "/pets/{petId}", "/files/{name}.{ext}",
                                  "/x/{id}/z", "/{id}/y/w", "/a/{id}"});
  struct Case {
    std::string path;
    std::string route;  // "" for no route
    V params;           // name=value
  };
  const std::vector<Case> cases = {
      {"/pets/7", "/pets/{id}", {"id=7"}},
      {"/pets/7/", "/pets/{id}", {"id=7"}},
      {"/files/report.tar.gz", "/files/{name}.{ext}", {"name=report", "ext=tar.gz"}},
      {"/files/.gz", "", {}},
      {"/files/report", "", {}},
      {"/x/y/w", "/{id}/y/w", {"id=x"}},
      {"/a/", "", {}},
      {"/a/1/2", "", {}},
      {"/", "", {}},
  };
  PathParams params;
  for (const auto& c : cases) {
    const std::string* route = lookup_route(spec, c.path, params);
    if (c.route.empty()) {
      EXPECT_EQ(route, nullptr) << c.path << " -> " << (route ? *route : "");
      continue;
    }
    ASSERT_NE(route, nullptr) << c.path;
    EXPECT_EQ(*route, c.route) << c.path;
    V got;
    for (const auto& [n, v] : params) got.push_back(std::string(n) + "=" + std::string(v));
    EXPECT_EQ(got, c.params) << c.path;
  }
}

TEST(RouteLookupTest, FallbackMatching) {
  const auto segments = *split_path_template("/a/{id}");
  PathParams params{{"keep", "me"}};
  EXPECT_FALSE(match_fallback_template(segments, "/a/", params));
  EXPECT_FALSE(match_fallback_template(segments, "/a/1/2", params));
  EXPECT_EQ(params.size(), 1u);
  const std::vector<TemplatePiece> pieces = {ParamPiece{"a"}, LiteralPiece{"."}, ParamPiece{"b"}};
  ASSERT_TRUE(match_template_segment(pieces, "x.y.z", &params));
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[1].second, "x");
  EXPECT_EQ(params[2].second, "y.z");
  // Backtracking: the first "." cannot be the one before "-v".
  const std::vector<TemplatePiece> tail = {ParamPiece{"a"}, LiteralPiece{"."}, ParamPiece{"b"},
                                           LiteralPiece{"-v"}};
  PathParams p2;
  ASSERT_TRUE(match_template_segment(tail, "x.y.z-v", &p2));
  EXPECT_EQ(p2[0].second, "x");
  EXPECT_EQ(p2[1].second, "y.z");
  EXPECT_FALSE(match_template_segment(tail, "x.y", &p2));
  EXPECT_EQ(p2.size(), 2u);

  // Many parameters and a text that almost matches: failed states are remembered, so the
  // search ends quickly instead of trying every split.
  std::vector<TemplatePiece> many;
  std::string text;
  for (int i = 0; i < 40; ++i) {
    many.push_back(ParamPiece{"p" + std::to_string(i)});
    many.push_back(LiteralPiece{"."});
  }
  many.push_back(LiteralPiece{"-end"});
  for (int i = 0; i < 400; ++i) text += "a.";
  PathParams p3;
  EXPECT_FALSE(match_template_segment(many, text, &p3));
  EXPECT_TRUE(p3.empty());
  const std::string full = text + "-end";  // parameter values are views into it
  EXPECT_TRUE(match_template_segment(many, full, &p3));
  EXPECT_EQ(p3.size(), 40u);
  // The first 39 parameters take one "a" each; the last takes the rest up to the final ".".
  EXPECT_EQ(p3[0].second, "a");
  EXPECT_EQ(p3[39].second, text.substr(78, text.size() - 78 - 1));
}

TEST(RouteLookupTest, RoutingPathOfUrls) {
  struct Case {
    std::string url;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"http://h/pets#cats", "/pets#cats"},
      {"http://h/pets%23cats", "/pets#cats"},
      {"http://h/pets%23cats#dogs", "/pets%23cats#dogs"},
      {"http://h/pets%23cats#", "/pets#cats"},
      {"http://h/pets", "/pets"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    std::string storage;
    EXPECT_EQ(routing_path(*u, storage), c.path) << c.url;
  }
  // Without fragment variants the URL's path is looked up as it is.
  const ApiSpec plain = spec_with({"/pets"});
  const ApiSpec with_fragments = spec_with({"/pets", "/pets#cats"});
  auto u = url::parse("http://h/pets#cats");
  ASSERT_TRUE(u.ok());
  PathParams params;
  std::string storage;
  ASSERT_NE(lookup_route(plain, *u, params, storage), nullptr);
  EXPECT_EQ(*lookup_route(plain, *u, params, storage), "/pets");
  EXPECT_EQ(*lookup_route(with_fragments, *u, params, storage), "/pets#cats");
}

// Two hundred templates of many shapes; every concrete path must find its own template.
TEST(RouteLookupTest, TwoHundredTemplates) {
  V templates;
  V paths;
  for (int i = 0; i < 40; ++i) {
    const std::string r = "/r" + std::to_string(i);
    templates.push_back(r + "/items");
    paths.push_back(r + "/items");
    templates.push_back(r + "/items/{id}");
    paths.push_back(r + "/items/42");
    templates.push_back(r + "/items/{id}/parts/{part}");
    paths.push_back(r + "/items/42/parts/p-1");
    templates.push_back(r + "/items/special");
    paths.push_back(r + "/items/special");
    templates.push_back(r + "/files/{name}.{ext}");  // fallback only
    paths.push_back(r + "/files/a.b.c");
  }
  ASSERT_EQ(templates.size(), 200u);
  ApiSpec spec = new_spec(templates.size(), "/base", std::nullopt);
  for (const auto& t : templates) insert_route(spec, t);
  EXPECT_EQ(spec.conflicts.size(), 0u);
  EXPECT_EQ(spec.fallback_templates.size(), 40u);
  PathParams params;
  for (std::size_t i = 0; i < templates.size(); ++i) {
    const std::string* route = lookup_route(spec, "/base" + paths[i], params);
    ASSERT_NE(route, nullptr) << paths[i];
    EXPECT_EQ(*route, "/base" + templates[i]) << paths[i];
  }
}

TEST(ShadowingTest, KeptRouteWithTrailingSlashIsFound) {
  const json::Value doc = testing::parse_json(R"({"paths": {
    "/a/{id}/": {"get": {}, "put": {}},
    "/a/{other}": {"get": {}, "post": {}}
  }})");
  const ApiSpec spec = build_spec(doc);
  EXPECT_EQ(spec.conflicts.at("/a/{other}").shadowing_route, "/a/{id}");
  EXPECT_EQ(testing::op_at(spec, "/a/{other}", 0).shadowed_by, "/a/{id}/");
  EXPECT_FALSE(testing::op_at(spec, "/a/{other}", 1).shadowed_by.has_value());
  EXPECT_FALSE(testing::op_at(spec, "/a/{id}/", 0).shadowed_by.has_value());
}

}  // namespace
}  // namespace quorvela::core
