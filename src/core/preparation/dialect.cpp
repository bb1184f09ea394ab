/*
 * Adds the OpenAPI dialect to a validator's options: format checks, the nulls a schema admits and
 * comparison with its example values. register_dialect_extensions is the way in; it reads the
 * draft from the options, so that must be set before the call. At compile time a factory looks at
 * its member, and often at the object around it, and gives a keyword, an empty pointer when it has
 * none to add, or an error. At validation time is_valid decides, validate turns a refusal into an
 * error, and iter_errors wraps that single result.
 */
#include "core/preparation/dialect.h"

#include <cmath>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/exact/cmp.h"
#include "tessaly/exact/numeric.h"
#include "tessaly/keywords/format_checks.h"
#include "tessaly/keywords/type.h"
#include "tessaly/node.h"

namespace quorvela::core::inline preparation {
namespace {

using tessaly::BoxedError;

// ---- integer formats

// 2^53: past it, a number written with a fraction or an exponent is not taken as an integer
// format value (documents write such integers in digits).
constexpr std::string_view kFloatIntegerCap = "9007199254740992";
constexpr std::string_view kNegativeFloatIntegerCap = "-9007199254740992";

// The exact value of an optional sign and one or more decimal digits; none for any other text or
// one beyond 128 bits.
struct PlainInteger {
  // The sign stands apart so that the magnitude of INT64_MIN, 2^63, which no int64 holds, can be
  // compared unsigned.
  bool negative = false;
  unsigned __int128 magnitude = 0;
};

// TooLong is kept apart from NotPlain because its text is known to be a number, while a NotPlain
// text must still be parsed before anything compares it.
enum class PlainReading : std::uint8_t { NotPlain, TooLong, Read };

// Fills `out.magnitude` only for Read; `out.negative` may be set whatever the answer, so the
// caller uses `out` after Read alone. Leading zeros add nothing: "007" reads as 7.
PlainReading read_plain_integer(std::string_view text, PlainInteger& out) noexcept {
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    out.negative = text[0] == '-';
    i = 1;
  }
  // An empty text or a lone sign has no digit to read.
  if (i == text.size()) return PlainReading::NotPlain;
  bool too_long = false;
  unsigned __int128 value = 0;
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return PlainReading::NotPlain;
    const auto digit = static_cast<unsigned>(c - '0');
    // The scan goes on after the value has overflowed, since a later character can still make the
    // text NotPlain, as the "e" of a long digit run with an exponent does.
    if (too_long) continue;
    // Tests before multiplying, because unsigned overflow would wrap silently: value * 10 + digit
    // fits exactly when value is at most (kMax - digit) / 10, rounded down.
    if (value > (kMax - digit) / 10) {
      too_long = true;
      continue;
    }
    value = value * 10 + digit;
  }
  if (too_long) return PlainReading::TooLong;
  out.magnitude = value;
  return PlainReading::Read;
}

