/*
 * Compiles the "type" keyword and decides whether an instance has one of the named types. Each
 * name becomes a bit: a single name selects a dedicated validator, while a longer list gathers its
 * bits into a set for one shared validator. Both kinds of validator can also describe their test
 * as a NodeCheck, a mask of JSON kinds plus an integer test where one is needed. The Draft4 flag,
 * fixed at compile time by the entry function, runs through all of this because drafts differ on
 * which numbers are integers.
 */
#include "tessaly/keywords/type.h"

#include <array>

#include "tessaly/exact/numeric.h"

namespace quorvela::tessaly {

namespace {

using referencing::Draft;

// The error for an unknown name in a list offers these names in this order, so a change here shows
// up in that error.
constexpr std::array<std::string_view, 7> kSortedTypeNames = {
    "array", "boolean", "integer", "null", "number", "object", "string"};

// Used for lists of two or more names; an unknown single name gets unexpected_type_error instead.
// Here `instance` is the offending item of the schema, not a validated document.
BoxedError unknown_type_error(const Location& location, json::ValueRef instance) {
  json::Builder b;
  std::array<json::ValueRef, kSortedTypeNames.size()> names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = b.string(kSortedTypeNames[i]);
  json::Value options = b.finish(b.array(names));
  return new_compile_error(ValidationErrorKind::enumeration(std::move(options)), instance,
                           location);
}

// Draft4 matters for Integer alone; the other types get the same validator under either setting.
// `type` must be exactly one type: a combination of bits matches no case and gives null.
template <bool Draft4>
std::unique_ptr<KeywordValidator> single_type_validator(JsonType type, Location location) {
  switch (type) {
    case JsonType::Null:
      return std::make_unique<NullTypeValidator>(std::move(location));
    case JsonType::Boolean:
      return std::make_unique<BooleanTypeValidator>(std::move(location));
    case JsonType::Integer:
      if constexpr (Draft4) {
        return std::make_unique<IntegerTypeDraft4Validator>(std::move(location));
      } else {
        return std::make_unique<IntegerTypeValidator>(std::move(location));
      }
    case JsonType::Number:
      return std::make_unique<NumberTypeValidator>(std::move(location));
    case JsonType::String:
      return std::make_unique<StringTypeValidator>(std::move(location));
    case JsonType::Array:
      return std::make_unique<ArrayTypeValidator>(std::move(location));
    case JsonType::Object:
      return std::make_unique<ObjectTypeValidator>(std::move(location));
  }
  return nullptr;
}

template <bool Draft4>
CompileResult compile_single_type(std::string_view name, Location location,
                                  json::ValueRef name_value) {
  const std::uint8_t bit = type_bit_from_name(name);
  // Zero means the name is unknown. Past this test the bit came from a JsonType, which makes the
  // cast below valid.
  if (bit == 0) {
    return base::err(unexpected_type_error(location, location, Location::root(), name_value));
  }
  return single_type_validator<Draft4>(static_cast<JsonType>(bit), std::move(location));
}

template <bool Draft4>
CompileResult compile_type_impl(const CompileContext& context, json::ValueRef value) {
  Location location = location_join(context.location(), "type");
  // `location` is copied here, not moved, as the error paths further down still use it.
  if (value.is_string()) return compile_single_type<Draft4>(value.as_string(), location, value);
  if (!value.is_array()) {
    return base::err(new_compile_error(
        ValidationErrorKind::type(JsonType::String | JsonType::Array), value, location));
  }
  // ["string"] compiles to the same validator as "string". An error in the lone item is reported
  // at the keyword's location, without an index.
  if (value.size() == 1) {
    json::ValueRef item = value[0];
    if (!item.is_string()) {
      return base::err(
          new_compile_error(ValidationErrorKind::type(JsonType::String), item, location));
    }
    return compile_single_type<Draft4>(item.as_string(), location, item);
  }
  // A set, so order and repeats make no difference: ["null", "string", "null"] holds two types. An
  // empty list also gets here and compiles without an error.
  JsonTypeBits types;
  for (json::ValueRef item : value.items()) {
    if (!item.is_string()) {
      return base::err(
          new_compile_error(ValidationErrorKind::type(JsonType::String), item, location));
    }
    const std::uint8_t bit = type_bit_from_name(item.as_string());
    // The first bad item ends the compile, so names after it are not looked at.
    if (bit == 0) return base::err(unknown_type_error(location, item));
    types.insert(static_cast<JsonType>(bit));
  }
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<MultipleTypesValidatorT<Draft4>>(std::move(location), types));
}

}  // namespace

