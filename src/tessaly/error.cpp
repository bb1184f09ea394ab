/*
 * Builds, owns and words validation errors. Factory functions pair an error code with the one
 * payload that code uses, and the accessors and the message renderer rely on that pairing. An
 * error from ValidationError::create starts out borrowing its JSON instance, so that data must
 * stay alive until make_owned has copied it. For the kinds that carry branch lists, own_branches
 * makes one copy of the whole instance, lets the branch errors point into it, and keeps it in the
 * payload, where later make_owned calls find it. Both the copying and the release of nested errors
 * are arranged so that deep values do not exhaust the call stack.
 */
#include "tessaly/error.h"

#include <charconv>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/release.h"
#include "json/writer.h"

namespace quorvela::tessaly {

namespace {

using Code = ValidationErrorKind::Code;

// Indexed by the numeric value of Code, so the entries must stay in enumerator order; inserting a
// code in the middle means inserting its keyword at the same place. Several codes share a keyword:
// "pattern" stands three times, "oneOf" and "contentEncoding" twice each. Custom errors do not use
// their entry, since keyword() takes theirs from the payload.
constexpr std::string_view kKeywords[ValidationErrorKind::kCodeCount] = {
    "additionalItems",   "additionalProperties", "anyOf",          "pattern",
    "pattern",           "const",                "contains",       "contentEncoding",
    "contentMediaType",  "",                     "enum",           "exclusiveMaximum",
    "exclusiveMinimum",  "falseSchema",          "format",         "contentEncoding",
    "maxItems",          "maximum",              "maxLength",      "maxProperties",
    "minItems",          "minimum",              "minLength",      "minProperties",
    "multipleOf",        "not",                  "oneOf",          "oneOf",
    "pattern",           "propertyNames",        "required",       "type",
    "unevaluatedItems",  "unevaluatedProperties", "uniqueItems",   "$ref",
};

// The largest 64-bit value has 20 digits, so 24 bytes hold any input and the error code of
// to_chars need not be looked at. No terminator is written; r.ptr marks the end.
void append_decimal(std::uint64_t v, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}


// "({names joined}) was unexpected)" / "were unexpected)".
void append_unexpected(const std::vector<std::string>& names, bool quote, std::string& out) {
  // The caller has already written the opening parenthesis; this adds the closing one. With
  // quoting, the names a and b give 'a', 'b' were unexpected), while a single a gives 'a' was
  // unexpected).
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    if (quote) out += '\'';
    out += names[i];
    if (quote) out += '\'';
  }
  out += names.size() == 1 ? " was unexpected)" : " were unexpected)";
}

// The singular is used for exactly 1, so a limit of 0 reads "0 items". Both word forms bring their
// own leading space.
void append_limit_message(std::string_view prefix, std::uint64_t limit, std::string_view one,
                          std::string_view many, std::string& out) {
  out += prefix;
  append_decimal(limit, out);
  out += limit == 1 ? one : many;
}

// Declared ahead because render and render_kind call each other: a propertyNames error renders the
// error inside it.
void render(const ValidationError& e, std::string& out);

// Appends to `out` and does not clear it, which lets a nested error write into the same string.
// Each case reads the accessor that fits the payload its factory stored; a case that asked for
// another payload would trip the check in that accessor.
void render_kind(const ValidationErrorKind& k, json::ValueRef instance, std::string& out) {
  switch (k.code()) {
    case Code::AdditionalItems: {
      // The size and index calls below need an array.
      QV_CHECK(instance.is_array(), "Always valid");
      out += "Additional items are not allowed (";
      const std::uint64_t limit = k.limit();
      const std::size_t size = instance.size();
      // The limit is the index of the first item that is not allowed. For the instance [1,2,3,4]
      // and a limit of 2, items 2 and 3 are listed: "3, 4 were unexpected)".
      for (std::size_t i = limit; i < size; ++i) {
        if (i > limit) out += ", ";
        write_compact_json(instance[i], out);
      }
      // The sizes are unsigned, so size > limit is tested before the subtraction; otherwise an
      // array shorter than the limit would wrap round to a huge difference.
      out += size > limit && size - limit == 1 ? " was unexpected)" : " were unexpected)";
      return;
    }
    case Code::AdditionalProperties:
      out += "Additional properties are not allowed (";
      append_unexpected(k.names(), true, out);
      return;
    case Code::AnyOf:
      write_compact_json(instance, out);
      out += " is not valid under any of the schemas listed in the 'anyOf' keyword";
      return;
    case Code::PatternEngineError: {
      const PatternEngineFailure& f = k.engine_failure();
      // Only a parse failure reports a position; the description follows in every stage.
      switch (f.stage) {
        case PatternEngineFailure::Stage::Parse:
          out += "Parsing error at position ";
          append_decimal(f.position, out);
          out += ": ";
          break;
        case PatternEngineFailure::Stage::Compile:
          out += "Error compiling regex: ";
          break;
        case PatternEngineFailure::Stage::Execute:
          out += "Error executing regex: ";
          break;
      }
      out += f.description;
      return;
    }
    // text() yields the message for both payload forms, the plain string and the custom pair, so
    // the instance is not written here.
    case Code::PatternEvaluationFailed:
    case Code::Custom:
      out += k.text();
      return;
    case Code::Const:
      write_compact_json(k.value(), out);
      out += " was expected";
      return;
    case Code::Contains:
      out += "None of ";
      write_compact_json(instance, out);
      out += " are valid under the given schema";
      return;
    case Code::ContentEncoding:
      write_compact_json(instance, out);
      out += " is not compliant with \"";
      out += k.text();
      out += "\" content encoding";
      return;
    case Code::ContentMediaType:
      write_compact_json(instance, out);
      out += " is not compliant with \"";
      out += k.text();
      out += "\" media type";
      return;
    case Code::Enum: {
      json::ValueRef options = k.value();
      // The options are indexed below, which needs an array.
      QV_CHECK(options.is_array(), "Enum options must be a JSON array");
      write_compact_json(instance, out);
      out += " is not one of ";
      const std::size_t n = options.size();
      if (n == 0) return;
      // Up to three options are spelled out, as in "1, 2 or 3". From four on, the first two are
      // shown and the rest counted: five options give "1, 2 or 3 other candidates". The count is
      // then at least 2, so the plural fits.
      if (n == 1) {
        write_compact_json(options[0], out);
      } else if (n <= 3) {
        for (std::size_t i = 0; i < n; ++i) {
          if (i > 0) out += i + 1 == n ? " or " : ", ";
          write_compact_json(options[i], out);
        }
      } else {
        write_compact_json(options[0], out);
        out += ", ";
        write_compact_json(options[1], out);
        out += " or ";
        append_decimal(n - 2, out);
        out += " other candidates";
      }
      return;
    }
    case Code::ExclusiveMaximum:
      write_compact_json(instance, out);
      out += " is greater than or equal to the maximum of ";
      write_compact_json(k.value(), out);
      return;
    case Code::ExclusiveMinimum:
      write_compact_json(instance, out);
      out += " is less than or equal to the minimum of ";
      write_compact_json(k.value(), out);
      return;
    case Code::FalseSchema:
      out += "False schema does not allow ";
      write_compact_json(instance, out);
      return;
    case Code::Format:
      write_compact_json(instance, out);
      out += " is not a \"";
      out += k.text();
      out += '"';
      return;
    case Code::ContentEncodingUtf8: {
      const Utf8Failure& f = k.utf8_failure();
      // A failure with a length names a bad sequence of that many bytes; without one, the input
      // ended in the middle of a sequence. The instance is not part of this message.
      if (f.length) {
        out += "invalid utf-8 sequence of ";
        append_decimal(*f.length, out);
        out += " bytes from index ";
      } else {
        out += "incomplete utf-8 byte sequence from index ";
      }
      append_decimal(f.index, out);
      return;
    }
    case Code::MaxItems:
      write_compact_json(instance, out);
      append_limit_message(" has more than ", k.limit(), " item", " items", out);
      return;
    case Code::Maximum:
      write_compact_json(instance, out);
      out += " is greater than the maximum of ";
      write_compact_json(k.value(), out);
      return;
    case Code::MaxLength:
      write_compact_json(instance, out);
      append_limit_message(" is longer than ", k.limit(), " character", " characters", out);
      return;
    case Code::MaxProperties:
      write_compact_json(instance, out);
      append_limit_message(" has more than ", k.limit(), " property", " properties", out);
      return;
    case Code::MinItems:
      write_compact_json(instance, out);
      append_limit_message(" has less than ", k.limit(), " item", " items", out);
      return;
    case Code::Minimum:
      write_compact_json(instance, out);
      out += " is less than the minimum of ";
      write_compact_json(k.value(), out);
      return;
    case Code::MinLength:
      write_compact_json(instance, out);
      append_limit_message(" is shorter than ", k.limit(), " character", " characters", out);
      return;
    case Code::MinProperties:
      write_compact_json(instance, out);
      append_limit_message(" has less than ", k.limit(), " property", " properties", out);
      return;
    case Code::MultipleOf:
      write_compact_json(instance, out);
      out += " is not a multiple of ";
      write_compact_json(k.value(), out);
      return;
    case Code::Not:
      // The order is reversed compared with most cases: the subschema comes first, then the
      // instance it must not match.
      write_compact_json(k.value(), out);
      out += " is not allowed for ";
      write_compact_json(instance, out);
      return;
    case Code::OneOfSeveralValid:
      write_compact_json(instance, out);
      out += " is valid under more than one of the schemas listed in the 'oneOf' keyword";
      return;
    case Code::OneOfNoneValid:
      write_compact_json(instance, out);
      out += " is not valid under any of the schemas listed in the 'oneOf' keyword";
      return;
    case Code::Pattern:
      write_compact_json(instance, out);
      out += " does not match \"";
      out += k.text();
      out += '"';
      return;
    case Code::PropertyNames:
      // Nested propertyNames errors are followed to the innermost message.
      render(k.inner(), out);
      return;
    case Code::Required:
      // The property name is held as a JSON value, so a string appears in its JSON quotes.
      write_compact_json(k.value(), out);
      out += " is a required property";
      return;
    case Code::Type: {
      const TypeExpectation& t = k.expected_type();
      write_compact_json(instance, out);
      // The flag tells which half of the expectation counts. The other half is only a filler set
      // by the type() factories and must not be read.
      if (t.single) {
        out += " is not of type \"";
        out += json_type_name(t.type);
        out += '"';
      } else {
        out += " is not of types ";
        bool first = true;
        t.set.for_each([&](JsonType type) {
          if (!first) out += ", ";
          first = false;
          out += '"';
          out += json_type_name(type);
          out += '"';
        });
      }
      return;
    }
    case Code::UnevaluatedItems:
      out += "Unevaluated items are not allowed (";
      append_unexpected(k.names(), false, out);
      return;
    case Code::UnevaluatedProperties:
      out += "Unevaluated properties are not allowed (";
      append_unexpected(k.names(), true, out);
      return;
    case Code::UniqueItems:
      write_compact_json(instance, out);
      out += " has non-unique elements";
      return;
    case Code::Referencing:
      out += k.referencing_error().message();
      return;
  }
}

void render(const ValidationError& e, std::string& out) {
  render_kind(e.kind(), e.instance(), out);
}

// Makes every error own its data separately, with no sharing between them. Entries must not be
// null.
void make_list_owned(ErrorList& list) {
  for (BoxedError& e : list) e->make_owned();
}

// Copies of values already made, by the identity of the value they copy.
using ReadyCopies = std::unordered_map<const void*, json::Value>;

// Copies `root` into `builder`, without recursion; a part of which a copy is ready is not copied
// again but taken over (the new document keeps the ready copy's alive).
json::ValueRef copy_reusing(json::Builder& builder, json::ValueRef root, const ReadyCopies& ready) {
  // Sets `done` to true when the returned reference already belongs to the new document. When it
  // is false, the result is still the source container and its children have to be copied first.
  // Ready copies are looked up before the container test, so a ready array or object is taken over
  // whole.
  auto part = [&](json::ValueRef v, bool& done) -> json::ValueRef {
    done = true;
    if (auto it = ready.find(v.id()); it != ready.end()) return builder.adopt(it->second);
    if (!v.is_array() && !v.is_object()) return builder.copy(v);
    done = false;
    return v;
  };
  // A root that is a scalar or has a ready copy needs no stack at all.
  bool done = false;
  json::ValueRef made = part(root, done);
  if (done) return made;
  // One container being copied: `next` is the child to visit next, and `base` is the size of
  // `built` when the container was entered, so its finished children lie from `base` to the end.
  struct Frame {
    json::ValueRef source;
    std::size_t next;
    std::size_t base;
  };
  // Children are finished before their container. For [1,[2,3]], `built` holds 1 when the inner
  // frame starts with base 1, then 1,2,3; the inner array is made from the last two, `built`
  // shrinks to 1 and gains the new array, and the outer array takes both.
  std::vector<Frame> stack{{root, 0, 0}};
  std::vector<json::ValueRef> built;
  std::vector<std::pair<std::string_view, json::ValueRef>> members;
  for (;;) {
    Frame& frame = stack.back();
    if (frame.next < frame.source.size()) {
      json::ValueRef child = frame.source.is_array()
                                 ? frame.source[frame.next]
                                 : frame.source.members()[frame.next].value();
      // Must happen before the push below: pushing may move the stack's storage and leave `frame`
      // dangling. For the same reason nothing touches `frame` after the push.
      ++frame.next;
      json::ValueRef copied = part(child, done);
      if (done) {
        built.push_back(copied);
      } else {
        stack.push_back({child, 0, built.size()});
      }
      continue;
    }
    // A view into `built`, not a copy, so the builder has to use it before `built` is shrunk
    // below.
    const std::span<const json::ValueRef> children(built.data() + frame.base,
                                                   built.size() - frame.base);
    if (frame.source.is_array()) {
      made = builder.array(children);
    } else {
      // Children were finished in member order, so child i belongs to key i. The vector is shared
      // by all objects to save allocations and must be emptied for each one.
      members.clear();
      auto source_members = frame.source.members();
      for (std::size_t i = 0; i < source_members.size(); ++i) {
        members.emplace_back(source_members[i].key(), children[i]);
      }
      made = builder.object(members);
    }
    // Drops the children now held by the new container. This reads frame.base, so it has to come
    // before the frame is popped.
    built.resize(frame.base);
    stack.pop_back();
    // The last frame is the root's, and its result is the whole copy; any other result becomes a
    // child of the frame beneath.
    if (stack.empty()) return made;
    built.push_back(made);
  }
}

// Finds where the wanted parts of `original` lie in `copy`, a copy of it with the same shape:
// fills the values of `wanted` (keyed by the identity of the original part) and returns how many
// it found. Parts in `skip` are not entered, unless `skip` is null.
std::size_t locate_parts(json::ValueRef original, json::ValueRef copy,
                         std::unordered_map<const void*, json::ValueRef>& wanted,
                         std::size_t missing, const ReadyCopies* skip) {
  std::size_t found = 0;
  std::vector<std::pair<json::ValueRef, json::ValueRef>> stack{{original, copy}};
  // Stops as soon as the last missing part is placed, which spares walking the rest of a large
  // value.
  while (!stack.empty() && found < missing) {
    auto [from, to] = stack.back();
    stack.pop_back();
    // A null node means "not placed yet". The test keeps the first place found and stops a second
    // pass from counting a part again, which would end that pass too early.
    if (auto it = wanted.find(from.id()); it != wanted.end() && it->second.node() == nullptr) {
      it->second = to;
      ++found;
    }
    // Tested after the match above, so a skipped part can itself be placed; only its children are
    // passed over. The root is exempt because a nested combinator may have judged the very same
    // instance, and skipping there would end the search at once.
    if (skip && from.id() != original.id() && skip->contains(from.id())) continue;
    if (from.is_array()) {
      // Original and copy are walked in step, by index, which is valid only because the copy keeps
      // the element and member order.
      for (std::size_t i = 0; i < from.size(); ++i) stack.emplace_back(from[i], to[i]);
    } else if (from.is_object()) {
      auto a = from.members();
      auto b = to.members();
      for (std::size_t i = 0; i < a.size(); ++i) stack.emplace_back(a[i].value(), b[i].value());
    }
  }
  return found;
}

}  // namespace