// Whether the number text is an integer within [minimum, maximum].
bool integer_in_range(std::string_view text, std::int64_t minimum, std::int64_t maximum) noexcept {
  // The range must hold zero (minimum <= 0 <= maximum), as both callers' ranges do: a negative
  // text is compared with the minimum only and any other with the maximum only.
  PlainInteger plain;
  const PlainReading reading = read_plain_integer(text, plain);
  if (reading == PlainReading::Read) {
    if (plain.negative) {
      // Negating INT64_MIN directly would overflow, so one is added before the negation and again
      // after it, in 128 bits. For INT32_MIN: -(-2147483648 + 1) is 2147483647, plus 1 gives
      // 2147483648, and "-2147483648" passes.
      const auto limit = static_cast<unsigned __int128>(-(minimum + 1)) + 1;
      return plain.magnitude <= limit;
    }
    return plain.magnitude <= static_cast<unsigned __int128>(maximum);
  }
  // Fractions, exponents and over-long digit runs: bounded by 2^53 and exactly integral (a float
  // reading would take 1e-400 or 5.00000000000000000001 for integers).
  if (reading == PlainReading::NotPlain && !tessaly::parse_f64(text)) return false;
  // A digit run too long for 128 bits ends here, being far past 2^53. The cap also separates
  // spellings of one value: for int64 "10000000000000000" was accepted above as plain digits,
  // while "1e16" is refused.
  if (tessaly::compare_number_texts(text, kFloatIntegerCap) == std::partial_ordering::greater ||
      tessaly::compare_number_texts(text, kNegativeFloatIntegerCap) ==
          std::partial_ordering::less) {
    return false;
  }
  // "5.0" and "1e3" pass as the integers 5 and 1000; "5.5" does not.
  if (!tessaly::number_text_is_integer(text)) return false;
  // The cap alone is wider than int32, so the real bounds are still needed: "3e9" is below 2^53
  // but above 2147483647.
  return tessaly::compare_number_text_with_i64(text, minimum) != std::partial_ordering::less &&
         tessaly::compare_number_text_with_i64(text, maximum) != std::partial_ordering::greater;
}

// ---- UUIDs

bool is_uuid4_text(std::string_view text) noexcept {
  // The length test comes first, so the indexes 14 and 19 below are within the text.
  if (text.size() != 36 || !tessaly::check_uuid(text)) return false;
  // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version digit.
  if (text[14] != '4') return false;
  // Index 19 opens the fourth group, whose first digit carries the variant: its two top bits must
  // be 10, which leaves 8, 9, a and b in either case.
  switch (text[19]) {
    case '8':
    case '9':
    case 'a':
    case 'b':
    case 'A':
    case 'B':
      return true;
    default:
      return false;
  }
}

// ---- keyword errors and values

bool is_null_like(json::ValueRef value) noexcept {
  // The text "null" counts as null beside the real one, so a keyword using this test treats both
  // alike.
  return value.is_null() || (value.is_string() && value.as_string() == "null");
}

// Schema values arrive with bounded nesting; this bound only keeps the copy's recursion finite.
constexpr int kMaxCopyDepth = 512;

// Rebuilds the value bottom up in `builder`: children are copied before the container that lists
// them. A failure at any depth makes the whole copy fail, so no shortened value comes back.
std::optional<json::ValueRef> copy_into(json::Builder& builder, json::ValueRef value, int depth) {
  // Starting from depth 0, a scalar inside 512 nested arrays is still copied; one inside 513 is
  // not.
  if (depth > kMaxCopyDepth) return std::nullopt;
  switch (value.kind()) {
    case json::Kind::Null:
      return builder.null();
    case json::Kind::Bool:
      return builder.boolean(value.as_bool());
    case json::Kind::Number:
      // Numbers are copied as text, so a long integer or a fraction loses no digits to a double.
      return builder.number_text(value.number_text());
    case json::Kind::String:
      return builder.string(value.as_string());
    case json::Kind::Array: {
      std::vector<json::ValueRef> items;
      items.reserve(value.size());
      for (std::size_t i = 0; i < value.size(); ++i) {
        auto item = copy_into(builder, value[i], depth + 1);
        if (!item) return std::nullopt;
        items.push_back(*item);
      }
      return builder.array(items);
    }
    case json::Kind::Object: {
      std::vector<std::pair<std::string_view, json::ValueRef>> members;
      members.reserve(value.size());
      for (const auto member : value.members()) {
        auto copied = copy_into(builder, member.value(), depth + 1);
        if (!copied) return std::nullopt;
        members.emplace_back(member.key(), *copied);
      }
      return builder.object(members);
    }
  }
  return std::nullopt;
}

}  // namespace

// ---- format checks

bool accept_any_format(json::ValueRef) noexcept { return true; }

