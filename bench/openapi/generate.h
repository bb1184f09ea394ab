// A generated API description of a chosen size, for load and routing measurements.
#pragma once

#include <string>

namespace quorvela::bench {

// An OpenAPI 3.0 document with about `operations` operations: four per path, path and query
// parameters, shared parameters and schemas under components, request bodies and several
// responses per operation.
inline std::string generate_document(int operations) {
  std::string out = R"({"openapi": "3.0.3", "info": {"title": "generated", "version": "1"},)"
                    R"( "servers": [{"url": "https://api.example.com/v1"}], "paths": {)";
  const int paths = (operations + 3) / 4;
  for (int i = 0; i < paths; ++i) {
    const std::string n = std::to_string(i);
    if (i) out += ",";
    out += "\"/res" + n + "/items/{itemId}\": {\"parameters\": [{\"$ref\": \"#/components/parameters/Trace\"}]";
    static const char* kMethods[] = {"get", "put", "post", "delete"};
    for (int m = 0; m < 4 && i * 4 + m < operations; ++m) {
      out += std::string(", \"") + kMethods[m] + "\": {\"operationId\": \"op" + n + "_" +
             std::to_string(m) + "\", \"tags\": [\"t" + std::to_string(i % 10) + "\"]," +
             R"( "parameters": [{"name": "itemId", "in": "path", "schema": {"type": "integer"}},)"
             R"( {"name": "q", "in": "query", "schema": {"type": "string", "maxLength": 20}}],)";
      if (m == 1 || m == 2) {
        out += R"( "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Item)" +
               std::to_string(i % 50) + R"("}}}},)";
      }
      out += R"( "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Item)" +
             std::to_string(i % 50) +
             R"("}}}}, "404": {"$ref": "#/components/responses/NotFound"}, "4XX": {"description": "client"}, "default": {"description": "error", "content": {"application/problem+json": {"schema": {"$ref": "#/components/schemas/Error"}}}}}})";
    }
    out += "}";
  }
  out += R"(}, "components": {"parameters": {"Trace": {"name": "X-Trace", "in": "header", "schema": {"type": "string"}}},)"
         R"( "responses": {"NotFound": {"description": "not found"}}, "schemas": {)"
         R"("Error": {"type": "object", "properties": {"message": {"type": "string"}}})";
  for (int k = 0; k < 50; ++k) {
    const std::string n = std::to_string(k);
    out += ", \"Item" + n + "\": {\"type\": \"object\", \"required\": [\"id\"], \"properties\": {" +
           "\"id\": {\"type\": \"integer\"}, \"name\": {\"type\": \"string\"}, " +
           "\"owner\": {\"$ref\": \"#/components/schemas/Item" + std::to_string((k + 1) % 50) +
           "\"}, \"tags\": {\"type\": \"array\", \"items\": {\"$ref\": \"#/components/schemas/Error\"}}}}";
  }
  out += "}}}";
  return out;
}

}  // namespace quorvela::bench