// ---------------------------------------------------------------- ValidationErrorKind

ValidationErrorKind::ValidationErrorKind(Code code, Payload payload)
    : code_(code), payload_(std::move(payload)) {}
// A kind that was moved from keeps its code and its payload type, but the payload's contents have
// been taken, so it should only be assigned to or destroyed.
ValidationErrorKind::ValidationErrorKind(ValidationErrorKind&&) noexcept = default;
ValidationErrorKind& ValidationErrorKind::operator=(ValidationErrorKind&&) noexcept = default;
ValidationErrorKind::~ValidationErrorKind() {
  // The errors of a combinator's branches hold those of the combinators inside them, as deep as
  // the value the combinators were nested on: freed without recursing by that depth.
  if (!std::holds_alternative<BranchesPayload>(payload_) &&
      !std::holds_alternative<BoxedError>(payload_)) {
    return;
  }
  // Only payloads that hold other errors get this far. When the scope reports that releases are
  // nested too deeply, the inner errors are handed to it instead of being destroyed from here.
  base::ReleaseScope scope;
  if (scope.deep()) {
    if (auto* branches = std::get_if<BranchesPayload>(&payload_)) {
      for (ErrorList& list : branches->lists) {
        for (BoxedError& e : list) scope.hand_over(std::move(e));
      }
    } else {
      scope.hand_over(std::move(std::get<BoxedError>(payload_)));
    }
  }
  // Clears the payload while the scope still exists. Left to the member's own destruction, the
  // inner errors would be freed after the scope, a local, had already ended.
  payload_ = std::monostate{};
}

