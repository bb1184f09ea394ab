// The validator's default document retriever: "file" URIs are read from the local file system,
// "http" and "https" URIs fetched with a blocking GET (libcurl over OpenSSL); every other scheme
// fails. Documents are JSON only.
//
// Safety rules every fetch keeps:
//   - a status outside 200-299 is a failure, never a document;
//   - bodies (and files) are capped (64 MiB by default) with a clear error;
//   - at most 10 redirects in a row; https never redirects to http; a redirect may only lead to
//     http or https;
//   - credentials written in the URL are sent as HTTP Basic credentials, only to the host (and
//     port) they were written for, and never appear in an error text;
//   - proxies come from ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY, in lower or upper case
//     (lower case first);
//   - a retriever made for documents that came from a URL reads no local files.
//
// The retriever keeps no state between calls: every fetch makes its own connection, and any
// number of threads may share one instance.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/ref.h"
#include "base/result.h"
#include "tessaly-referencing/retriever.h"
#include "tessaly-referencing/uri.h"

namespace quorvela::tessaly {

struct FetchSettings {
  // The wait for the status line and headers, and then for the whole body.
  std::chrono::milliseconds response_timeout{30'000};
  std::chrono::milliseconds body_timeout{30'000};
  unsigned max_redirects = 10;
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // False for the references of a document that was itself fetched from a URL.
  bool allow_local_files = true;
};

class FetchingRetriever final : public referencing::ResourceRetriever {
 public:
  FetchingRetriever() = default;
  explicit FetchingRetriever(FetchSettings settings) : settings_(settings) {}

  // The document at `uri` as a JSON value, or a displayable error.
  referencing::RetrieveResult retrieve(const referencing::Uri& uri) const override;

  const FetchSettings& settings() const noexcept { return settings_; }

 private:
  FetchSettings settings_;
};

// The shared instance with the default settings.
const base::Ref<const referencing::ResourceRetriever>& fetching_retriever();
// The shared instance for the references of a document fetched from a URL: no local files.
const base::Ref<const referencing::ResourceRetriever>& remote_document_retriever();

// The body of a successful GET of an "http" or "https" URL under the rules above, or the error
// text (which never holds the URL's credentials). For callers that read the body themselves (a
// document that may be YAML).
base::Result<std::string, std::string> http_get(std::string_view url,
                                                const FetchSettings& settings = {});

// `url` without its user name and password (the text unchanged when it has none or does not
// parse): the form of a URL that may be shown.
std::string redact_url_credentials(std::string_view url);

}  // namespace quorvela::tessaly
