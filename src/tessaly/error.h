// Validation errors: the one error type of the validator, for failed instances and for schemas
// that do not compile alike.
//
// A ValidationError names the offending instance, where it sits in the instance (instance_path)
// and in the schema (schema_path), how the failing keyword was reached (evaluation_path) and what
// failed: a ValidationErrorKind, one of 36 codes with its payload. Messages are rendered only on
// request (error_description_from_error / message()), from the payload, so building an error
// costs one allocation for the box and whatever the payload owns.
//
// Ownership: errors are always handled boxed (BoxedError). The instance is either borrowed from
// the caller's document (valid as long as that document) or owned (a deep copy). Errors that
// outlive the document they describe, such as compile errors leaving the compiler, are made
// owning by error_into_owned (compiler.h). JSON payloads are json::Values: each holds its own
// reference to the document it lives in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/release.h"
#include "json/value.h"
#include "tessaly-referencing/error.h"
#include "tessaly-referencing/uri.h"
#include "tessaly/paths.h"
#include "tessaly/types.h"

namespace quorvela::tessaly {

class ValidationError;
using BoxedError = std::unique_ptr<ValidationError>;
using ErrorList = std::vector<BoxedError>;
// One list of errors per subschema of anyOf / oneOf.
using ErrorContext = std::vector<ErrorList>;

// How the backtracking engine failed for a pattern.
struct PatternEngineFailure {
  enum class Stage : std::uint8_t { Parse, Compile, Execute };
  Stage stage = Stage::Execute;
  std::size_t position = 0;  // Parse only: position in the pattern
  std::string description;
};

// Decoded content bytes that are not UTF-8.
struct Utf8Failure {
  std::string bytes;                  // the decoded bytes
  std::size_t index = 0;              // first bad byte
  std::optional<std::size_t> length;  // length of the bad sequence; none for a cut-off sequence
};

// What `type` expected: one type, or a set of them (the two render differently).
struct TypeExpectation {
  bool single = true;
  JsonType type = JsonType::Null;  // when single
  JsonTypeBits set;                // when not single
};

// The kind of a ValidationError with its payload.
class ValidationErrorKind {
 public:
  // The 36 kinds, in their fixed order.
  enum class Code : std::uint8_t {
    AdditionalItems = 0,
    AdditionalProperties = 1,
    AnyOf = 2,
    PatternEngineError = 3,
    PatternEvaluationFailed = 4,
    Const = 5,
    Contains = 6,
    ContentEncoding = 7,
    ContentMediaType = 8,
    Custom = 9,
    Enum = 10,
    ExclusiveMaximum = 11,
    ExclusiveMinimum = 12,
    FalseSchema = 13,
    Format = 14,
    ContentEncodingUtf8 = 15,
    MaxItems = 16,
    Maximum = 17,
    MaxLength = 18,
    MaxProperties = 19,
    MinItems = 20,
    Minimum = 21,
    MinLength = 22,
    MinProperties = 23,
    MultipleOf = 24,
    Not = 25,
    OneOfSeveralValid = 26,
    OneOfNoneValid = 27,
    Pattern = 28,
    PropertyNames = 29,
    Required = 30,
    Type = 31,
    UnevaluatedItems = 32,
    UnevaluatedProperties = 33,
    UniqueItems = 34,
    Referencing = 35,
  };
  static constexpr std::size_t kCodeCount = 36;