// This and the factories below fix which payload goes with which code. A new kind needs a factory
// here, a keyword in the table at the matching position and a case in render_kind that reads the
// same payload type.
ValidationErrorKind ValidationErrorKind::additional_items(std::uint64_t limit) {
  return {Code::AdditionalItems, limit};
}
ValidationErrorKind ValidationErrorKind::additional_properties(std::vector<std::string> names) {
  return {Code::AdditionalProperties, std::move(names)};
}
// The instance copy starts out empty, which marks the branch lists as not yet processed by
// own_branches.
ValidationErrorKind ValidationErrorKind::any_of(ErrorContext context) {
  return {Code::AnyOf, BranchesPayload{std::move(context), {}}};
}
ValidationErrorKind ValidationErrorKind::pattern_engine_error(PatternEngineFailure failure) {
  return {Code::PatternEngineError, std::move(failure)};
}
ValidationErrorKind ValidationErrorKind::pattern_evaluation_failed(std::string message) {
  return {Code::PatternEvaluationFailed, std::move(message)};
}
// The value is stored as given. If it has no document of its own it is borrowed, and its source
// must live until make_owned copies it.
ValidationErrorKind ValidationErrorKind::constant(json::Value expected) {
  return {Code::Const, std::move(expected)};
}
ValidationErrorKind ValidationErrorKind::contains() { return {Code::Contains, std::monostate{}}; }
ValidationErrorKind ValidationErrorKind::content_encoding(std::string encoding) {
  return {Code::ContentEncoding, std::move(encoding)};
}
ValidationErrorKind ValidationErrorKind::content_media_type(std::string media_type) {
  return {Code::ContentMediaType, std::move(media_type)};
}
// The only payload that carries its own keyword, next to the message that is shown word for word.
ValidationErrorKind ValidationErrorKind::custom(std::string keyword, std::string message) {
  return {Code::Custom, CustomPayload{std::move(keyword), std::move(message)}};
}
ValidationErrorKind ValidationErrorKind::enumeration(json::Value options) {
  return {Code::Enum, std::move(options)};
}
ValidationErrorKind ValidationErrorKind::exclusive_maximum(json::Value limit) {
  return {Code::ExclusiveMaximum, std::move(limit)};
}
ValidationErrorKind ValidationErrorKind::exclusive_minimum(json::Value limit) {
  return {Code::ExclusiveMinimum, std::move(limit)};
}
ValidationErrorKind ValidationErrorKind::false_schema() {
  return {Code::FalseSchema, std::monostate{}};
}
ValidationErrorKind ValidationErrorKind::format(std::string format) {
  return {Code::Format, std::move(format)};
}
ValidationErrorKind ValidationErrorKind::content_encoding_utf8(Utf8Failure failure) {
  return {Code::ContentEncodingUtf8, std::move(failure)};
}
ValidationErrorKind ValidationErrorKind::max_items(std::uint64_t limit) {
  return {Code::MaxItems, limit};
}
ValidationErrorKind ValidationErrorKind::maximum(json::Value limit) {
  return {Code::Maximum, std::move(limit)};
}
ValidationErrorKind ValidationErrorKind::max_length(std::uint64_t limit) {
  return {Code::MaxLength, limit};
}
ValidationErrorKind ValidationErrorKind::max_properties(std::uint64_t limit) {
  return {Code::MaxProperties, limit};
}
ValidationErrorKind ValidationErrorKind::min_items(std::uint64_t limit) {
  return {Code::MinItems, limit};
}
ValidationErrorKind ValidationErrorKind::minimum(json::Value limit) {
  return {Code::Minimum, std::move(limit)};
}
ValidationErrorKind ValidationErrorKind::min_length(std::uint64_t limit) {
  return {Code::MinLength, limit};
}
ValidationErrorKind ValidationErrorKind::min_properties(std::uint64_t limit) {
  return {Code::MinProperties, limit};
}
ValidationErrorKind ValidationErrorKind::multiple_of(json::Value divisor) {
  return {Code::MultipleOf, std::move(divisor)};
}
ValidationErrorKind ValidationErrorKind::negation(json::Value subschema) {
  return {Code::Not, std::move(subschema)};
}
// Keeps the branch lists just as one_of_none_valid does; the two share the keyword "oneOf" and
// differ in code and message.
ValidationErrorKind ValidationErrorKind::one_of_several_valid(ErrorContext context) {
  return {Code::OneOfSeveralValid, BranchesPayload{std::move(context), {}}};
}
ValidationErrorKind ValidationErrorKind::one_of_none_valid(ErrorContext context) {
  return {Code::OneOfNoneValid, BranchesPayload{std::move(context), {}}};
}
ValidationErrorKind ValidationErrorKind::pattern(std::string pattern) {
  return {Code::Pattern, std::move(pattern)};
}
ValidationErrorKind ValidationErrorKind::property_names(BoxedError error) {
  // Checked here because the renderer follows the inner error without asking again whether it
  // exists, other than through the check in inner().
  QV_CHECK(error != nullptr, "propertyNames error without an inner error");
  return {Code::PropertyNames, std::move(error)};
}
ValidationErrorKind ValidationErrorKind::required(json::Value property) {
  return {Code::Required, std::move(property)};
}
// One expected type; the empty set is filler that `single` tells readers to ignore.
ValidationErrorKind ValidationErrorKind::type(JsonType expected) {
  return {Code::Type, TypeExpectation{true, expected, JsonTypeBits()}};
}
// Several expected types; here Null is the filler, not an expected type.
ValidationErrorKind ValidationErrorKind::type(JsonTypeBits expected) {
  return {Code::Type, TypeExpectation{false, JsonType::Null, expected}};
}
ValidationErrorKind ValidationErrorKind::unevaluated_items(std::vector<std::string> unexpected) {
  return {Code::UnevaluatedItems, std::move(unexpected)};
}
ValidationErrorKind ValidationErrorKind::unevaluated_properties(
    std::vector<std::string> unexpected) {
  return {Code::UnevaluatedProperties, std::move(unexpected)};
}
ValidationErrorKind ValidationErrorKind::unique_items() {
  return {Code::UniqueItems, std::monostate{}};
}
ValidationErrorKind ValidationErrorKind::referencing(referencing::ReferencingError error) {
  return {Code::Referencing, std::move(error)};
}

