// What the loader hands to schema preparation and what it gets back.
//
// The loader finds every schema of a document (parameters, request bodies, response bodies),
// makes it self-contained and hands it to a SchemaPreparer with what preparation needs to know
// about its use. The document model keeps the PreparedSchema it gets back; how a schema is
// prepared (compiled, mapped, given its decoding hints) is up to the preparer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/hash.h"
#include "base/once.h"
#include "base/result.h"
#include "core/document/model.h"
#include "json/value.h"
#include "tessaly/node.h"
#include "xml/hints.h"
#include "zembra/layout.h"
#include "zembra/map.h"

namespace quorvela::core::inline preparation {
struct FormBodyFields;
}  // namespace quorvela::core::inline preparation

namespace quorvela::core::inline document {

// How the text of a form field or multipart part is taken before its types read it.
enum class FieldContent : std::uint8_t {
  // A part whose own content type is JSON is the JSON its data holds (when it reads as JSON).
  Default = 0,
  // Its declarations admit a string and neither an object nor an array (a file): its text,
  // whatever content type it carries.
  Text = 1,
  // Its encoding names a JSON media type: the JSON its text holds, where it reads as JSON.
  Json = 2,
  // Its declarations admit an object, or an array of objects, and no string: a part without a
  // content type of its own is the JSON its data holds, where it reads as JSON.
  JsonPart = 3,
};

// The decoding hint of one form field.
struct FormFieldEncoding {
  bool numeric_text = false;  // expects_numeric_text of the field's schema
  bool explode = true;
  QueryStyle style = QueryStyle::Form;
  // The types the field's declarations admit (every type when none says).
  JsonTypeBits type_bits = JsonTypeBits::all();
  // Form fields: the field holds an array (every declaration that names types names an array
  // and none a scalar), so one value sent under an exploded style is an array of one; a schema
  // that only admits arrays among other types does not.
  bool array_declared = false;
  FieldContent content = FieldContent::Default;

  friend bool operator==(const FormFieldEncoding&, const FormFieldEncoding&) = default;
};

// Field (property) name to its encoding.
using FormFieldEncodings =
    std::unordered_map<std::string, FormFieldEncoding, base::SeededStringHash, std::equal_to<>>;

// One "pattern" member taken out of a schema so that the schema could compile.
struct PatternProblem {
  // JSON Pointer of the member within the schema; always ends with "/pattern".
  std::string location;
  // The member's value as it was taken out.
  json::Value pattern;
  // Why it was taken out: the translation's refusal or the engine's own text (e.g. unknown
  // property name "Print" at offset 3); empty when the failure named no reason.
  std::string reason;
};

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
  // The schema refers into itself from its root (RefResolver::reads_own_places): it is compiled
  // with the places it reads itself, not the document's.
  bool reads_own_places = false;
  // 0: draft 4 (Swagger 2.0, OpenAPI 3.0); 4: 2020-12 (OpenAPI 3.1).
  std::uint8_t draft_index = 0;
  // Parameters: the decoding settings already read.
  std::uint8_t style = 0;
  bool explode = false;
  CollectionFormat collection_format = CollectionFormat::Csv;
};

struct PreparedSchema {
  // The schema as compilation left it: "xml" members removed, and the read-only properties of a
  // request's schema or the write-only ones of a response's, patterns in place; a Swagger "file"
  // form field keeps its "type": "file".
  json::Value schema;
  tessaly::CompiledValidator validator;
  // The slots without counters, shared with every prepared schema of the load that holds the
  // same runs; descriptors count into counters of their own (CoverageSlots).
  zembra::SlotLayout layout;
  // The "pattern" members left out of the validator.
  std::vector<PatternProblem> pattern_problems;
  // Simple parameters: how one value text is decoded (style form, explode true).
  FormFieldEncoding value_hints;
  // Bodies: per field of a form body whose hints are not in error (read_form_body).
  FormFieldEncodings form_fields;
  // Form bodies, and query parameters whose values may be objects or arrays: the value's
  // declarations (read_form_body), pointing into `schema`; the descriptor's schema shares that
  // document.
  std::shared_ptr<const preparation::FormBodyFields> form_body;
  // Bodies and responses: the schema as it was handed in, "xml" members included.
  json::Value source_schema;

  // The XML names and flags of the schema (read from source_schema). Built on first use: only
  // XML bodies read them, and on large documents they cost more than the rest of preparation.
  const xml::XmlHintMap& xml_hints() const;

 private:
  mutable base::OnceFlag xml_once_;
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
  // The document whose schemas the requests that follow come from, before the first of them.
  virtual void begin_document(const json::Value& document) { (void)document; }
};

}  // namespace quorvela::core::document
