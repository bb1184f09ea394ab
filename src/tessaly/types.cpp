/*
 * Converts between JSON kinds, type bits and the schema's type names. The spelling of each name
 * lives in one switch, which both the reverse lookup and the message text go through, so that the
 * three cannot disagree.
 */
#include "tessaly/types.h"

namespace quorvela::tessaly {

JsonType json_type_of_kind(json::Kind kind) noexcept {
  switch (kind) {
    case json::Kind::Null:
      return JsonType::Null;
    case json::Kind::Bool:
      return JsonType::Boolean;
    case json::Kind::Number:
      return JsonType::Number;
    case json::Kind::String:
      return JsonType::String;
    case json::Kind::Array:
      return JsonType::Array;
    case json::Kind::Object:
      return JsonType::Object;
  }
  return JsonType::Null;
}

std::string_view json_type_name(JsonType type) noexcept {
  switch (type) {
    case JsonType::Null:
      return "null";
    case JsonType::Boolean:
      return "boolean";
    case JsonType::Integer:
      return "integer";
    case JsonType::Number:
      return "number";
    case JsonType::String:
      return "string";
    case JsonType::Array:
      return "array";
    case JsonType::Object:
      return "object";
  }
  return "unknown";
}

std::optional<JsonType> json_type_from_name(std::string_view name) noexcept {
  // Tries the single bits 1 to 64 in turn; the shift after 64 gives 128, which still fits the byte
  // and ends the loop.
  for (std::uint8_t bit = 1; bit <= 64; bit <<= 1) {
    const auto type = static_cast<JsonType>(bit);
    if (json_type_name(type) == name) return type;
  }
  return std::nullopt;
}

// Bits 5 (1 + 4) give "(null, integer)".
std::string display_json_type_bits(JsonTypeBits types) {
  std::string out = "(";
  bool first = true;
  types.for_each([&](JsonType type) {
    if (!first) out += ", ";
    first = false;
    out += json_type_name(type);
  });
  out += ')';
  return out;
}

}  // namespace quorvela::tessaly
