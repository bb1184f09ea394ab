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

#include "base/hash.h"
#include "base/result.h"
#include "core/document/model.h"
#include "core/document/preparer.h"
#include "json/value.h"
#include "tessaly/types.h"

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

// One entry per member of the form body schema's "properties" object, with the style and explode
// of the media type's "encoding" entry for that field (explode defaults to true only for style
// form). A body that is a local reference is first followed to the schema it names, within
// `schema` itself (a chain that comes back on itself, "#" included, stops where it was). A field
// whose type bits or style are in error is left out. The fields' own references resolve in
// `schema`.
FormFieldEncodings form_field_encodings(json::ValueRef schema,
                                        std::optional<json::ValueRef> encoding);

// "form", "spaceDelimited", "pipeDelimited", "deepObject", exactly; anything else is
// InvalidValue (the text, "style").
base::Result<QueryStyle, ProblemKind> parse_style_name(std::string_view text);

}  // namespace quorvela::core::preparation
