/*
 * Checks how path templates become routes and how request paths find their way back to them.
 * Templates go into an ApiSpec, either one by one through insert_route or from a parsed document
 * through build_spec, and the tests then read its tables of conflicts, unroutable templates and
 * fallbacks. Lookups on the finished spec return a pointer to the route's text or to the
 * operation, null when nothing matches, and fill a PathParams with names and values. Insertion
 * order matters throughout, because the earlier of two equivalent templates is the one that
 * shadows the other.
 */
#include <gtest/gtest.h>

#include <array>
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

// Templates are inserted in list order, so a case that expects a conflict must name the template
// that is to be kept first.
ApiSpec spec_with(const V& templates, std::optional<std::string_view> base = std::nullopt) {
  ApiSpec spec = new_spec(templates.size(), base, std::nullopt);
  for (const auto& t : templates) insert_route(spec, t);
  return spec;
}

// Writes a segment as compact text: "{name}.{ext}" becomes "M(P(name)L(.)P(ext))". A plain literal
// or a lone parameter is its own alternative of the variant and gets no "M(...)" around it.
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

// Finds the fallback by its exact template text. Each segment is followed by a space, so expected
// strings end in one, and the leading "L()" is the empty segment before the first "/". "none"
// means that no fallback was stored.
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
  // The map goes from the shadowed template's parameter name to the kept one's, so a value
  // captured as "id" can be told to belong to "petId".
  EXPECT_EQ(*c1.parameter_names.find("petId"), "id");
  const auto& c2 = spec.conflicts.at("/pets/");
  EXPECT_EQ(c2.shadowing_route, "/pets");
  // "/pets/" differs from "/pets" only by the trailing slash, so the conflict has no names to
  // translate.
  EXPECT_TRUE(c2.parameter_names.empty());
  EXPECT_EQ(spec.conflicts.size(), 2u);

  struct Case {
    std::string route;
    UnroutableReason reason;
    std::string fallback;
  };
  // Being unroutable does not settle whether a fallback exists: the unclosed "/a/{b" gets none,
  // while "/a/{}" keeps a parameter with an empty name. For "/a/{b}{c}" only the first parameter
  // of the segment is expected to remain.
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
  // A shadowed template is a fallback too, under its own parameter name, although it is not
  // unroutable.
  EXPECT_EQ(fallback_text(spec, "/pets/{petId}"), "L() L(pets) P(petId) ");
  EXPECT_TRUE(spec.path_items.contains("/api/items/"));
  // The key is the template with its fragment cut out: "/pets#cat/{id}" is listed under
  // "/pets/{id}".
  EXPECT_EQ(spec.fragment_variants.at("/pets/{id}"), (V{"/pets#cat/{id}"}));
  // All eleven templates keep their path item, including the shadowed, the unroutable and the
  // fragment ones.
  EXPECT_EQ(spec.path_items.size(), 11u);
}

TEST(RouteTableTest, BasePathJoinsWithoutSeparator) {
  // Both trailing slashes of the base are dropped, so the template's own leading "/" is the only
  // separator in the joined route.
  const ApiSpec spec = spec_with({"/users/{id}"}, "/api//");
  EXPECT_EQ(spec.base_path, "/api");
  EXPECT_TRUE(spec.path_items.contains("/api/users/{id}"));
  // A base of "/" shrinks to an empty string, which is still a given base; passing none leaves the
  // optional unset.
  EXPECT_EQ(new_spec(0, "/", std::nullopt).base_path, "");
  EXPECT_FALSE(new_spec(0, std::nullopt, std::nullopt).base_path.has_value());
}

