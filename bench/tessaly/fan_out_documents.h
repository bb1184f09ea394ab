// Schemas whose references fan out, and values for them: the benchmarks time them and the
// hostile-schema tests hold them to their answers, so both build them here.
#pragma once

#include <string>
#include <string_view>

namespace quorvela::bench {

// n definitions, each `combinator` of two references to the next; the last one the leaf. 2^n
// paths reach the leaf.
inline std::string fan_out_schema(std::string_view combinator, int n, std::string_view leaf) {
  std::string text = R"({"$ref": "#/definitions/d0", "definitions": {)";
  for (int i = 0; i < n; ++i) {
    const std::string next = "\"#/definitions/d" + std::to_string(i + 1) + "\"";
    text += "\"d" + std::to_string(i) + "\": {\"" + std::string(combinator) + "\": [{\"$ref\": " +
            next + "}, {\"$ref\": " + next + "}]},";
  }
  text += "\"d" + std::to_string(n) + "\": " + std::string(leaf) + "}}";
  return text;
}

// An array whose every item passes through a fanning reference to an object of two integers,
// and an array of `count` such objects (every fifth with a negative "b", which the schema refuses):
// more (target, instance) pairs than the first reference calls of a trace take.
inline constexpr std::string_view kFanOutItemsSchema = R"({
    "type": "array", "items": {"$ref": "#/definitions/d0"},
    "definitions": {
      "d0": {"allOf": [{"$ref": "#/definitions/d1"}, {"$ref": "#/definitions/d1"}]},
      "d1": {"anyOf": [{"$ref": "#/definitions/d2"}, {"$ref": "#/definitions/d2"}]},
      "d2": {"type": "object", "properties": {"a": {"$ref": "#/definitions/leaf"},
                                              "b": {"$ref": "#/definitions/leaf"}}},
      "leaf": {"type": "integer", "minimum": 0}}})";

inline std::string fan_out_items(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    text += std::string(i ? "," : "") + "{\"a\": " + std::to_string(i % 7) + ", \"b\": " +
            (i % 5 ? "1" : "-1") + "}";
  }
  return text + "]";
}

// An array whose every item passes through `levels` definitions, each an anyOf of two references
// to the next, to an object with one required non-negative integer: each item meets levels + 1
// (target, instance) pairs, and a call that forgot them would walk 2^(levels + 1) paths per item.
inline std::string chain_items_schema(int levels) {
  std::string text = R"({"type": "array", "items": {"$ref": "#/definitions/f0"}, "definitions": {)";
  for (int i = 0; i < levels; ++i) {
    const std::string next = "{\"$ref\": \"#/definitions/f" + std::to_string(i + 1) + "\"}";
    text += "\"f" + std::to_string(i) + "\": {\"anyOf\": [" + next + ", " + next + "]},";
  }
  return text + "\"f" + std::to_string(levels) +
         R"(": {"type": "object", "required": ["a"],
                "properties": {"a": {"type": "integer", "minimum": 0}}}}})";
}

// `count` objects {"a": i % 7}, each valid under chain_items_schema.
inline std::string chain_items(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    text += std::string(i ? "," : "") + "{\"a\": " + std::to_string(i % 7) + "}";
  }
  return text + "]";
}

// An array whose every item is tried against an anyOf of `width` references to distinct
// definitions, each requiring a member the items lack: `width` pairs per item, all invalid, and
// every pair of one item shares its instance.
inline std::string wide_items_schema(int width) {
  std::string text = R"({"type": "array", "items": {"$ref": "#/definitions/w"}, "definitions": {)";
  std::string any_of;
  for (int i = 0; i < width; ++i) {
    const std::string name = "t" + std::to_string(i);
    any_of += std::string(i ? ", " : "") + "{\"$ref\": \"#/definitions/" + name + "\"}";
    text += "\"" + name + "\": {\"type\": \"object\", \"required\": [\"k" + std::to_string(i) +
            "\"]},";
  }
  return text + "\"w\": {\"anyOf\": [" + any_of + "]}}}";
}

// `count` objects {"a": i}.
inline std::string wide_items(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    text += std::string(i ? "," : "") + "{\"a\": " + std::to_string(i) + "}";
  }
  return text + "]";
}

}  // namespace quorvela::bench
