#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/document/loader.h"
#include "core/document/model.h"
#include "core/document/status_pattern.h"
#include "core/fake_preparer.h"
#include "core/preparation/preparation.h"
#include "core/reports/json.h"
#include "core/reports/model.h"
#include "core/reports/statistics.h"
#include "core/test_util.h"
#include "json/writer.h"
#include "support/report_schema.h"
#include "tessaly/compiler.h"

namespace quorvela::core {
namespace {

using V = std::vector<std::string>;

std::string prepared_text_of(const Parameter& p) { return testing::prepared_text(p.prepared); }

TEST(StatusPatternTest, Parse) {
  struct Case {
    std::string key;
    std::string result;  // pattern text, "length", or "char U+XXXX"
  };
  const std::vector<Case> cases = {
      {"200", "200"},   {"2XX", "2XX"},  {"XXX", "XXX"},       {"X0X", "X0X"},
      {"2xx", "char x"}, {"2 0", "char  "}, {"20", "length"},  {"2000", "length"},
      {"", "length"},   {"\xC3\xA9" "1", "char \xC3\xA9"},
      {"\xE2\x82\xAC", "char \xE2\x82\xAC"},
      {"+20", "char +"},
  };
  for (const auto& c : cases) {
    StatusPatternError error;
    const auto p = parse_status_pattern(c.key, error);
    std::string got;
    if (p) {
      got = p->text();
    } else if (error.bad_length) {
      got = "length";
    } else {
      got = ProblemKind::invalid_status_character(error.character).describe();
      got = "char " + got.substr(std::string("invalid_status_character ").size());
    }
    EXPECT_EQ(got, c.result) << c.key;
  }
}

TEST(StatusPatternTest, MatchAndOrder) {
  StatusPatternError e;
  auto pat = [&](std::string_view k) { return *parse_status_pattern(k, e); };
  EXPECT_TRUE(pat("4XX").matches(404));
  EXPECT_TRUE(pat("X04").matches(404));
  EXPECT_TRUE(pat("XXX").matches(404));
  EXPECT_FALSE(pat("400").matches(404));
  EXPECT_FALSE(pat("1XX").matches(1000));
  EXPECT_TRUE(pat("XXX").matches(1000));

  // Read in key byte order, then ordered most specific first; equal ones keep their order,
  // also beyond twenty entries.
  struct E {
    StatusPattern status;
    std::string key;
  };
  std::vector<E> entries;
  for (std::string k : {"200", "20X", "2X0", "2XX", "XXX"}) entries.push_back({pat(k), k});
  for (int i = 0; i < 30; ++i) {
    const std::string k = "X" + std::to_string(i % 10) + "X";
    entries.push_back({pat(k), k + "#" + std::to_string(i)});
  }
  sort_by_specificity(entries);
  EXPECT_EQ(entries[0].key, "200");
  EXPECT_EQ(entries[1].key, "20X");
  EXPECT_EQ(entries[2].key, "2X0");
  EXPECT_EQ(entries[3].key, "2XX");
  for (int i = 0; i < 30; ++i) EXPECT_EQ(entries[4 + i].key.substr(4), std::to_string(i));
  EXPECT_EQ(entries.back().key, "XXX");
}

TEST(BasePathTest, FromDocument) {
  struct Case {
    std::string doc;
    std::optional<std::string> base;
  };
  const std::vector<Case> cases = {
      {R"({"swagger": "2.0", "basePath": "/v2/", "servers": [{"url": "/x"}]})", "/v2/"},
      {R"({"swagger": "2.0", "servers": [{"url": "/x"}]})", std::nullopt},
      {R"({"swagger": "3", "servers": [{"url": "/x"}]})", "/x"},
      {R"({"servers": [{"url": "https://h.example/api/"}]})", "/api/"},
      {R"({"servers": [{"url": "https://h.example"}]})", "/"},
      {R"({"servers": [{"url": "//h.example/p/q"}]})", "/p/q"},
      {R"({"servers": [{"url": "//h.example"}]})", std::nullopt},
      {R"({"servers": [{"url": "/single/"}]})", "/single/"},
      {R"({"servers": [{"url": "relative/path"}]})", "/path"},
      {R"({"servers": [{"url": "nopath"}]})", std::nullopt},
      {R"({"servers": [{"url": "ftp://h.example/files"}]})", "//h.example/files"},
      {R"({"servers": [{"url": "https://{h}/{b}", "variables": {"h": {"default": "x.example"}, "b": {"default": "v3"}}}]})",
       "/v3"},
      {R"({"servers": [{"url": "https://{h}/{b}", "variables": {"h": {"default": "x.example"}, "b": {"enum": ["v3"]}}}]})",
       std::nullopt},
      {R"({"servers": [{"url": "https://h/{{literal}}"}]})", "/%7Bliteral%7D"},
      {R"({"servers": [{"url": "https://h/a}"}]})", std::nullopt},
      {R"({"servers": [{"url": "https://h/{a"}]})", std::nullopt},
      {R"({"servers": []})", std::nullopt},
      {R"({"servers": [{"url": 5}]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    const json::Value doc = testing::parse_json(c.doc);
    EXPECT_EQ(document_base_path(doc), c.base) << c.doc;
  }
}

// One table decides both how a version is read and whether it is one the loader knows: an unknown
// version is read by the line it begins with ("3.10" as 3.1), and as 3.0 when it begins with none.
TEST(LoaderEdgeTest, VersionDialectAndProblemAgree) {
  using enum SpecVersion;
  struct Case {
    std::string version;
    SpecVersion openapi;  // read from "openapi"
    bool known;           // as "openapi"; as "swagger" only "2.0" is
  };
  const std::vector<Case> cases = {
      {"2.0", OpenApi30, false},    {"3.0.3", OpenApi30, true},  {"3.1.0", OpenApi31, true},
      {"3.1", OpenApi31, true},     {"3.2.0", OpenApi31, true},  {"3.10", OpenApi31, false},
      {"3.10.0", OpenApi31, false}, {"3.0", OpenApi30, true},    {"4.0", OpenApi30, false},
      {"1.2", OpenApi30, false},    {"", OpenApi30, false},      {"3.", OpenApi30, false},
      {"3.1-rc", OpenApi31, false}, {"3.0.4-rc1", OpenApi30, true}, {"3.20", OpenApi31, false},
  };
  // The draft the dialect hands to schema preparation: 4 is 2020-12, 0 draft 4.
  const std::string paths = R"("paths": {"/a": {"get": {"responses": {"200": {"description": "",
    "content": {"application/json": {"schema": {}}}, "schema": {}}}}}})";
  for (const Case& c : cases) {
    for (const std::string key : {"openapi", "swagger"}) {
      const std::string doc = "{\"" + key + "\": \"" + c.version + "\", " + paths + "}";
      const SpecVersion dialect = key == "swagger" ? Swagger2 : c.openapi;
      const bool known = key == "swagger" ? c.version == "2.0" : c.known;
      const json::Value value = testing::parse_json(doc);
      EXPECT_EQ(detect_version(value), dialect) << doc;
      EXPECT_EQ(read_version(value).known, known) << doc;
      testing::RecordingPreparer prep;
      const ApiSpec spec = build_spec(value, std::nullopt, std::nullopt, prep);
      V problems;
      for (const ProblemKind& p : spec.document_problems) problems.push_back(p.describe());
      EXPECT_EQ(problems, known ? V{} : V{"unsupported_version " + key + " \"" + c.version + "\""})
          << doc;
      ASSERT_EQ(prep.calls.size(), 1u) << doc;
      EXPECT_EQ(prep.calls[0].draft, draft_index(dialect)) << doc;
    }
  }
  // Any "swagger" member selects Swagger 2.0; a version that is not a text, or none, reads as 3.0.
  auto version = [](std::string_view text) { return detect_version(testing::parse_json(text)); };
  EXPECT_EQ(version(R"({"swagger": null, "openapi": "3.1.0"})"), Swagger2);
  EXPECT_EQ(version(R"({"openapi": 3.1})"), OpenApi30);
  EXPECT_EQ(version(R"({})"), OpenApi30);
  EXPECT_EQ(version("[]"), OpenApi30);
}

TEST(LoaderEdgeTest, EmptyModels) {
  const json::Value no_paths =
      testing::parse_json(R"({"basePath": "/x", "swagger": "2.0", "paths": []})");
  const ApiSpec spec = build_spec(no_paths, "/given/", "https://user:secret@h.example/doc.json");
  EXPECT_EQ(spec.base_path, "/given");
  EXPECT_EQ(spec.location, "https://h.example/doc.json");
  EXPECT_TRUE(spec.path_items.empty());
}

// A document the loader cannot read as an API description says why at the document level; what
// loads is what loaded before (an unsupported version still loads its paths).
TEST(LoaderEdgeTest, DocumentLevelProblems) {
  struct Case {
    std::string doc;
    V problems;  // describe() of each document-level problem
    std::size_t operations = 0;
  };
  const std::vector<Case> cases = {
      {"null", {"document_not_object null"}},
      {"[]", {"document_not_object array"}},
      {R"("<!DOCTYPE html><html><body>Sign in</body></html>")", {"document_not_object string"}},
      {"{}", {"no_version"}},
      {R"({"swaggerVersion": "1.2", "apis": [{"path": "/pets"}]})", {"no_version"}},
      {R"({"asyncapi": "2.6.0", "channels": {"user/signedup": {"subscribe": {}}}})",
       {"no_version"}},
      {R"({"paths": {"/a": {"get": {}}}})", {"no_version"}, 1},
      {R"({"openapi": "3.0.3"})", {"no_paths"}},
      {R"({"openapi": "3.0.3", "paths": [{"/a": {}}]})", {"no_paths array"}},
      {R"({"openapi": "4.0.0", "paths": {}})", {R"(unsupported_version openapi "4.0.0")"}},
      {R"({"openapi": "2.5", "paths": {}})", {R"(unsupported_version openapi "2.5")"}},
      {R"({"openapi": 3.1, "paths": {}})", {"unsupported_version openapi 3.1"}},
      {R"({"openapi": "3.10", "paths": {"/a": {"get": {}}}})",
       {R"(unsupported_version openapi "3.10")"}, 1},
      {R"({"swagger": "1.2", "openapi": "3.0.0", "paths": {"/a": {"get": {}}}})",
       {R"(unsupported_version swagger "1.2")"}, 1},
      {R"({"openapi": "4.0.0"})", {R"(unsupported_version openapi "4.0.0")", "no_paths"}},
      {R"({"swagger": "2.0", "paths": {}})", {}},
      {R"({"openapi": "3.0.3", "paths": {}})", {}},
      {R"({"openapi": "3.0", "paths": {}})", {}},
      {R"({"openapi": "3.1.1", "paths": {}})", {}},
      {R"({"openapi": "3.2.0", "paths": {}})", {}},
      {R"({"openapi": "3.0.4-rc1", "paths": {}})", {}},
  };
  for (const Case& c : cases) {
    const ApiSpec spec = build_spec(testing::parse_json(c.doc), std::nullopt, "/d/doc.json");
    V got;
    for (const ProblemKind& p : spec.document_problems) got.push_back(p.describe());
    EXPECT_EQ(got, c.problems) << c.doc;
    EXPECT_EQ(spec.problem_count(), got.size()) << c.doc;
    EXPECT_EQ(spec.operation_count(), c.operations) << c.doc;
  }
  // The problems of operations stay with the operations.
  const ApiSpec mixed = build_spec(testing::parse_json(
      R"({"openapi": "9", "paths": {"/a": {"get": {"responses": []}}}})"));
  ASSERT_EQ(mixed.document_problems.size(), 1u);
  EXPECT_EQ(testing::problem_texts(mixed), V{"GET /a: wrong_type responses (64)"});
}

// A declared path parameter the template does not name is kept (beside the template's own) and
// named in a problem with its template; path-level and Swagger parameters alike.
TEST(LoaderEdgeTest, DeclaredPathParameterMissingFromTheTemplate) {
  struct Case {
    std::string doc;
    V parameters;  // of the first operation of the first path
    V problems;
  };
  const std::vector<Case> cases = {
      {R"({"openapi": "3.0.3", "paths": {"/t/{id}": {"get": {"parameters": [
         {"name": "Id", "in": "path", "schema": {}}, {"name": "id", "in": "query", "schema": {}}]}}}})",
       {"path Id", "query id", "path id"},
       {"GET /t/{id}: path_parameter_not_in_template Id /t/{id}"}},
      {R"({"openapi": "3.1.0", "paths": {"/t": {
         "parameters": [{"name": "gone", "in": "path", "schema": {}}],
         "get": {}, "put": {"parameters": [{"name": "gone", "in": "query", "schema": {}}]}}}})",
       {"path gone"},
       {"GET /t: path_parameter_not_in_template gone /t",
        "PUT /t: path_parameter_not_in_template gone /t"}},
      {R"({"swagger": "2.0", "paths": {"/u/{a}.{b}": {"delete": {"parameters": [
         {"name": "a", "in": "path", "type": "string"}, {"name": "c", "in": "path", "type": "string"}]}}}})",
       {"path a", "path c", "path b"},
       {"DELETE /u/{a}.{b}: path_parameter_not_in_template c /u/{a}.{b}"}},
      // Declared and named: no problem.
      {R"({"openapi": "3.0.3", "paths": {"/t/{id}/{x": {"get": {"parameters": [
         {"name": "x", "in": "path", "schema": {}}, {"name": "id", "in": "path", "schema": {}}]}}}})",
       {"path x", "path id"}, {}},
  };
  for (const Case& c : cases) {
    testing::RecordingPreparer prep;
    const ApiSpec spec = build_spec(testing::parse_json(c.doc), std::nullopt, std::nullopt, prep);
    EXPECT_EQ(testing::parameter_texts(*spec.path_items.begin()->second.operations[0]),
              c.parameters)
        << c.doc;
    EXPECT_EQ(testing::problem_texts(spec), c.problems) << c.doc;
  }
}