namespace {

// A number text (as JSON writes it) without a fraction or an exponent: an integer whatever its
// size, known without reading its digits as a number. Most integers in instances look so.
bool plain_integer_text(std::string_view text) noexcept {
  // Expects valid JSON number text, as it looks for three characters and nothing else: "-12"
  // passes, while "1.0" and "1e3" need the slower tests of the callers.
  for (const char c : text) {
    if (c == '.' || c == 'e' || c == 'E') return false;
  }
  return true;
}

}  // namespace

bool number_text_is_integer_draft4(std::string_view text) noexcept {
  if (plain_integer_text(text)) return true;
  if (parse_u64(text) || parse_i64(text)) return true;
  // This is where the two integer rules part: text with a point, such as "1.0", is refused here
  // whatever its value, while "1e3" goes on to number_text_is_integer.
  if (text.find('.') != std::string_view::npos) return false;
  return number_text_is_integer(text);
}

// Has no test for a decimal point, so "1.0" is judged by its value in number_text_is_integer.
bool number_text_is_integral(std::string_view text) noexcept {
  if (plain_integer_text(text)) return true;
  if (parse_u64(text) || parse_i64(text)) return true;
  return number_text_is_integer(text);
}

// Callers take 0 to mean "no such type", which works only as long as no JsonType has the value 0.
std::uint8_t type_bit_from_name(std::string_view name) noexcept {
  std::optional<JsonType> type = json_type_from_name(name);
  return type ? static_cast<std::uint8_t>(*type) : 0;
}

namespace {

// The kinds of the types of `types` other than "integer".
std::uint8_t kinds_of(JsonTypeBits types) noexcept {
  // "integer" has no kind of its own, as integers are of kind Number. Setting that bit for it
  // would let 1.5 through, so types_check handles it apart.
  std::uint8_t mask = 0;
  if (types.contains(JsonType::Null)) mask |= kind_bit(json::Kind::Null);
  if (types.contains(JsonType::Boolean)) mask |= kind_bit(json::Kind::Bool);
  if (types.contains(JsonType::Number)) mask |= kind_bit(json::Kind::Number);
  if (types.contains(JsonType::String)) mask |= kind_bit(json::Kind::String);
  if (types.contains(JsonType::Array)) mask |= kind_bit(json::Kind::Array);
  if (types.contains(JsonType::Object)) mask |= kind_bit(json::Kind::Object);
  return mask;
}

// The check of a type list: its kinds, and the integer test when "integer" is there without
// "number" (which accepts every number anyway).
NodeCheck types_check(JsonTypeBits types, bool draft4) noexcept {
  const std::uint8_t kinds = kinds_of(types);
  // ["integer", "string"] gives the String kind plus an integer test. ["integer", "number"] gives
  // the Number kind alone, with no need to examine the value.
  if (types.contains(JsonType::Integer) && !types.contains(JsonType::Number)) {
    return NodeCheck{draft4 ? NodeCheck::Op::IntegerDraft4 : NodeCheck::Op::Integer, kinds,
                     nullptr};
  }
  return NodeCheck{NodeCheck::Op::Kinds, kinds, nullptr};
}

}  // namespace

template <JsonType Type, bool Draft4>
NodeCheck SingleTypeValidator<Type, Draft4>::node_check() const noexcept {
  // Wrapping the one type in a set lets single types and lists share the same mapping to a check.
  return types_check(JsonTypeBits(Type), Draft4);
}

template <bool Draft4>
NodeCheck MultipleTypesValidatorT<Draft4>::node_check() const noexcept {
  return types_check(types_, Draft4);
}

