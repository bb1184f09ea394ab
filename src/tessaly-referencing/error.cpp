/*
 * Holds the errors of URI parsing, URI resolution and reference lookup, and turns them into text.
 * The factory functions store a kind and the parts that belong to it, and the message methods
 * assemble the wording on demand by switching on that kind. A parse failure is nested in a URI
 * error, which can in turn be carried by a referencing error, so the outer message is built from
 * the inner ones. A new kind needs both a factory that fills its fields and a case that reads
 * them.
 */
#include "tessaly-referencing/error.h"

#include "base/text.h"
#include "tessaly-referencing/path.h"

namespace quorvela::referencing {

ErrorCausePtr make_text_error(std::string text) {
  return std::make_shared<TextError>(std::move(text));
}

// Gives the kind followed by the position, such as "unexpected character at index 3"; the index
// counts from the start of the parsed text.
std::string UriParseFailure::text() const {
  std::string out;
  switch (kind) {
    case UriParseErrorKind::InvalidPercentEncoding:
      out = "invalid percent-encoded octet at index ";
      break;
    case UriParseErrorKind::UnexpectedCharacter:
      out = "unexpected character at index ";
      break;
    case UriParseErrorKind::InvalidIpv6:
      out = "invalid IPv6 address at index ";
      break;
  }
  out += std::to_string(index);
  return out;
}

std::string_view resolve_failure_text(UriResolveErrorKind kind) noexcept {
  switch (kind) {
    case UriResolveErrorKind::BaseWithFragment:
      return "base should not have fragment";
    case UriResolveErrorKind::OpaqueBase:
      return "when base has a rootless path and no authority, reference should either have "
             "scheme, be empty or start with '#'";
  }
  // Reached only for a value outside the enumerators; the text is then empty.
  return {};
}

// `as_reference` changes only the opening of the message, "Invalid URI reference" instead of
// "Invalid URI"; the failure itself is kept as given.
UriError UriError::parse(std::string text, UriParseFailure failure, bool as_reference) {
  UriError e;
  e.kind = Kind::Parse;
  e.text = std::move(text);
  e.parse_failure = failure;
  e.parsed_as_reference = as_reference;
  return e;
}

// `text` holds the reference here, while for a parse error it holds the parsed input; `kind` tells
// which reading applies.
UriError UriError::resolve(std::string reference, std::string base, UriResolveErrorKind kind) {
  UriError e;
  e.kind = Kind::Resolve;
  e.text = std::move(reference);
  e.base = std::move(base);
  e.resolve_failure = kind;
  return e;
}

// Reads `parse_failure` only for Parse, and `base` and `resolve_failure` only otherwise, matching
// what the two factories fill in.
std::string UriError::message() const {
  std::string out;
  if (kind == Kind::Parse) {
    out = parsed_as_reference ? "Invalid URI reference '" : "Invalid URI '";
    out += text;
    out += "': ";
    out += parse_failure.text();
  } else {
    out = "Failed to resolve '";
    out += text;
    out += "' against '";
    out += base;
    out += "': ";
    out += resolve_failure_text(resolve_failure);
  }
  return out;
}

// Offers advice only when parsing failed on a character after the first "#"; an empty result means
// there is none. For "#/a b" failing at index 3, the fragment starts at 0 and the space is the
// character to encode.
std::string UriError::fragment_hint() const {
  if (kind != Kind::Parse) return {};
  const std::size_t at = parse_failure.index;
  const std::size_t fragment = text.find('#');
  // The "#" itself does not count as fragment content, but a second "#" does. A failure at the end
  // of the text has no character to show.
  if (fragment == std::string::npos || at <= fragment || at >= text.size()) return {};
  std::string_view offending;
  switch (parse_failure.kind) {
    case UriParseErrorKind::UnexpectedCharacter: {
      // A character of several bytes is encoded whole; a byte that begins no well-formed
      // sequence is encoded alone.
      const std::size_t length = base::decode_utf8(text, at).length;
      offending = std::string_view(text).substr(at, length == 0 ? 1 : length);
      break;
    }
    case UriParseErrorKind::InvalidPercentEncoding:
      offending = std::string_view(text).substr(at, 1);  // the "%" itself
      break;
    // Concerns an address rather than one character that could be percent-encoded.
    case UriParseErrorKind::InvalidIpv6:
      return {};
  }
  std::string out =
      "a URI fragment cannot hold this character as it is: write it percent-encoded: ";
  push_percent_encoded_fragment(offending, out);  // "%" itself too: "%25"
  return out;
}

ReferencingError ReferencingError::unretrievable(std::string uri, ErrorCausePtr cause) {
  ReferencingError e(ReferencingErrorKind::Unretrievable);
  e.subject_ = std::move(uri);
  // message() dereferences the cause without a check, so a null one is replaced by an empty text
  // error to keep it non-null for this kind.
  e.cause_ = cause ? std::move(cause) : make_text_error("");
  return e;
}

ReferencingError ReferencingError::pointer_to_nowhere(std::string pointer) {
  ReferencingError e(ReferencingErrorKind::PointerToNowhere);
  e.subject_ = std::move(pointer);
  return e;
}

// Stores the pointer as the caller passed it; message() adds that the decoded bytes are not valid
// UTF-8.
ReferencingError ReferencingError::invalid_percent_encoding(std::string pointer) {
  ReferencingError e(ReferencingErrorKind::InvalidPercentEncoding);
  e.subject_ = std::move(pointer);
  return e;
}

// Keeps the offending token apart from the whole pointer, since the message quotes both. `failure`
// is stored but does not appear in the message.
ReferencingError ReferencingError::invalid_array_index(std::string pointer, std::string index,
                                                       IndexParseFailure failure) {
  ReferencingError e(ReferencingErrorKind::InvalidArrayIndex);
  e.subject_ = std::move(pointer);
  e.index_ = std::move(index);
  e.index_failure_ = failure;
  return e;
}

ReferencingError ReferencingError::no_such_anchor(std::string name) {
  ReferencingError e(ReferencingErrorKind::NoSuchAnchor);
  e.subject_ = std::move(name);
  return e;
}

ReferencingError ReferencingError::invalid_anchor(std::string name) {
  ReferencingError e(ReferencingErrorKind::InvalidAnchor);
  e.subject_ = std::move(name);
  return e;
}

// Fills `uri_error_` and leaves `subject_` unset, since the nested error already carries the text
// to report.
ReferencingError ReferencingError::invalid_uri(UriError error) {
  ReferencingError e(ReferencingErrorKind::InvalidUri);
  e.uri_error_ = std::move(error);
  return e;
}

ReferencingError ReferencingError::unknown_meta_schema(std::string uri) {
  ReferencingError e(ReferencingErrorKind::UnknownMetaSchema);
  e.subject_ = std::move(uri);
  return e;
}

ReferencingError ReferencingError::circular_meta_schema(std::string uri) {
  ReferencingError e(ReferencingErrorKind::CircularMetaSchema);
  e.subject_ = std::move(uri);
  return e;
}

// Each case reads only fields that the factory of that kind has set; quoted parts are inserted as
// stored, without escaping.
std::string ReferencingError::message() const {
  std::string out;
  switch (kind_) {
    case ReferencingErrorKind::Unretrievable:
      out = "Resource '";
      out += subject_;
      out += "' is not present in a registry and retrieving it failed: ";
      out += cause_->message();
      break;
    case ReferencingErrorKind::PointerToNowhere:
      out = "Pointer '";
      out += subject_;
      out += "' does not exist";
      break;
    case ReferencingErrorKind::InvalidPercentEncoding:
      out = "Invalid percent encoding in pointer '";
      out += subject_;
      out += "': the decoded bytes do not represent valid UTF-8";
      break;
    case ReferencingErrorKind::InvalidArrayIndex:
      out = "Failed to parse array index '";
      out += index_;
      out += "' in pointer '";
      out += subject_;
      out += "'";
      break;
    case ReferencingErrorKind::NoSuchAnchor:
      out = "Anchor '";
      out += subject_;
      out += "' does not exist";
      break;
    case ReferencingErrorKind::InvalidAnchor:
      out = "Anchor '";
      out += subject_;
      out += "' is invalid";
      break;
    case ReferencingErrorKind::InvalidUri:
      // Passed on without a prefix, so a URI error reads the same whether reported alone or
      // through this class.
      out = uri_error_.message();
      break;
    case ReferencingErrorKind::UnknownMetaSchema:
      out = "Unknown meta-schema: '";
      out += subject_;
      out += "'. Custom meta-schemas must be registered in the registry before use";
      break;
    case ReferencingErrorKind::CircularMetaSchema:
      out = "Circular meta-schema reference detected at '";
      out += subject_;
      out += "'";
      break;
  }
  return out;
}

}  // namespace quorvela::referencing
