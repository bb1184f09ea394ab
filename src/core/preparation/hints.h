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
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/hash.h"
#include "base/ref.h"
#include "base/result.h"
#include "core/document/model.h"
#include "core/document/preparer.h"
#include "json/value.h"
#include "tessaly-regex/engine.h"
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

// The schema {}, which admits everything: what an undeclared field, member or item is read under.
json::ValueRef empty_schema();

// The types a schema declares, read as a set: the union of what every subschema it applies in
// place says ("allOf", "anyOf" and "oneOf" elements, "then", "else", "dependentSchemas" values,
// local references, each once), each by its "type", else its "enum" or "const", else an "items"
// or "prefixItems" (an array). A subschema that says none ({}, a "minLength" alone, true) or
// accepts nothing (false) adds nothing; `typed` is false when none says. "integer" stays its own
// bit: a reader that admits numbers reads integers too. Errors as schema_type_bits. Past the
// budget of schema_type_bits, every type, typed.
struct DeclaredTypes {
  JsonTypeBits bits;
  bool typed = false;
  friend bool operator==(const DeclaredTypes&, const DeclaredTypes&) = default;
};
base::Result<DeclaredTypes, ProblemKind> declared_types(json::ValueRef schema,
                                                        json::ValueRef root);

// The open encoding: what a text no declaration types is read with (every type, digit strings
// kept as text), style form exploded.
FormFieldEncoding open_field_encoding();

// The hints of one field declaration: the types it declares (declared_types; the open encoding
// when it declares none), expects_numeric_text, whether it holds an array, and how a part's text
// is taken (FieldContent Text, JsonPart or Default); style form exploded; nothing when its types
// are in error. References resolve in `root`.
std::optional<FormFieldEncoding> form_field_hints(json::ValueRef schema, json::ValueRef root);

// The members of a value as its schemas declare them: a form or multipart body, a query object,
// an object sent as text, or one level of a value built from bracketed names.
//
// The value's declarations are every subschema its schemas apply in place at the root: the
// schemas themselves, their "allOf" members, "anyOf" and "oneOf" branches, "then" and "else",
// "dependentSchemas" values, through local references at any depth (a schema that is a reference
// is the schema it leads to; each schema is read once however often it is reached, so cycles
// end). A member is declared by every "properties" entry of those schemas that names it, every
// "patternProperties" entry whose pattern matches its name, and, in a schema where neither does,
// that schema's "additionalProperties"; an open declaration ("patternProperties",
// "additionalProperties") that declares no type ({}, true, false) is not kept, so it declares
// nothing, as a schema without it would not.
//
// A member admits the union of the types its declarations declare (declared_types); one whose
// declarations declare none is read with the open encoding. It holds an array when its types
// admit an array and no other type but null. `false` adds nothing and takes nothing away.
//
// Readings: a branch of an "anyOf" or "oneOf", a "then" or an "else" that the root applies
// outside any other branch is a branch of the root, numbered from 1 in document order (depth
// first); everything beneath a branch belongs to it, everything else (branch 0) to every reading.
// The reading of branch k takes the declarations of branch 0 and of branch k; branch 0 (the first
// reading) takes every declaration.
//
// Past kMaxHintDepth nested schemas or kMaxHintSteps schemas read, the walk stops, and every
// member admits every type, as schema_type_bits gives up. Costs one declared_types and
// expects_numeric_text per declaration, and a name lookup per declared field.
struct FormBodyFields {
  static constexpr std::size_t kOpen = ~std::size_t{0};
  enum class Kind : std::uint8_t { Property, Pattern, Additional };