  // limit: the number of items the items array covers.
  static ValidationErrorKind additional_items(std::uint64_t limit);
  static ValidationErrorKind additional_properties(std::vector<std::string> unexpected);
  static ValidationErrorKind any_of(ErrorContext context);
  static ValidationErrorKind pattern_engine_error(PatternEngineFailure failure);
  static ValidationErrorKind pattern_evaluation_failed(std::string message);
  static ValidationErrorKind constant(json::Value expected);
  static ValidationErrorKind contains();
  static ValidationErrorKind content_encoding(std::string encoding);
  static ValidationErrorKind content_media_type(std::string media_type);
  static ValidationErrorKind custom(std::string keyword, std::string message);
  static ValidationErrorKind enumeration(json::Value options);
  static ValidationErrorKind exclusive_maximum(json::Value limit);
  static ValidationErrorKind exclusive_minimum(json::Value limit);
  static ValidationErrorKind false_schema();
  static ValidationErrorKind format(std::string format);
  static ValidationErrorKind content_encoding_utf8(Utf8Failure failure);
  static ValidationErrorKind max_items(std::uint64_t limit);
  static ValidationErrorKind maximum(json::Value limit);
  static ValidationErrorKind max_length(std::uint64_t limit);
  static ValidationErrorKind max_properties(std::uint64_t limit);
  static ValidationErrorKind min_items(std::uint64_t limit);
  static ValidationErrorKind minimum(json::Value limit);
  static ValidationErrorKind min_length(std::uint64_t limit);
  static ValidationErrorKind min_properties(std::uint64_t limit);
  static ValidationErrorKind multiple_of(json::Value divisor);
  static ValidationErrorKind negation(json::Value subschema);
  static ValidationErrorKind one_of_several_valid(ErrorContext context);
  static ValidationErrorKind one_of_none_valid(ErrorContext context);
  static ValidationErrorKind pattern(std::string pattern);
  static ValidationErrorKind property_names(BoxedError error);
  static ValidationErrorKind required(json::Value property);
  static ValidationErrorKind type(JsonType expected);
  static ValidationErrorKind type(JsonTypeBits expected);
  static ValidationErrorKind unevaluated_items(std::vector<std::string> unexpected);
  static ValidationErrorKind unevaluated_properties(std::vector<std::string> unexpected);
  static ValidationErrorKind unique_items();
  static ValidationErrorKind referencing(referencing::ReferencingError error);

  ValidationErrorKind(ValidationErrorKind&&) noexcept;
  ValidationErrorKind& operator=(ValidationErrorKind&&) noexcept;
  ~ValidationErrorKind();

  Code code() const noexcept { return code_; }
  // The kind's keyword ("oneOf" for both oneOf kinds, "pattern" for the three pattern kinds);
  // for Custom the stored keyword.
  std::string_view keyword() const noexcept;

  // Payload accessors; each is an invariant failure for a kind without that payload.
  std::uint64_t limit() const;                          // additionalItems, max*/min* counts
  const std::vector<std::string>& names() const;        // additional/unevaluated properties/items
  const ErrorContext& context() const;                  // anyOf, oneOf*
  const PatternEngineFailure& engine_failure() const;   // patternEngineError
  // patternEvaluationFailed and custom (message); contentEncoding, contentMediaType, format,
  // pattern (their name or pattern).
  const std::string& text() const;
  const std::string& custom_keyword() const;            // custom
  const json::Value& value() const;                     // JSON value payloads
  const Utf8Failure& utf8_failure() const;              // contentEncodingUtf8
  const ValidationError& inner() const;                 // propertyNames
  const TypeExpectation& expected_type() const;         // type
  const referencing::ReferencingError& referencing_error() const;  // Referencing

  // Replaces the keyword of a Custom kind (no effect on other kinds).
  void set_custom_keyword(std::string keyword);

  // anyOf and oneOf kinds: makes every branch error own its instance, where it can as a part of
  // one copy of `instance` (the value the combinator was given), made once and kept here. A branch
  // error whose own branches hold such a copy lends it to that copy instead of being copied again,
  // so nested combinators cost one copy of the outermost value however deep they go.
  void own_branches(json::ValueRef instance);
  // The copy made by own_branches, when it ran; none otherwise.
  const json::Value* branch_instance_copy() const noexcept;

  // Copies every JSON value of the payload (nested errors included) into documents of its own.
  void make_owned();

 private:
  struct CustomPayload {
    std::string keyword;
    std::string message;
  };
  // The branch lists of anyOf and oneOf; `instance_copy` is set once the lists own their
  // instances (own_branches).
  struct BranchesPayload {
    ErrorContext lists;
    json::Value instance_copy;
  };
  using Payload =
      std::variant<std::monostate, std::uint64_t, std::vector<std::string>, BranchesPayload,
                   PatternEngineFailure, std::string, CustomPayload, json::Value, Utf8Failure,
                   BoxedError, TypeExpectation, referencing::ReferencingError>;

  ValidationErrorKind(Code code, Payload payload);

