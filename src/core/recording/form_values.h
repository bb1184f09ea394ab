// Values built from named texts, read as their declarations say: the fields of a form-encoded or
// multipart body, and the members of a query object.
//
// Each name is a member of the value (or, with brackets, a place inside one: "a[k]" the member k
// of a, "a[k][j]" one level deeper, "a[]" and "a[2]" items of an array), and each text is read by
// the declarations of its place (FormBodyFields): the types they admit, the encoding a body gives
// its field, JSON where the field or part is read as JSON. Where the value's declarations admit
// several readings (branches of the root typing a member differently, a member typed integer or
// string), the reading traced is the first the schema accepts: every declaration read together,
// then each branch of the root in order, then every member that admits a string read as its text;
// where none is accepted, the first. Whether the first holds is asked of the caller, who traces
// it and keeps its trace's verdict; each later reading costs one validation, and only a value
// whose first reading fails tries them. A value whose first reading has no alternative is never
// validated here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/document/preparer.h"
#include "core/preparation/hints.h"
#include "json/value.h"
#include "tessaly/function_ref.h"
#include "tessaly/node.h"

namespace quorvela::core::inline recording {

// Where a named text comes from: how its text may be taken as JSON (FieldContent).
enum class TextSource : std::uint8_t {
  Field,      // a form field or a query value
  Part,       // a multipart part without a content type of its own
  JsonPart,   // a multipart part whose content type is a JSON media type
  OtherPart,  // a multipart part with another content type
};

struct NamedText {
  std::string name;
  std::string text;
  TextSource source = TextSource::Field;
};

// How the names of the texts place them.
enum class NamePlaces : std::uint8_t {
  // Each name is a member of the value; a name that extends a declared member's name with
  // brackets is a place inside that member (a property literally named so stays itself, and a
  // bracketed name under no declared member stays a name of its own).
  Members,
  // Each name is the brackets alone ("[k]", "[k][j]", "[]", "[2]"): a place inside the value
  // itself (a deepObject parameter's keys).
  Inside,
};

// Whether the schema accepts the first reading of a value: asked once, of that reading, where the
// value has others and a validator is given. A caller that traces the value traces the reading
// there and answers with its trace's verdict; one that cannot take a trace back asks the
// validator.
using FirstVerdict = tessaly::FunctionRef<bool(json::ValueRef)>;

// The value `texts` make under `level` (the value's declarations; `encodings` the encodings of a
// body's fields, or null), the one traced: the first reading where `first_holds` says it holds,
// else the first later reading `validator` accepts, else the first (the very reading handed to
// `first_holds`, so that a caller knows it by its id). Values are built in `b`.
json::ValueRef read_declared_value(json::Builder& b, std::span<const NamedText> texts,
                                   NamePlaces places, const FormBodyFields& level,
                                   const FormFieldEncodings* encodings,
                                   const tessaly::CompiledValidator* validator,
                                   FirstVerdict first_holds);

// One text read by the declarations of the value itself (a query object sent under its own
// name), as a form field with the same declarations is: its types, then, where `first_holds`
// says the schema refuses that reading, its text where a string is admitted and `validator`
// accepts it.
json::ValueRef read_declared_text(json::Builder& b, const NamedText& text,
                                  const FormBodyFields& level,
                                  const tessaly::CompiledValidator* validator,
                                  FirstVerdict first_holds);

// A bracketed name: the text before the first "[" (not empty) and the rest, one or more "[...]"
// with no "[" or "]" inside and nothing after the last; nothing for any other name.
std::optional<std::pair<std::string_view, std::string_view>> split_bracketed_name(
    std::string_view name) noexcept;

}  // namespace quorvela::core::recording
