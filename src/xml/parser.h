// The schema-guided XML body reader: turns the bytes of an XML body into a JSON value so that the
// body can be traced through its schema like a JSON body.
//
// The first element is the root: its name is dropped and its content becomes the value. Below it,
// elements become object members (repeated elements arrays), attributes become members too, and
// text becomes a scalar whose JSON type follows the hints of its place (see hints.h). An element
// or hinted attribute that stands for a property the schema renames ("xml" "name") is stored under
// the property's name; the elements that are the items of an array that is not wrapped make an
// array, even one alone. An element no property names is read at its parent's "*" place, where
// the schema has one. Attribute values are read as XML 1.0 reads them: references replaced, white
// space normalised. Prefixes are dropped and namespaces are not resolved; namespace declarations
// ("xmlns", "xmlns:p") are no members.
//
// Hostile input: a DOCTYPE or entity declaration refuses the document (no DTD is read and no
// entity is ever expanded), elements nest at most kMaxXmlDepth levels, and the work is one pass
// over the bytes. Nothing after the root element is read.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "json/value.h"
#include "xml/hints.h"

namespace quorvela::xml {

inline constexpr std::size_t kMaxXmlDepth = 128;

enum class XmlError : std::uint8_t {
  Malformed,  // the reader's error: bad markup, mismatched end tag, bad reference, bad UTF-8 ...
  Doctype,    // a DOCTYPE or entity declaration
  TooDeep,    // more than kMaxXmlDepth element levels
  Truncated,  // the input ended inside an element
};

// "malformed XML", "DTDs are not accepted", "XML nesting too deep", "XML ended inside an element".
std::string_view xml_error_message(XmlError e) noexcept;

// The JSON value of an XML body read with `hints`; null when the body holds no element. No
// partial value is ever returned.
base::Result<json::Value, XmlError> xml_to_value(const XmlHintMap& hints, std::string_view body);

// A text as a JSON scalar, by the JsonTypeBits of its place (0: no hint). Where an integer is
// declared, a digit string is the integer it spells whatever its size; without a hint, beyond 64
// bits it is read as a double. Never fails.
json::ValueRef coerce_text(std::string_view text, std::uint8_t types, json::Builder& builder);

// The hint path of a child named `local_name` below the element at `parent_path`: "[]" below a
// wrapped element, the parent's "*" where the name has no place of its own and the parent has
// one, else the name.
std::string child_hint_path(const XmlHintMap& hints, std::string_view parent_path,
                            std::string_view local_name);

// The `types` of the hint under `path`, 0 when there is none.
inline std::uint8_t hint_types(const XmlHintMap& hints, std::string_view path) {
  const XmlHint* h = find_hint(hints, path);
  return h ? h->types : 0;
}

}  // namespace quorvela::xml