TEST(RouteTableTest, FragmentKeys) {
  // No "#" gives no key at all, so callers can tell a fragment template from an ordinary one.
  EXPECT_FALSE(normalize_fragment_key("/pets").has_value());
  EXPECT_EQ(normalize_fragment_key("/pets#cat"), "/pets");
  EXPECT_EQ(normalize_fragment_key("/pets/#cat"), "/pets/");
  EXPECT_EQ(normalize_fragment_key("/pets#cat/{id}"), "/pets/{id}");
  // The cut runs from "#" up to the next "/". Here that would leave "/pets//{id}", and the two
  // slashes are expected to become one.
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
  // "/x/y/w" first fits "/x/{id}/z" for two segments and fails on the third, so the search has to
  // go back and try "/{id}/y/w". Parameters never match empty text, which rules out "/files/.gz"
  // and "/a/". In a mixed segment the first parameter stops at the first ".", leaving "tar.gz" to
  // the last.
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
  // Shared by all cases on purpose of the check below: a successful lookup must leave only its own
  // parameters, so "/pets/7/" yields one "id" and not two.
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
  // The entry put in beforehand shows that a failed match leaves the caller's parameters as they
  // were.
  PathParams params{{"keep", "me"}};
  EXPECT_FALSE(match_fallback_template(segments, "/a/", params));
  EXPECT_FALSE(match_fallback_template(segments, "/a/1/2", params));
  EXPECT_EQ(params.size(), 1u);
  const std::vector<TemplatePiece> pieces = {ParamPiece{"a"}, LiteralPiece{"."}, ParamPiece{"b"}};
  ASSERT_TRUE(match_template_segment(pieces, "x.y.z", &params));
  // A successful match appends: "keep" stays at index 0 and the two new values follow it.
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
  // "x.y" lacks the closing "-v", so the match fails and p2 still holds the two values of the
  // previous success.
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
  // The text ends in "." with no "-end", so every way of placing the 40 dots among the 400
  // available fails only at this last piece.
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
  // The first 39 parameters use up "a." each, 78 characters. The text has 800, so the last value
  // starts at 78 and is 721 long, leaving the final "." for the literal.
  EXPECT_EQ(p3[39].second, text.substr(78, text.size() - 78 - 1));
}

TEST(RouteLookupTest, RoutingPathOfUrls) {
  struct Case {
    std::string url;
    std::string path;
  };
  // "%23" is decoded to "#" only when the URL has no fragment or an empty one. With a real
  // fragment it stays encoded, so the path's own "#" is not confused with the one that starts the
  // fragment.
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
  // The same URL gives a different route here only because this spec holds a template with a
  // fragment.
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
  // The two lists run in parallel: the path at an index must find the template at the same index.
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
    // Inserted after "/items/{id}", which also fits the path "/items/special"; the literal must
    // win whatever the order.
    templates.push_back(r + "/items/special");
    paths.push_back(r + "/items/special");
    templates.push_back(r + "/files/{name}.{ext}");  // fallback only
    paths.push_back(r + "/files/a.b.c");
  }
  ASSERT_EQ(templates.size(), 200u);
  ApiSpec spec = new_spec(templates.size(), "/base", std::nullopt);
  for (const auto& t : templates) insert_route(spec, t);
  EXPECT_EQ(spec.conflicts.size(), 0u);
  // One per round: the other four shapes are handled by the router, and without conflicts no
  // shadowed template is added.
  EXPECT_EQ(spec.fallback_templates.size(), 40u);
  PathParams params;
  for (std::size_t i = 0; i < templates.size(); ++i) {
    // The path is a temporary that ends with this statement, and parameter values can be views
    // into such text, so only the route is checked afterwards.
    const std::string* route = lookup_route(spec, "/base" + paths[i], params);
    ASSERT_NE(route, nullptr) << paths[i];
    EXPECT_EQ(*route, "/base" + templates[i]) << paths[i];
  }
}

