// The seven JSON types of JSON Schema ("integer" counts as its own type) and sets of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace quorvela::tessaly {

// Each type is one bit, so that a set of types is the OR of its members.
enum class JsonType : std::uint8_t {
  Null = 1,
  Boolean = 2,
  Integer = 4,
  Number = 8,
  String = 16,
  Array = 32,
  Object = 64,
};

// "null", "boolean", "integer", "number", "string", "array", "object".
std::string_view json_type_name(JsonType type) noexcept;

// The type of a value by its kind alone: every number is "number", never "integer" (how "enum"
// and "const" see their values).
JsonType json_type_of_kind(json::Kind kind) noexcept;

// The type named by one of the seven names above (exact, case-sensitive); none otherwise.
std::optional<JsonType> json_type_from_name(std::string_view name) noexcept;

// A set of JsonTypes as the OR of their bits; 127 holds all seven.
class JsonTypeBits {
 public:
  static constexpr std::uint8_t kAllBits = 127;

  constexpr JsonTypeBits() noexcept = default;
  constexpr explicit JsonTypeBits(std::uint8_t bits) noexcept : bits_(bits & kAllBits) {}
  constexpr JsonTypeBits(JsonType type) noexcept  // NOLINT: a type is a one-member set
      : bits_(static_cast<std::uint8_t>(type)) {}

  static constexpr JsonTypeBits all() noexcept { return JsonTypeBits(kAllBits); }

  constexpr std::uint8_t bits() const noexcept { return bits_; }
  constexpr bool empty() const noexcept { return bits_ == 0; }
  constexpr bool contains(JsonType type) const noexcept {
    return (bits_ & static_cast<std::uint8_t>(type)) != 0;
  }
  constexpr JsonTypeBits with(JsonType type) const noexcept {
    return JsonTypeBits(static_cast<std::uint8_t>(bits_ | static_cast<std::uint8_t>(type)));
  }
  constexpr JsonTypeBits& insert(JsonType type) noexcept {
    bits_ |= static_cast<std::uint8_t>(type);
    return *this;
  }
  // Number of member types.
  constexpr int size() const noexcept { return __builtin_popcount(bits_); }

  friend constexpr JsonTypeBits operator|(JsonTypeBits a, JsonTypeBits b) noexcept {
    return JsonTypeBits(static_cast<std::uint8_t>(a.bits_ | b.bits_));
  }
  friend constexpr JsonTypeBits operator&(JsonTypeBits a, JsonTypeBits b) noexcept {
    return JsonTypeBits(static_cast<std::uint8_t>(a.bits_ & b.bits_));
  }
  friend constexpr bool operator==(JsonTypeBits a, JsonTypeBits b) noexcept = default;

  // Calls f(JsonType) for each member in ascending order of bits.
  template <typename F>
  void for_each(F&& f) const {
    for (std::uint8_t bit = 1; bit <= 64; bit <<= 1) {
      if (bits_ & bit) f(static_cast<JsonType>(bit));
    }
  }

 private:
  std::uint8_t bits_ = 0;
};

constexpr JsonTypeBits operator|(JsonType a, JsonType b) noexcept {
  return JsonTypeBits(a) | JsonTypeBits(b);
}

// The set for messages: "(" + member names in ascending order of bits joined by ", " + ")";
// the empty set gives "()".
std::string display_json_type_bits(JsonTypeBits types);

}  // namespace quorvela::tessaly
