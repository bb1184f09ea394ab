// The OpenAPI dialect's additions to JSON Schema: the format names OpenAPI documents use ("int32",
// "uuid4", "binary", ...) and the formats the validator knows only for later drafts, plus the
// "nullable"/"x-nullable" and "example"/"default" keywords.
//
// They count twice: for validity (a failing format or "nullable": false makes a value invalid) and
// for coverage, since tracing reports one event per format or keyword at its location. Formats
// named with `format_applies_to_strings` report NotApplicable for non-strings; the number formats
// apply to every value and fail anything that is not a fitting number. "example" and "default"
// only annotate: their event says whether the traced value equals the example.
//
// Every object here is immutable after creation and safe to share between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "json/value.h"
#include "tessaly/error.h"
#include "tessaly/options.h"
#include "tessaly/types.h"

namespace quorvela::core::inline preparation {

// ---- format checks (value) -> bool. The string checks accept every value that is not a string.
bool accept_any_format(json::ValueRef value) noexcept;
bool check_uuid_format(json::ValueRef value) noexcept;
bool check_uuid4_format(json::ValueRef value) noexcept;
bool check_int32_format(json::ValueRef value) noexcept;
bool check_int64_format(json::ValueRef value) noexcept;
bool check_double_format(json::ValueRef value) noexcept;
bool check_duration_format(json::ValueRef value) noexcept;
// May throw std::bad_alloc (the IDNA processing allocates).
bool check_idn_hostname_format(json::ValueRef value);
bool check_iri_format(json::ValueRef value) noexcept;
bool check_iri_reference_format(json::ValueRef value) noexcept;
bool check_uri_reference_format(json::ValueRef value) noexcept;
bool check_json_pointer_format(json::ValueRef value) noexcept;
bool check_relative_json_pointer_format(json::ValueRef value) noexcept;
bool check_uri_template_format(json::ValueRef value) noexcept;

// ---- applies rules
inline bool format_applies_to_strings(json::ValueRef value) noexcept { return value.is_string(); }
inline bool format_applies_to_all(json::ValueRef) noexcept { return true; }

// A stateless custom format made of one check and one applies rule. A check may throw
// std::bad_alloc.
using FormatCheck = bool (*)(json::ValueRef);

class DialectFormat final : public tessaly::CustomFormat {
 public:
  constexpr DialectFormat(FormatCheck check, FormatCheck applies) noexcept
      : check_(check), applies_(applies) {}
  bool check(json::ValueRef value) const override { return check_(value); }
  bool applies(json::ValueRef value) const override { return applies_(value); }

 private:
  FormatCheck check_;
  FormatCheck applies_;
};

// The error of the dialect's keywords: a custom-kind error carrying `message`, with a JSON null
// instance and root instance and schema locations; the validator places it.
tessaly::BoxedError custom_keyword_error(std::string_view message);

// "nullable" / "x-nullable". A value is null-like when it is the JSON null or the string "null"
// (parameter values arrive as text). A null-like value is valid only when the flag is true.
// The keyword itself admits null nowhere else: under draft 4, NullableTypeKeyword below does that
// at "type", NullableFormatKeyword at the number formats, and nullable_admission at every other
// keyword of the object that could refuse it.
class NullableKeyword final : public tessaly::CustomKeyword {
 public:
  explicit NullableKeyword(bool nullable) noexcept : nullable_(nullable) {}
  tessaly::BoxedError validate(json::ValueRef instance,
                               const tessaly::InstancePath& path) const override;
  bool is_valid(json::ValueRef instance) const override;
  tessaly::ErrorIterator iter_errors(json::ValueRef instance,
                                     const tessaly::InstancePath& path) const override;
  bool is_annotation() const override { return false; }

  bool nullable() const noexcept { return nullable_; }

 private:
  bool nullable_;
};

// "type" in a draft-4 schema object (Swagger 2.0, OpenAPI 3.0) that also holds "nullable": true or
// "x-nullable": true. Such a document allows null where its "type" names no "null" (draft 4
// schemas have no other way to say it), so a null-like value satisfies "type" there; every other
// value is judged as the validator's own "type" judges it, integers by draft 4's rule. A failure
// is the validator's own type error.
class NullableTypeKeyword final : public tessaly::CustomKeyword {
 public:
  // `single`: the keyword named one type (a name, or a list of one), which words its error
  // for one type as the validator does.
  NullableTypeKeyword(tessaly::JsonTypeBits types, bool single) noexcept
      : types_(types), single_(single) {}
  tessaly::BoxedError validate(json::ValueRef instance,
                               const tessaly::InstancePath& path) const override;
  bool is_valid(json::ValueRef instance) const override;
  tessaly::ErrorIterator iter_errors(json::ValueRef instance,
                                     const tessaly::InstancePath& path) const override;
  bool is_annotation() const override { return false; }

  tessaly::JsonTypeBits types() const noexcept { return types_; }

