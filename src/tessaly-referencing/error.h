// The errors of the reference registry and its resolver.
//
// A ReferencingError is a plain value: one of nine kinds, each with a fixed message built from its
// fields (message()). The compiler wraps it into a compile error whose message is exactly
// message(). URI failures are described by a UriError carried by the InvalidUri kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorvela::referencing {

// A boxed error value of any type that has a message: the cause of an Unretrievable error (for
// example whatever a ResourceRetriever reported).
class ErrorCause {
 public:
  virtual ~ErrorCause() = default;
  // Display form.
  virtual std::string message() const = 0;
  // Diagnostic form; the display form unless a type says otherwise.
  virtual std::string debug() const { return message(); }
};

using ErrorCausePtr = std::shared_ptr<const ErrorCause>;

// A cause that is just a text.
class TextError final : public ErrorCause {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

ErrorCausePtr make_text_error(std::string text);

// The failure of the no-fetch retriever.
class DefaultRetrieverError final : public ErrorCause {
 public:
  std::string message() const override { return "Default retriever does not fetch resources"; }
  std::string debug() const override { return "DefaultRetrieverError"; }
};

// What the URI parser reports: a byte index into the text and a kind.
enum class UriParseErrorKind : std::uint8_t {
  InvalidPercentEncoding,  // "%" not followed by two hexadecimal digits
  UnexpectedCharacter,     // also a missing scheme where an absolute URI is required
  InvalidIpv6,             // a bad "[...]" host literal
};

struct UriParseFailure {
  std::size_t index = 0;
  UriParseErrorKind kind = UriParseErrorKind::UnexpectedCharacter;

  // "unexpected character at index 3" and the like.
  std::string text() const;
};

// What reference resolution reports.
enum class UriResolveErrorKind : std::uint8_t {
  BaseWithFragment,
  // The base has a rootless path and no authority, while the reference has no scheme, is not
  // empty and does not start with "#".
  OpaqueBase,
};

std::string_view resolve_failure_text(UriResolveErrorKind kind) noexcept;

struct UriError {
  enum class Kind : std::uint8_t { Parse, Resolve };

  Kind kind = Kind::Parse;
  // Parse: the text that failed. Resolve: the reference text.
  std::string text;
  // Parse only.
  UriParseFailure parse_failure;
  bool parsed_as_reference = true;
  // Resolve only: the base URI's text and the failure.
  std::string base;
  UriResolveErrorKind resolve_failure = UriResolveErrorKind::BaseWithFragment;

  static UriError parse(std::string text, UriParseFailure failure, bool as_reference);
  static UriError resolve(std::string reference, std::string base, UriResolveErrorKind kind);

  std::string message() const;

  // How to write what failed, when it is a byte of the text's fragment that a fragment holds only
  // percent-encoded: an unexpected character, or a "%" that begins no escape. A JSON pointer in a
  // reference is such a fragment, and a key like "^x-[a-z]+$" is written into it as it stands more
  // often than not. The hint names the encoded form of the whole character (a multi-byte UTF-8
  // sequence as all its bytes), e.g. "a URI fragment cannot hold this character as it is: write it
  // percent-encoded: %5E". Empty for any other failure, and for a character outside the fragment,
  // where percent-encoding is not always the cure (a space in a host). message() stays as it is:
  // callers show the hint beside it.
  std::string fragment_hint() const;
};

enum class ReferencingErrorKind : std::uint8_t {
  Unretrievable = 0,
  PointerToNowhere = 1,
  InvalidPercentEncoding = 2,
  InvalidArrayIndex = 3,
  NoSuchAnchor = 4,
  InvalidAnchor = 5,
  InvalidUri = 6,
  UnknownMetaSchema = 7,
  CircularMetaSchema = 8,
};

// Why an array index segment did not parse.
enum class IndexParseFailure : std::uint8_t { Empty, InvalidDigit, Overflow };

class ReferencingError {
 public:
  static ReferencingError unretrievable(std::string uri, ErrorCausePtr cause);
  static ReferencingError pointer_to_nowhere(std::string pointer);
  static ReferencingError invalid_percent_encoding(std::string pointer);
  static ReferencingError invalid_array_index(std::string pointer, std::string index,
                                              IndexParseFailure failure);
  static ReferencingError no_such_anchor(std::string name);
  static ReferencingError invalid_anchor(std::string name);
  static ReferencingError invalid_uri(UriError error);
  static ReferencingError unknown_meta_schema(std::string uri);
  static ReferencingError circular_meta_schema(std::string uri);

  ReferencingErrorKind kind() const noexcept { return kind_; }

  // The URI of Unretrievable, UnknownMetaSchema and CircularMetaSchema; the pointer of
  // PointerToNowhere, InvalidPercentEncoding and InvalidArrayIndex; the anchor name of
  // NoSuchAnchor and InvalidAnchor.
  const std::string& subject() const noexcept { return subject_; }
  // InvalidArrayIndex: the segment text.
  const std::string& index() const noexcept { return index_; }
  IndexParseFailure index_failure() const noexcept { return index_failure_; }
  // Unretrievable: the cause (never null for that kind).
  const ErrorCausePtr& cause() const noexcept { return cause_; }
  // InvalidUri: the URI error.
  const UriError& uri_error() const noexcept { return uri_error_; }

  // The display form, e.g. "Pointer '/a' does not exist".
  std::string message() const;

 private:
  explicit ReferencingError(ReferencingErrorKind kind) : kind_(kind) {}

  ReferencingErrorKind kind_;
  IndexParseFailure index_failure_ = IndexParseFailure::Empty;
  std::string subject_;
  std::string index_;
  ErrorCausePtr cause_;
  UriError uri_error_;
};

}  // namespace quorvela::referencing
