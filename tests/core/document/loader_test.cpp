#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/fake_preparer.h"
#include "core/test_util.h"
#include "support/json_text.h"

namespace quorvela::core {
namespace {

using testing::load_fixture;
using testing::op_at;
using testing::parameter_texts;
using testing::prepared_text;
using testing::problem_texts;
using testing::RecordingPreparer;
using testing::response_text;
using testing::response_texts;
using V = std::vector<std::string>;

TEST(LoaderTest, OpenApi30Fixture) {
  const json::Value doc = load_fixture("petstore_v30.json");
  RecordingPreparer prep;
  const ApiSpec spec = build_spec(doc, std::nullopt, "petstore_v30.json", prep);

  EXPECT_EQ(spec.base_path, "/v1");
  V routes;
  for (const auto& [route, item] : spec.path_items) routes.push_back(route);
  EXPECT_EQ(routes, (V{"/v1/files/{name}.{ext}", "/v1/pets", "/v1/pets/{id}", "/v1/pets/{petId}",
                       "/v1/things/{a}/{a}/{}"}));
  EXPECT_EQ(spec.operation_count(), 9u);

  const Operation& list = op_at(spec, "/v1/pets", 0);
  EXPECT_EQ(list.operation_id, "listPets");
  EXPECT_EQ(list.tags, (V{"pets", "read"}));
  EXPECT_TRUE(list.deprecated);
  // The operation's X-Trace replaces the path item's at its position.
  EXPECT_EQ(parameter_texts(list),
            (V{"query limit", "header X-Trace", "cookie cursor", "query s"}));
  EXPECT_EQ(prepared_text(list.parameters[1].prepared), R"({"maxLength":8,"type":"string"})");
  EXPECT_TRUE(list.parameters[0].explode);
  EXPECT_FALSE(list.parameters[1].explode);
  EXPECT_TRUE(list.parameters[2].explode);
  EXPECT_EQ(list.parameters[3].style, 1);
  EXPECT_TRUE(list.parameters[3].explode);
  // Keys that differ only in their parameters are two entries, each named by its key.
  EXPECT_EQ(response_texts(list),
            (V{"200 ok [application/json, application/json; charset=utf-8, application/*, */*]",
               "20X accepted [application/json]", "2XX two []", "XXX any []"}));
  EXPECT_TRUE(list.has_default);
  EXPECT_EQ(response_text(list.default_response), "XXX error [application/json]");
  EXPECT_EQ(prepared_text(list.responses[0].content[0].prepared),
            R"({"components":{"schemas":{"Pet":{"properties":{"tag":{"$ref":"#/components/schemas/Tag"}},"type":"object"},"Tag":{"type":"string"}}},"items":{"$ref":"#/components/schemas/Pet"},"type":"array"})");

  const Operation& create = op_at(spec, "/v1/pets", 1);
  EXPECT_EQ(parameter_texts(create),
            (V{"query limit", "header X-Trace", "body Application/JSON", "body application/json",
               "body application/x-www-form-urlencoded"}));
  // The "2xx" key is left out alone: "201" stays documented.
  EXPECT_EQ(response_texts(create), (V{"201 created []"}));
  EXPECT_FALSE(create.has_default);
  EXPECT_EQ(create.default_response.description, "Default");

  const Operation& get_one = op_at(spec, "/v1/pets/{id}", 1);
  // Template variables that no parameter declares come last.
  EXPECT_EQ(parameter_texts(get_one), (V{"query fields", "path id"}));
  EXPECT_TRUE(get_one.responses.empty());
  EXPECT_FALSE(get_one.has_default);
  EXPECT_EQ(get_one.default_response.description, "Default");
  EXPECT_FALSE(get_one.shadowed_by.has_value());
  const Operation& remove = op_at(spec, "/v1/pets/{id}", 0);
  EXPECT_EQ(parameter_texts(remove), (V{"path id"}));
  // A response whose reference leads nowhere stays documented, without content.
  EXPECT_EQ(response_texts(remove), (V{"204  []"}));

  EXPECT_EQ(op_at(spec, "/v1/pets/{petId}", 0).shadowed_by, "/v1/pets/{id}");
  EXPECT_EQ(parameter_texts(op_at(spec, "/v1/pets/{petId}", 0)), (V{"path petId"}));
  EXPECT_FALSE(op_at(spec, "/v1/pets/{petId}", 1).shadowed_by.has_value());
  EXPECT_EQ(parameter_texts(op_at(spec, "/v1/files/{name}.{ext}", 0)),
            (V{"path name", "path ext"}));
  // "GET" and "get" take two slots of the same method.
  const PathItem& things = *spec.path_items.find("/v1/things/{a}/{a}/{}");
  EXPECT_EQ(things.methods.size(), 2u);
  EXPECT_EQ(parameter_texts(op_at(spec, "/v1/things/{a}/{a}/{}", 1)), (V{"path a"}));

  EXPECT_EQ(problem_texts(spec),
            (V{"GET /v1/files/{name}.{ext}: wrong_type responses (64)",
               "GET /v1/pets: unresolvable_reference /components/parameters/Missing",
               "GET /v1/pets: invalid_value in body",
               "GET /v1/pets: missing_key schema",
               "GET /v1/pets: wrong_type name (16)",
               "GET /v1/pets: invalid_value content json",
               "POST /v1/pets: hydration unresolvable reference #/components/schemas/Nope",
               "POST /v1/pets: invalid_status_character x",
               "DELETE /v1/pets/{id}: unresolvable_reference /components/responses/Nope",
               "GET /v1/pets/{petId}: invalid_value style form"}));

  ASSERT_TRUE(spec.conflicts.contains("/v1/pets/{petId}"));
  const RouteConflict& conflict = spec.conflicts.at("/v1/pets/{petId}");
  EXPECT_EQ(conflict.shadowing_route, "/v1/pets/{id}");
  ASSERT_EQ(conflict.parameter_names.size(), 1u);
  EXPECT_EQ(*conflict.parameter_names.find("petId"), "id");
  EXPECT_EQ(spec.unroutable.at("/v1/files/{name}.{ext}"),
            UnroutableReason::MultipleParamsInSegment);
  EXPECT_EQ(spec.unroutable.at("/v1/things/{a}/{a}/{}"), UnroutableReason::InvalidParam);

  // Every schema went through preparation with draft 4; the form body got its encoding.
  for (const auto& call : prep.calls) EXPECT_EQ(call.draft, 0) << call.schema;
  bool saw_form = false;
  for (const auto& call : prep.calls) {
    if (call.use == SchemaUse::RequestBody &&
        call.media_type == "application/x-www-form-urlencoded") {
      saw_form = call.has_encoding;
    }
  }
  EXPECT_TRUE(saw_form);
}

TEST(LoaderTest, OpenApi31Fixture) {
  const json::Value doc = load_fixture("items_v31.json");
  RecordingPreparer prep;
  const ApiSpec spec = build_spec(doc, std::nullopt, std::nullopt, prep);
  EXPECT_EQ(spec.base_path, "/api");
  const Operation& op = op_at(spec, "/api/items/{itemId}", 0);
  EXPECT_EQ(parameter_texts(op), (V{"path itemId"}));
  EXPECT_EQ(response_texts(op), (V{"200  [application/json]"}));
  EXPECT_EQ(prepared_text(op.responses[0].content[0].prepared),
            R"({"$ref":"#/components/schemas/Item","components":{"schemas":{"Item":{"items":{"$ref":"#/components/schemas/Item"}}}}})");
  EXPECT_EQ(problem_texts(spec),
            (V{"GET /api/items/{itemId}: wrong_type explode (2)",
               "GET /api/items/{itemId}: schema_compile fake compile failure",
               "GET /api/items/{itemId}: schema_compile fake compile failure"}));
  ASSERT_FALSE(prep.calls.empty());
  for (const auto& call : prep.calls) EXPECT_EQ(call.draft, 4);
}

TEST(LoaderTest, Swagger20Fixture) {
  const json::Value doc = load_fixture("pets_v2.json");
  RecordingPreparer prep;
  const ApiSpec spec = build_spec(doc, std::nullopt, std::nullopt, prep);
  EXPECT_EQ(spec.base_path, "/v2");
  const std::string route = "/v2/pets/{petId}";
  EXPECT_EQ(spec.operation_count(), 3u);

  const Operation& get = op_at(spec, route, 0);
  EXPECT_EQ(parameter_texts(get), (V{"path petId", "body text/plain"}));
  EXPECT_EQ(prepared_text(get.parameters[0].prepared), R"({"pattern":"^[0-9]+$","type":"string"})");
  EXPECT_EQ(get.parameters[1].name, "b");
  EXPECT_TRUE(get.responses.empty());

  const Operation& post = op_at(spec, route, 1);
  EXPECT_EQ(parameter_texts(post),
            (V{"path petId", "form_data file", "query tags", "body multipart/form-data"}));
  EXPECT_EQ(prepared_text(post.parameters[1].prepared), R"({"type":"file"})");
  EXPECT_EQ(post.parameters[2].collection_format, CollectionFormat::Multi);
  EXPECT_EQ(post.parameters[3].name, "body2");
  EXPECT_EQ(response_texts(post), (V{"200 ok []"}));
  EXPECT_TRUE(post.has_default);
  EXPECT_EQ(post.default_response.description, "err");

  const Operation& put = op_at(spec, route, 2);
  EXPECT_EQ(parameter_texts(put), (V{"path petId", "body application/xml"}));
  EXPECT_EQ(prepared_text(put.parameters[1].prepared),
            R"({"$ref":"#/definitions/Pet","definitions":{"Pet":{"properties":{"id":{"type":"integer"}},"type":"object"}}})");
  EXPECT_EQ(response_texts(put), (V{"404 nf []", "4XX client []"}));

  EXPECT_EQ(problem_texts(spec), (V{"POST /v2/pets/{petId}: invalid_value collectionFormat multi",
                                    "POST /v2/pets/{petId}: invalid_value in cookie"}));

  // The "consumes" channel reaches body parameters and is reset after each operation.
  V forms;
  for (const auto& c : prep.calls) {
    if (c.use == SchemaUse::SwaggerBody) {
      forms.push_back(c.media_type + "|" + c.form_media_type.value_or("-"));
    }
    EXPECT_EQ(c.draft, 0);
  }
  EXPECT_EQ(forms, (V{"text/plain|text/plain", "multipart/form-data|multipart/form-data",
                      "multipart/form-data|multipart/form-data", "application/xml|-"}));
}

TEST(LoaderTest, MultiFileFixture) {
  const auto dir = testing::fixture_dir() / "multi";
  const json::Value doc = load_fixture("multi/main.json");
  for (const std::string& location : {(dir / "main.json").string(), dir.string()}) {
    RecordingPreparer prep;
    const ApiSpec spec = build_spec(doc, std::nullopt, location, prep);
    V routes;
    for (const auto& [route, item] : spec.path_items) routes.push_back(route);
    EXPECT_EQ(routes, (V{"/invalid", "/missing", "/noref", "/pets"}));
    EXPECT_EQ(spec.path_items.find("/invalid")->methods.size(), 0u);
    EXPECT_EQ(parameter_texts(op_at(spec, "/missing", 0)), V{});

    // The path item comes from paths/pets.json: its relative reference is joined to that file's
    // directory and its "#" references point into that file.
    const Operation& get = op_at(spec, "/pets", 0);
    EXPECT_EQ(parameter_texts(get), (V{"query limit", "query local"}));
    EXPECT_NE(prepared_text(get.parameters[1].prepared).find("file Pet"), std::string::npos);
    EXPECT_NE(prepared_text(get.responses.at(0).content.at(0).prepared).find("file Pet"),
              std::string::npos);
    const Operation& post = op_at(spec, "/pets", 1);
    EXPECT_EQ(response_texts(post), (V{"201 created [application/json]"}));
    EXPECT_NE(prepared_text(post.responses.at(0).content.at(0).prepared).find("file Pet"),
              std::string::npos);

    EXPECT_EQ(parameter_texts(op_at(spec, "/noref", 0)), (V{"query limit"}));
    const std::string base = dir.string();
    EXPECT_EQ(problem_texts(spec),
              (V{"GET /noref: unresolvable_reference /parameters/Nope",
                 "GET /noref: referenced_file " + base + "/nofile.json#/p: Can't open file",
                 "GET /noref: referenced_file " + base +
                     "/paths/invalid.json#/p: Invalid JSON in referenced file",
                 "GET /noref: unsupported_reference https://example.com/x.json#/p",
                 "GET /noref: unsupported_reference paths/common.json",
                 "GET /noref: non_string_reference 5", "GET /noref: missing_key name (16)"}))
        << location;
  }
}

// Content keys that differ only in their parameters are entries of their own; keys that parse
// alike are one, the later a load problem. A media range that can cover JSON or XML is traced
// (its keywords count), one that cannot stays untraceable.
TEST(LoaderTest, ContentKeysByParametersAndRanges) {
  const json::Value doc = testing::parse_json(R"({"openapi": "3.0.3", "paths": {"/w": {"get": {
    "responses": {"200": {"description": "ok", "content": {
      "application/json": {"schema": {"type": "object"}},
      "application/json;stream=watch": {"schema": {"type": "object"}},
      "Application/JSON; Stream=watch": {"schema": {}},
      "APPLICATION/JSON": {"schema": {}},
      "application/xml; charset=utf-8": {"schema": {"type": "object"}},
      "*/*": {"schema": {"type": "object"}},
      "application/*+json": {"schema": {"type": "object"}},
      "image/*": {"schema": {"type": "string"}}}}}}}}})");
  const ApiSpec spec = build_spec(doc);
  const Operation& op = op_at(spec, "/w", 0);
  // Keys are read in byte order, the first of those that parse alike kept; an entry is named by
  // its key as written only beside another entry of its essence.
  EXPECT_EQ(response_texts(op),
            (V{"200 ok [application/json, Application/JSON; Stream=watch, application/xml, "
               "application/*+json, image/*, */*]"}));
  EXPECT_EQ(problem_texts(spec),
            (V{"GET /w: invalid_value content `application/json` duplicates `application/json`",
               "GET /w: invalid_value content `application/json;stream=watch` duplicates "
               "`Application/JSON; Stream=watch`"}));
  for (const MediaTypeEntry& entry : op.responses[0].content) {
    bool untraceable = false;
    std::size_t slots = 0;
    for (const auto& e : entry.keyword_map.entries()) {
      ++slots;
      untraceable = untraceable ||
                    (e.slot.kind == zembra::SlotKind::Unsupported &&
                     e.slot.unsupported_reason() == zembra::UnsupportedReason::UntraceableMediaType);
    }
    EXPECT_EQ(untraceable, entry.media_type.essence() == "image/*") << media_type_label(entry);
    EXPECT_GT(slots, 0u) << media_type_label(entry);
  }
}

TEST(LoaderTest, WithoutPreparationNothingIsPrepared) {
  const json::Value doc = load_fixture("petstore_v30.json");
  testing::NoPreparation none;
  const ApiSpec spec = build_spec(doc, std::nullopt, std::nullopt, none);
  const Operation& list = op_at(spec, "/v1/pets", 0);
  ASSERT_FALSE(list.parameters.empty());
  for (const auto& p : list.parameters) {
    EXPECT_EQ(p.prepared, nullptr);
    EXPECT_TRUE(p.schema.is_object());
  }
  EXPECT_EQ(list.responses[0].content[0].prepared, nullptr);
  EXPECT_EQ(spec.problem_count(), 10u);
}

// A dynamic anchor name declared twice in one resource, whether the document's or one under an
// "$id", leaves out every body that can reach a "$dynamicRef" to it while that resource is in the
// dynamic scope, with a problem naming both places; a name declared once in each of two resources
// loads. (Under a component's "$id" the compiler alone reports "Anchor 'T' does not exist" for
// the repeated name, as it does for a name declared there once, where the body declares none.)
TEST(LoaderTest, ADynamicAnchorRepeatedInOneResourceLeavesOutTheBodiesThatReachIt) {
  constexpr std::string_view kTwice = R"(
    {"$id": "https://x.test/page", "type": "array", "items": {"$dynamicRef": "#T"},
     "$defs": {"A": {"$dynamicAnchor": "T", "type": "integer"},
               "B": {"$dynamicAnchor": "T", "type": "string"},
               "Inner": {"items": {"$dynamicRef": "#T"}}}})";
  constexpr std::string_view kOnce = R"(
    {"$id": "https://x.test/page", "type": "array", "items": {"$dynamicRef": "#T"},
     "$defs": {"A": {"$dynamicAnchor": "T", "type": "integer"}}})";
  const std::string page_twice = "at /components/schemas/Page/$defs/A and "
                                 "/components/schemas/Page/$defs/B";
  struct Case {
    const char* what;
    std::string page;
    std::string body;
    V problems;  // those of POST /v; the body loads when there are none
  };
  const Case cases[] = {
      {"a component's $id", std::string(kTwice), R"({"$ref": "#/components/schemas/Page"})",
       {"POST /v: repeated_dynamic_anchor T " + page_twice}},
      {"a reference into that resource", std::string(kTwice),
       R"({"$ref": "#/components/schemas/Page/$defs/Inner"})",
       {"POST /v: repeated_dynamic_anchor T " + page_twice}},
      {"the body's own $id", R"({"type": "string"})", std::string(kTwice),
       {"POST /v: repeated_dynamic_anchor T at "
        "/paths/~1v/post/requestBody/content/application~1json/schema/$defs/A and "
        "/paths/~1v/post/requestBody/content/application~1json/schema/$defs/B"}},
      // The body's own resource and the generic's each declare T once.
      {"once in each of two resources", R"({"type": "string"})",
       R"({"$id": "https://x.test/ints", "allOf": [)" + std::string(kOnce) + R"(],
           "$defs": {"item": {"$dynamicAnchor": "T", "minimum": 5}}})",
       {}},
      {"once under a component's $id", std::string(kOnce),
       R"({"$ref": "#/components/schemas/Page"})",
       {"POST /v: schema_compile Anchor 'T' does not exist"}},
  };
  for (const Case& c : cases) {
    const json::Value doc = testing::parse_json(
        R"({"openapi": "3.1.0", "info": {"title": "t", "version": "1"},
            "paths": {"/v": {"post": {
              "requestBody": {"content": {"application/json": {"schema": )" + c.body + R"(}}},
              "responses": {"200": {"description": "ok"}}}}},
            "components": {"schemas": {"Page": )" + c.page + "}}}");
    const ApiSpec spec = core::build_spec(doc);
    EXPECT_EQ(problem_texts(spec), c.problems) << c.what;
    EXPECT_EQ(parameter_texts(op_at(spec, "/v", 0)),
              c.problems.empty() ? V{"body application/json"} : V{})
        << c.what;
  }
}