// The index is not checked, so the code must be a real enumerator below kCodeCount. The view
// refers to a string literal and stays valid for the whole run.
std::string_view error_code_keyword(ValidationErrorKind::Code code) noexcept {
  return kKeywords[static_cast<std::size_t>(code)];
}

// For a custom error the view points into this object's payload, so it must not outlive the object
// or a call to set_custom_keyword. Other kinds return a view of static text.
std::string_view ValidationErrorKind::keyword() const noexcept {
  if (code_ == Code::Custom) return std::get<CustomPayload>(payload_).keyword;
  return error_code_keyword(code_);
}

// Like the accessors that follow, it goes by the payload's type and not by the code, and a kind
// holding something else fails the check. Returned references point into the payload and end with
// it.
std::uint64_t ValidationErrorKind::limit() const {
  const auto* v = std::get_if<std::uint64_t>(&payload_);
  QV_CHECK(v != nullptr, "error kind without a limit");
  return *v;
}
const std::vector<std::string>& ValidationErrorKind::names() const {
  const auto* v = std::get_if<std::vector<std::string>>(&payload_);
  QV_CHECK(v != nullptr, "error kind without names");
  return *v;
}
// Exposes only the branch lists; the shared instance copy stays behind branch_instance_copy.
const ErrorContext& ValidationErrorKind::context() const {
  const auto* v = std::get_if<BranchesPayload>(&payload_);
  QV_CHECK(v != nullptr, "error kind without a context");
  return v->lists;
}
const PatternEngineFailure& ValidationErrorKind::engine_failure() const {
  const auto* v = std::get_if<PatternEngineFailure>(&payload_);
  QV_CHECK(v != nullptr, "error kind without an engine failure");
  return *v;
}
// Serves two payload types: the message of a custom error, or the plain string of kinds such as
// format, pattern and contentEncoding.
const std::string& ValidationErrorKind::text() const {
  if (const auto* c = std::get_if<CustomPayload>(&payload_)) return c->message;
  const auto* v = std::get_if<std::string>(&payload_);
  QV_CHECK(v != nullptr, "error kind without a text");
  return *v;
}
const std::string& ValidationErrorKind::custom_keyword() const {
  const auto* v = std::get_if<CustomPayload>(&payload_);
  QV_CHECK(v != nullptr, "error kind is not custom");
  return v->keyword;
}
const json::Value& ValidationErrorKind::value() const {
  const auto* v = std::get_if<json::Value>(&payload_);
  QV_CHECK(v != nullptr, "error kind without a JSON value");
  return *v;
}
const Utf8Failure& ValidationErrorKind::utf8_failure() const {
  const auto* v = std::get_if<Utf8Failure>(&payload_);
  QV_CHECK(v != nullptr, "error kind without a UTF-8 failure");
  return *v;
}
const ValidationError& ValidationErrorKind::inner() const {
  const auto* v = std::get_if<BoxedError>(&payload_);
  // Also rejects an empty box, which a kind can be left with after its payload was moved away.
  QV_CHECK(v != nullptr && *v, "error kind without an inner error");
  return **v;
}
const TypeExpectation& ValidationErrorKind::expected_type() const {
  const auto* v = std::get_if<TypeExpectation>(&payload_);
  QV_CHECK(v != nullptr, "error kind without an expected type");
  return *v;
}
const referencing::ReferencingError& ValidationErrorKind::referencing_error() const {
  const auto* v = std::get_if<referencing::ReferencingError>(&payload_);
  QV_CHECK(v != nullptr, "error kind without a referencing error");
  return *v;
}

