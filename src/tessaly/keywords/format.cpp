/*
 * Turns the value of the JSON Schema keyword "format" into a validator and carries out the checks.
 * At compile time the options and the draft decide between a validator that asserts, one that only
 * annotates, none, or a compile error. Asserting validators dispatch to a built-in check by kind
 * or to a registered custom format, and the boolean, error, evaluation and trace paths rest on
 * that same check. Verdicts on regex patterns are remembered in the TraceContext handed through
 * the calls. Name tables are indexed by the numeric value of FormatKind, so their order and the
 * enumeration must change together.
 */
#include "tessaly/keywords/format.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "tessaly-regex/engine.h"
#include "tessaly-regex/translate.h"
#include "tessaly/error.h"
#include "tessaly/keywords/format_checks.h"
#include "tessaly/types.h"

namespace quorvela::tessaly {

namespace {

using referencing::Draft;

// Rests on Uuid being the last enumerator and on the values running from zero without gaps. A kind
// added after Uuid would index past the end of both name arrays.
constexpr std::size_t kKindCount = static_cast<std::size_t>(FormatKind::Uuid) + 1;

// Indexed by FormatKind, so the entries follow the enumeration and not the table of built-ins
// below. "hostname" stands twice because the current and the legacy kind report the same name. A
// missing entry would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, kKindCount> kNames = {
    "date",          "date-time",    "duration",  "email",        "hostname",
    "hostname",      "idn-email",    "idn-hostname", "ipv4",      "ipv6",
    "iri",           "iri-reference", "json-pointer", "regex",    "relative-json-pointer",
    "time",          "uri",          "uri-reference", "uri-template", "uuid"};

// The names as shared JSON strings, made once per process: every validator of a kind shares its
// annotation value.
const json::Value& shared_format_name(FormatKind kind) {
  // A function-local static is initialised on first use, exactly once even when several threads
  // arrive together, so the returned reference stays good until the process ends.
  static const std::array<json::Value, kKindCount> names = [] {
    json::Builder builder;
    std::array<json::Value, kKindCount> out;
    for (std::size_t i = 0; i < kKindCount; ++i) out[i] = builder.finish(builder.string(kNames[i]));
    return out;
  }();
  return names[static_cast<std::size_t>(kind)];
}

// The built-in table: name, kind and the first draft that knows it. "hostname" has two rows: the
// legacy rules in drafts 4 and 6, the current ones from draft 7 on.
struct BuiltinRow {
  std::string_view name;
  FormatKind kind;
  // Inclusive: a format with Draft7 here is known in draft 7 itself and in whatever compares as
  // later.
  Draft from;
};

// The scan takes the first row whose name matches and looks no further, so a name may appear only
// once. A second row for another draft would never be reached.
constexpr BuiltinRow kBuiltins[] = {
    {"date", FormatKind::Date, Draft::Draft4},
    {"date-time", FormatKind::DateTime, Draft::Draft4},
    {"duration", FormatKind::Duration, Draft::Draft201909},
    {"email", FormatKind::Email, Draft::Draft4},
    {"idn-email", FormatKind::IdnEmail, Draft::Draft4},
    {"idn-hostname", FormatKind::IdnHostname, Draft::Draft7},
    {"ipv4", FormatKind::Ipv4, Draft::Draft4},
    {"ipv6", FormatKind::Ipv6, Draft::Draft4},
    {"iri", FormatKind::Iri, Draft::Draft7},
    {"iri-reference", FormatKind::IriReference, Draft::Draft7},
    {"json-pointer", FormatKind::JsonPointer, Draft::Draft6},
    {"regex", FormatKind::Regex, Draft::Draft4},
    {"relative-json-pointer", FormatKind::RelativeJsonPointer, Draft::Draft7},
    {"time", FormatKind::Time, Draft::Draft4},
    {"uri", FormatKind::Uri, Draft::Draft4},
    {"uri-reference", FormatKind::UriReference, Draft::Draft6},
    {"uri-template", FormatKind::UriTemplate, Draft::Draft6},
    {"uuid", FormatKind::Uuid, Draft::Draft201909},
};

// Compares the numeric values of the enumerators, so Draft must be declared from oldest to newest.
// A new draft put in the wrong place would shift the format gates and the default for asserting.
bool at_or_after(Draft draft, Draft from) noexcept {
  // Unknown (a schema of no standard draft) counts as the newest.
  return static_cast<unsigned>(draft) >= static_cast<unsigned>(from);
}

// Affects reporting only, through applies_to and trace: a number under "email" passes the check
// like under "date", but is reported as satisfied instead of not applicable.
bool concerns_every_value(FormatKind kind) noexcept {
  return kind == FormatKind::Email || kind == FormatKind::IdnEmail || kind == FormatKind::Regex;
}

// The evaluate body shared by the built-in and custom formats: a non-string is valid without
// annotation; a string is valid or invalid by iter_errors and carries the annotation either way.
EvaluationResult evaluate_format(const KeywordValidator& v, const json::Value& annotation,
                                 json::ValueRef instance, const InstancePath& path,
                                 const EvaluationScope* scope, TraceContext& context) {
  // Returns before the annotation is set, so a number under "format": "date" yields a valid result
  // without the format name.
  if (!instance.is_string()) return EvaluationResult::valid_result();
  EvaluationResult result;
  // Each error is turned into a description at once, and the list then decides validity: no errors
  // means valid. That way the flag and the errors can't disagree.
  ErrorIterator it = v.iter_errors(instance, path, scope, context);
  while (BoxedError e = it.next()) result.errors.push_back(error_description_from_error(*e));
  result.valid = result.errors.empty();
  result.annotations = annotation;
  return result;
}

// Expects the location of the schema that holds the keyword, not of the keyword itself. A location
// that already ends in "format" would get the segment twice.
Location format_location(const Location& parent) { return location_join(parent, "format"); }

// Leaves the email options at the constructor's default. Email kinds that should honour configured
// options go through compile_builtin_format instead.
std::unique_ptr<KeywordValidator> make_format(FormatKind kind, const Location& parent) {
  return std::make_unique<FormatValidator>(kind, format_location(parent));
}

}  // namespace

