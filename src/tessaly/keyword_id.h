// The built-in keywords as compiled keyword identifiers, with the Location segment each one gives
// and the rank that orders a node's validators (lower first; custom keywords rank 80, after every
// built-in one). Cheap value tests come first, then structural keywords, applicators, the
// unevaluated keywords, references and custom keywords; the order of members in the schema
// document never changes the order of checks, errors or trace events.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvela::tessaly {

enum class KeywordId : std::uint8_t {
  Ref = 0,
  AdditionalItems = 1,
  AdditionalProperties = 2,
  AllOf = 3,
  AnyOf = 4,
  Dependencies = 5,
  Enum = 6,
  Format = 7,
  Items = 8,
  MaxItems = 9,
  MaxLength = 10,
  MaxProperties = 11,
  MinItems = 12,
  MinLength = 13,
  MinProperties = 14,
  MultipleOf = 15,
  Not = 16,
  OneOf = 17,
  Pattern = 18,
  PatternProperties = 19,
  Properties = 20,
  Required = 21,
  UniqueItems = 22,
  Maximum = 23,
  Minimum = 24,
  Type = 25,
  Const = 26,
  Contains = 27,
  ExclusiveMaximum = 28,
  ExclusiveMinimum = 29,
  PropertyNames = 30,
  ContentMediaType = 31,
  ContentEncoding = 32,
  ContentSchema = 33,
  If = 34,
  RecursiveRef = 35,
  DependentRequired = 36,
  DependentSchemas = 37,
  PrefixItems = 38,
  UnevaluatedItems = 39,
  UnevaluatedProperties = 40,
  DynamicRef = 41,
};

inline constexpr std::size_t kKeywordIdCount = 42;
inline constexpr std::uint8_t kCustomKeywordRank = 80;
// Keywords ranked below this look at the value alone, at the cost of a comparison or a lookup of
// names (type, const, enum, bounds, lengths, counts, required, dependentRequired): `is_valid` may
// ask them of several subschemas before anything costlier.
inline constexpr std::uint8_t kLeadingRankLimit = 30;

struct KeywordInfo {
  std::string_view name;
  std::uint8_t rank;
};

inline constexpr std::array<KeywordInfo, kKeywordIdCount> kKeywordInfo = {{
    {"$ref", 70},
    {"additionalItems", 46},
    {"additionalProperties", 42},
    {"allOf", 50},
    {"anyOf", 51},
    {"dependencies", 48},
    {"enum", 6},
    {"format", 31},
    {"items", 44},
    {"maxItems", 23},
    {"maxLength", 21},
    {"maxProperties", 25},
    {"minItems", 22},
    {"minLength", 20},
    {"minProperties", 24},
    {"multipleOf", 14},
    {"not", 53},
    {"oneOf", 52},
    {"pattern", 30},
    {"patternProperties", 41},
    {"properties", 40},
    {"required", 26},
    {"uniqueItems", 35},
    {"maximum", 11},
    {"minimum", 10},
    {"type", 1},
    {"const", 5},
    {"contains", 47},
    {"exclusiveMaximum", 13},
    {"exclusiveMinimum", 12},
    {"propertyNames", 43},
    {"contentMediaType", 33},
    {"contentEncoding", 32},
    {"contentSchema", 34},
    {"if", 54},
    {"$recursiveRef", 71},
    {"dependentRequired", 27},
    {"dependentSchemas", 49},
    {"prefixItems", 45},
    {"unevaluatedItems", 61},
    {"unevaluatedProperties", 60},
    {"$dynamicRef", 72},
}};

constexpr std::string_view keyword_name(KeywordId id) noexcept {
  return kKeywordInfo[static_cast<std::size_t>(id)].name;
}
constexpr std::uint8_t keyword_rank(KeywordId id) noexcept {
  return kKeywordInfo[static_cast<std::size_t>(id)].rank;
}

// The identifier of a built-in keyword name (exact text), or none.
std::optional<KeywordId> keyword_id_from_name(std::string_view name) noexcept;

}  // namespace quorvela::tessaly
