// A document whose every name is hostile markup, with traffic that reaches its parameters, body
// and examples: shared by the page tests and the sample page the browser test opens.
#pragma once

#include "support/report_fixture.h"

namespace quorvela::core::testing {

// A document whose every name is hostile markup: it may only ever appear as text.
inline constexpr std::string_view kHostile = R"({
  "openapi": "3.0.3", "info": {"title": "x", "version": "1"},
  "paths": {
    "/<img src=x onerror=alert(1)>/{id}": {
      "get": {
        "parameters": [{"name": "id", "in": "path", "required": true,
                        "schema": {"type": "string"}}],
        "responses": {"200": {"description": "<img src=x onerror=alert(1)>"}}
      }
    },
    "/ok": {"get": {"tags": ["plain"], "responses": {"200": {"description": "ok"}}}},
    "/half": {"get": {"tags": ["plain"],
      "parameters": [{"name": "n", "in": "query", "schema": {"type": "integer", "maximum": 5}}],
      "responses": {"200": {"description": "ok"}}}},
    "/old": {"get": {"tags": ["plain"], "deprecated": true,
      "responses": {"200": {"description": "ok"}}}},
    "/items/{id}": {
      "post": {
        "tags": ["</script><script>alert(1)</script>"],
        "parameters": [
          {"name": "<img src=x onerror=alert(1)>", "in": "query",
           "schema": {"type": "string", "pattern": "[^\\]]</script>", "example": "</script><b>"}},
          {"name": "id", "in": "path", "required": true, "schema": {"type": "string"}}
        ],
        "requestBody": {"content": {"application/json": {"schema": {
          "$ref": "#/components/schemas/%3Cimg%20src=x%20onerror=alert(1)%3E"}}}},
        "responses": {"200": {"description": "<img src=x onerror=alert(1)>"}}
      }
    }
  },
  "components": {"schemas": {
    "<img src=x onerror=alert(1)>": {"type": "object", "properties": {
      "components": {"type": "string", "example": "<img src=x onerror=alert(1)>"},
      "</script><script>alert(1)</script>": {"type": "integer"}}}
  }}
})";

// Loads the document and records four exchanges and one operation error, with the last field of
// each exchange rising from 5.0 to 8.0. The /old operation and the path with the hostile name get
// no traffic, so the state also holds operations that were never reached.
inline MapState hostile_state() {
  MapState state = load_state(kHostile);
  // Percent-decoded, the query has the hostile parameter name as its key and that parameter's
  // example as its value. The body likewise repeats the example of its components property. Status
  // 500 is not among the declared responses, which list only 200.
  record(state, {http::Method::Post,
                 "http://api.test/items/7?%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E="
                 "%3C%2Fscript%3E%3Cb%3E",
                 R"({"components": "<img src=x onerror=alert(1)>"})", 500, std::nullopt, 0.1f,
                 5.0});
  // Names the operation by its path template, not by the requested URL with 7 in it. The message
  // is the same markup as the operation's tag.
  record_operation_error(state, http::Method::Post, "/items/{id}",
                         "</script><script>alert(1)</script>");
  record(state, {http::Method::Get, "http://api.test/ok", std::nullopt, 200, std::nullopt, 0.01f,
                 6.0});
  // With a maximum of 5, n=3 is accepted and the n=9 sent next is refused, so the schema of n sees
  // both outcomes.
  record(state, {http::Method::Get, "http://api.test/half?n=3", std::nullopt, 200, std::nullopt,
                 0.01f, 7.0});
  record(state, {http::Method::Get, "http://api.test/half?n=9", std::nullopt, 200, std::nullopt,
                 0.01f, 8.0});
  return state;
}

}  // namespace quorvela::core::testing