// Problems stay with the operation they were met in, also when a path item's reference and the
// item itself both define GET.
TEST(LoaderEdgeTest, ProblemsBelongToTheirOperation) {
  const ApiSpec spec = build_spec(testing::parse_json(R"({
    "openapi": "3.0.0",
    "servers": [{"url": "/api"}],
    "paths": {"/a": {"$ref": "#/x-items/a", "get": {"responses": []}}},
    "x-items": {"a": {"get": {}}}
  })"));
  EXPECT_TRUE(testing::op_at(spec, "/api/a", 0).load_problems.empty());
  EXPECT_EQ(testing::op_at(spec, "/api/a", 1).load_problems.size(), 1u);
  EXPECT_EQ(testing::problem_texts(spec), V{"GET /api/a: wrong_type responses (64)"});
}

TEST(LoaderEdgeTest, PathItemReferencesAndSlots) {
  const json::Value doc = testing::parse_json(R"({
    "openapi": "3.0.0",
    "paths": {
      "/a": {"$ref": "#/x-items/a", "get": {"operationId": "own"}},
      "/b": {"$ref": "#/nowhere", "get": {}},
      "/c": {"get": {}, "GET": {}, "Get": {}, "gEt": {}, "geT": {}, "GEt": {}, "gET": {},
             "GeT": {}, "ge t": {}, "post": {}, "put": {}},
      "/self": {"$ref": "#/paths/~1self"},
      "/d": "text"
    },
    "x-items": {"a": {"get": {"operationId": "referenced"}, "summary": 1, "post": []}}
  })");
  const ApiSpec spec = build_spec(doc);
  const PathItem& a = *spec.path_items.find("/a");
  ASSERT_EQ(a.methods.size(), 3u);
  EXPECT_EQ(a.operations[0]->operation_id, "referenced");
  EXPECT_EQ(http::method_name(*http::method_from_code(a.methods.bytes[1])), "POST");
  EXPECT_EQ(a.operations[2]->operation_id, "own");
  EXPECT_EQ(find_operation(a, Method::Get)->operation_id, "referenced");
  EXPECT_EQ(spec.path_items.find("/b")->methods.size(), 1u);
  // Eight spellings of GET, then post and put: nine slots, the surplus key is ignored.
  EXPECT_EQ(spec.path_items.find("/c")->methods.size(), 9u);
  EXPECT_EQ(spec.path_items.find("/self")->methods.size(), 0u);
  EXPECT_FALSE(spec.path_items.contains("/d"));
  EXPECT_EQ(spec.problem_count(), 0u);
}

