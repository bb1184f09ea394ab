// A generated API description of a chosen size, for load and routing measurements.
#pragma once

#include <cstdint>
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

// A document that links like large public APIs: `components` object schemas, each with a few
// scalar properties and "expandable" fields, each an anyOf of a string id and a reference to
// another component, so most schemas reach a large part of the others; `operations` operations
// whose responses and bodies refer to them, list wrappers inline. Deterministic.
inline std::string generate_linked_document(int components, int operations) {
  std::uint64_t seed = 88172645463325252ULL;
  auto next = [&](int bound) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<int>(seed % static_cast<std::uint64_t>(bound));
  };
  auto ref = [](int k) { return "{\"$ref\": \"#/components/schemas/C" + std::to_string(k) + "\"}"; };
  std::string out = R"({"openapi": "3.0.3", "info": {"title": "linked", "version": "1"}, "paths": {)";
  for (int i = 0; i < operations; ++i) {
    const std::string n = std::to_string(i);
    if (i) out += ",";
    const int target = next(components);
    out += "\"/r" + n + "/{id}\": {\"get\": {\"parameters\": [{\"name\": \"id\", \"in\": \"path\", "
           "\"schema\": {\"type\": \"string\", \"maxLength\": 64}}, {\"name\": \"expand\", "
           "\"in\": \"query\", \"schema\": {\"type\": \"array\", \"items\": {\"type\": \"string\"}}}], "
           "\"responses\": {\"200\": {\"description\": \"ok\", \"content\": {\"application/json\": "
           "{\"schema\": " + ref(target) + "}}}, \"default\": {\"description\": \"error\", \"content\": "
           "{\"application/json\": {\"schema\": {\"type\": \"object\", \"properties\": {\"data\": "
           "{\"type\": \"array\", \"items\": " + ref(next(components)) + "}}}}}}}}, \"post\": "
           "{\"requestBody\": {\"content\": {\"application/x-www-form-urlencoded\": {\"schema\": "
           + ref(target) + "}}}, \"responses\": {\"200\": {\"description\": \"ok\"}}}}";
  }
  out += R"(}, "components": {"schemas": {)";
  for (int k = 0; k < components; ++k) {
    if (k) out += ",";
    out += "\"C" + std::to_string(k) + "\": {\"type\": \"object\", \"required\": [\"id\"], "
           "\"properties\": {\"id\": {\"type\": \"string\", \"maxLength\": 5000}, "
           "\"created\": {\"type\": \"integer\", \"format\": \"unix-time\"}, "
           "\"livemode\": {\"type\": \"boolean\"}, "
           "\"metadata\": {\"type\": \"object\", \"additionalProperties\": {\"type\": \"string\", "
           "\"maxLength\": 500}}, "
           "\"status\": {\"type\": \"string\", \"enum\": [\"active\", \"inactive\", \"pending\"]}";
    // Links lead to the first `hubs` components, and a hub only to hubs before it, so every
    // schema reaches many others while reference chains stay as short as real documents keep them.
    const int hubs = components < 60 ? components : 60;
    for (int f = 0; f < 4; ++f) {
      const int bound = k < hubs ? k : hubs;
      if (bound == 0) break;
      out += ", \"link" + std::to_string(f) + "\": {\"anyOf\": [{\"type\": \"string\", \"maxLength\": "
             "5000}, " + ref(next(bound)) + "], \"nullable\": true}";
    }
    out += "}}";
  }
  out += "}}}";
  return out;
}

// A document whose schemas are built by composition: `components` object schemas, each an
// "allOf" of the one before it and a few properties of its own, so that a schema deep in the
// chain compiles through every link before it; `operations` GET operations return components
// spread along the chain. Deterministic.
inline std::string generate_chained_document(int components, int operations) {
  auto ref = [](int k) { return "{\"$ref\": \"#/components/schemas/C" + std::to_string(k) + "\"}"; };
  std::string out = R"({"openapi": "3.0.3", "info": {"title": "chained", "version": "1"}, "paths": {)";
  for (int i = 0; i < operations; ++i) {
    if (i) out += ",";
    const int target = components > 0 ? static_cast<int>((i * 7919LL) % components) : 0;
    out += "\"/c" + std::to_string(i) + "\": {\"get\": {\"responses\": {\"200\": {\"description\": "
           "\"ok\", \"content\": {\"application/json\": {\"schema\": " + ref(target) + "}}}}}}";
  }
  out += R"(}, "components": {"schemas": {)";
  for (int k = 0; k < components; ++k) {
    if (k) out += ",";
    const std::string own = "{\"type\": \"object\", \"properties\": {\"f" + std::to_string(k) +
                            "\": {\"type\": \"string\", \"maxLength\": 64}, \"n" +
                            std::to_string(k) + "\": {\"type\": \"integer\"}}}";
    out += "\"C" + std::to_string(k) + "\": ";
    out += k == 0 ? own : "{\"allOf\": [" + ref(k - 1) + ", " + own + "]}";
  }
  out += "}}}";
  return out;
}

}  // namespace quorvela::bench