  // One "properties", "patternProperties" or "additionalProperties" member of an applied schema.
  struct Declaration {
    std::size_t field = kOpen;  // a property's index in `fields`; kOpen for the others
    json::ValueRef schema;      // the member's value
    zembra::Location location;  // the applied schema's location, the keyword, the member's key
    // form_field_hints of `schema`: its own hints (the open encoding when it declares no type);
    // nothing when its types are in error.
    std::optional<FormFieldEncoding> hints;
    bool typed = false;            // it declares a type
    bool numeric_text = false;     // expects_numeric_text of `schema`
    std::uint32_t branch = 0;      // the branch of the root it belongs to (0: every reading)
    std::uint32_t applied = 0;     // index in `applied` of the schema holding it
    Kind kind = Kind::Property;
    std::string_view key;          // the property's name or the pattern, within the document
    base::Ref<tessaly_regex::BacktrackingRegex> pattern;  // a pattern that compiled
  };
  struct Field {
    std::string_view name;  // within the schema's document
    // The member's hints across all its declarations (style form, exploded); nothing when one of
    // them has types in error.
    std::optional<FormFieldEncoding> hints;
    // The declaration values are read under (items, splits): the first that admits an array,
    // else the first that declares a type, else the first.
    json::ValueRef schema;
  };
  // A schema applied at the root, the value's own first, then depth first in document order.
  struct Applied {
    json::ValueRef schema;
    zembra::Location location;
    std::uint32_t branch = 0;
  };
  // What one member name is read with under one reading.
  struct Member {
    FormFieldEncoding hints;  // the open encoding when no declaration types it
    json::ValueRef schema;    // as Field::schema; the empty schema when nothing declares it
    bool declared = false;    // some declaration of it is kept
    bool named = false;       // "properties" or "patternProperties" declare it
  };

  json::ValueRef root;  // the document the schemas and references are read in
  std::vector<Applied> applied;
  std::vector<Declaration> declarations;  // in the order of `applied`, then of each keyword
  std::vector<Field> fields;              // named by "properties", in the order first declared
  // The value's own hints: the types its applied schemas declare (the open encoding when none
  // does), style form exploded.
  FormFieldEncoding own = open_field_encoding();
  bool own_typed = false;
  std::uint32_t branches = 0;  // branches of the root: the readings beyond the first
  bool exhausted = false;      // the walk stopped at its budget
  bool has_open = false;       // some open declaration is kept

  // The index in `fields` of the property `name`, if some "properties" names it.
  std::optional<std::size_t> find(std::string_view name) const;
  // How member `name` is read under reading `branch` (0: every declaration).
  Member member(std::string_view name, std::uint32_t branch = 0) const;
  // Appends the schemas that declare member `name` under reading `branch`, in declaration order.
  void member_declarations(std::string_view name, std::uint32_t branch,
                           std::vector<json::ValueRef>& out) const;
  // Appends the "items" of the applied schemas under reading `branch` (an array's item
  // declarations).
  void item_declarations(std::uint32_t branch, std::vector<json::ValueRef>& out) const;
  // Whether `d` is taken by reading `branch`.
  static bool in_reading(const Declaration& d, std::uint32_t branch) noexcept {
    return branch == 0 || d.branch == 0 || d.branch == branch;
  }

 private:
  friend struct FormBodyReader;
  std::unordered_map<std::string_view, std::size_t, base::SeededStringHash, std::equal_to<>>
      index_;
};

// The body's declarations: the one schema read in its own document, with the locations of its
// applied schemas and declarations.
FormBodyFields read_form_body(json::ValueRef schema);
// The declarations of a value several schemas of `root` describe together (a member that several
// schemas declare, one level of a nested value), without locations (each is the root's).
FormBodyFields read_form_level(std::span<const json::ValueRef> schemas, json::ValueRef root);

// One entry per field `body` declares whose hints are not in error, with the style and explode of
// the media type's "encoding" entry for that field (explode defaults to true only for style
// form), and FieldContent Json where the entry's "contentType" names a JSON media type (unless
// the field takes its text whatever its content type); a field whose style is in error is left
// out.
FormFieldEncodings form_field_encodings(const FormBodyFields& body,
                                        std::optional<json::ValueRef> encoding);
inline FormFieldEncodings form_field_encodings(json::ValueRef schema,
                                               std::optional<json::ValueRef> encoding) {
  return form_field_encodings(read_form_body(schema), encoding);
}

// Whether a field read with `hints` always becomes a string: it admits a string, no null or
// boolean, numbers only where digit strings stay text, and is not read as JSON.
bool reads_as_text(const FormFieldEncoding& hints) noexcept;

// "form", "spaceDelimited", "pipeDelimited", "deepObject", exactly; anything else is
// InvalidValue (the text, "style").
base::Result<QueryStyle, ProblemKind> parse_style_name(std::string_view text);

}  // namespace quorvela::core::preparation