TEST(LoaderEdgeTest, ImplicitPathParameters) {
  const json::Value doc = testing::parse_json(R"({"openapi": "3.0.0", "paths": {
    "/t/{id}/{id}/{}/{x": {"get": {"parameters": [
      {"name": "Id", "in": "path", "schema": {}}, {"name": "q", "in": "query", "schema": {}}]}}
  }})");
  testing::RecordingPreparer prep;
  const ApiSpec spec = build_spec(doc, std::nullopt, std::nullopt, prep);
  const Operation& op = testing::op_at(spec, "/t/{id}/{id}/{}/{x", 0);
  EXPECT_EQ(testing::parameter_texts(op), (V{"path Id", "query q", "path id", "path x"}));
  EXPECT_EQ(prepared_text_of(op.parameters[2]), R"({"type":"string"})");
  EXPECT_FALSE(op.parameters[2].explode);
  EXPECT_EQ(op.parameters[2].style, 0);
}

TEST(ResolverTest, References) {
  const json::Value doc = testing::parse_json(
      R"({"": "empty key", "a/b": 1, "list": [10, 11], "p%20q": 2, "p q": 3})");
  testing::NoPreparation none;
  RefResolver r(doc, SpecVersion::OpenApi30, "/nonexistent-dir", none);
  auto resolve = [&](std::string_view ref_json) -> std::string {
    const json::Value ref = testing::parse_json(ref_json);
    auto out = r.resolve_ref(ref, r.root_scope());
    if (!out.ok()) return out.error().describe();
    return json::to_string(out->value);
  };
  EXPECT_EQ(resolve("5"), "non_string_reference 5");
  EXPECT_EQ(resolve(R"({"a": [1]})"), R"(non_string_reference {"a":[1]})");
  EXPECT_EQ(resolve(R"("#")").substr(0, 14), R"({"":"empty key)");
  EXPECT_EQ(resolve(R"("#/")"), R"("empty key")");
  EXPECT_EQ(resolve(R"("#/a~1b")"), "1");
  EXPECT_EQ(resolve(R"("#/list/1")"), "11");
  EXPECT_EQ(resolve(R"("#/list/01")"), "unresolvable_reference /list/01");
  // The pointer is a URI fragment: percent-escapes are decoded before the member is looked up.
  EXPECT_EQ(resolve(R"("#/p%20q")"), "3");
  EXPECT_EQ(resolve(R"("#/p%2520q")"), "2");
  EXPECT_EQ(resolve(R"("https://x.example/a.json#/b")"),
            "unsupported_reference https://x.example/a.json#/b");
  EXPECT_EQ(resolve(R"("https://me:token@x.example/a.json#/b")"),
            "unsupported_reference https://x.example/a.json#/b");
  EXPECT_EQ(resolve(R"("other.json")"), "unsupported_reference other.json");
  EXPECT_EQ(resolve(R"("")"), "unsupported_reference ");
  EXPECT_EQ(resolve(R"("other.json#/x")"),
            "referenced_file /nonexistent-dir/other.json#/x: Can't open file");
}

TEST(ResolverTest, FilesAreReadOncePerLoad) {
  const auto dir = testing::fixture_dir() / "multi";
  const json::Value doc = testing::parse_json("{}");
  testing::NoPreparation none;
  RefResolver r(doc, SpecVersion::OpenApi30, (dir / "main.json").string(), none);
  const json::Value a = testing::parse_json(R"("paths/common.json#/parameters/Limit/name")");
  const json::Value b = testing::parse_json(R"("paths/common.json#")");
  const json::Value bad = testing::parse_json(R"("paths/invalid.json#")");
  auto first = r.resolve_ref(a, r.root_scope());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(json::to_string(first->value), R"("limit")");
  ASSERT_TRUE(r.resolve_ref(b, r.root_scope()).ok());
  EXPECT_EQ(r.files_read(), 1u);
  EXPECT_FALSE(r.resolve_ref(bad, r.root_scope()).ok());
  EXPECT_FALSE(r.resolve_ref(bad, r.root_scope()).ok());
  // A failed file is tried again at its next reference.
  EXPECT_EQ(r.files_read(), 3u);

  // A document fetched from a URL reads no local files.
  RefResolver remote(doc, SpecVersion::OpenApi30, "https://h.example/api/doc.json", none);
  auto blocked = remote.resolve_ref(a, remote.root_scope());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code, ProblemKind::Code::UnsupportedReference);
  EXPECT_EQ(remote.files_read(), 0u);
}

TEST(MediaTypeRulesTest, JsonAndSpecificity) {
  auto mt = [](std::string_view t) { return *mediatype::parse(t); };
  auto json_like = [&](std::string_view t) {
    const auto m = mt(t);
    const auto [type, subtype] = mime_parts(m);
    return is_json_media_type(type, subtype);
  };
  for (const char* t : {"application/json", "text/json", "application/problem+json",
                        "application/vnd.api+json", "application/jwt", "application/x-json",
                        "application/jose+jwe", "application/+json"}) {
    EXPECT_TRUE(json_like(t)) << t;
  }
  for (const char* t : {"application/json-seq", "text/x-json", "application/jsonl",
                        "application/x-ndjson", "image/json", "application/xml"}) {
    EXPECT_FALSE(json_like(t)) << t;
  }
  EXPECT_EQ(media_type_specificity(mt("*/*")), 0);
  EXPECT_EQ(media_type_specificity(mt("application/*")), 1);
  EXPECT_EQ(media_type_specificity(mt("application/problem+json")), 2);
  EXPECT_TRUE(is_plain_text_media_type("text/plain"));
  EXPECT_TRUE(is_plain_text_media_type("text/json; charset=utf-8"));
  EXPECT_FALSE(is_plain_text_media_type("text/json"));
  EXPECT_FALSE(is_plain_text_media_type("text/vnd.a+xml"));
  EXPECT_FALSE(is_plain_text_media_type("Text/plain"));
}

TEST(OrderingTest, GapsAndUncoveredKeywords) {
  std::vector<GapSortKey> gaps = {
      {"/b", "GET", GapKind::OperationUnseen, "", ""},
      {"/a", "POST", GapKind::KeywordMiss, "id", "/type"},
      {"/a", "POST", GapKind::ExampleUnseen, "id", "/ignored"},
      {"/a", "POST", GapKind::ParameterUncovered, "id", "/ignored"},
      {"/a", "POST", GapKind::ResponseUncovered, "x", "404"},
      {"/a", "POST", GapKind::ResponseUncovered, "y", "200"},
      {"/a", "DELETE", GapKind::KeywordMiss, "z", "/"},
  };
  std::stable_sort(gaps.begin(), gaps.end(), gap_less);
  V got;
  for (const auto& g : gaps) {
    got.push_back(std::string(g.path) + " " + std::string(g.method) + " " +
                  std::to_string(static_cast<int>(g.kind)) + " " + std::string(g.parameter));
  }
  // Response gaps compare equal (their fields are not part of the key) and keep their order.
  EXPECT_EQ(got, (V{"/a DELETE 3 z", "/a POST 1 x", "/a POST 1 y", "/a POST 2 id", "/a POST 3 id",
                    "/a POST 6 id", "/b GET 0 "}));

  std::vector<UncoveredKeywordKey> kws = {{"/pets", "GET", "", ""},
                                          {"/pets", "DELETE", "", ""},
                                          {"/pet", "GET", "", ""}};
  std::stable_sort(kws.begin(), kws.end(), uncovered_keyword_less);
  EXPECT_EQ(kws[0].path, "/pet");
  EXPECT_EQ(kws[1].method, "DELETE");
}

using quorvela::testing::report_schema;

std::uint64_t count_at(json::ValueRef report, std::string_view group, std::string_view field) {
  const auto value = report.find("summary")->find(group)->find(field);
  return std::stoull(std::string(value->number_text()));
}

// What every loaded model must satisfy, whatever the document: its JSON report validates against
// the shipped schema; the report's and the statistics' totals agree with a count of the model
// made here; every problem of an operation is listed under the name of a row of the report, and
// problems of the whole document come first; the model's own invariants hold (method bytes and
// slots agree, parameters unique by location and key, responses most specific first).
void expect_sound_model(const ApiSpec& spec, std::string_view doc) {
  SCOPED_TRACE(std::string(doc.substr(0, 300)));
  std::uint64_t operations = 0, parameters = 0, responses = 0;
  for (const auto& [route, item] : spec.path_items) {
    std::size_t filled = 0;
    for (const auto& slot : item.operations) {
      if (!slot) continue;
      ++filled;
      ++operations;
      parameters += slot->parameters.size();
      responses += slot->responses.size() + (slot->has_default ? 1 : 0);
      for (std::size_t i = 0; i < slot->parameters.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          const Parameter& a = slot->parameters[i];
          const Parameter& b = slot->parameters[j];
          EXPECT_FALSE(a.location == b.location && a.key() == b.key())
              << route << " " << parameter_location_name(a.location) << " " << a.key();
        }
      }
      for (std::size_t i = 1; i < slot->responses.size(); ++i) {
        EXPECT_GE(slot->responses[i - 1].status.specificity(),
                  slot->responses[i].status.specificity())
            << route;
      }
    }
    EXPECT_EQ(item.methods.size(), filled) << route;
  }
  EXPECT_EQ(spec.operation_count(), operations);

  const std::string text = write_json_report(build_coverage_report(spec));
  const json::Value report = testing::parse_json(text);
  for (const auto& e : report_schema().iter_errors(report)) {
    ADD_FAILURE() << e->message() << " at " << e->instance_path().text() << "\n" << text;
  }
  EXPECT_EQ(count_at(report, "operations", "total"), operations);
  EXPECT_EQ(count_at(report, "parameters", "total"), parameters);
  EXPECT_EQ(count_at(report, "responses", "total"), responses);
  // The statistics behind thresholds and `statistic` count the same model their own way.
  const reports::CoverageStatistics st = reports::collect_statistics(spec);
  EXPECT_EQ(st.operations.total, operations);
  EXPECT_EQ(st.parameters.total, parameters);
  EXPECT_EQ(st.responses.total, responses);

  std::unordered_set<std::string> rows;
  for (json::ValueRef op : report.find("operations")->items()) {
    rows.insert(std::string(op.find("method")->as_string()) + " " +
                std::string(op.find("path")->as_string()));
  }
  const auto listed = report.find("problems");
  const std::size_t first = spec.document_problems.size();
  ASSERT_EQ(listed ? listed->size() : 0u, spec.problem_count());
  for (std::size_t i = 0; i < spec.problem_count(); ++i) {
    const std::string_view location = (*listed)[i].find("location")->as_string();
    if (i < first) {
      // Problems of the whole document come first.
      EXPECT_EQ(location, spec.location.value_or("document"));
    } else {
      EXPECT_TRUE(rows.contains(std::string(location))) << location;
    }
  }
}

TEST(RobustnessTest, OddDocuments) {
  std::string deep = R"({"openapi": "3.0.0", "paths": {"/d": {"get": {"responses": {"200": {"content": {"application/json": {"schema": )";
  for (int i = 0; i < 100; ++i) deep += R"({"items": )";
  deep += R"({"$ref": "#/paths/~1d/get/responses/200/content/application~1json/schema"})";
  for (int i = 0; i < 100; ++i) deep += "}";
  deep += "}}}}}}}}";
  const V docs = {
      "null", "1", "[]", "\"x\"", R"({"paths": []})", R"({"paths": {"/a": {"get": []}}})",
      R"({"paths": {"/a": {"get": {"parameters": {}}}}})",
      R"({"paths": {"/a": {"get": {"parameters": [1, null, [], {"$ref": {}}, {"name": "x", "in": 3}]}}}})",
      R"({"paths": {"/a/{": {"$ref": "#/paths"}, "": {"get": {}}, "/{*x}": {"get": {}}}})",
      R"({"swagger": 1, "paths": {"/a": {"post": {"consumes": [null], "parameters": [{"in": "body", "name": "b"}]}}}})",
      R"({"paths": {"/a": {"get": {"responses": {"default": {"$ref": "#/x"}}}}}})",
      R"({"paths": {"/a": {"get": {"requestBody": {"$ref": "#/paths/~1a/get"}, "responses": {"200": []}}}}})",
      R"({"paths": {"/a": {"get": {"requestBody": {"$ref": 7}, "responses": {"200": {"content": []}}}}}})",
      R"({"openapi": "3.1.0", "paths": {"/a": {"get": {"responses": {"200": {"content": {"a/b": {"schema": {"$ref": "#/components/x/0"}}}}}}}}, "components": {"x": [[]]}})",
      R"({"swagger": "2.0", "basePath": "/v1/", "paths": {"/a": {"get": {"parameters": [{"in": "x"}]}}}})",
      R"({"openapi": "3.2.0", "servers": [{"url": "https://h/api"}], "paths": {"/b/{id}": {"parameters": [{"name": "z", "in": "path", "schema": {}}], "get": {"responses": {"2Y0": {}, "404": {"$ref": "#/no"}, "default": {}}}}}})",
      R"({"openapi": 4, "paths": {"/a": {"get": {}}}})",
      deep,
  };
  for (const auto& text : docs) {
    const json::Value doc = testing::parse_json(text);
    testing::RecordingPreparer prep;
    const ApiSpec spec = build_spec(doc, std::nullopt, std::nullopt, prep);
    expect_sound_model(spec, text);
  }
}

// Random documents built from the vocabulary of API descriptions.
TEST(RobustnessTest, RandomDocuments) {
  std::mt19937 rng(12345);
  const V keys = {"paths", "get", "post", "GET", "parameters", "name", "in", "schema", "$ref",
                  "responses", "default", "200", "2XX", "content", "application/json", "*/*",
                  "requestBody", "consumes", "style", "explode", "items", "components",
                  "schemas", "type", "swagger", "openapi", "/p/{id}", "/p/{x}", "/q/{a}.{b}",
                  "collectionFormat", "enum", "default", "x"};
  const V strings = {"#/paths", "#/components/schemas/x", "#/", "#", "query", "path", "body",
                     "formData", "header", "cookie", "3.1.0", "2.0", "x.json#/a", "http://x/#/",
                     "form", "multi", "string", "application/json", "#/paths/~1p~1{id}"};
  std::function<json::ValueRef(json::Builder&, int)> gen = [&](json::Builder& b, int depth) {
    const int kind = static_cast<int>(rng() % (depth > 6 ? 4 : 7));
    switch (kind) {
      case 0:
        return b.null();
      case 1:
        return b.number(static_cast<std::int64_t>(rng() % 300));
      case 2:
      case 3:
        return b.string(strings[rng() % strings.size()]);
      case 4: {
        std::vector<json::ValueRef> items;
        for (unsigned i = rng() % 4; i > 0; --i) items.push_back(gen(b, depth + 1));
        return b.array(items);
      }
      default: {
        std::vector<std::pair<std::string_view, json::ValueRef>> members;
        for (unsigned i = rng() % 6; i > 0; --i) {
          members.emplace_back(keys[rng() % keys.size()], gen(b, depth + 1));
        }
        return b.object(members);
      }
    }
  };
  for (int i = 0; i < 3000; ++i) {
    json::Builder b;
    std::vector<std::pair<std::string_view, json::ValueRef>> members = {
        {"paths", gen(b, 1)}, {keys[rng() % keys.size()], gen(b, 1)}};
    if (rng() % 2) members.emplace_back(rng() % 2 ? "swagger" : "openapi", b.string("3.1.0"));
    const json::Value doc = b.finish(b.object(members));
    testing::RecordingPreparer prep;
    const ApiSpec spec = build_spec(doc, std::nullopt, std::nullopt, prep);
    for (const auto& [route, item] : spec.path_items) {
      std::string storage;
      PathParams params;
      (void)lookup_route(spec, route, params);
    }
    expect_sound_model(spec, json::to_string(doc));
    if (::testing::Test::HasFailure()) return;  // one document's report is enough to read
  }

  // Documents shaped like API descriptions, with the same random leaves, so that most of them
  // hold operations, parameters, responses and problems of operations, which the free-form ones
  // above rarely do.
  const V templates = {"/p/{id}", "/p/{x}", "/q/{a}.{b}", "/r", "/r/", "/{*all}", "/s/{id}/"};
  const V methods = {"get", "post", "GET", "delete", "x-ext", "parameters"};
  const V statuses = {"200", "2XX", "default", "404", "2Y0", "20"};
  const V ins = {"query", "path", "header", "cookie", "body", "formData", "x"};
  const V names = {"id", "x", "a", "q", "ghost"};
  const V heads = {R"("openapi": "3.0.3")", R"("openapi": "3.1.0")", R"("openapi": "3.2.0")",
                   R"("swagger": "2.0", "basePath": "/v1/")", R"("openapi": "9")",
                   R"("openapi": "3.0.3", "servers": [{"url": "https://h.example/api/"}])"};
  auto pick = [&](const V& from) -> std::string_view { return from[rng() % from.size()]; };
  auto schema = [&](json::Builder& b) {
    switch (rng() % 4) {
      case 0:
        return b.object({{"type", b.string("string")}});
      case 1:
        return b.object({{"$ref", b.string(rng() % 2 ? "#/components/schemas/x" : "#/nowhere")}});
      default:
        return gen(b, 4);
    }
  };
  auto parameter = [&](json::Builder& b) {
    if (rng() % 5 == 0) return b.object({{"$ref", b.string(pick(strings))}});
    return b.object({{"name", b.string(pick(names))}, {"in", b.string(pick(ins))},
                     {"schema", schema(b)}, {"type", b.string("string")}});
  };
  auto some = [&](json::Builder& b, auto make) {
    std::vector<json::ValueRef> items;
    for (unsigned n = rng() % 4; n > 0; --n) items.push_back(make(b));
    return b.array(items);
  };
  for (int i = 0; i < 1000; ++i) {
    json::Builder b;
    std::vector<std::pair<std::string_view, json::ValueRef>> paths;
    for (unsigned t = 1 + rng() % 3; t > 0; --t) {
      std::vector<std::pair<std::string_view, json::ValueRef>> item;
      for (unsigned m = 1 + rng() % 3; m > 0; --m) {
        const std::string_view method = pick(methods);
        if (method == "parameters") {
          item.emplace_back(method, some(b, parameter));
          continue;
        }
        std::vector<std::pair<std::string_view, json::ValueRef>> responses;
        for (unsigned r = rng() % 4; r > 0; --r) {
          json::ValueRef response =
              rng() % 4 == 0
                  ? b.object({{"$ref", b.string(pick(strings))}})
                  : b.object({{"description", b.string("d")},
                              {"content", b.object({{"application/json",
                                                     b.object({{"schema", schema(b)}})}})}});
          responses.emplace_back(pick(statuses), response);
        }
        item.emplace_back(
            method,
            b.object({{"parameters", some(b, parameter)},
                      {"responses", b.object(responses)},
                      {"requestBody", b.object({{"content", b.object({{"application/json",
                                                b.object({{"schema", schema(b)}})}})}})}}));
      }
      paths.emplace_back(pick(templates), b.object(item));
    }
    const std::string head(pick(heads));
    const json::Value shaped = testing::parse_json("{" + head + "}");
    std::vector<std::pair<std::string_view, json::ValueRef>> members = {
        {"paths", b.object(paths)},
        {"components", b.object({{"schemas", b.object({{"x", gen(b, 3)}})}})}};
    for (auto m : shaped.members()) members.emplace_back(m.key(), b.copy(m.value()));
    const json::Value doc = b.finish(b.object(members));
    testing::RecordingPreparer prep;
    const ApiSpec spec = build_spec(doc, std::nullopt, std::nullopt, prep);
    expect_sound_model(spec, json::to_string(doc));
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace quorvela::core
