// Schema preparation: what a traced schema becomes at load time.
//
// The loader finds every schema of a document (parameters, request bodies, response bodies),
// makes it self-contained and hands it here with what preparation needs to know about its use.
// Preparation compiles it with the OpenAPI dialect, builds the slot layout of its keyword coverage
// map (pre-marks by use, the builder, side propagation, unsupported slots) and its decoding hints,
// and returns a PreparedSchema, or the problem that leaves the parameter, body or media type out.
//
// Sharing: real documents hand over the same self-contained schema many times (every operation
// that returns a Customer, every path parameter {"type": "string"}). A DocumentPreparer prepares
// each distinct (schema, use) once per load and hands the same PreparedSchema to every
// descriptor; only counters are per descriptor (CoverageSlots, model.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/openapi/compile.h"
#include "core/openapi/hints.h"
#include "core/openapi/model.h"
#include "json/value.h"
#include "tessaly/node.h"
#include "xml/hints.h"
#include "zembra/map.h"

namespace quorvela::core {

enum class SchemaUse : std::uint8_t {
  PathParameter,
  QueryParameter,
  HeaderParameter,
  CookieParameter,
  FormDataParameter,  // Swagger 2.0
  RequestBody,        // OpenAPI 3 request body, one media type
  SwaggerBody,        // Swagger 2.0 body parameter
  ResponseBody,       // one media type of a response's content
};

struct PreparationRequest {
  SchemaUse use = SchemaUse::PathParameter;
  ParameterFamily family = ParameterFamily::OpenApi3;
  // Parameters: the name; request and response bodies: empty (Swagger bodies: the name).
  std::string_view name;
  // Bodies: the content key as written, or the Swagger body media type; responses: the key.
  std::string_view media_type;
  // Swagger bodies: the form media type of the operation's "consumes", when it has one.
  std::optional<std::string_view> form_media_type;
  // OpenAPI 3 request bodies: the media object's "encoding" object, when it is an object.
  std::optional<json::ValueRef> encoding;
  // The self-contained schema.
  json::Value schema;
  // 0: draft 4 (Swagger 2.0, OpenAPI 3.0); 4: 2020-12 (OpenAPI 3.1).
  std::uint8_t draft_index = 0;
  // Parameters: the decoding settings already read.
  std::uint8_t style = 0;
  bool explode = false;
  CollectionFormat collection_format = CollectionFormat::Csv;
};

struct PreparedSchema {
  // The schema as compilation left it: "xml" members and read-only properties removed, patterns
  // in place; a Swagger "file" form field keeps its "type": "file".
  json::Value schema;
  tessaly::CompiledValidator validator;
  // The slots with zero counters; descriptors copy it when they first count (CoverageSlots).
  zembra::KeywordCoverageMap layout;
  // The "pattern" members left out of the validator.
  std::vector<PatternProblem> pattern_problems;
  // Simple parameters: how one value text is decoded (style form, explode true).
  FormFieldEncoding value_hints;
  // Bodies: per property of a form body.
  FormFieldEncodings form_fields;
  // Bodies and responses: the schema as it was handed in, "xml" members included.
  json::Value source_schema;

  // The XML names and flags of the schema (read from source_schema). Built on first use: only
  // XML bodies read them, and on large documents they cost more than the rest of preparation.
  const xml::XmlHintMap& xml_hints() const;

 private:
  mutable std::once_flag xml_once_;
  mutable xml::XmlHintMap xml_hints_;
};

class SchemaPreparer {
 public:
  virtual ~SchemaPreparer() = default;
  // The prepared schema, or the problem (a compile failure, a bad reference, an unknown type
  // name) that leaves the parameter, body or media type out of the model. A null result means
  // "not prepared".
  virtual base::Result<std::shared_ptr<const PreparedSchema>, ProblemKind> prepare(
      const PreparationRequest& request) = 0;
};

// Prepares one schema. With a cache, subschema nodes compiled for earlier schemas of the same
// load are reused (see tessaly::CompileCache); the result is the same either way.
base::Result<std::shared_ptr<const PreparedSchema>, ProblemKind> prepare_schema(
    const PreparationRequest& request, tessaly::CompileCache* cache = nullptr);

// The preparer of one load: prepare_schema, once per distinct (schema, use). Two requests share a
// result when everything the result depends on is equal: the use and what of the request it
// reads (draft, the header name's client-managed flag, the media-type class, the encoding) and
// the schema, compared as JSON values byte for byte. Failures are shared too. Not thread-safe:
// one load, one thread.
class DocumentPreparer final : public SchemaPreparer {
 public:
  DocumentPreparer();
  ~DocumentPreparer() override;

  base::Result<std::shared_ptr<const PreparedSchema>, ProblemKind> prepare(
      const PreparationRequest& request) override;

  // Requests answered, and how many of them prepared a schema anew.
  std::size_t requests() const noexcept { return requests_; }
  std::size_t prepared() const noexcept { return prepared_; }

 private:
  struct Cache;
  std::unique_ptr<Cache> cache_;
  std::size_t requests_ = 0;
  std::size_t prepared_ = 0;
};

// ---------------------------------------------------------------- descriptor building steps

// The media-type classes that choose a body's pre-marks. Form-like types are compared by their
// parsed essence, so parameters and letter case ("application/x-www-form-urlencoded;
// charset=UTF-8") do not change the class.
enum class BodyClass : std::uint8_t { PlainText, Form, Multipart, Other };
BodyClass body_class(std::string_view media_type);

// True for "host", "content-length" and "transfer-encoding" in any ASCII letter case: headers the
// client library writes itself, so a recorded request never violates their schemas.
bool is_client_managed_header(std::string_view name) noexcept;

// Path parameters: a "minLength" of exactly 1 (reached through any "$ref" chain from the root)
// cannot be violated by a path segment: its slot gets side InvalidImpossible.
void mark_min_length_one(json::ValueRef schema, zembra::KeywordCoverageMap& map);

// A root "type" naming "object" or "array" (a text value is always decoded to the container it
// asks for) and, for arrays, "minItems" 1: slots of side InvalidImpossible.
void mark_container_type_slots(json::ValueRef schema, zembra::KeywordCoverageMap& map);

}  // namespace quorvela::core