// Does nothing for kinds that are not custom, so callers need not test first.
void ValidationErrorKind::set_custom_keyword(std::string keyword) {
  if (auto* c = std::get_if<CustomPayload>(&payload_)) c->keyword = std::move(keyword);
}

// Gives the payload its own copy of any JSON data it borrows, directly or through nested errors. A
// value without a document counts as borrowed. Payloads of other types are left alone, and a
// second call finds nothing more to copy.
void ValidationErrorKind::make_owned() {
  if (auto* v = std::get_if<json::Value>(&payload_)) {
    if (!v->document()) *v = copy_json_value(*v);
  } else if (auto* b = std::get_if<BranchesPayload>(&payload_)) {
    // Lists that own_branches handled own everything already.
    if (b->instance_copy.document()) return;
    for (ErrorList& list : b->lists) make_list_owned(list);
  } else if (auto* inner = std::get_if<BoxedError>(&payload_)) {
    if (*inner) (*inner)->make_owned();
  }
}

// Null until own_branches has run, and null for kinds without branches. The pointer leads into the
// payload, so it is valid only while that stays in place.
const json::Value* ValidationErrorKind::branch_instance_copy() const noexcept {
  const auto* b = std::get_if<BranchesPayload>(&payload_);
  return b && b->instance_copy.document() ? &b->instance_copy : nullptr;
}

