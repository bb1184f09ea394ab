// Self-contained schema copies.
//
// A schema taken out of an API document refers to definitions elsewhere in that document through
// local references ("#/components/schemas/Pet"). A validator compiles the schema as a document of
// its own, so `hydrate` adds to the schema every definition it reaches through local references,
// directly or through other definitions, at the same JSON Pointer location it has in the whole
// document. The references themselves stay as written and then resolve inside the result.
//
// References are followed only where a schema can hold one: the values of "example", "examples",
// "default", "enum" and "const" are data, not schemas, and are never searched (members of
// "properties" and the other name-to-schema maps are schemas whatever their names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text.h"
#include "json/value.h"

namespace quorvela::core::inline document {

struct HydrationError {
  enum class Kind : std::uint8_t {
    InvalidUtf8,    // the pointer is not UTF-8 once its percent-escapes are decoded
    Unresolvable,   // the pointer does not lead to a value of the document
    NonLocal,       // the reference does not start with "#/"
  };
  Kind kind = Kind::NonLocal;
  std::string reference;    // Unresolvable, NonLocal: the reference text as written
  std::size_t position = 0; // InvalidUtf8: offset of the first invalid byte in the decoded pointer
  std::size_t length = 0;   // InvalidUtf8: length of the invalid sequence (at least 1)

  // A readable text for reports and tests, e.g. "unresolvable reference #/x".
  std::string message() const;
  friend bool operator==(const HydrationError&, const HydrationError&) = default;
};

// What hydrations of one load share: the walk of each reference target, which is the same
// whichever schema reaches it, is done once per document and target and replayed afterwards.
// Keeps every document it has seen alive. Not thread-safe.
class HydrationMemo {
 public:
  HydrationMemo();
  ~HydrationMemo();
  HydrationMemo(const HydrationMemo&) = delete;
  HydrationMemo& operator=(const HydrationMemo&) = delete;

 private:
  struct Impl;
  friend base::Result<json::Value, HydrationError> hydrate(const json::Value&,
                                                           const json::Value&, HydrationMemo*,
                                                           bool*);
  std::unique_ptr<Impl> impl_;
};

// `schema` with the definitions it needs copied in, or the first failure. `schema` is usually a
// part of `document`; neither is changed (values are immutable): the result is a new value that
// shares unchanged parts with them. A schema without local references comes back as it is.
// A schema that is neither an object nor null cannot take members: it comes back unchanged.
// With `memo`, the walks of targets that earlier hydrations reached are replayed; the result is
// the same.
// A reference that leads into `schema` itself (a pointer into the body's own schema, such as
// "#/paths/~1pets/post/requestBody/content/application~1json/schema/properties/a") names that
// very subschema: no copy of it is added, and the reference is written in the result as a pointer
// from the result's root ("#/properties/a"; "#" for the schema itself), wherever it stands,
// copied targets included. `into_itself`, when given, tells whether any was: such a copy no longer
// holds every part at the location the document has it.
base::Result<json::Value, HydrationError> hydrate(const json::Value& schema,
                                                  const json::Value& document,
                                                  HydrationMemo* memo = nullptr,
                                                  bool* into_itself = nullptr);

// Whether a member of a schema holds data, not schemas ("example", "examples", "default", "enum",
// "const"): its value is never searched for references.
inline bool is_data_keyword(std::string_view key) {
  return key == "example" || key == "examples" || key == "default" || key == "enum" ||
         key == "const";
}

// Whether a member of a schema maps names to schemas ("properties", "patternProperties",
// "definitions", "$defs", "dependentSchemas"): its keys are names, whatever they spell.
inline bool is_schema_map_keyword(std::string_view key) {
  return key == "properties" || key == "patternProperties" || key == "definitions" ||
         key == "$defs" || key == "dependentSchemas";
}

// Decodes "%XX" escapes (two hexadecimal digits); any other "%" stays as it is.
using base::percent_decode;

}  // namespace quorvela::core::document