bool check_uuid_format(json::ValueRef value) noexcept {
  // String formats say nothing about other types, so a number passes here and is left for "type"
  // to judge.
  if (!value.is_string()) return true;
  const std::string_view text = value.as_string();
  return text.size() == 36 && tessaly::check_uuid(text);
}

bool check_uuid4_format(json::ValueRef value) noexcept {
  return !value.is_string() || is_uuid4_text(value.as_string());
}

// Unlike the string formats, the number formats refuse whatever is not a number, null included.
// That is why a nullable schema needs NullableFormatKeyword.
bool check_int32_format(json::ValueRef value) noexcept {
  return value.is_number() && integer_in_range(value.number_text(), INT32_MIN, INT32_MAX);
}

bool check_int64_format(json::ValueRef value) noexcept {
  return value.is_number() && integer_in_range(value.number_text(), INT64_MIN, INT64_MAX);
}

bool check_double_format(json::ValueRef value) noexcept {
  if (!value.is_number()) return false;
  const std::optional<double> reading = tessaly::parse_f64(value.number_text());
  // A number beyond the range of a double, such as 1e400, is refused whether the parser gives no
  // reading or an infinite one.
  return reading && std::isfinite(*reading);
}

bool check_duration_format(json::ValueRef value) noexcept {
  return !value.is_string() || tessaly::check_duration(value.as_string());
}

bool check_idn_hostname_format(json::ValueRef value) {
  return !value.is_string() || tessaly::check_idn_hostname(value.as_string());
}

bool check_iri_format(json::ValueRef value) noexcept {
  return !value.is_string() || tessaly::check_iri(value.as_string());
}

bool check_iri_reference_format(json::ValueRef value) noexcept {
  return !value.is_string() || tessaly::check_iri_reference(value.as_string());
}

bool check_uri_reference_format(json::ValueRef value) noexcept {
  return !value.is_string() || tessaly::check_uri_reference(value.as_string());
}

bool check_json_pointer_format(json::ValueRef value) noexcept {
  return !value.is_string() || tessaly::check_json_pointer(value.as_string());
}

bool check_relative_json_pointer_format(json::ValueRef value) noexcept {
  return !value.is_string() || tessaly::check_relative_json_pointer(value.as_string());
}

bool check_uri_template_format(json::ValueRef value) noexcept {
  return !value.is_string() || tessaly::check_uri_template(value.as_string());
}

// ---- keywords

BoxedError custom_keyword_error(std::string_view message) {
  // No instance or place is known here, so the error carries an empty instance and root locations.
  // The factories hand the value, location and name to custom_keyword_compile_error beside it.
  return tessaly::ValidationError::create(
      tessaly::ValidationErrorKind::custom(std::string(), std::string(message)), json::ValueRef(),
      tessaly::Location::root(), tessaly::Location::root());
}

bool NullableKeyword::is_valid(json::ValueRef instance) const {
  // With `nullable_` true this keyword refuses nothing; it does not itself make "type" or "format"
  // accept a null. With false it refuses null and the text "null".
  return nullable_ || !is_null_like(instance);
}

BoxedError NullableKeyword::validate(json::ValueRef instance,
                                     const tessaly::InstancePath&) const {
  // A null pointer means valid, here and in the other keywords' validate.
  if (is_valid(instance)) return nullptr;
  return custom_keyword_error("instance is null but nullable=false");
}

tessaly::ErrorIterator NullableKeyword::iter_errors(json::ValueRef instance,
                                                    const tessaly::InstancePath& path) const {
  return tessaly::ErrorIterator::one(validate(instance, path));
}

bool NullableTypeKeyword::is_valid(json::ValueRef instance) const {
  // The null test comes first, so for a nullable "integer" both null and the text "null" pass
  // though neither is an integer.
  return is_null_like(instance) || tessaly::instance_has_one_of_types(instance, types_, true);
}