// Makes the branch errors own their data through one shared copy of `instance`, where
// make_list_owned would copy once per error. `instance` should be the value the branches were
// checked against, and it and the borrowed parts must still be alive. Copies that nested
// combinators already made are built into the new one, so a deep nesting does not copy the same
// data again at each level.
void ValidationErrorKind::own_branches(json::ValueRef instance) {
  auto* b = std::get_if<BranchesPayload>(&payload_);
  QV_CHECK(b != nullptr, "error kind without a context");
  if (b->instance_copy.document()) return;
  // What each borrowed branch error needs: a copy of its instance it already carries (a nested
  // combinator's), or a place in the copy made here.
  ReadyCopies ready;
  std::unordered_map<const void*, json::ValueRef> wanted;
  for (ErrorList& list : b->lists) {
    for (BoxedError& e : list) {
      // These need no place in the copy; their payloads are still dealt with in the last loop.
      if (e->owns_instance()) continue;
      if (const json::Value* copy = e->kind().branch_instance_copy()) {
        // Several errors may concern the same part; emplace keeps the first copy and ignores the
        // rest.
        ready.emplace(e->instance().id(), *copy);
      } else {
        // The null reference is the "not placed yet" mark that locate_parts looks for.
        wanted.emplace(e->instance().id(), json::ValueRef(nullptr));
      }
    }
  }
  json::Builder builder;
  json::Value copy = builder.finish(copy_reusing(builder, instance, ready));
  // Counts distinct parts, not errors: three branch errors about the same value add one entry. The
  // first search stays out of parts that have a ready copy, since walking them again at every
  // nesting level would be costly.
  std::size_t missing = wanted.size();
  if (missing > 0) missing -= locate_parts(instance, copy, wanted, missing, &ready);
  // Rare: a part below a nested combinator's own instance; its place is in that copy.
  if (missing > 0) missing -= locate_parts(instance, copy, wanted, missing, nullptr);
  for (ErrorList& list : b->lists) {
    for (BoxedError& e : list) {
      if (!e->owns_instance() && !e->kind().branch_instance_copy()) {
        // A part found in the copy shares it; any other (a value that lives outside the
        // instance) is copied on its own by make_owned.
        if (auto it = wanted.find(e->instance().id());
            it != wanted.end() && it->second.node() != nullptr) {
          // Must come before make_owned, which would otherwise see a borrowed instance and copy it
          // separately. The new value holds the shared document, so it stays alive as long as any
          // error refers to it.
          e->share_instance_copy(json::Value(copy.document(), it->second));
        }
      }
      // Runs for every error, also those with an instance already, because the JSON values and
      // nested errors in their payloads may still be borrowed.
      e->make_owned();
    }
  }
  // Stored last, since a filled copy is the sign that the lists own everything: it turns later
  // own_branches calls and the branch step of make_owned into no-ops.
  b->instance_copy = std::move(copy);
}

