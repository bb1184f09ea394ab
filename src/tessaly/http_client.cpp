// src/tessaly/http_client.cpp: the one place that talks HTTP. Its external interface is
// `http_fetch` (a GET with our redirect, credential, proxy, time and size rules, its outcome as a
// value) and `fetch_document` (the API document fetch and its error texts); the default
// retriever maps `http_fetch` onto its own texts.
#include "tessaly/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "base/once.h"
#include "url/percent.h"
#include "url/url.h"
#include "yaml/reader.h"

namespace quorvela::tessaly {

namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
  static base::OnceFlag once;
  once.call([] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string size_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

struct CurlDeleter {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// One URL to request, as parsed by the project's URL parser.
struct Target {
  std::string scheme;        // "http" or "https"
  std::string host;          // serialized (lower case, punycode, IPv6 in brackets)
  std::uint16_t port = 0;    // the scheme's default when the URL has none
  std::string request_url;   // the href without credentials: what is requested and shown
  std::string user;          // percent-decoded
  std::string password;
  bool has_credentials = false;
};

// A parsed URL as a request target; nullopt when it is not http/https or has no host.
std::optional<Target> target_of(const url::Url& u) {
  if (u.scheme() != "http" && u.scheme() != "https") return std::nullopt;
  if (u.hostname().empty()) return std::nullopt;
  Target t;
  t.scheme = std::string(u.scheme());
  t.host = std::string(u.hostname());
  t.port = u.port_number().value_or(t.scheme == "https" ? 443 : 80);
  t.request_url = u.href_without_credentials();
  if (u.has_credentials()) {
    t.has_credentials = true;
    t.user = url::percent_decode(u.username());
    t.password = url::percent_decode(u.password());
  }
  return t;
}

// The first non-empty variable of the list.
std::string env_first(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// The proxy for a scheme. libcurl itself ignores an upper-case HTTP_PROXY, so the variables are
// read here and handed over explicitly (an empty text turns libcurl's own lookup off).
std::string proxy_for(std::string_view scheme) {
  std::string proxy = scheme == "https" ? env_first({"https_proxy", "HTTPS_PROXY"})
                                        : env_first({"http_proxy", "HTTP_PROXY"});
  if (proxy.empty()) proxy = env_first({"all_proxy", "ALL_PROXY"});
  return proxy;
}

bool is_redirect_status(long status) noexcept { return status >= 300 && status <= 399; }
bool is_error_status(long status) noexcept { return status >= 400 && status <= 599; }

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The state of one request (one hop of a fetch), shared with libcurl's callbacks.
struct Transfer {
  std::size_t limit = 0;
  Clock::time_point head_deadline;
  std::chrono::milliseconds body_timeout{};

  // The response head as it arrives; an interim (1xx) head is replaced by the next one.
  long status = 0;
  std::string reason;
  std::string location;  // "" when absent
  std::optional<unsigned long long> content_length;
  bool have_head = false;  // the final head is complete
  Clock::time_point body_deadline;

  std::string body;
  bool body_skipped = false;  // stopped on purpose after the head: its body is not wanted
  bool too_large = false;
  bool timed_out = false;
};

// Whether the body of a final response is read: not for an error status, and not for a redirect
// that will be followed (or refused).
bool wants_body(const Transfer& t) noexcept {
  return !is_error_status(t.status) && !(is_redirect_status(t.status) && !t.location.empty());
}

// "HTTP/1.1 404 Not Found": the status code and the phrase as sent.
void read_status_line(std::string_view line, Transfer& t) {
  t.status = 0;
  t.reason.clear();
  t.location.clear();
  t.content_length.reset();
  line = trim(line);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = line.substr(space + 1);
  long code = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
    code = code * 10 + (rest[digits] - '0');
    ++digits;
  }
  t.status = code;
  t.reason = std::string(trim(rest.substr(digits)));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  // Trailers of a chunked body come through here too; they change nothing that was decided.
  if (t->have_head) return n;
  if (line.starts_with("HTTP/")) {
    read_status_line(line, *t);
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (t->status < 200) return n;  // an interim head; the final one follows
    t->have_head = true;
    t->body_deadline = Clock::now() + t->body_timeout;
    if (!wants_body(*t)) {
      t->body_skipped = true;
      return 0;  // aborts the transfer: nothing more of this response is needed
    }
    if (t->content_length && *t->content_length > t->limit) {
      t->too_large = true;
      return 0;
    }
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  if (base::equals_ignoring_ascii_case(name, "location")) {
    t->location = std::string(value);
  } else if (base::equals_ignoring_ascii_case(name, "content-length")) {
    char* end = nullptr;
    const std::string text(value);
    const unsigned long long length = std::strtoull(text.c_str(), &end, 10);
    if (!text.empty() && end != nullptr && *end == '\0') t->content_length = length;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > t->limit) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const Clock::time_point now = Clock::now();
  if (now > (t->have_head ? t->body_deadline : t->head_deadline)) {
    t->timed_out = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// Replaces every occurrence of `secret` in `text` (libcurl's messages name hosts, not
// credentials, but no text leaves here with them).
void scrub(std::string& text, std::string_view secret) {
  if (secret.size() < 2) return;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "***");
  }
}

long as_millis(std::chrono::milliseconds ms) {
  // libcurl reads 0 as "no limit": the smallest wait it may be given is one millisecond.
  return ms.count() < 1 ? 1L : static_cast<long>(ms.count());
}

}  // namespace

std::string_view standard_reason_phrase(long status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string larger_than_limit_text(std::size_t limit) {
  return "the document is larger than the limit of " + size_text(limit);
}

HttpFetch http_fetch(std::string_view url_text, const FetchSettings& settings) {
  init_curl_once();
  HttpFetch result;
  auto parsed = url::parse(url_text);
  std::optional<Target> first;
  if (parsed.ok()) first = target_of(*parsed);
  if (!first) {
    result.outcome = HttpFetch::Outcome::Refused;
    if (parsed.ok()) result.url = parsed->href_without_credentials();
    result.detail = "URL refused by the HTTP client: " + url::redact_userinfo(url_text);
    return result;
  }
  const Target origin = *first;
  auto fail = [&](HttpFetch::Outcome outcome, std::string url, std::string detail) {
    scrub(detail, origin.password);
    scrub(detail, origin.user + ":");
    result.outcome = outcome;
    result.url = std::move(url);
    result.detail = std::move(detail);
    return std::move(result);
  };

  // Declared before the handle so that they outlive it: libcurl may still report into the error
  // buffer while the handle is cleaned up.
  Transfer transfer;
  char message[CURL_ERROR_SIZE];
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept: */*"));
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl || !headers) {
    return fail(HttpFetch::Outcome::Refused, origin.request_url,
                "the HTTP client could not be created");
  }
  const std::string no_proxy = env_first({"no_proxy", "NO_PROXY"});
  // The response head is due within its timeout of the start of the whole fetch, redirects
  // included, so a chain of slow redirects cannot stretch the wait.
  const Clock::time_point head_deadline = Clock::now() + settings.response_timeout;

  Target current = *first;
  for (unsigned hop = 0;; ++hop) {
    const auto head_left =
        std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline - Clock::now());
    if (head_left.count() <= 0) {
      return fail(HttpFetch::Outcome::SendFailed, current.request_url,
                  "timed out waiting for the response");
    }
    CURL* c = curl.get();
    curl_easy_reset(c);
    transfer = Transfer{};
    transfer.limit = settings.max_body_bytes;
    transfer.head_deadline = head_deadline;
    transfer.body_timeout = settings.body_timeout;
    message[0] = '\0';

    curl_easy_setopt(c, CURLOPT_URL, current.request_url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (settings.http1_only) {
      curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    }
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    // Always verified; against the system's certificate authorities unless told otherwise.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, as_millis(head_left));
    // A backstop for the callbacks' own deadlines, which libcurl checks only between reads.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, as_millis(head_left + settings.body_timeout));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    // A proxy's answer to CONNECT is not the server's response head.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    const std::string proxy = proxy_for(current.scheme);
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    if (!no_proxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
    // Credentials go only to the host and port they were written for.
    const Target& owner = current.has_credentials ? current : origin;
    if (owner.has_credentials && owner.host == current.host && owner.port == current.port) {
      curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(c, CURLOPT_USERNAME, owner.user.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, owner.password.c_str());
    }

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK && !transfer.body_skipped) {
      if (transfer.too_large) {
        return fail(HttpFetch::Outcome::TooLarge, current.request_url,
                    larger_than_limit_text(settings.max_body_bytes));
      }
      if (transfer.timed_out || code == CURLE_OPERATION_TIMEDOUT) {
        if (transfer.have_head) {
          return fail(HttpFetch::Outcome::BodyTimedOut, current.request_url,
                      "timed out reading the response body");
        }
        return fail(HttpFetch::Outcome::SendFailed, current.request_url,
                    "timed out waiting for the response");
      }
      return fail(transfer.have_head ? HttpFetch::Outcome::BodyFailed
                                     : HttpFetch::Outcome::SendFailed,
                  current.request_url,
                  message[0] != '\0' ? std::string(message)
                                     : std::string(curl_easy_strerror(code)));
    }

    if (is_redirect_status(transfer.status) && !transfer.location.empty()) {
      const std::string location = std::move(transfer.location);
      url::Url here = std::move(parsed).value();
      parsed = url::parse(location, &here);
      std::optional<Target> next;
      if (parsed.ok()) next = target_of(*parsed);
      const std::string shown =
          parsed.ok() ? parsed->href_without_credentials() : url::redact_userinfo(location);
      if (hop >= settings.max_redirects) {
        return fail(HttpFetch::Outcome::RedirectFailed, parsed.ok() ? shown : current.request_url,
                    "too many redirects (more than " + std::to_string(settings.max_redirects) +
                        ")");
      }
      if (!next) {
        return fail(HttpFetch::Outcome::RedirectFailed, parsed.ok() ? shown : current.request_url,
                    "redirect to a URL that is not http or https: " + shown);
      }
      if (current.scheme == "https" && next->scheme == "http") {
        return fail(HttpFetch::Outcome::RedirectFailed, shown,
                    "refused a redirect from https to http: " + shown);
      }
      current = std::move(*next);
      continue;
    }

    result.outcome = HttpFetch::Outcome::Response;
    result.status = transfer.status;
    url::utf8_replace_invalid(transfer.reason, result.reason);
    if (result.reason.empty()) result.reason = standard_reason_phrase(transfer.status);
    result.url = std::move(current.request_url);
    result.body = std::move(transfer.body);
    return result;
  }
}

FetchSettings document_fetch_settings() {
  FetchSettings settings;
  settings.response_timeout = std::chrono::seconds(10);
  settings.body_timeout = std::chrono::seconds(10);
  settings.max_redirects = 10;
  settings.http1_only = true;
  return settings;
}

base::Result<FetchedDocument, std::string> fetch_document(std::string_view url_text,
                                                          const FetchSettings& settings) {
  FetchedDocument document;
  // The hint comes from the path alone, percent-escapes as written; a URL that does not parse
  // gives none (and its fetch fails below).
  if (auto parsed = url::parse(url_text); parsed.ok()) {
    document.yaml_first = yaml::has_yaml_extension(parsed->pathname());
  }
  HttpFetch fetched = http_fetch(url_text, settings);
  std::string description;
  switch (fetched.outcome) {
    case HttpFetch::Outcome::Response:
      if (is_error_status(fetched.status)) {
        description = fetched.status < 500 ? "HTTP status client error ("
                                           : "HTTP status server error (";
        description += std::to_string(fetched.status);
        if (!fetched.reason.empty()) description += " " + fetched.reason;
        description += ")";
        break;
      }
      url::utf8_replace_invalid(fetched.body, document.text);
      return document;
    case HttpFetch::Outcome::Refused: description = "builder error"; break;
    case HttpFetch::Outcome::SendFailed: description = "error sending request"; break;
    case HttpFetch::Outcome::RedirectFailed: description = "error following redirect"; break;
    case HttpFetch::Outcome::BodyFailed: description = "request or response body error"; break;
    case HttpFetch::Outcome::BodyTimedOut: description = "error decoding response body"; break;
    case HttpFetch::Outcome::TooLarge: description = std::move(fetched.detail); break;
  }
  if (!fetched.url.empty()) description += " for url (" + fetched.url + ")";
  return base::err(std::move(description));
}

}  // namespace quorvela::tessaly