BoxedError NullableTypeKeyword::validate(json::ValueRef instance,
                                         const tessaly::InstancePath&) const {
  if (is_valid(instance)) return nullptr;
  tessaly::ValidationErrorKind kind = tessaly::ValidationErrorKind::type(types_);
  // The error names one type rather than a set when the schema gave just one; `types_` then holds
  // a single bit, so the loop assigns once.
  if (single_) {
    types_.for_each([&](tessaly::JsonType t) { kind = tessaly::ValidationErrorKind::type(t); });
  }
  return tessaly::ValidationError::create(std::move(kind), json::ValueRef(),
                                          tessaly::Location::root(), tessaly::Location::root());
}

tessaly::ErrorIterator NullableTypeKeyword::iter_errors(json::ValueRef instance,
                                                        const tessaly::InstancePath& path) const {
  return tessaly::ErrorIterator::one(validate(instance, path));
}

bool NullableFormatKeyword::is_valid(json::ValueRef instance) const {
  // `null_text_` decides whether the text "null" is excused as well. For int32, with it set "null"
  // passes; without it the text goes to the check, which refuses it as no number.
  return (null_text_ ? is_null_like(instance) : instance.is_null()) || check_(instance);
}

BoxedError NullableFormatKeyword::validate(json::ValueRef instance,
                                           const tessaly::InstancePath&) const {
  if (is_valid(instance)) return nullptr;
  return tessaly::ValidationError::create(tessaly::ValidationErrorKind::format(name_),
                                          json::ValueRef(), tessaly::Location::root(),
                                          tessaly::Location::root());
}

tessaly::ErrorIterator NullableFormatKeyword::iter_errors(json::ValueRef instance,
                                                          const tessaly::InstancePath& path) const {
  return tessaly::ErrorIterator::one(validate(instance, path));
}

bool ExampleKeyword::is_valid(json::ValueRef instance) const {
  // Any instance unequal to the stored value fails, so this tells whether an instance is that very
  // example, not whether it is well formed.
  return tessaly::json_values_equal(instance, example_);
}

BoxedError ExampleKeyword::validate(json::ValueRef instance, const tessaly::InstancePath&) const {
  if (is_valid(instance)) return nullptr;
  return custom_keyword_error("Example does not match");
}

tessaly::ErrorIterator ExampleKeyword::iter_errors(json::ValueRef instance,
                                                   const tessaly::InstancePath& path) const {
  return tessaly::ErrorIterator::one(validate(instance, path));
}

base::Result<std::unique_ptr<tessaly::CustomKeyword>, BoxedError> NullableKeywordFactory::create(
    json::ValueRef, json::ValueRef value, const tessaly::Location& location,
    std::string_view name) const {
  // A value such as "yes" or null fails the schema's compilation instead of being ignored.
  if (!value.is_bool()) {
    return base::err(tessaly::custom_keyword_compile_error(
        custom_keyword_error("`nullable` value should be boolean"), value, location, name));
  }
  return std::unique_ptr<tessaly::CustomKeyword>(
      std::make_unique<NullableKeyword>(value.as_bool()));
}