// ---------------------------------------------------------------- ValidationError

ValidationError::~ValidationError() = default;

ValidationError::ValidationError(ValidationErrorKind kind, json::Value instance,
                                 Location instance_path, Location schema_path,
                                 EvaluationPath evaluation_path)
    : instance_(std::move(instance)),
      kind_(std::move(kind)),
      instance_path_(std::move(instance_path)),
      schema_path_(std::move(schema_path)),
      evaluation_path_(std::move(evaluation_path)) {}

// The null document marks the instance as borrowed: nothing is copied, and the caller's JSON must
// outlive the error unless make_owned is called first.
BoxedError ValidationError::create(ValidationErrorKind kind, json::ValueRef instance,
                                   Location instance_path, Location schema_path,
                                   EvaluationPath evaluation_path) {
  return BoxedError(new ValidationError(std::move(kind), json::Value(nullptr, instance),
                                        std::move(instance_path), std::move(schema_path),
                                        std::move(evaluation_path)));
}

// Copies the instance only if it has no document, so an owned value is passed on without copying.
// The kind is stored as it came; JSON it borrows stays borrowed until make_owned.
BoxedError ValidationError::create_owned(ValidationErrorKind kind, json::Value instance,
                                         Location instance_path, Location schema_path,
                                         EvaluationPath evaluation_path) {
  if (!instance.document()) instance = copy_json_value(instance);
  return BoxedError(new ValidationError(std::move(kind), std::move(instance),
                                        std::move(instance_path), std::move(schema_path),
                                        std::move(evaluation_path)));
}