// OpenAPI 3 describes a parameter by "schema" or by "content" (one media type and its schema);
// the loader traces the first alone. A parameter described by "content" is left out of its
// operation with a problem that names "content", whatever the map holds; one with neither is
// missing its "schema"; one with both is traced through "schema". (Deviation from a plain
// `missing_key schema` for every parameter without "schema": that text read as a broken document
// to users whose parameter was described as OpenAPI allows.)
TEST(LoaderTest, AParameterDescribedByContentIsLeftOutWithAProblemThatNamesIt) {
  const std::string content =
      R"("content": {"application/json": {"schema": {"type": "object"}}})";
  struct Case {
    const char* what;
    std::string parameter;  // the parameter's members beside "in"
    V parameters;
    V problems;
  };
  const Case cases[] = {
      {"content", R"("name": "f", )" + content, {"query n"}, {"unsupported_parameter_content"}},
      {"content by reference", R"("$ref": "#/components/parameters/F")", {"query n"},
       {"unsupported_parameter_content"}},
      {"an empty content", R"("name": "f", "content": {})", {"query n"},
       {"unsupported_parameter_content"}},
      {"content that is no map", R"("name": "f", "content": 5)", {"query n"},
       {"unsupported_parameter_content"}},
      {"neither", R"("name": "f", "style": "form")", {"query n"}, {"missing_key schema"}},
      {"both", R"("name": "f", "schema": {"type": "string"}, )" + content,
       {"query f", "query n"}, {}},
  };
  for (const std::string version : {"3.0.3", "3.1.0"}) {
    for (const Case& c : cases) {
      const std::string parameter = c.parameter.starts_with(R"("$ref")")
                                        ? "{" + c.parameter + "}"
                                        : R"({"in": "query", )" + c.parameter + "}";
      const json::Value doc = testing::parse_json(
          R"({"openapi": ")" + version + R"(", "info": {"title": "t", "version": "1"},
              "paths": {"/p": {"get": {
                "parameters": [)" + parameter + R"(,
                               {"name": "n", "in": "query", "schema": {"type": "integer"}}],
                "responses": {"200": {"description": "ok"}}}}},
              "components": {"parameters": {"F": {"name": "f", "in": "query", )" +
          content + "}}}}");
      const ApiSpec spec = core::build_spec(doc);
      const Operation& op = op_at(spec, "/p", 0);
      const std::string what = version + " " + c.what;
      EXPECT_EQ(parameter_texts(op), c.parameters) << what;
      V problems;
      for (const ProblemKind& p : op.load_problems) {
        problems.push_back(p.describe());
        EXPECT_EQ(p.where, "query parameter \"f\"") << what;
      }
      EXPECT_EQ(problems, c.problems) << what;
    }
  }
}

}  // namespace
}  // namespace quorvela::core
