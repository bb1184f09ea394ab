// The `format` keyword: the validators of the twenty built-in formats, the adapter of formats the
// host registers (CustomFormat), the annotation-only validator, and the compile step that picks
// one of them.
//
// Whether a format asserts: the options' switch when set; otherwise formats assert in drafts 4, 6
// and 7 and only annotate later. When asserting, a custom format registered under the exact name
// wins over a built-in one; a built-in name counts only from its first draft on; a name found
// nowhere compiles to nothing when unknown formats are ignored and is a compile error otherwise.
//
// Trace: every format validator reports exactly one event at the keyword's location. A string is
// Satisfied or Violated by the check; any other value is NotApplicable, except for "email",
// "idn-email" and "regex", which concern every value and report Satisfied.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "tessaly-referencing/meta.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"
#include "tessaly/options.h"

namespace quorvela::tessaly {

// The built-in formats (the two "hostname" rule sets apart).
enum class FormatKind : std::uint8_t {
  Date,
  DateTime,
  Duration,
  Email,
  Hostname,
  HostnameLegacy,
  IdnEmail,
  IdnHostname,
  Ipv4,
  Ipv6,
  Iri,
  IriReference,
  JsonPointer,
  Regex,
  RelativeJsonPointer,
  Time,
  Uri,
  UriReference,
  UriTemplate,
  Uuid,
};

// The format's name as schemas write it ("hostname" for both hostname kinds).
std::string_view format_kind_name(FormatKind kind) noexcept;

// The built-in format `name` (exact text) in `draft`, or none (unknown, or before its draft).
std::optional<FormatKind> builtin_format(std::string_view name, referencing::Draft draft) noexcept;

// The "regex" check with the call's cache: a pattern is valid when the ECMA-262 translation
// accepts it and the backtracking engine compiles the translation (what `pattern` needs); each
// pattern text is judged at most once per call.
bool check_regex_cached(std::string_view pattern, TraceContext& context);

class FormatValidator final : public KeywordValidator {
 public:
  // `email_options` only for "email" and "idn-email" (absent: the defaults).
  FormatValidator(FormatKind kind, Location location,
                  std::optional<EmailOptions> email_options = std::nullopt);

  FormatKind kind() const noexcept { return kind_; }
  // The shared JSON string holding the format's name: the annotation of `evaluate`.
  const json::Value& format_name() const noexcept { return format_name_; }
  // The format's check on a string's text.
  bool check(std::string_view text, TraceContext& context) const;

  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override;
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;

 private:
  FormatKind kind_;
  Location location_;
  json::Value format_name_;
  std::optional<EmailOptions> email_options_;
};

// A format registered by the host, standing where the keyword asserts.
class CustomFormatValidator final : public KeywordValidator {
 public:
  CustomFormatValidator(std::string format_name, Location location, json::Value annotation,
                        std::shared_ptr<const CustomFormat> format)
      : format_name_(std::move(format_name)),
        location_(std::move(location)),
        annotation_(std::move(annotation)),
        format_(std::move(format)) {}

  const std::string& format_name() const noexcept { return format_name_; }

  // `check` of the instance, whatever its type.
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  // A non-string instance is valid without annotation (`check` is not asked).
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override;
  // One event: NotApplicable when `applies` says no, else by `check`. Returns `check`'s answer
  // even when the event was NotApplicable.
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;

 private:
  std::string format_name_;
  Location location_;
  json::Value annotation_;
  std::shared_ptr<const CustomFormat> format_;
};

// A keyword that only annotates (a format that does not assert; contentMediaType and
// contentEncoding when they do not assert). It never fails; a string traces Satisfied and carries
// `value` as its annotation, any other instance traces NotApplicable.
class AnnotationValidator final : public AcceptingValidator {
 public:
  AnnotationValidator(json::Value value, Location location)
      : value_(std::move(value)), location_(std::move(location)) {}

  const json::Value& value() const noexcept { return value_; }

  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return instance.is_string();
  }
  // Judges nothing: is_valid need not ask it.
  NodeCheck node_check() const noexcept override { return NodeCheck::call(*this, 0); }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;

 private:
  json::Value value_;
  Location location_;
};

// The compile step of `format` (see the top of this file for the rules).
CompileResult compile_format(const CompileContext& context, json::ValueRef schema,
                             json::ValueRef value);

// The constructors of the built-in validators, given the parent schema's Location ("email" and
// "idn-email" read their options from the context). They cannot fail.
std::unique_ptr<KeywordValidator> compile_builtin_format(FormatKind kind,
                                                         const CompileContext& context);
std::unique_ptr<KeywordValidator> compile_format_date(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_date_time(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_duration(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_email(const CompileContext& context);
std::unique_ptr<KeywordValidator> compile_format_hostname(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_hostname_legacy(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_idn_email(const CompileContext& context);
std::unique_ptr<KeywordValidator> compile_format_idn_hostname(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_ipv4(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_ipv6(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_iri(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_iri_reference(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_json_pointer(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_regex(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_relative_json_pointer(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_time(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_uri(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_uri_reference(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_uri_template(const Location& parent);
std::unique_ptr<KeywordValidator> compile_format_uuid(const Location& parent);

}  // namespace quorvela::tessaly
