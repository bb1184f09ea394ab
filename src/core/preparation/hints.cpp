#include "core/preparation/hints.h"

#include <charconv>
#include <cstdint>
#include <unordered_set>

#include "json/writer.h"
#include "tessaly-referencing/path.h"
#include "zembra/satisfiability.h"

namespace quorvela::core::inline preparation {
namespace {

using tessaly::JsonType;

// Follows local references from `schema` while they resolve; a reference that does not resolve,
// or leads back to a schema already passed on this chain, leaves the schema at hand.
json::ValueRef follow_references(json::ValueRef schema, json::ValueRef root) {
  std::unordered_set<const void*, base::SeededIntHash> passed;
  for (;;) {
    if (!schema.is_object()) return schema;
    auto ref = schema.find("$ref");
    if (!ref || !ref->is_string()) return schema;
    std::string_view text = ref->as_string();
    if (text.empty() || text.front() != '#') return schema;
    auto pointer = zembra::decode_local_reference(text.substr(1));
    if (!pointer) return schema;
    auto target = referencing::lookup_json_pointer(root, *pointer);
    if (!target) return schema;
    passed.insert(schema.id());
    if (!passed.insert(target->id()).second) return schema;
    schema = *target;
  }
}

// Type bit of a JSON value as "enum" and "const" see it: numbers are "number", never "integer".
JsonTypeBits value_type_bit(json::ValueRef value) noexcept {
  return JsonTypeBits(tessaly::json_type_of_kind(value.kind()));
}

using BitsResult = base::Result<JsonTypeBits, ProblemKind>;

struct TypeBitsWalk {
  json::ValueRef root;
  int steps_left = kMaxHintSteps;

  // "type" as a string: nothing when the name is unknown.
  static std::optional<JsonTypeBits> named_type(std::string_view name) {
    if (name == "file") return JsonTypeBits::all();
    auto type = tessaly::json_type_from_name(name);
    if (!type) return std::nullopt;
    return JsonTypeBits(*type);
  }

  BitsResult of_type(json::ValueRef type) {
    if (type.is_string()) {
      auto bits = named_type(type.as_string());
      if (!bits) return base::err(ProblemKind::invalid_value(type.as_string(), "type"));
      return *bits;
    }
    if (!type.is_array()) {
      return base::err(
          ProblemKind::wrong_type("type", JsonTypeBits(JsonType::String) | JsonType::Array));
    }
    JsonTypeBits bits;
    for (json::ValueRef element : type.items()) {
      if (!element.is_string()) {
        return base::err(ProblemKind::invalid_value(json::to_string(element), "type"));
      }
      auto element_bits = named_type(element.as_string());
      if (!element_bits) return base::err(ProblemKind::invalid_value(element.as_string(), "type"));
      if (*element_bits == JsonTypeBits::all()) return JsonTypeBits::all();
      bits = bits | *element_bits;
    }
    return bits;
  }

  BitsResult of(json::ValueRef schema, int depth) {
    // Past the budget a schema is taken to admit every type, which only widens what the decoders
    // try.
    if (depth > kMaxHintDepth || --steps_left < 0) return JsonTypeBits::all();
    schema = follow_references(schema, root);
    if (!schema.is_object() || schema.empty()) return JsonTypeBits::all();

    if (auto type = schema.find("type")) return of_type(*type);

    auto alternatives = schema.find("anyOf");
    if (!alternatives) alternatives = schema.find("oneOf");
    if (alternatives) {
      if (!alternatives->is_array()) return JsonTypeBits::all();
      JsonTypeBits bits;
      for (json::ValueRef element : alternatives->items()) {
        auto element_bits = of(element, depth + 1);
        if (!element_bits.ok()) return element_bits;
        bits = bits | *element_bits;
      }
      return bits;
    }

    if (auto all_of = schema.find("allOf"); all_of && all_of->is_array()) {
      JsonTypeBits bits = JsonTypeBits::all();
      for (json::ValueRef element : all_of->items()) {
        auto element_bits = of(element, depth + 1);
        if (!element_bits.ok()) return element_bits;
        bits = bits & *element_bits;
      }
      return bits;
    }

    if (auto values = schema.find("enum"); values && values->is_array()) {
      JsonTypeBits bits;
      for (json::ValueRef value : values->items()) bits = bits | value_type_bit(value);
      return bits;
    }

    if (auto value = schema.find("const")) return value_type_bit(*value);
    return JsonTypeBits::all();
  }
};

// An optional "+" or "-", then at least one digit and nothing else; negative texts within the
// signed 64-bit range, the others within the unsigned one.
bool is_whole_decimal_text(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  return !negative || magnitude <= (std::uint64_t{1} << 63);
}

}  // namespace

base::Result<JsonTypeBits, ProblemKind> schema_type_bits(json::ValueRef schema,
                                                         json::ValueRef root) {
  TypeBitsWalk walk{root};
  return walk.of(schema, 0);
}

bool expects_numeric_text(json::ValueRef schema, json::ValueRef root) {
  schema = follow_references(schema, root);
  if (!schema.is_object() || schema.empty()) return false;
  if (auto pattern = schema.find("pattern"); pattern && pattern->is_string()) {
    std::string_view text = pattern->as_string();
    return text.find("\\d") != std::string_view::npos ||
           text.find("[0-9]") != std::string_view::npos;
  }
  if (auto values = schema.find("enum"); values && values->is_array()) {
    for (json::ValueRef value : values->items()) {
      if (value.is_number()) return true;
      if (value.is_string() && is_whole_decimal_text(value.as_string())) return true;
    }
    return false;
  }
  if (auto value = schema.find("const")) return value->is_number();
  return false;
}

FormFieldEncodings form_field_encodings(json::ValueRef schema,
                                        std::optional<json::ValueRef> encoding) {
  FormFieldEncodings encodings;
  // A hydrated body is often a reference to its component with the components beside it; the
  // fields are those of the schema it leads to.
  const json::ValueRef body = follow_references(schema, schema);
  if (!body.is_object()) return encodings;
  auto properties = body.find("properties");
  if (!properties || !properties->is_object()) return encodings;
  for (auto member : properties->members()) {
    auto bits = schema_type_bits(member.value(), schema);
    if (!bits.ok()) continue;
    FormFieldEncoding field;
    field.type_bits = *bits;
    field.numeric_text = expects_numeric_text(member.value(), schema);
    std::optional<json::ValueRef> entry;
    if (encoding && encoding->is_object()) entry = encoding->find(member.key());
    if (entry && entry->is_object()) {
      if (auto style = entry->find("style"); style && style->is_string()) {
        auto parsed = parse_style_name(style->as_string());
        if (!parsed.ok()) continue;
        field.style = *parsed;
      }
      auto explode = entry->find("explode");
      field.explode = explode && explode->is_bool() ? explode->as_bool()
                                                    : field.style == QueryStyle::Form;
    }
    encodings.insert_or_assign(std::string(member.key()), field);
  }
  return encodings;
}

base::Result<QueryStyle, ProblemKind> parse_style_name(std::string_view text) {
  if (text == "form") return QueryStyle::Form;
  if (text == "spaceDelimited") return QueryStyle::SpaceDelimited;
  if (text == "pipeDelimited") return QueryStyle::PipeDelimited;
  if (text == "deepObject") return QueryStyle::DeepObject;
  return base::err(ProblemKind::invalid_value(text, "style"));
}

}  // namespace quorvela::core::preparation