// Where each request goes, method and path alike: templates that differ only in their
// parameters' names or a trailing "/", a path item's and an operation's own servers, every server
// of a list, literals a URL writes percent-encoded, and fallback templates of one shape.
TEST(RouteLookupTest, RequestsReachTheOperationsTheDocumentDescribes) {
  // The third server repeats the base path of the first, and the fourth has a variable without a
  // definition. "/{x}" has a server of its own, so it answers only under "/v1/deep" and does not
  // catch paths such as "/v1/health".
  const json::Value doc = testing::parse_json(R"({"openapi": "3.1.0",
    "servers": [{"url": "https://api.example.com/v1"}, {"url": "http://localhost:8080/api/"},
                {"url": "https://sandbox.example.com/v1"}, {"url": "{unknown}/x"}],
    "paths": {
      "/pets/{id}": {"delete": {}},
      "/pets/{petId}": {"get": {}, "delete": {}},
      "/owners": {"get": {}},
      "/owners/": {"post": {}},
      "/files": {"servers": [{"url": "https://uploads.example.com/upload/v1"}], "get": {}},
      "/health": {"get": {"servers": [{"url": "https://api.example.com/"}]}, "post": {}},
      "/café/menu": {"get": {}},
      "/reports/monthly report": {"get": {}},
      "/files/{name}.{ext}": {"get": {}},
      "/files/{a}.{b}": {"put": {}},
      "/deep/items": {"get": {}},
      "/{x}": {"get": {"servers": [{"url": "/v1/deep"}]}}
    }})");
  ApiSpec spec = build_spec(doc);
  struct Case {
    std::string method, path;
    std::string route;  // "" for none
    V params;
  };
  // Routes are named with the first base path even when another server was used: "/api/pets/5"
  // reports "/v1/pets/{petId}". That template answers GET because the earlier "/pets/{id}" has
  // only DELETE. Literals are compared in the encoded form a URL carries, so a raw "/v1/café/menu"
  // finds nothing. "/v1/deep/items" starts with both "/v1" and "/v1/deep"; the longer base wins
  // and gives "/{x}".
  const std::vector<Case> cases = {
      {"GET", "/v1/pets/5", "/v1/pets/{petId}", {"petId=5"}},
      {"DELETE", "/v1/pets/5", "/v1/pets/{id}", {"id=5"}},
      {"GET", "/api/pets/5", "/v1/pets/{petId}", {"petId=5"}},
      {"GET", "/v1/owners", "/v1/owners", {}},
      {"POST", "/v1/owners/", "/v1/owners/", {}},
      {"POST", "/api/owners", "/v1/owners/", {}},
      {"PUT", "/v1/owners", "", {}},
      {"GET", "/upload/v1/files", "/upload/v1/files", {}},
      {"GET", "/v1/files", "", {}},
      {"GET", "/health", "/health", {}},
      {"GET", "/v1/health", "", {}},
      {"POST", "/v1/health", "/v1/health", {}},
      {"POST", "/health", "", {}},
      {"GET", "/v1/caf%C3%A9/menu", "/v1/café/menu", {}},
      {"GET", "/api/reports/monthly%20report", "/v1/reports/monthly report", {}},
      {"GET", "/v1/café/menu", "", {}},
      {"GET", "/v1/files/a.tar.gz", "/v1/files/{name}.{ext}", {"name=a", "ext=tar.gz"}},
      {"PUT", "/v1/files/a.tar.gz", "/v1/files/{a}.{b}", {"a=a", "b=tar.gz"}},
      // The longest base path that begins the path first, whatever the templates under others.
      {"GET", "/v1/deep/items", "/v1/deep/{x}", {"x=items"}},
      {"GET", "/api/deep/items", "/v1/deep/items", {}},
      {"GET", "/elsewhere/pets/5", "", {}},
  };
  for (const auto& c : cases) {
    PathParams params;
    const std::string* route = nullptr;
    const Operation* op =
        lookup_operation(spec, c.path, *http::parse_method(c.method), params, &route);
    if (c.route.empty()) {
      EXPECT_EQ(op, nullptr) << c.method << " " << c.path << " -> " << (route ? *route : "");
      continue;
    }
    ASSERT_NE(op, nullptr) << c.method << " " << c.path;
    EXPECT_EQ(*route, c.route) << c.method << " " << c.path;
    // Compares addresses: the lookup must return the operation stored in the spec, not a copy or
    // an equal one from another path item.
    EXPECT_EQ(op, find_operation(*spec.path_items.find(c.route), *http::parse_method(c.method)));
    V got;
    for (const auto& [n, v] : params) got.push_back(std::string(n) + "=" + std::string(v));
    EXPECT_EQ(got, c.params) << c.method << " " << c.path;
  }
  // The document's own base path is its first server's that can be worked out; a method that an
  // earlier equivalent template has stays shadowed by it, the others are not.
  EXPECT_EQ(spec.base_path, "/v1");
  // Distinct base paths in document order, with trailing slashes removed; the repeated one and the
  // one that cannot be worked out add nothing.
  EXPECT_EQ(spec.server_lists.front(), (V{"/v1", "/api"}));
  const PathItem& pets = *spec.path_items.find("/v1/pets/{petId}");
  // Shadowing is decided for each method: both templates have DELETE, so the later one is
  // shadowed, while GET exists only here.
  EXPECT_EQ(find_operation(pets, Method::Delete)->shadowed_by, "/v1/pets/{id}");
  EXPECT_FALSE(find_operation(pets, Method::Get)->shadowed_by.has_value());
  // The key is the template as the document writes it, without a base; the values are the full
  // routes under its own servers.
  EXPECT_EQ(spec.own_server_routes.at("/files"), (V{"/upload/v1/files"}));
  EXPECT_EQ(spec.own_server_routes.at("/health"), (V{"/health"}));

  // A base path given by the caller replaces every server, the path items' and operations' too.
  ApiSpec given = build_spec(doc, "/root/");
  // "/root/anything" now reaches "/{x}", whose own server "/v1/deep" no longer counts, and paths
  // under the document's servers find nothing.
  for (const auto& [method, path, route] : std::vector<std::array<std::string, 3>>{
           {"GET", "/root/files", "/root/files"},
           {"GET", "/root/health", "/root/health"},
           {"GET", "/root/pets/5", "/root/pets/{petId}"},
           {"GET", "/root/anything", "/root/{x}"},
           {"GET", "/v1/pets/5", ""},
           {"GET", "/upload/v1/files", ""}}) {
    PathParams params;
    const std::string* found = nullptr;
    const Operation* op = lookup_operation(given, path, *http::parse_method(method), params, &found);
    EXPECT_EQ(op == nullptr ? std::string() : *found, route) << path;
  }
  EXPECT_TRUE(given.other_bases.empty());
  EXPECT_TRUE(given.own_server_routes.empty());
}

// The conflict table names the kept route without its trailing slash, "/a/{id}", but the path item
// is stored as "/a/{id}/". The shadowed operation must carry the stored spelling, so the slash has
// to be allowed for when the two are matched up.
TEST(ShadowingTest, KeptRouteWithTrailingSlashIsFound) {
  const json::Value doc = testing::parse_json(R"({"paths": {
    "/a/{id}/": {"get": {}, "put": {}},
    "/a/{other}": {"get": {}, "post": {}}
  }})");
  const ApiSpec spec = build_spec(doc);
  EXPECT_EQ(spec.conflicts.at("/a/{other}").shadowing_route, "/a/{id}");
  // Index 0 is GET, which both templates have; index 1 is POST, which the kept one lacks, so it
  // stays unshadowed.
  EXPECT_EQ(testing::op_at(spec, "/a/{other}", 0).shadowed_by, "/a/{id}/");
  EXPECT_FALSE(testing::op_at(spec, "/a/{other}", 1).shadowed_by.has_value());
  EXPECT_FALSE(testing::op_at(spec, "/a/{id}/", 0).shadowed_by.has_value());
}

}  // namespace
}  // namespace quorvela::core
