// A realistic order body and its schema, shared by the validator and recording benchmarks: nested
// properties, arrays of objects, patterns, numeric limits, multipleOf, count limits, oneOf, const
// and not.
#pragma once

#include <string>

namespace quorvela::bench {

// Supplies a schema for an order and a function that writes a matching body with a chosen number
// of items, so that benchmarks can scale the instance while the schema stays fixed. Both are JSON
// text, which the caller parses. The schema is a raw string, so its doubled backslashes belong to
// JSON: \\S in the text reaches the regex engine as \S. Property names and values in the two must
// be changed together, or the body stops exercising the keywords it is meant to reach.
inline constexpr const char* kOrderSchema = R"({
  "type": "object",
  "required": ["id", "customer", "items", "total"],
  "properties": {
    "id": {"type": "string", "pattern": "^ord_[0-9a-f]{8}$"},
    "status": {"type": "string", "pattern": "^(pending|paid|shipped|cancelled)$"},
    "created": {"type": "string", "pattern": "^\\S*$", "minLength": 10},
    "customer": {
      "type": "object",
      "required": ["email", "name"],
      "properties": {
        "email": {"type": "string", "pattern": "^[^@\\s]+@[^@\\s]+\\.[a-z]{2,}$", "maxLength": 254},
        "name": {"type": "string", "minLength": 1, "maxLength": 100},
        "phone": {"type": "string", "pattern": "^\\+[0-9]{6,15}$"},
        "tags": {"type": "array", "items": {"type": "string"}, "uniqueItems": true,
                 "maxItems": 10}
      }
    },
    "items": {
      "type": "array",
      "minItems": 1,
      "maxItems": 100,
      "items": {
        "type": "object",
        "required": ["sku", "quantity", "price"],
        "properties": {
          "sku": {"type": "string", "pattern": "^SKU-"},
          "quantity": {"type": "integer", "minimum": 1, "maximum": 1000},
          "price": {"type": "number", "exclusiveMinimum": 0, "multipleOf": 0.01},
          "discount": {"type": "number", "minimum": 0, "maximum": 0.5}
        },
        "patternProperties": {"^x-": {"type": "string"}}
      }
    },
    "total": {"type": "number", "minimum": 0, "multipleOf": 0.01},
    "currency": {"const": "EUR"},
    "shipping": {
      "oneOf": [
        {"type": "object", "properties": {"method": {"const": "pickup"}}, "required": ["method"]},
        {"type": "object", "properties": {"method": {"const": "courier"},
                                          "address": {"type": "string", "minLength": 5}},
         "required": ["method", "address"]}
      ]
    },
    "notes": {"not": {"type": "null"}}
  }
})";

// Builds the text in three parts: a fixed head, one object per item, and a fixed tail. Zero or a
// negative count gives an empty array, which breaks minItems, and more than 100 items breaks
// maxItems.
inline std::string order_instance(int items) {
  std::string s = R"({"id": "ord_0a1b2c3d", "status": "paid", "created": "2024-05-01T10:00:00Z",
    "customer": {"email": "ann@example.com", "name": "Ann", "phone": "+4915112345678",
                 "tags": ["vip", "eu", "newsletter"]},
    "items": [)";
  for (int i = 0; i < items; ++i) {
    if (i) s += ", ";
    // SKU and quantity vary with the index: item 0 is SKU-1000 with quantity 1, item 6 has
    // quantity 7, and item 7 is SKU-1007 with quantity 1 again. The x-origin member is there for
    // patternProperties.
    s += R"({"sku": "SKU-)" + std::to_string(1000 + i) +
         R"(", "quantity": )" + std::to_string(1 + i % 7) +
         R"(, "price": 19.99, "discount": 0.1, "x-origin": "web"})";
  }
  // The total is 6 times 19.99 and stays the same for other counts, since no keyword compares it
  // with the items. The courier method fails the first oneOf branch, which wants pickup, and fits
  // the second.
  s += R"(], "total": 119.94, "currency": "EUR",
    "shipping": {"method": "courier", "address": "Main Street 1"}, "notes": "ring twice"})";
  return s;
}

}  // namespace quorvela::bench