// No bounds check: kind must be a real enumerator. Both hostname kinds give "hostname", so the
// name can't be mapped back to a kind without the draft.
std::string_view format_kind_name(FormatKind kind) noexcept {
  return kNames[static_cast<std::size_t>(kind)];
}

// Resolves a name for one draft. "uuid" under draft 7 finds its row, but 7 is before 2019-09, so
// the result is empty, just as for a name that isn't in the table.
std::optional<FormatKind> builtin_format(std::string_view name, Draft draft) noexcept {
  // Handled ahead of the scan because one name leads to two kinds: draft 6 gives HostnameLegacy,
  // draft 7 and later give Hostname. It is thus never empty, whatever the draft.
  if (name == "hostname") {
    return at_or_after(draft, Draft::Draft7) ? FormatKind::Hostname : FormatKind::HostnameLegacy;
  }
  for (const BuiltinRow& row : kBuiltins) {
    if (row.name == name) {
      if (!at_or_after(draft, row.from)) return std::nullopt;
      return row.kind;
    }
  }
  return std::nullopt;
}

// A pattern is valid when the regex engine has no refusal for it. Both verdicts are stored, so a
// bad pattern met again in the same context also skips the analysis. Only the boolean is kept, not
// the reason.
bool check_regex_cached(std::string_view pattern, TraceContext& context) {
  if (std::optional<bool> known = context.regex_lookup(pattern)) return *known;
  const bool valid = !tessaly_regex::backtracking_refusal(pattern);
  context.regex_store(pattern, valid);
  return valid;
}

// ---------------------------------------------------------------- FormatValidator

FormatValidator::FormatValidator(FormatKind kind, Location location,
                                 std::optional<EmailOptions> email_options)
    : kind_(kind),
      location_(std::move(location)),
      format_name_(shared_format_name(kind)),
      email_options_(email_options) {}