// Must accept the same instances as the NodeCheck built by types_check for the same set and draft
// flag, as both stand for one keyword.
bool instance_has_one_of_types(json::ValueRef instance, JsonTypeBits types,
                               bool draft4) noexcept {
  switch (instance.kind()) {
    case json::Kind::Null:
      return types.contains(JsonType::Null);
    case json::Kind::Bool:
      return types.contains(JsonType::Boolean);
    case json::Kind::String:
      return types.contains(JsonType::String);
    case json::Kind::Array:
      return types.contains(JsonType::Array);
    case json::Kind::Object:
      return types.contains(JsonType::Object);
    case json::Kind::Number:
      // "number" is tried first because it settles the matter for any number; the value is
      // examined only when "integer" stands without it.
      if (types.contains(JsonType::Number)) return true;
      return types.contains(JsonType::Integer) &&
             instance_has_type(instance, JsonType::Integer, draft4);
  }
  return false;
}

// Takes finished locations instead of an InstancePath and scope, which suits compile time:
// compile_single_type passes the keyword's location as both schema and evaluation path, and the
// root as instance path.
BoxedError unexpected_type_error(const Location& schema_path, const Location& evaluation_path,
                                 const Location& instance_path, json::ValueRef instance) {
  return ValidationError::create(ValidationErrorKind::custom("", "Unexpected type"), instance,
                                 instance_path, schema_path,
                                 EvaluationPath::ready(evaluation_path));
}

template <JsonType Type, bool Draft4>
BoxedError SingleTypeValidator<Type, Draft4>::validate(json::ValueRef instance,
                                                       const InstancePath& path,
                                                       const EvaluationScope* scope,
                                                       TraceContext&) const {
  if (instance_has_type(instance, Type, Draft4)) return nullptr;
  return new_keyword_error(ValidationErrorKind::type(Type), instance, path, location_, scope);
}

template <bool Draft4>
BoxedError MultipleTypesValidatorT<Draft4>::validate(json::ValueRef instance,
                                                     const InstancePath& path,
                                                     const EvaluationScope* scope,
                                                     TraceContext&) const {
  if (instance_has_one_of_types(instance, types_, Draft4)) return nullptr;
  // The error carries the whole set of accepted types, not one of them.
  return new_keyword_error(ValidationErrorKind::type(types_), instance, path, location_, scope);
}

template <bool Draft4>
EvaluationResult MultipleTypesValidatorT<Draft4>::evaluate(json::ValueRef instance,
                                                           const InstancePath& path,
                                                           const EvaluationScope* scope,
                                                           TraceContext& context) const {
  if constexpr (Draft4) {
    return default_evaluate(*this, instance, path, scope, context);
  } else {
    EvaluationResult result;
    // The literal false is the value of Draft4 in this branch. A result left as constructed stands
    // for a pass.
    if (instance_has_one_of_types(instance, types_, false)) return result;
    std::string message;
    // The message starts with the instance itself as JSON: for 3 it begins "3 is not of types ". A
    // large instance is written out in full.
    write_compact_json(instance, message);
    message += " is not of types ";
    message += display_json_type_bits(types_);
    result.valid = false;
    result.errors.push_back(ErrorDescription{"type", std::move(message)});
    return result;
  }
}

// Only Integer is instantiated for both drafts, matching the choice in single_type_validator. A
// further combination needs its own line here, since validate and node_check are defined in this
// source file.
template class SingleTypeValidator<JsonType::Null, false>;
template class SingleTypeValidator<JsonType::Boolean, false>;
template class SingleTypeValidator<JsonType::Integer, true>;
template class SingleTypeValidator<JsonType::Integer, false>;
template class SingleTypeValidator<JsonType::Number, false>;
template class SingleTypeValidator<JsonType::String, false>;
template class SingleTypeValidator<JsonType::Array, false>;
template class SingleTypeValidator<JsonType::Object, false>;
template class MultipleTypesValidatorT<true>;
template class MultipleTypesValidatorT<false>;

CompileResult compile_type(const CompileContext& context, json::ValueRef,
                           json::ValueRef value) {
  // The two entry functions differ in this flag alone; it fixes the integer rule for the
  // validators they build.
  return compile_type_impl<false>(context, value);
}

CompileResult compile_type_draft4(const CompileContext& context, json::ValueRef,
                                  json::ValueRef value) {
  return compile_type_impl<true>(context, value);
}

}  // namespace quorvela::tessaly