 private:
  tessaly::JsonTypeBits types_;
  bool single_;
};

// "format" naming one of the number formats ("int32", "int64", "double", which judge every value)
// in a schema object that admits null: in draft 4 one that also holds "nullable": true or
// "x-nullable": true, where a null-like value (`null_text`: the text "null" too) satisfies it as
// it satisfies "type"; in 2020-12 one whose "type" lists "null", where null satisfies it. Every
// other value is judged by the format's own check, and a failure is the validator's own format
// error.
class NullableFormatKeyword final : public tessaly::CustomKeyword {
 public:
  NullableFormatKeyword(std::string_view name, FormatCheck check, bool null_text)
      : name_(name), check_(check), null_text_(null_text) {}
  tessaly::BoxedError validate(json::ValueRef instance,
                               const tessaly::InstancePath& path) const override;
  bool is_valid(json::ValueRef instance) const override;
  tessaly::ErrorIterator iter_errors(json::ValueRef instance,
                                     const tessaly::InstancePath& path) const override;
  bool is_annotation() const override { return false; }

 private:
  std::string name_;
  FormatCheck check_;
  bool null_text_;
};

// "example" / "default": valid when the instance equals the stored value by JSON equality (1
// equals 1.0). An annotation: a mismatch is reported but never makes a traced value invalid.
class ExampleKeyword final : public tessaly::CustomKeyword {
 public:
  explicit ExampleKeyword(json::Value example) noexcept : example_(std::move(example)) {}
  tessaly::BoxedError validate(json::ValueRef instance,
                               const tessaly::InstancePath& path) const override;
  bool is_valid(json::ValueRef instance) const override;
  tessaly::ErrorIterator iter_errors(json::ValueRef instance,
                                     const tessaly::InstancePath& path) const override;
  bool is_annotation() const override { return true; }

  const json::Value& example() const noexcept { return example_; }

 private:
  json::Value example_;
};

// Builds a NullableKeyword; a value that is not a boolean fails the compilation with
// "`nullable` value should be boolean" (for "x-nullable" too).
class NullableKeywordFactory final : public tessaly::KeywordFactory {
 public:
  base::Result<std::unique_ptr<tessaly::CustomKeyword>, tessaly::BoxedError> create(
      json::ValueRef parent, json::ValueRef value, const tessaly::Location& location,
      std::string_view name) const override;
};

// Builds a NullableTypeKeyword for a "type" whose schema object holds "nullable": true or
// "x-nullable": true and whose value names known types; builds nothing otherwise, so that the
// validator compiles its own "type" (and reports a malformed one as it always does).
class NullableTypeKeywordFactory final : public tessaly::KeywordFactory {
 public:
  base::Result<std::unique_ptr<tessaly::CustomKeyword>, tessaly::BoxedError> create(
      json::ValueRef parent, json::ValueRef value, const tessaly::Location& location,
      std::string_view name) const override;
};

// Builds a NullableFormatKeyword for a "format" naming a number format whose schema object admits
// null: by "nullable": true or "x-nullable": true, or with `null_by_type` (2020-12) by a "type"
// that lists "null"; builds nothing otherwise (the validator's own "format" compiles, with the
// dialect's custom formats).
class NullableFormatKeywordFactory final : public tessaly::KeywordFactory {
 public:
  explicit NullableFormatKeywordFactory(bool null_by_type) : null_by_type_(null_by_type) {}
  base::Result<std::unique_ptr<tessaly::CustomKeyword>, tessaly::BoxedError> create(
      json::ValueRef parent, json::ValueRef value, const tessaly::Location& location,
      std::string_view name) const override;

 private:
  bool null_by_type_;
};

// Builds an ExampleKeyword holding its own copy of the value, whatever its type.
class ExampleKeywordFactory final : public tessaly::KeywordFactory {
 public:
  base::Result<std::unique_ptr<tessaly::CustomKeyword>, tessaly::BoxedError> create(
      json::ValueRef parent, json::ValueRef value, const tessaly::Location& location,
      std::string_view name) const override;
};

// Under draft 4 (Swagger 2.0, OpenAPI 3.0) a schema object that holds "nullable": true or
// "x-nullable": true admits a null-like value whatever else it says, as "or null": its "allOf",
// "anyOf", "oneOf" and "not" let such a value pass unseen, without an event, error or refusal of
// theirs or of anything beneath them, and so does its "enum" where it does not list the value
// (one that does counts it as ever). An object that is a "$ref" ignores its siblings, "nullable"
// among them.
tessaly::ValueAdmission nullable_admission() noexcept;

// Fresh factory objects, shared by every keyword they build.
std::shared_ptr<const tessaly::KeywordFactory> nullable_keyword_factory();
std::shared_ptr<const tessaly::KeywordFactory> example_keyword_factory();

// Registers the fifteen formats ("binary", "byte", "uuid", "uuid4", "int64", "int32", "double",
// "duration", "idn-hostname", "iri", "iri-reference", "json-pointer", "relative-json-pointer",
// "uri-reference", "uri-template") and the four keywords ("example", "default", "nullable",
// "x-nullable") in `options`, replacing entries of the same names; when `options` is set to
// draft 4, also the "type" and "format" factories and the admission (nullable_admission) that let
// "nullable" admit null, and for 2020-12 the "format" factory that lets a "type" listing "null"
// admit it at the number formats too. Set the draft first. The format switches are left to the
// caller.
void register_dialect_extensions(tessaly::ValidatorOptions& options);

}  // namespace quorvela::core::preparation