bool FormatValidator::check(std::string_view text, TraceContext& context) const {
  // Points into this validator's own member, or is null when no options were given. It is used
  // only during the call.
  const EmailOptions* email = email_options_ ? &*email_options_ : nullptr;
  // No default case, so a compiler that warns about unhandled enumerators points here when a kind
  // is added.
  switch (kind_) {
    case FormatKind::Date:
      return check_date(text);
    case FormatKind::DateTime:
      return check_date_time(text);
    case FormatKind::Duration:
      return check_duration(text);
    case FormatKind::Email:
      return check_email(text, email);
    case FormatKind::Hostname:
      return check_hostname(text);
    case FormatKind::HostnameLegacy:
      return check_hostname_legacy(text);
    case FormatKind::IdnEmail:
      return check_idn_email(text, email);
    case FormatKind::IdnHostname:
      return check_idn_hostname(text);
    case FormatKind::Ipv4:
      return check_ipv4(text);
    case FormatKind::Ipv6:
      return check_ipv6(text);
    case FormatKind::Iri:
      return check_iri(text);
    case FormatKind::IriReference:
      return check_iri_reference(text);
    case FormatKind::JsonPointer:
      return check_json_pointer(text);
    case FormatKind::Regex:
      return check_regex_cached(text, context);
    case FormatKind::RelativeJsonPointer:
      return check_relative_json_pointer(text);
    case FormatKind::Time:
      return check_time(text);
    case FormatKind::Uri:
      return check_uri(text);
    case FormatKind::UriReference:
      return check_uri_reference(text);
    case FormatKind::UriTemplate:
      return check_uri_template(text);
    case FormatKind::Uuid:
      return check_uuid(text);
  }
  // Reached only when kind_ holds a value that has no case above; such a text is rejected.
  return false;
}

// The type test must come first: it keeps as_string from being called on a non-string and makes
// every other JSON type pass.
bool FormatValidator::is_valid(json::ValueRef instance, TraceContext& context) const {
  return !instance.is_string() || check(instance.as_string(), context);
}

// A null result means valid. The error carries the format name, so a failed legacy hostname reads
// the same as a failed current one.
BoxedError FormatValidator::validate(json::ValueRef instance, const InstancePath& path,
                                     const EvaluationScope* scope, TraceContext& context) const {
  if (is_valid(instance, context)) return nullptr;
  BoxedError error = new_keyword_error(
      ValidationErrorKind::format(std::string(format_kind_name(kind_))), instance, path,
      location_, scope);
  // The cached verdict is only a boolean, so the refusal is computed again to get its text. Since
  // is_valid has just failed, the instance is known to be a string here.
  if (kind_ == FormatKind::Regex) {
    // The error path only: the check itself keeps no reason.
    if (auto refused = tessaly_regex::backtracking_refusal(instance.as_string())) {
      error->set_detail(std::move(*refused));
    }
  }
  return error;
}

EvaluationResult FormatValidator::evaluate(json::ValueRef instance, const InstancePath& path,
                                           const EvaluationScope* scope,
                                           TraceContext& context) const {
  return evaluate_format(*this, format_name_, instance, path, scope, context);
}

// Must agree with trace: where this returns false, trace reports NotApplicable.
bool FormatValidator::applies_to(json::ValueRef instance) const noexcept {
  return concerns_every_value(kind_) || instance.is_string();
}

// Sends exactly one event on either path and returns the same verdict as is_valid. The non-string
// branch returns true even when the outcome is NotApplicable.
bool FormatValidator::trace(json::ValueRef instance, const InstancePath& path,
                            TraceCallback callback, TraceContext& context) const {
  if (!instance.is_string()) {
    callback(TraceEvent{path, location_,
                        concerns_every_value(kind_) ? TraceOutcome::Satisfied
                                                    : TraceOutcome::NotApplicable});
    return true;
  }
  const bool valid = check(instance.as_string(), context);
  callback(TraceEvent{path, location_, outcome_of(valid)});
  return valid;
}

// ---------------------------------------------------------------- CustomFormatValidator

bool CustomFormatValidator::is_valid(json::ValueRef instance, TraceContext&) const {
  // The instance is passed on whatever its type, so the registered format itself decides about
  // non-strings, unlike the built-in kinds.
  return format_->check(instance);
}

BoxedError CustomFormatValidator::validate(json::ValueRef instance, const InstancePath& path,
                                           const EvaluationScope* scope,
                                           TraceContext&) const {
  // Runs the same check as is_valid, so the two agree as long as the registered format gives the
  // same answer for the same instance.
  if (format_->check(instance)) return nullptr;
  return new_keyword_error(ValidationErrorKind::format(format_name_), instance, path, location_,
                           scope);
}

