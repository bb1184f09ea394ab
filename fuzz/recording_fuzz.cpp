// Recording of arbitrary exchanges against a fixed document: the input is split at NUL bytes
// into a URL, a header value (sent as X-Value, Cookie and Content-Type alike), a request body and
// a response body; the exchange is routed, decoded and traced. Nothing may crash or stop with an
// internal error. The multipart body declares its fields in an allOf member and in oneOf branches;
// the objects sent as text in the header, a cookie, the path and a delimited query read their
// members by declarations the schema applies in place;
// the form bodies nest objects and arrays of objects that bracketed names build ("meta[k]",
// "lines[0][n]", "tags[]"), declare members through patternProperties and additionalProperties,
// and read a field ("point") and parts as JSON; the deepObject parameters take "f[x]", "f[]" and
// "e[2]"; two servers, a path item's and an operation's own, and an equivalent template with body
// entries keyed by media ranges and parameters exercise the routing and the choice of a body's
// entry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/recording/recording.h"
#include "json/reader.h"

namespace {

using namespace quorvela;

constexpr std::string_view kDocument = R"({
  "openapi": "3.0.3",
  "servers": [{"url": "https://api.test/v1"}, {"url": "http://localhost/"}],
  "components": {"schemas": {"Item": {"type": "object", "required": ["id"],
    "properties": {"id": {"type": "integer"}, "tags": {"type": "array", "items": {"type": "string"}},
                   "name": {"type": "string", "xml": {"name": "n", "attribute": true}}}},
    "Form": {"allOf": [{"$ref": "#/components/schemas/Item"}], "type": "object",
      "properties": {
        "meta": {"anyOf": [{"type": "object", "additionalProperties": {"type": "string"}},
                           {"type": "string", "enum": [""]}]},
        "lines": {"type": "array", "items": {"type": "object", "required": ["n"],
          "properties": {"n": {"type": "integer"}, "sub": {"type": "array",
            "items": {"anyOf": [{"type": "integer"}, {"type": "string", "maxLength": 2}]}}}}},
        "point": {"type": "object", "properties": {"a": {"type": "number"}}},
        "file": {"type": "string", "format": "binary"},
        "a[k]": {"type": "boolean"}},
      "patternProperties": {"^x-": {"type": ["integer", "null"]}, "^y\\d": {"type": "string"}},
      "additionalProperties": {"type": "number"},
      "if": {"required": ["id"]}, "then": {"properties": {"id": {"minimum": 1}}},
      "else": {"properties": {"id": {"type": "string"}}},
      "oneOf": [{"properties": {"k": {"type": "integer"}}}, {"properties": {"k": {"type": "string"}}}]}}},
  "paths": {
   "/items/{name}/{label}/{matrix}/": {"servers": [{"url": "/own"}], "get": {"responses": {}},
    "post": {"servers": [{"url": "https://api.test/v1"}], "requestBody": {"content": {
      "*/*": {"schema": {"type": "object"}}, "application/*+json": {"schema": {"type": "array"}},
      "application/json; profile=x": {"schema": {"maxProperties": 1}}}}}},
   "/items/{id}/{label}/{matrix}": {"post": {"parameters": [
    {"name": "id", "in": "path", "schema": {"type": ["integer", "string"]}},
    {"name": "label", "in": "path", "style": "label", "explode": true,
     "schema": {"type": "array", "items": {"type": "integer"}}},
    {"name": "matrix", "in": "path", "style": "matrix",
     "schema": {"type": "object", "properties": {"a": {"type": "number"}}}},
    {"name": "q", "in": "query", "schema": {"type": "array", "items": {"type": "boolean"}}},
    {"name": "f", "in": "query", "style": "deepObject",
     "schema": {"anyOf": [{"type": "object", "properties": {"x": {"type": "integer"},
                                                              "y": {"type": "array"}}},
                          {"type": "integer"}]}},
    {"name": "e", "in": "query", "style": "deepObject",
     "schema": {"type": "array", "items": {"allOf": [{"type": "string", "maxLength": 3}]}}},
    {"name": "g", "in": "query", "style": "form", "explode": true,
     "schema": {"oneOf": [{"type": "integer"}, {"allOf": [{"properties": {
       "number": {"type": "integer"}, "size": {"type": ["integer", "string"]}}}]}]}},
    {"name": "p", "in": "query", "style": "pipeDelimited", "explode": false,
     "schema": {"type": "array"}},
    {"name": "o", "in": "query", "schema": {"type": "object"}},
    {"name": "s", "in": "query", "style": "spaceDelimited", "explode": false,
     "schema": {"type": "object", "properties": {"b": {"type": "boolean"}}}},
    {"name": "X-Value", "in": "header",
     "schema": {"type": "object", "allOf": [{"$ref": "#/components/schemas/Item"}],
                "properties": {"n": {"type": "array", "items": {"type": "integer"}}}}},
    {"name": "c", "in": "cookie", "schema": {"type": "integer", "nullable": true}},
    {"name": "co", "in": "cookie", "explode": false,
     "schema": {"$ref": "#/components/schemas/Item"}}],
    "requestBody": {"content": {
      "application/json": {"schema": {"$ref": "#/components/schemas/Item"}},
      "application/xml": {"schema": {"$ref": "#/components/schemas/Item"}},
      "application/x-www-form-urlencoded": {"schema": {"$ref": "#/components/schemas/Form"},
        "encoding": {"point": {"contentType": "application/json"}, "meta": {"style": "deepObject"}}},
      "multipart/mixed": {"schema": {"$ref": "#/components/schemas/Form"},
        "encoding": {"point": {"contentType": "text/plain, application/json"}}},
      "multipart/form-data": {"schema": {"allOf": [{"$ref": "#/components/schemas/Item"}],
        "oneOf": [{"properties": {"k": {"anyOf": [{"type": "string"}, false]}}},
                  {"properties": {"k": {"type": "integer"},
                                  "tags": {"anyOf": [{"items": {"type": "number"}}, false]}}}]}},
      "text/plain": {"schema": {"type": "string", "maxLength": 3}}}},
    "responses": {"2XX": {"description": "ok", "content": {
      "application/json": {"schema": {"$ref": "#/components/schemas/Item"}},
      "text/xml": {"schema": {"$ref": "#/components/schemas/Item"}}}}}}}}})";