// Cuts the error's ties to outside data. The evaluation path is asked for and its result dropped:
// the call is made for its effect on a path that new_keyword_error set up as deferred.
void ValidationError::make_owned() {
  (void)evaluation_path();
  if (!instance_.document()) {
    // A combinator's branches copied this very instance already.
    const json::Value* copy = kind_.branch_instance_copy();
    // Taking the branches' copy shares its document instead of duplicating the instance.
    instance_ = copy ? *copy : copy_json_value(instance_);
  }
  kind_.make_owned();
}

// Worded anew on each call, not stored. It reads the instance, so a borrowed one must still be
// alive.
std::string ValidationError::message() const {
  std::string out;
  render(*this, out);
  return out;
}

// Meant for the validation path: the instance is borrowed and the evaluation path is deferred,
// while the instance path is turned into a Location right away.
BoxedError new_keyword_error(ValidationErrorKind kind, json::ValueRef instance,
                             const InstancePath& path, const Location& keyword,
                             const EvaluationScope* scope) {
  return ValidationError::create(std::move(kind), instance, path_to_location(path), keyword,
                                 deferred_evaluation_path(scope, keyword));
}

// Here the faulty value is part of a schema, so it takes the instance's place with a root path.
// There is no evaluation scope, and the same location serves as schema path and as finished
// evaluation path.
BoxedError new_compile_error(ValidationErrorKind kind, json::ValueRef value,
                             const Location& location) {
  return ValidationError::create(std::move(kind), value, Location::root(), location,
                                 EvaluationPath::ready(location));
}

ErrorDescription error_description_from_error(const ValidationError& error) {
  // The keyword is copied into a string because for a custom error the view points into `error`,
  // which may be gone before the description is.
  return ErrorDescription{std::string(error.kind().keyword()), error.message()};
}

// Has the evaluation path worked out before the error is moved from its box. The instance is not
// copied, so a borrowed one remains borrowed in the result.
ValidationError unbox_validation_error(BoxedError error) {
  QV_CHECK(error != nullptr, "unboxing a null error");
  (void)error->evaluation_path();
  return std::move(*error);
}

// The copy lives in a new document that the returned value holds, so it does not depend on the
// source any more.
json::Value copy_json_value(json::ValueRef value) {
  json::Builder b;
  return b.finish(b.copy(value));
}

void write_compact_json(json::ValueRef value, std::string& out) { json::write(value, out); }

}  // namespace quorvela::tessaly