EvaluationResult CustomFormatValidator::evaluate(json::ValueRef instance,
                                                 const InstancePath& path,
                                                 const EvaluationScope* scope,
                                                 TraceContext& context) const {
  return evaluate_format(*this, annotation_, instance, path, scope, context);
}

bool CustomFormatValidator::applies_to(json::ValueRef instance) const noexcept {
  return format_->applies(instance);
}

bool CustomFormatValidator::trace(json::ValueRef instance, const InstancePath& path,
                                  TraceCallback callback, TraceContext&) const {
  const bool valid = format_->check(instance);
  // Whether the format applies changes only the reported outcome. The return value stays the
  // verdict of the check, also when the event says NotApplicable.
  const bool applicable = format_->applies(instance);
  callback(TraceEvent{path, location_,
                      applicable ? outcome_of(valid) : TraceOutcome::NotApplicable});
  return valid;
}

// ---------------------------------------------------------------- AnnotationValidator

EvaluationResult AnnotationValidator::evaluate(json::ValueRef instance, const InstancePath&,
                                               const EvaluationScope*, TraceContext&) const {
  EvaluationResult result;
  // The keyword's value is attached for strings only, and the text is never checked against the
  // format.
  if (instance.is_string()) result.annotations = value_;
  return result;
}

bool AnnotationValidator::trace(json::ValueRef instance, const InstancePath& path,
                                TraceCallback callback, TraceContext&) const {
  callback(TraceEvent{path, location_,
                      instance.is_string() ? TraceOutcome::Satisfied
                                           : TraceOutcome::NotApplicable});
  // Annotation mode can't fail an instance, so the result is true whatever was reported.
  return true;
}

// ---------------------------------------------------------------- compile

FormatCompilation format_compilation(const ValidatorOptions& options, Draft draft,
                                     std::string_view name) {
  const FormatAssertion assertion = options.validate_formats();
  // On asserts in every draft. Unset follows the draft: draft 7 asserts, 2019-09 and later only
  // annotate. Any other setting annotates.
  const bool asserting =
      assertion == FormatAssertion::On ||
      (assertion == FormatAssertion::Unset && !at_or_after(draft, Draft::Draft201909));
  // Decided before the name is looked up, so an unknown format in annotation mode becomes an
  // annotation and never a compile error.
  if (!asserting) return FormatCompilation::Annotation;
  // A custom format counts in every draft, a built-in only from its first one. With Unset,
  // "duration" under draft 7 asserts but isn't known yet, so it ends as Nothing unless a custom
  // format has that name.
  if (options.custom_format(name) || builtin_format(name, draft)) return FormatCompilation::Check;
  return FormatCompilation::Nothing;
}

CompileResult compile_format(const CompileContext& context, json::ValueRef, json::ValueRef value) {
  const Location location = format_location(context.location());
  // Checked before the mode, so "format": 5 is a compile error even where formats would only
  // annotate.
  if (!value.is_string()) {
    return base::err(
        new_compile_error(ValidationErrorKind::type(JsonType::String), value, location));
  }
  const std::string_view name = value.as_string();
  const ValidatorOptions& options = context.options();
  switch (format_compilation(options, context.draft(), name)) {
    case FormatCompilation::Annotation:
      return std::unique_ptr<KeywordValidator>(
          std::make_unique<AnnotationValidator>(context.share(value), location));
    case FormatCompilation::Check:
      // The custom lookup comes first, so a registered format replaces a built-in of the same
      // name.
      if (std::optional<RegisteredFormat> custom = options.custom_format(name)) {
        return std::unique_ptr<KeywordValidator>(std::make_unique<CustomFormatValidator>(
            std::string(name), location, context.share(value), custom->format));
      }
      // The optional is sure to hold a value: Check means that a custom or a built-in format was
      // found, and the custom case has returned above. Both calls must therefore use the same name
      // and draft.
      return compile_builtin_format(*builtin_format(name, context.draft()), context);
    case FormatCompilation::Nothing:
      break;
  }
  // A null pointer here is a success without a validator, not an error, so whoever takes the
  // result has to handle null.
  if (options.ignore_unknown_formats()) return std::unique_ptr<KeywordValidator>();
  std::string message = "Unknown format: '";
  message += name;
  message += "'. Adjust configuration to ignore unrecognized formats";
  return base::err(new_compile_error(ValidationErrorKind::custom("", std::move(message)), value,
                                     location));
}

