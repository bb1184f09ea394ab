// Decoding hints: what a schema tells the decoders about the texts they turn into JSON values.
//
// Parameters, form fields and some bodies arrive as text while their schemas expect JSON values.
// Before tracing, the decoders need to know which JSON types a schema admits, whether digit
// strings are meant to stay text, and, for form fields, how each field is serialised. These hints
// are computed once when descriptors are built, or by some decoders while tracing. Whether a
// media type is plain text is decided by is_plain_text_media_type (core/document/loader.h), which
// the loader shares.
//
// Local references ("$ref" beginning with "#") are followed before a schema is judged: the pointer
// after the "#" is percent-decoded and looked up in the root document, as the coverage map does,
// for every step of a chain. A chain that comes back to a schema already followed stops there, and
// the combinators are judged within a fixed budget of steps and nesting, past which a schema is
// taken to admit every type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/hash.h"
#include "base/result.h"
#include "core/document/model.h"
#include "core/document/preparer.h"
#include "json/value.h"
#include "tessaly/types.h"
#include "zembra/map.h"

namespace quorvela::core::inline preparation {

// Combinator steps one type-bits evaluation may take before it gives up and admits every type.
inline constexpr int kMaxHintSteps = 4096;
// Nesting of combinators (plus followed references) beyond which a schema admits every type.
inline constexpr int kMaxHintDepth = 128;

// The JSON types a schema admits, from its "type", else its "anyOf"/"oneOf" (union), "allOf"
// (intersection), "enum" or "const"; every type when none says. "file" admits every type and
// "null" adds null. An unknown type name is InvalidValue (the name, "type"), a "type" array
// element that is not a string InvalidValue (the element as JSON text, "type"), and a "type" that
// is neither a string nor an array a wrong type for "type". References resolve in `root`; the
// one-argument form takes the schema as its own document.
base::Result<JsonTypeBits, ProblemKind> schema_type_bits(json::ValueRef schema,
                                                         json::ValueRef root);
inline base::Result<JsonTypeBits, ProblemKind> schema_type_bits(json::ValueRef schema) {
  return schema_type_bits(schema, schema);
}

// Whether digit strings are meant to stay text: a "pattern" naming digits ("\d" or "[0-9]"), else
// an "enum" holding a number or a whole decimal number text within 64 bits, else a numeric
// "const". References resolve in `root` as for schema_type_bits.
bool expects_numeric_text(json::ValueRef schema, json::ValueRef root);
inline bool expects_numeric_text(json::ValueRef schema) {
  return expects_numeric_text(schema, schema);
}

// Whether a schema says its values are arrays: a "type" naming "array", or, where no "type" is
// given, "items" or "prefixItems", or an "anyOf", "oneOf" or "allOf" element that says so. A
// schema that only admits arrays among every type ({}, a "minItems" alone) does not. References
// resolve in `root`; past the budget of schema_type_bits, a schema says nothing.
bool declares_array(json::ValueRef schema, json::ValueRef root);

// The schema the items of an array value of `schema` are read under: its "items", else the
// "items" of the first "anyOf", "oneOf" or "allOf" element that has one, depth first (so
// {"anyOf": [{"type": "array", "items": {"type": "string"}}, {"enum": [""]}]} reads its items as
// strings); nothing when none has. References resolve in `root`; past the budget of
// schema_type_bits, nothing.
std::optional<json::ValueRef> items_schema(json::ValueRef schema, json::ValueRef root);

// The hints of one field declaration: its type bits, expects_numeric_text and declares_array,
// style form exploded; nothing when its types are in error. References resolve in `root`.
std::optional<FormFieldEncoding> form_field_hints(json::ValueRef schema, json::ValueRef root);

// A form or multipart body's schema read for its fields.
//
// The fields are declared by every "properties" the schema applies at its root: its own, those
// of its "allOf" members and of its "anyOf" and "oneOf" branches, through local references at any
// depth. A schema that is a reference is the schema it leads to (a chain that comes back on
// itself stops where it was); each schema is read once however often it is reached, so cycles
// end. A field declared in several places is read as the schema reads them together: what every
// declaration admits where all of them apply (a schema's own properties and its "allOf"
// members), what any admits among the branches of one "anyOf" or "oneOf" (a branch that does not
// declare the field adds nothing). A `false` declaration admits nothing. Past kMaxHintDepth
// nested schemas or kMaxHintSteps schemas read, the walk stops, and every field it found admits
// every type, as schema_type_bits gives up. Costs one schema_type_bits, expects_numeric_text and
// declares_array per declaration, and per applied schema a merge of the fields found beneath it.
struct FormBodyFields {
  // One "properties" member of an applied schema.
  struct Declaration {
    std::size_t field = 0;      // index in `fields`
    json::ValueRef schema;      // the member's value
    zembra::Location location;  // the applied schema's location, "properties", the member's name
    std::optional<FormFieldEncoding> hints;  // form_field_hints of `schema`
  };
  struct Field {
    std::string_view name;  // within the schema's document
    // The declarations read together (style form, exploded); nothing when one of them has types
    // in error.
    std::optional<FormFieldEncoding> hints;
    // The declaration values are read under (items, splits): the first that declares an array,
    // else the first.
    json::ValueRef schema;
  };
  // A schema applied at the root, the body's own first, then depth first in document order.
  struct Applied {
    json::ValueRef schema;
    zembra::Location location;
  };
  std::vector<Applied> applied;
  std::vector<Declaration> declarations;  // in the order of `applied`, then of each "properties"
  std::vector<Field> fields;              // in the order first declared
};
FormBodyFields read_form_body(json::ValueRef schema);

// One entry per field `body` declares whose hints are not in error, with the style and explode of
// the media type's "encoding" entry for that field (explode defaults to true only for style
// form); a field whose style is in error is left out.
FormFieldEncodings form_field_encodings(const FormBodyFields& body,
                                        std::optional<json::ValueRef> encoding);
inline FormFieldEncodings form_field_encodings(json::ValueRef schema,
                                               std::optional<json::ValueRef> encoding) {
  return form_field_encodings(read_form_body(schema), encoding);
}

// Every field `body` declares and the schema its values are read under (Field::schema).
FormFieldSchemas form_field_schemas(const FormBodyFields& body);

// "form", "spaceDelimited", "pipeDelimited", "deepObject", exactly; anything else is
// InvalidValue (the text, "style").
base::Result<QueryStyle, ProblemKind> parse_style_name(std::string_view text);

}  // namespace quorvela::core::preparation
