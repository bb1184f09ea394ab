#include "core/preparation/hints.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <unordered_set>

#include "json/writer.h"
#include "tessaly-referencing/path.h"
#include "zembra/satisfiability.h"

namespace quorvela::core::inline preparation {
namespace {

using tessaly::JsonType;

// Follows local references from `schema` while they resolve; a reference that does not resolve,
// or leads back to a schema already passed on this chain, leaves the schema at hand. `followed`,
// where given, receives the JSON Pointer of the last reference followed (untouched if none was).
json::ValueRef follow_references(json::ValueRef schema, json::ValueRef root,
                                 std::optional<std::string>* followed = nullptr) {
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
    if (followed != nullptr) *followed = std::move(*pointer);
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
    // `false` accepts no value, so a branch of it adds no type to its "anyOf".
    if (schema.is_bool() && !schema.as_bool()) return JsonTypeBits();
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

struct ArrayDeclarationWalk {
  json::ValueRef root;
  int steps_left = kMaxHintSteps;

  bool of(json::ValueRef schema, int depth) {
    if (depth > kMaxHintDepth || --steps_left < 0) return false;
    schema = follow_references(schema, root);
    if (!schema.is_object()) return false;
    if (auto type = schema.find("type")) {
      if (type->is_string()) return type->as_string() == "array";
      if (!type->is_array()) return false;
      for (json::ValueRef element : type->items()) {
        if (element.is_string() && element.as_string() == "array") return true;
      }
      return false;
    }
    if (schema.contains("items") || schema.contains("prefixItems")) return true;
    for (std::string_view keyword : {"anyOf", "oneOf", "allOf"}) {
      auto elements = schema.find(keyword);
      if (!elements || !elements->is_array()) continue;
      for (json::ValueRef element : elements->items()) {
        if (of(element, depth + 1)) return true;
      }
    }
    return false;
  }
};

struct ItemsWalk {
  json::ValueRef root;
  int steps_left = kMaxHintSteps;

  std::optional<json::ValueRef> of(json::ValueRef schema, int depth) {
    if (depth > kMaxHintDepth || --steps_left < 0) return std::nullopt;
    schema = follow_references(schema, root);
    if (!schema.is_object()) return std::nullopt;
    if (auto items = schema.find("items")) return items;
    for (std::string_view keyword : {"anyOf", "oneOf", "allOf"}) {
      auto elements = schema.find(keyword);
      if (!elements || !elements->is_array()) continue;
      for (json::ValueRef element : elements->items()) {
        if (auto items = of(element, depth + 1)) return items;
      }
    }
    return std::nullopt;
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

bool declares_array(json::ValueRef schema, json::ValueRef root) {
  ArrayDeclarationWalk walk{root};
  return walk.of(schema, 0);
}

std::optional<json::ValueRef> items_schema(json::ValueRef schema, json::ValueRef root) {
  ItemsWalk walk{root};
  return walk.of(schema, 0);
}

std::optional<FormFieldEncoding> form_field_hints(json::ValueRef schema, json::ValueRef root) {
  auto bits = schema_type_bits(schema, root);
  if (!bits.ok()) return std::nullopt;
  FormFieldEncoding hints;
  hints.type_bits = *bits;
  hints.numeric_text = expects_numeric_text(schema, root);
  hints.array_declared = declares_array(schema, root);
  return hints;
}

namespace {

// What the declarations of one field beneath an applied schema admit together; nothing when one
// of them has types in error.
using Reading = std::optional<FormFieldEncoding>;
// Per field index, the fields declared beneath one applied schema.
using Readings = std::map<std::size_t, Reading>;

// Two readings that both apply: a value passes both, so its type is in both.
Reading both(const Reading& a, const Reading& b) {
  if (!a || !b) return std::nullopt;
  FormFieldEncoding r = *a;
  r.type_bits = a->type_bits & b->type_bits;
  r.numeric_text = a->numeric_text || b->numeric_text;
  r.array_declared = a->array_declared || b->array_declared;
  return r;
}

// Two branches of one "anyOf" or "oneOf": a value passes one of them.
Reading either(const Reading& a, const Reading& b) {
  if (!a || !b) return std::nullopt;
  FormFieldEncoding r = *a;
  r.type_bits = a->type_bits | b->type_bits;
  r.numeric_text = a->numeric_text || b->numeric_text;
  r.array_declared = a->array_declared || b->array_declared;
  return r;
}

void add(Readings& into, std::size_t field, const Reading& reading,
         Reading (*combine)(const Reading&, const Reading&)) {
  auto [at, inserted] = into.try_emplace(field, reading);
  if (!inserted) at->second = combine(at->second, reading);
}

void add(Readings& into, const Readings& from,
         Reading (*combine)(const Reading&, const Reading&)) {
  for (const auto& [field, reading] : from) add(into, field, reading, combine);
}

struct FormBodyWalk {
  FormBodyWalk(json::ValueRef root, FormBodyFields& out) : root(root), out(out) {}

  json::ValueRef root;
  FormBodyFields& out;
  std::unordered_map<std::string_view, std::size_t, base::SeededStringHash, std::equal_to<>>
      index;
  std::vector<bool> reads_an_array;  // per field: its Field::schema declares an array
  // Per schema read, by identity: what it declares, kept for every later route that reaches it
  // (an "allOf" member met again as a branch reads the same); nothing while it is being read, so
  // a cycle adds nothing.
  std::unordered_map<const void*, std::optional<Readings>, base::SeededIntHash> done;
  int steps_left = kMaxHintSteps;
  bool exhausted = false;

  std::size_t field_of(std::string_view name, json::ValueRef schema, const Reading& hints) {
    const bool array = hints && hints->array_declared;
    auto [at, inserted] = index.try_emplace(name, out.fields.size());
    if (inserted) {
      out.fields.push_back({name, std::nullopt, schema});
      reads_an_array.push_back(array);
    } else if (array && !reads_an_array[at->second]) {
      out.fields[at->second].schema = schema;
      reads_an_array[at->second] = true;
    }
    return at->second;
  }

  // The fields `schema` (at `location`) and what it applies declare; nothing past the budget or
  // for a schema met again while it is being read.
  std::optional<Readings> walk(json::ValueRef schema, zembra::Location location, int depth) {
    if (depth > kMaxHintDepth || --steps_left < 0) {
      exhausted = true;
      return std::nullopt;
    }
    // A reference is the schema it leads to, at that schema's location.
    std::optional<std::string> followed;
    schema = follow_references(schema, root, &followed);
    if (followed) location = zembra::Location::from_text(*followed);
    auto [memo, first] = done.try_emplace(schema.id(), std::nullopt);
    if (!first) return memo->second;
    out.applied.push_back({schema, location});
    Readings all;
    if (schema.is_object()) {
      if (auto properties = schema.find("properties"); properties && properties->is_object()) {
        const zembra::Location at = zembra::join_slot_path(location, "properties");
        for (auto member : properties->members()) {
          Reading hints = form_field_hints(member.value(), root);
          const std::size_t field = field_of(member.key(), member.value(), hints);
          out.declarations.push_back(
              {field, member.value(), zembra::join_slot_path(at, member.key()), hints});
          add(all, field, hints, both);
        }
      }
      for (std::string_view keyword : {"allOf", "anyOf", "oneOf"}) {
        auto elements = schema.find(keyword);
        if (!elements || !elements->is_array()) continue;
        const bool branches = keyword != "allOf";
        const zembra::Location at = zembra::join_slot_path(location, keyword);
        Readings any;
        std::size_t i = 0;
        for (json::ValueRef element : elements->items()) {
          auto read = walk(element, zembra::join_slot_path(at, std::to_string(i++)), depth + 1);
          if (!read) continue;
          if (branches) {
            add(any, *read, either);
          } else {
            add(all, *read, both);
          }
        }
        add(all, any, both);
      }
    }
    // The map may have grown beneath: look the entry up again.
    done[schema.id()] = all;
    return all;
  }
};

}  // namespace

FormBodyFields read_form_body(json::ValueRef schema) {
  FormBodyFields body;
  FormBodyWalk walk(schema, body);
  const std::optional<Readings> readings = walk.walk(schema, zembra::Location::root(), 0);
  for (std::size_t i = 0; i < body.fields.size(); ++i) {
    // Every field found is in the root's readings, each schema handing its own to what applies
    // it; were one not, it would admit every type.
    Reading hints = FormFieldEncoding();
    if (readings) {
      if (auto at = readings->find(i); at != readings->end()) hints = at->second;
    }
    // Past the budget some declarations went unread: the field admits every type, which only
    // widens what the decoders try.
    if (hints && walk.exhausted) hints->type_bits = JsonTypeBits::all();
    body.fields[i].hints = hints;
  }
  return body;
}

FormFieldEncodings form_field_encodings(const FormBodyFields& body,
                                        std::optional<json::ValueRef> encoding) {
  FormFieldEncodings encodings;
  for (const FormBodyFields::Field& f : body.fields) {
    if (!f.hints) continue;
    FormFieldEncoding field = *f.hints;
    std::optional<json::ValueRef> entry;
    if (encoding && encoding->is_object()) entry = encoding->find(f.name);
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
    encodings.insert_or_assign(std::string(f.name), field);
  }
  return encodings;
}

FormFieldSchemas form_field_schemas(const FormBodyFields& body) {
  FormFieldSchemas schemas;
  for (const FormBodyFields::Field& f : body.fields) {
    schemas.insert_or_assign(std::string(f.name), f.schema);
  }
  return schemas;
}

base::Result<QueryStyle, ProblemKind> parse_style_name(std::string_view text) {
  if (text == "form") return QueryStyle::Form;
  if (text == "spaceDelimited") return QueryStyle::SpaceDelimited;
  if (text == "pipeDelimited") return QueryStyle::PipeDelimited;
  if (text == "deepObject") return QueryStyle::DeepObject;
  return base::err(ProblemKind::invalid_value(text, "style"));
}

}  // namespace quorvela::core::preparation