  Code code_;
  Payload payload_;
};

// The fixed keyword of a code (for Custom the empty text: the keyword lives in the payload).
std::string_view error_code_keyword(ValidationErrorKind::Code code) noexcept;

// The errors of a combinator's branches nest as deep as the value: one freed while many are being
// freed one inside another is handed over (ValidationErrorKind's destructor), and carries its
// place on that list.
class ValidationError final : public base::ReleaseScope::Link {
 public:
  // A borrowed instance: it must outlive the error (or the error must be made owning).
  static BoxedError create(ValidationErrorKind kind, json::ValueRef instance,
                           Location instance_path, Location schema_path,
                           EvaluationPath evaluation_path = {});
  // An owned instance: `instance` keeps its document alive.
  static BoxedError create_owned(ValidationErrorKind kind, json::Value instance,
                                 Location instance_path, Location schema_path,
                                 EvaluationPath evaluation_path = {});
  // Out of line: lists of errors are freed in every operation that builds them, and the members'
  // destructors inlined into each of those would keep the lists' own destructors out of line.
  ~ValidationError();
  ValidationError(ValidationError&&) noexcept = default;
  ValidationError& operator=(ValidationError&&) noexcept = default;

  json::ValueRef instance() const noexcept { return instance_; }
  // True when the instance is held by the error itself.
  bool owns_instance() const noexcept { return static_cast<bool>(instance_.document()); }
  const ValidationErrorKind& kind() const noexcept { return kind_; }
  ValidationErrorKind& kind() noexcept { return kind_; }
  const Location& instance_path() const noexcept { return instance_path_; }
  const Location& schema_path() const noexcept { return schema_path_; }
  // The stored form, unresolved.
  const EvaluationPath& stored_evaluation_path() const noexcept { return evaluation_path_; }
  EvaluationPath& stored_evaluation_path() noexcept { return evaluation_path_; }
  // The evaluation path: the schema path when absent; a deferred path is joined now, once.
  const Location& evaluation_path() { return evaluation_path_.resolve(schema_path_); }
  const referencing::SharedUri& absolute_location() const noexcept { return absolute_location_; }
  void set_absolute_location(referencing::SharedUri uri) noexcept {
    absolute_location_ = std::move(uri);
  }
  // Stamps `uri` unless the error already has an absolute location.
  void stamp_absolute_location(const referencing::SharedUri& uri) noexcept {
    if (!absolute_location_ && uri) absolute_location_ = uri;
  }

  // Why, beyond what the kind says, when there is more to tell: the fixed message stays as it is
  // and this stands beside it. For a pattern that is not a usable "regex" it is the translation's
  // refusal or the engine's own text, e.g. unknown property name "Print" at offset 3. Empty when
  // there is nothing to add.
  const std::string& detail() const noexcept { return detail_; }
  void set_detail(std::string detail) { detail_ = std::move(detail); }

  // Makes the instance and every JSON payload owned copies; resolves the evaluation path. An
  // anyOf / oneOf error whose branches were made owned takes their copy of its instance.
  void make_owned();
  // Makes the error own `part`, which is its instance as it lies in a copy made elsewhere.
  void share_instance_copy(json::Value part) noexcept { instance_ = std::move(part); }

  // The rendered message (see the kind table of error.cpp).
  std::string message() const;

 private:
  ValidationError(ValidationErrorKind kind, json::Value instance, Location instance_path,
                  Location schema_path, EvaluationPath evaluation_path);

  json::Value instance_;  // document null when borrowed
  ValidationErrorKind kind_;
  Location instance_path_;
  Location schema_path_;
  EvaluationPath evaluation_path_;
  referencing::SharedUri absolute_location_;
  std::string detail_;

  void free_handed_over() const noexcept override { delete this; }
};

// An error about the instance a keyword was given, with the common fields: the instance borrowed,
// the instance path of `path`, the keyword's Location as schema path, the evaluation path
// deferred from `scope` (absent without one), no absolute location.
BoxedError new_keyword_error(ValidationErrorKind kind, json::ValueRef instance,
                             const InstancePath& path, const Location& keyword,
                             const EvaluationScope* scope);

// A compile error of a keyword: the keyword's value as instance (borrowed until the error leaves
// the compiler), the root as instance path, `location` as schema path and ready evaluation path.
BoxedError new_compile_error(ValidationErrorKind kind, json::ValueRef value,
                             const Location& location);

// The rendered form of an error, kept by evaluation output.
struct ErrorDescription {
  std::string keyword;
  std::string message;
};

ErrorDescription error_description_from_error(const ValidationError& error);

// Moves the error out of its box, with its evaluation path resolved.
ValidationError unbox_validation_error(BoxedError error);

// A deep copy of a JSON value into a document of its own.
json::Value copy_json_value(json::ValueRef value);

// Appends the compact JSON text of `value` (numbers as written, members in key order).
void write_compact_json(json::ValueRef value, std::string& out);

}  // namespace quorvela::tessaly
