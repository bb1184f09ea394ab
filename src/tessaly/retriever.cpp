#include "tessaly/retriever.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/reader.h"
#include "tessaly-referencing/error.h"

namespace quorvela::tessaly {

namespace {

using Clock = std::chrono::steady_clock;
using referencing::make_text_error;
using referencing::RetrieveResult;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string size_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string too_large_text(std::size_t limit) {
  return "the document is larger than the limit of " + size_text(limit);
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
        hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// ---------------------------------------------------------------- files

RetrieveResult read_file(const referencing::Uri& uri, const FetchSettings& settings) {
  if (!settings.allow_local_files) {
    return base::err(make_text_error(
        "Local files are not read for references of a document that came from a URL"));
  }
  const std::string path = percent_decode(uri.path());
  if (path.empty() || path.find('\0') != std::string::npos) {
    return base::err(make_text_error("Invalid file path"));
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return base::err(make_text_error(std::strerror(errno)));
  std::string content;
  char buffer[1 << 16];
  while (true) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    if (n == 0) break;
    if (content.size() + n > settings.max_body_bytes) {
      return base::err(make_text_error(too_large_text(settings.max_body_bytes)));
    }
    content.append(buffer, n);
  }
  if (std::ferror(file.get())) return base::err(make_text_error(std::strerror(errno)));
  file.reset();
  auto parsed = json::parse(content);
  if (!parsed) return base::err(make_text_error(parsed.error().message()));
  return std::move(parsed).value();
}

// ---------------------------------------------------------------- URLs

struct CurlUrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
struct CurlDeleter {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// What one request needs of its URL.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // the scheme's default when absent
  std::string user;    // decoded
  std::string password;
  bool has_credentials = false;
  std::string without_credentials;
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::optional<UrlParts> split_url(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(u.get(), CURLUPART_HOST, 0);
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty()) return std::nullopt;
  parts.scheme = lower(std::move(*scheme));
  parts.host = lower(std::move(*host));
  parts.port = port.value_or("");
  auto user = url_part(u.get(), CURLUPART_USER, CURLU_URLDECODE);
  auto password = url_part(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  if (user || password) {
    parts.has_credentials = true;
    parts.user = user.value_or("");
    parts.password = password.value_or("");
    curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  }
  auto plain = url_part(u.get(), CURLUPART_URL, 0);
  if (!plain) return std::nullopt;
  parts.without_credentials = std::move(*plain);
  return parts;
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

// The state of one request, shared with libcurl's callbacks.
struct Transfer {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
  Clock::time_point start;
  Clock::time_point headers_done;
  bool have_headers = false;
  std::chrono::milliseconds response_timeout{};
  std::chrono::milliseconds body_timeout{};
  bool timed_out = false;
};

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

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    t->have_headers = true;
    t->headers_done = Clock::now();
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const Clock::time_point now = Clock::now();
  if (!t->have_headers ? now - t->start > t->response_timeout
                       : now - t->headers_done > t->body_timeout) {
    t->timed_out = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// Removes every occurrence of `secret` from `text` (libcurl's messages name hosts, not
// credentials, but no text leaves here with them).
void scrub(std::string& text, std::string_view secret) {
  if (secret.size() < 2) return;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "***");
  }
}

}  // namespace

std::string redact_url_credentials(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority = scheme_end + 3;
  std::size_t end = url.find_first_of("/?#", authority);
  if (end == std::string_view::npos) end = url.size();
  const std::size_t at = url.substr(authority, end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority));
  out.append(url.substr(authority + at + 1));
  return out;
}

base::Result<std::string, std::string> http_get(std::string_view url_text,
                                                const FetchSettings& settings) {
  init_curl_once();
  std::string url(url_text);
  std::optional<UrlParts> first = split_url(url);
  if (!first || (first->scheme != "http" && first->scheme != "https")) {
    return base::err("URL refused by the HTTP client: " + redact_url_credentials(url));
  }
  const UrlParts origin = *first;
  auto fail = [&](std::string text) -> base::Result<std::string, std::string> {
    scrub(text, origin.password);
    scrub(text, origin.user + ":");
    return base::err(std::move(text));
  };

  // Declared before the handle so that they outlive it: libcurl may still report into the error
  // buffer while the handle is cleaned up.
  Transfer transfer;
  char message[CURL_ERROR_SIZE];
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept: */*"));
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("the HTTP client could not be created");

  UrlParts current = std::move(*first);
  for (unsigned hop = 0;; ++hop) {
    CURL* c = curl.get();
    curl_easy_reset(c);
    transfer = Transfer{};
    transfer.limit = settings.max_body_bytes;
    transfer.response_timeout = settings.response_timeout;
    transfer.body_timeout = settings.body_timeout;
    transfer.start = Clock::now();
    message[0] = '\0';

    curl_easy_setopt(c, CURLOPT_URL, current.without_credentials.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings.response_timeout.count()));
    curl_easy_setopt(
        c, CURLOPT_TIMEOUT_MS,
        static_cast<long>((settings.response_timeout + settings.body_timeout).count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(settings.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    const std::string proxy = proxy_for(current.scheme);
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    const std::string no_proxy = env_first({"no_proxy", "NO_PROXY"});
    if (!no_proxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
    // Credentials go only to the host and port they were written for.
    const UrlParts& owner = current.has_credentials ? current : origin;
    if (owner.has_credentials && owner.host == current.host && owner.port == current.port) {
      curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(c, CURLOPT_USERNAME, owner.user.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, owner.password.c_str());
    }

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
      if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return fail(too_large_text(settings.max_body_bytes));
      }
      if (transfer.timed_out || code == CURLE_OPERATION_TIMEDOUT) {
        return fail(transfer.have_headers
                        ? "timed out reading the response body"
                        : "timed out waiting for the response");
      }
      return fail(message[0] != '\0' ? std::string(message)
                                     : std::string(curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (status >= 300 && status < 400 && location != nullptr) {
      if (hop >= settings.max_redirects) {
        return fail("too many redirects (more than " + std::to_string(settings.max_redirects) +
                    ")");
      }
      std::optional<UrlParts> next = split_url(location);
      if (!next || (next->scheme != "http" && next->scheme != "https")) {
        return fail("redirect to a URL that is not http or https: " +
                    redact_url_credentials(location));
      }
      if (current.scheme == "https" && next->scheme == "http") {
        return fail("refused a redirect from https to http: " + redact_url_credentials(location));
      }
      current = std::move(*next);
      continue;
    }
    if (status < 200 || status > 299) {
      return fail("HTTP status " + std::to_string(status) + " for " +
                  current.without_credentials);
    }
    return std::move(transfer.body);
  }
}

referencing::RetrieveResult FetchingRetriever::retrieve(const referencing::Uri& uri) const {
  const std::string_view scheme = uri.scheme();
  if (scheme == "file") return read_file(uri, settings_);
  if (scheme != "http" && scheme != "https") {
    return base::err(make_text_error("Unknown scheme " + std::string(scheme)));
  }
  auto body = http_get(uri.as_str(), settings_);
  if (!body) return base::err(make_text_error(std::move(body).error()));
  auto parsed = json::parse(*body);
  if (!parsed) {
    return base::err(make_text_error("the response is not a JSON document: " +
                                     parsed.error().message()));
  }
  return std::move(parsed).value();
}

const base::Ref<const referencing::ResourceRetriever>& fetching_retriever() {
  static const base::Ref<const referencing::ResourceRetriever> shared(new FetchingRetriever());
  return shared;
}

const base::Ref<const referencing::ResourceRetriever>& remote_document_retriever() {
  static const base::Ref<const referencing::ResourceRetriever> shared = [] {
    FetchSettings settings;
    settings.allow_local_files = false;
    return base::Ref<const referencing::ResourceRetriever>(new FetchingRetriever(settings));
  }();
  return shared;
}

}  // namespace quorvela::tessaly