namespace {

// The schema object holds "nullable": true or "x-nullable": true.
bool admits_null(json::ValueRef schema) {
  if (!schema.is_object()) return false;
  auto flag = [&](std::string_view name) {
    // A flag that is absent or not a boolean counts as false; one true flag of the two is enough,
    // even beside a false one.
    const std::optional<json::ValueRef> v = schema.find(name);
    return v && v->is_bool() && v->as_bool();
  };
  return flag("nullable") || flag("x-nullable");
}

// The schema object's "type" is "null" or a list holding "null" (how OpenAPI 3.1 says nullable).
bool type_admits_null(json::ValueRef schema) {
  if (!schema.is_object()) return false;
  const std::optional<json::ValueRef> type = schema.find("type");
  if (!type) return false;
  auto is_null = [](json::ValueRef name) { return name.is_string() && name.as_string() == "null"; };
  // "type" may be one name or a list: "null" and ["integer", "null"] both admit null, ["integer"]
  // does not.
  if (!type->is_array()) return is_null(*type);
  for (json::ValueRef item : type->items()) {
    if (is_null(item)) return true;
  }
  return false;
}

// The formats of the dialect: the check of each, and which values it judges.
struct DialectFormatEntry {
  std::string_view name;
  FormatCheck check;
  FormatCheck applies;
};
// The last column does double work: NullableFormatKeywordFactory finds the number formats by
// comparing it with format_applies_to_all. A number format given another function there would lose
// its nullable form.
constexpr DialectFormatEntry kDialectFormats[] = {
    {"binary", accept_any_format, format_applies_to_strings},
    {"byte", accept_any_format, format_applies_to_strings},
    {"uuid", check_uuid_format, format_applies_to_strings},
    {"uuid4", check_uuid4_format, format_applies_to_strings},
    {"int64", check_int64_format, format_applies_to_all},
    {"int32", check_int32_format, format_applies_to_all},
    {"double", check_double_format, format_applies_to_all},
    {"duration", check_duration_format, format_applies_to_strings},
    {"idn-hostname", check_idn_hostname_format, format_applies_to_strings},
    {"iri", check_iri_format, format_applies_to_strings},
    {"iri-reference", check_iri_reference_format, format_applies_to_strings},
    {"json-pointer", check_json_pointer_format, format_applies_to_strings},
    {"relative-json-pointer", check_relative_json_pointer_format, format_applies_to_strings},
    {"uri-reference", check_uri_reference_format, format_applies_to_strings},
    {"uri-template", check_uri_template_format, format_applies_to_strings},
};

}  // namespace

base::Result<std::unique_ptr<tessaly::CustomKeyword>, BoxedError>
NullableTypeKeywordFactory::create(json::ValueRef parent, json::ValueRef value,
                                   const tessaly::Location&, std::string_view) const {
  // Without a true flag in the same object there is nothing to relax, and the empty pointer says
  // that no keyword is made.
  if (!admits_null(parent)) return std::unique_ptr<tessaly::CustomKeyword>();
  tessaly::JsonTypeBits types;
  auto add = [&](json::ValueRef name) {
    // A bit of 0 stands for a name that is no known type, or for an item that is not a string. One
    // such item gives up the whole list, so no keyword is built from part of it.
    const std::uint8_t bit = name.is_string() ? tessaly::type_bit_from_name(name.as_string()) : 0;
    if (bit != 0) types.insert(static_cast<tessaly::JsonType>(bit));
    return bit != 0;
  };
  if (value.is_array()) {
    for (json::ValueRef item : value.items()) {
      if (!add(item)) return std::unique_ptr<tessaly::CustomKeyword>();
    }
  } else if (!add(value)) {
    return std::unique_ptr<tessaly::CustomKeyword>();
  }
  // ["string"] counts as single just like "string", so both report the same error.
  const bool single = value.is_string() || value.size() == 1;
  return std::unique_ptr<tessaly::CustomKeyword>(
      std::make_unique<NullableTypeKeyword>(types, single));
}

base::Result<std::unique_ptr<tessaly::CustomKeyword>, BoxedError>
NullableFormatKeywordFactory::create(json::ValueRef parent, json::ValueRef value,
                                     const tessaly::Location&, std::string_view) const {
  if (!value.is_string()) return std::unique_ptr<tessaly::CustomKeyword>();
  // `null_by_type_` selects where the permission is read: from the "type" beside the format, or
  // from the nullable flags.
  const bool admitted = null_by_type_ ? type_admits_null(parent) : admits_null(parent);
  if (!admitted) return std::unique_ptr<tessaly::CustomKeyword>();
  for (const DialectFormatEntry& entry : kDialectFormats) {
    // Only the number formats, which judge every value, judge a null at all: the string formats
    // leave every non-string alone already.
    if (entry.applies != format_applies_to_all) continue;
    if (value.as_string() == entry.name) {
      // Only the flag-based form excuses the text "null"; where "type" admits null, just the real
      // null passes. The entry's name is a literal, so it outlives the keyword.
      return std::unique_ptr<tessaly::CustomKeyword>(
          std::make_unique<NullableFormatKeyword>(entry.name, entry.check, !null_by_type_));
    }
  }
  return std::unique_ptr<tessaly::CustomKeyword>();
}

