// The blocking HTTP(S) client of the project: one GET of an "http" or "https" URL over libcurl,
// and the two ways it is used: the validator's default retriever (tessaly/retriever.h) and
// `fetch_document`, which fetches an API document by URL.
//
// Rules every fetch keeps, whoever asks:
//   - URLs are read by the project's URL parser; only http and https are requested;
//   - redirects are followed here (libcurl's own following is off): at most
//     `FetchSettings::max_redirects` in a row, never from https to http, only to http or https;
//   - credentials written in the URL leave the request URL and are sent as HTTP Basic
//     credentials, only to the host and port they were written for; no text this client returns
//     holds them;
//   - proxies come from ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY, in lower or upper case
//     (lower case first);
//   - server certificates and host names are always verified, against the system's certificate
//     authorities (libcurl's default bundle) unless the settings name another file;
//   - the wait for the final response head is bounded from the start of the fetch (across
//     redirects), and the wait for the body again from the moment the head arrived;
//   - a body is read only for a final response with a 2xx status or an unfollowed 3xx one, and is
//     capped (64 MiB by default); a larger one is refused before or while it arrives.
//
// Nothing is kept between calls: every fetch makes its own connections, so any number of threads
// may fetch at once. Nothing here touches Python; a caller may run it with its interpreter's
// thread state released.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvela::tessaly {

struct FetchSettings {
  // The wait from the start of the fetch until the final response head, and then for the body.
  std::chrono::milliseconds response_timeout{30'000};
  std::chrono::milliseconds body_timeout{30'000};
  unsigned max_redirects = 10;
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // False for the references of a document that was itself fetched from a URL (the retriever's
  // rule; the HTTP client never reads files).
  bool allow_local_files = true;
  // HTTP/1.1 only (over TLS the handshake then offers "http/1.1" alone); else libcurl's default,
  // which may negotiate HTTP/2 over TLS.
  bool http1_only = false;
  // A PEM file of certificate authorities to trust instead of the system's (tests that run their
  // own TLS server); "" for the system's. Verification itself is never switched off.
  std::string ca_file;
};

// What one fetch came to.
struct HttpFetch {
  enum class Outcome : std::uint8_t {
    Response,       // a final response arrived: `status`, `reason`, `url`; `body` holds it when
                    // the status is 2xx or an unfollowed 3xx
    Refused,        // the URL does not parse, has no host or is not http/https; nothing was sent
    SendFailed,     // no connection, TLS failure, or the connection broke or the time ran out
                    // before the response head
    RedirectFailed, // too many redirects, or a redirect that may not be followed
    BodyFailed,     // the connection broke while the body arrived
    BodyTimedOut,   // the body did not arrive within the body timeout
    TooLarge,       // the body exceeds `max_body_bytes`
  };
  Outcome outcome = Outcome::Refused;
  long status = 0;
  // The reason phrase as the server sent it (invalid UTF-8 replaced), else the standard phrase of
  // the status ("" for a code without one).
  std::string reason;
  // The URL concerned, without credentials: the final URL of a response, the URL being requested
  // when the fetch failed, the refused target of a redirect; "" when the URL did not parse.
  std::string url;
  std::string body;
  // A description of the failure for people (libcurl's message, the redirect rule that stopped
  // it, the limit that was hit); "" for a response. Never holds the URL's credentials.
  std::string detail;
};

// One GET of `url`, following redirects under the rules above. Never throws for bad input or a
// misbehaving server, and returns within the two timeouts (plus connection set-up per redirect).
HttpFetch http_fetch(std::string_view url, const FetchSettings& settings);

// The standard reason phrase of an HTTP status code, or "" for a code without one.
std::string_view standard_reason_phrase(long status) noexcept;

// "the document is larger than the limit of {64 MiB | n bytes}": the refusal of a body (or file)
// beyond the cap.
std::string larger_than_limit_text(std::size_t limit);

// ---------------------------------------------------------------- API documents by URL

// The settings of a document fetch: 10 seconds for the response head and 10 more for the body,
// at most 10 redirects, HTTP/1.1 only, bodies up to 64 MiB.
FetchSettings document_fetch_settings();

struct FetchedDocument {
  std::string text;  // the body as UTF-8, every invalid sequence replaced by U+FFFD
  bool yaml_first = false;
};

// Fetches an API document. `yaml_first` is true exactly when the last segment of the URL's path
// (a trailing '/' ignored) has the extension "yml" or "yaml"; the query and fragment play no part.
// The error is the text to show: a description of the failing step followed by
// " for url ({url})" whenever a URL is known (credentials removed):
//   "builder error"                        the URL does not parse or is not http/https
//   "error sending request"                no connection, TLS failure, head not in time
//   "error following redirect"             too many redirects, or one that may not be followed
//   "HTTP status client error ({code} {reason})"   a final status 400-499 (its final URL)
//   "HTTP status server error ({code} {reason})"   a final status 500-599
//   "request or response body error"       the connection broke while the body arrived
//   "error decoding response body"         the body did not arrive in time
//   "the document is larger than the limit of 64 MiB"   the body exceeds the cap
// A status 2xx, or a 3xx that is not followed (no Location), is a document.
base::Result<FetchedDocument, std::string> fetch_document(
    std::string_view url, const FetchSettings& settings = document_fetch_settings());

}  // namespace quorvela::tessaly