core::MapState& state() {
  static core::MapState s = core::new_map_state(
      core::build_spec(json::parse(kDocument).value()), false, {});
  return s;
}

std::string_view next_piece(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view piece = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string url = "http://h" + std::string(next_piece(rest));
  const std::string_view header = next_piece(rest);
  const std::string_view body = next_piece(rest);
  const std::string_view response_body = rest;
  http::CaseInsensitiveHeaders headers;
  headers.insert("X-Value", header);
  headers.insert("Cookie", header);
  headers.insert("Content-Type", header);
  auto request = http::new_recorded_request(http::Method::Post, url, std::string(body),
                                            std::move(headers));
  if (!request.ok()) return 0;
  core::RecordedResponse response;
  response.status = 200;
  response.headers.insert("Content-Type", header);
  response.body = std::string(response_body);
  core::record_interaction(state(),
                           core::Interaction{std::move(request).value(), std::move(response), 1.0});
  // Recording lists an internal fault of a trace and goes on; here it is a finding.
  for (const auto& [route, item] : state().spec.path_items) {
    for (const auto& operation : item.operations) {
      if (!operation) continue;
      for (const core::ProblemKind& problem : operation->load_problems) {
        if (problem.code == core::ProblemKind::Code::RecordingFault) {
          std::fprintf(stderr, "%s\n", problem.describe().c_str());
          std::abort();
        }
      }
    }
  }
  return 0;
}
