/*
 * Checks which route templates a router accepts, which it refuses and with what status, and what a
 * lookup gives back. The table tests store each template's own text as its value, so the value a
 * lookup returns shows which template won. Parameters come back through a PathParams that the
 * caller passes in, as name and value pairs in path order. The last test uses very long input to
 * exercise insert, lookup and move.
 */
#include "router/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvela::router {
namespace {

TEST(RouterTest, InsertOutcomes) {
  struct Case {
    std::string route;
    InsertStatus status;
  };
  const std::vector<Case> cases = {
      {"/a/{b}", InsertStatus::Accepted},
      {"/x/{b}.json", InsertStatus::Accepted},
      {"/a/{b", InsertStatus::InvalidParam},
      {"/a/{}", InsertStatus::InvalidParam},
      {"/a/b}", InsertStatus::InvalidParam},
      {"/a/{*}", InsertStatus::InvalidParam},
      {"/a/{b*c}", InsertStatus::InvalidParam},
      {"/a/{b/c}", InsertStatus::InvalidParam},
      {"/a/{b}{c}", InsertStatus::InvalidParamSegment},
      {"/f/{name}.{ext}", InsertStatus::InvalidParamSegment},
      {"/a/{*rest}/b", InsertStatus::InvalidCatchAll},
      {"/c/{*rest}.x", InsertStatus::InvalidCatchAll},
      {"/c/{*rest}", InsertStatus::Accepted},
      {"/lit/{{x}}", InsertStatus::Accepted},
  };
  Router r;
  // One router takes the whole table, so a refused template must leave nothing behind:
  // "/c/{*rest}.x" is turned down and "/c/{*rest}" is still accepted after it.
  for (const auto& c : cases) {
    EXPECT_EQ(r.insert(c.route, c.route).status, c.status) << c.route;
  }
}

TEST(RouterTest, ConflictsNameTheHeldTemplate) {
  Router r;
  ASSERT_EQ(r.insert("/pets/{id}", "v1").status, InsertStatus::Accepted);
  // Parameter names do not tell templates apart: {petId} stands where {id} does, so both would
  // match the same paths. The outcome reports the template and value already held, not those
  // offered.
  const auto out = r.insert("/pets/{petId}", "v2");
  EXPECT_EQ(out.status, InsertStatus::Conflict);
  EXPECT_EQ(out.conflicting, "/pets/{id}");
  ASSERT_NE(out.conflicting_value, nullptr);
  EXPECT_EQ(*out.conflicting_value, "v1");
  EXPECT_EQ(r.insert("/pets/{id}", "v3").status, InsertStatus::Conflict);
  // A refused template leaves the router as it was.
  PathParams p;
  const std::string* v = r.lookup("/pets/7", p);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, "v1");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].first, "id");
  EXPECT_EQ(p[0].second, "7");
  EXPECT_EQ(r.size(), 1u);
}

TEST(RouterTest, LookupPrefersLiteralsAndBacktracks) {
  Router r;
  // All templates share one router, so the cases compete with each other. "" and "/" are separate
  // templates, and doubled braces stand for literal ones: "/lit/{{x}}" matches the path
  // "/lit/{x}".
  for (const char* t : {"/pets/mine", "/pets/{id}", "/pets/{id}/toys/{toy}", "/pets/mine/x",
                        "/files/{*path}", "/v-{ver}/items", "/", "", "/pets#cat/{id}",
                        "/lit/{{x}}"}) {
    ASSERT_EQ(r.insert(t, t).status, InsertStatus::Accepted) << t;
  }
  struct Case {
    const char* path;
    const char* route;  // nullptr: no match
    std::vector<std::pair<std::string, std::string>> params;
  };
  const std::vector<Case> cases = {
      {"/pets/mine", "/pets/mine", {}},
      {"/pets/7", "/pets/{id}", {{"id", "7"}}},
      // The literal branch "mine" has no "toys" child: the parameter branch must be tried.
      {"/pets/mine/toys/ball", "/pets/{id}/toys/{toy}", {{"id", "mine"}, {"toy", "ball"}}},
      {"/pets/mine/x", "/pets/mine/x", {}},
      {"/files/a/b/c.txt", "/files/{*path}", {{"path", "a/b/c.txt"}}},
      {"/files/", nullptr, {}},
      {"/v-2/items", "/v-{ver}/items", {{"ver", "2"}}},
      {"/v-/items", nullptr, {}},
      {"/", "/", {}},
      {"", "", {}},
      {"/pets/", nullptr, {}},
      {"/pets#cat/3", "/pets#cat/{id}", {{"id", "3"}}},
      {"/lit/{x}", "/lit/{{x}}", {}},
      {"/nope", nullptr, {}},
  };
  // One PathParams serves every case, so a successful lookup must drop what an earlier one left:
  // "/" comes after "/v-2/items" and still has to report no parameters.
  PathParams p;
  for (const auto& c : cases) {
    const std::string* v = r.lookup(c.path, p);
    if (c.route == nullptr) {
      EXPECT_EQ(v, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(v, nullptr) << c.path;
    EXPECT_EQ(*v, c.route) << c.path;
    ASSERT_EQ(p.size(), c.params.size()) << c.path;
    for (std::size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(p[i].first, c.params[i].first) << c.path;
      EXPECT_EQ(p[i].second, c.params[i].second) << c.path;
    }
  }
}

TEST(RouterTest, ManyParametersInOneRoute) {
  std::string route, path;
  for (int i = 0; i < 30; ++i) {
    route += "/{p" + std::to_string(i) + "}";
    path += "/v" + std::to_string(i);
  }
  Router r;
  ASSERT_EQ(r.insert(route, "x").status, InsertStatus::Accepted);
  PathParams p;
  ASSERT_NE(r.lookup(path, p), nullptr);
  ASSERT_EQ(p.size(), 30u);
  EXPECT_EQ(p[29].first, "p29");
  EXPECT_EQ(p[29].second, "v29");
}

// Templates and paths of any length are handled without deep recursion.
TEST(RouterTest, VeryDeepTemplates) {
  std::string route, path;
  // Odd steps add a parameter and even ones a literal, so 200,000 segments give the 100,000
  // parameters expected below.
  for (int i = 0; i < 200000; ++i) {
    route += (i % 2) ? "/{p}" : "/s";
    path += (i % 2) ? "/v" : "/s";
  }
  Router r;
  ASSERT_EQ(r.insert(route, "deep").status, InsertStatus::Accepted);
  // This template has the shape of the first four segments of the deep one and ends there, so it
  // shares their path without being a conflict.
  ASSERT_EQ(r.insert("/s/{x}/s/{y}", "short").status, InsertStatus::Accepted);
  PathParams p;
  const std::string* v = r.lookup(path, p);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, "deep");
  EXPECT_EQ(p.size(), 100000u);
  // One segment too many: neither template may match just the beginning of a path.
  EXPECT_EQ(r.lookup(path + "/extra", p), nullptr);
  Router moved;
  moved = std::move(r);
  EXPECT_EQ(moved.size(), 2u);
}

}  // namespace
}  // namespace quorvela::router