base::Result<std::unique_ptr<tessaly::CustomKeyword>, BoxedError> ExampleKeywordFactory::create(
    json::ValueRef, json::ValueRef value, const tessaly::Location& location,
    std::string_view name) const {
  // The keyword gets a copy in a document of its own, so it does not depend on the schema's
  // storage.
  json::Builder builder;
  const std::optional<json::ValueRef> copy = copy_into(builder, value, 0);
  if (!copy) {
    return base::err(tessaly::custom_keyword_compile_error(
        custom_keyword_error("Example is nested too deeply"), value, location, name));
  }
  return std::unique_ptr<tessaly::CustomKeyword>(
      std::make_unique<ExampleKeyword>(builder.finish(*copy)));
}

// Gives the test for schemas, the test for values, and the keywords concerned. For example,
// {"nullable": true, "allOf": [{"type": "string"}]} needs it: the branch has no flag of its own,
// so its "type" would refuse the null.
tessaly::ValueAdmission nullable_admission() noexcept {
  using tessaly::KeywordId;
  using tessaly::keyword_bit;
  // The other keywords of draft 4 leave a null alone ("type" and the number formats admit it
  // through their own factories above); "$ref" never stands beside "nullable" in an object
  // compiled as keywords. An "enum" that lists null counts it as any value it holds.
  return tessaly::ValueAdmission{
      admits_null, is_null_like,
      keyword_bit(KeywordId::Enum) | keyword_bit(KeywordId::AllOf) |
          keyword_bit(KeywordId::AnyOf) | keyword_bit(KeywordId::OneOf) |
          keyword_bit(KeywordId::Not),
      keyword_bit(KeywordId::Enum)};
}

std::shared_ptr<const tessaly::KeywordFactory> nullable_keyword_factory() {
  return std::make_shared<const NullableKeywordFactory>();
}

std::shared_ptr<const tessaly::KeywordFactory> example_keyword_factory() {
  return std::make_shared<const ExampleKeywordFactory>();
}

void register_dialect_extensions(tessaly::ValidatorOptions& options) {
  for (const DialectFormatEntry& entry : kDialectFormats) {
    options.add_custom_format(std::string(entry.name),
                              std::make_shared<const DialectFormat>(entry.check, entry.applies));
  }
  // One factory serves both "example" and "default", and one serves both nullable spellings; each
  // keyword it creates holds its own value.
  const auto example = example_keyword_factory();
  const auto nullable = nullable_keyword_factory();
  options.add_keyword_factory("example", example);
  options.add_keyword_factory("default", example);
  options.add_keyword_factory("nullable", nullable);
  options.add_keyword_factory("x-nullable", nullable);
  // In draft 4 null is admitted by a flag, so "type", "format" and the combinators all need
  // adjusting. In the other branch "type" itself can list "null", and only the number formats
  // would still refuse it.
  if (options.draft() == referencing::Draft::Draft4) {
    options.set_value_admission(nullable_admission());
    options.add_keyword_factory("type", std::make_shared<const NullableTypeKeywordFactory>());
    options.add_keyword_factory("format",
                                std::make_shared<const NullableFormatKeywordFactory>(false));
  } else {
    options.add_keyword_factory("format",
                                std::make_shared<const NullableFormatKeywordFactory>(true));
  }
}

}  // namespace quorvela::core::preparation
