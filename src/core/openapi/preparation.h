// The narrow seam between loading and schema preparation.
//
// The loader finds every schema of a document (parameters, request bodies, response bodies),
// makes it self-contained and hands it here with what preparation needs to know about its use.
// Preparation compiles it, builds its keyword coverage map and decoding helpers, and returns them
// as a PreparedSchema that the model owns, or the problem that stopped it. A load without a
// preparer (NoPreparation) leaves every `prepared` member empty: the model then says plainly that
// nothing was compiled.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "core/openapi/model.h"
#include "json/value.h"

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

class SchemaPreparer {
 public:
  virtual ~SchemaPreparer() = default;
  // The prepared schema, or the problem (a compile failure, an unknown type name) that leaves the
  // parameter, body or media type out of the model. A null result means "not prepared".
  virtual base::Result<std::unique_ptr<PreparedSchema>, ProblemKind> prepare(
      const PreparationRequest& request) = 0;
};

// Prepares nothing: every schema stays unprepared (null), and nothing fails.
class NoPreparation final : public SchemaPreparer {
 public:
  base::Result<std::unique_ptr<PreparedSchema>, ProblemKind> prepare(
      const PreparationRequest&) override {
    return std::unique_ptr<PreparedSchema>();
  }
};

}  // namespace quorvela::core
