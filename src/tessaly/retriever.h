// The validator's default document retriever: "file" URIs are read from the local file system,
// "http" and "https" URIs fetched with a blocking GET through the project's HTTP client
// (tessaly/http_client.h, which states the rules every fetch keeps: redirects, credentials,
// proxies, time limits, the body cap); every other scheme fails. Documents are JSON only.
//
// On top of the client's rules:
//   - a status outside 200-299 is a failure, never a document;
//   - files are capped like bodies (64 MiB by default) with a clear error;
//   - a retriever made for documents that came from a URL reads no local files.
//
// The retriever keeps no state between calls: every fetch makes its own connection, and any
// number of threads may share one instance.
#pragma once

#include <string>
#include <string_view>

#include "base/ref.h"
#include "base/result.h"
#include "tessaly/http_client.h"
#include "tessaly-referencing/retriever.h"
#include "tessaly-referencing/uri.h"

namespace quorvela::tessaly {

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

// `url` without its user name and password (the text unchanged when it has none): the form of a
// URL that may be shown. Also a text that does not parse loses every "scheme://userinfo@".
std::string redact_url_credentials(std::string_view url);

}  // namespace quorvela::tessaly