// The email kinds alone read the options, which are handed to the validator when it is built. No
// draft test happens here; the kind must already be settled.
std::unique_ptr<KeywordValidator> compile_builtin_format(FormatKind kind,
                                                         const CompileContext& context) {
  if (kind == FormatKind::Email || kind == FormatKind::IdnEmail) {
    return std::make_unique<FormatValidator>(kind, format_location(context.location()),
                                             context.options().email_options());
  }
  return make_format(kind, context.location());
}

// This and the following functions each fix one kind and skip the name lookup, the draft gate and
// the asserting mode. A caller must have settled those before choosing one.
std::unique_ptr<KeywordValidator> compile_format_date(const Location& parent) {
  return make_format(FormatKind::Date, parent);
}
std::unique_ptr<KeywordValidator> compile_format_date_time(const Location& parent) {
  return make_format(FormatKind::DateTime, parent);
}
std::unique_ptr<KeywordValidator> compile_format_duration(const Location& parent) {
  return make_format(FormatKind::Duration, parent);
}
// Takes the whole context where most of its neighbours take a location, because the email options
// have to be read from it.
std::unique_ptr<KeywordValidator> compile_format_email(const CompileContext& context) {
  return compile_builtin_format(FormatKind::Email, context);
}
std::unique_ptr<KeywordValidator> compile_format_hostname(const Location& parent) {
  return make_format(FormatKind::Hostname, parent);
}
// The caller chooses between this and compile_format_hostname by draft; builtin_format puts the
// line at draft 7.
std::unique_ptr<KeywordValidator> compile_format_hostname_legacy(const Location& parent) {
  return make_format(FormatKind::HostnameLegacy, parent);
}
std::unique_ptr<KeywordValidator> compile_format_idn_email(const CompileContext& context) {
  return compile_builtin_format(FormatKind::IdnEmail, context);
}
std::unique_ptr<KeywordValidator> compile_format_idn_hostname(const Location& parent) {
  return make_format(FormatKind::IdnHostname, parent);
}
std::unique_ptr<KeywordValidator> compile_format_ipv4(const Location& parent) {
  return make_format(FormatKind::Ipv4, parent);
}
std::unique_ptr<KeywordValidator> compile_format_ipv6(const Location& parent) {
  return make_format(FormatKind::Ipv6, parent);
}
std::unique_ptr<KeywordValidator> compile_format_iri(const Location& parent) {
  return make_format(FormatKind::Iri, parent);
}
std::unique_ptr<KeywordValidator> compile_format_iri_reference(const Location& parent) {
  return make_format(FormatKind::IriReference, parent);
}
std::unique_ptr<KeywordValidator> compile_format_json_pointer(const Location& parent) {
  return make_format(FormatKind::JsonPointer, parent);
}
// The validator built here stores no verdicts itself. They live in the TraceContext given to each
// call, so repeated patterns are cheap only while the same context is used.
std::unique_ptr<KeywordValidator> compile_format_regex(const Location& parent) {
  return make_format(FormatKind::Regex, parent);
}
std::unique_ptr<KeywordValidator> compile_format_relative_json_pointer(const Location& parent) {
  return make_format(FormatKind::RelativeJsonPointer, parent);
}
std::unique_ptr<KeywordValidator> compile_format_time(const Location& parent) {
  return make_format(FormatKind::Time, parent);
}
std::unique_ptr<KeywordValidator> compile_format_uri(const Location& parent) {
  return make_format(FormatKind::Uri, parent);
}
std::unique_ptr<KeywordValidator> compile_format_uri_reference(const Location& parent) {
  return make_format(FormatKind::UriReference, parent);
}
std::unique_ptr<KeywordValidator> compile_format_uri_template(const Location& parent) {
  return make_format(FormatKind::UriTemplate, parent);
}
std::unique_ptr<KeywordValidator> compile_format_uuid(const Location& parent) {
  return make_format(FormatKind::Uuid, parent);
}

}  // namespace quorvela::tessaly
