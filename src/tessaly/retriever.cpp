// src/tessaly/retriever.cpp: the default retriever: local files, and http(s) through the HTTP
// client with a status outside 2xx as a failure.
#include "tessaly/retriever.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "json/reader.h"
#include "tessaly-referencing/error.h"
#include "url/percent.h"
#include "url/url.h"

namespace quorvela::tessaly {

namespace {

using referencing::make_text_error;
using referencing::RetrieveResult;

// Reads the whole file into memory, then parses it as JSON; each failure comes back as a text
// error, so the caller needs no cleanup.
RetrieveResult read_file(const referencing::Uri& uri, const FetchSettings& settings) {
  if (!settings.allow_local_files) {
    return base::err(make_text_error(
        "Local files are not read for references of a document that came from a URL"));
  }
  const std::string path = url::percent_decode(uri.path());
  // Decoding can produce a NUL byte: "/a%00b" would reach fopen through c_str() as "/a", a
  // different file from the one named, so it is refused before opening.
  if (path.empty() || path.find('\0') != std::string::npos) {
    return base::err(make_text_error("Invalid file path"));
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return base::err(make_text_error(std::strerror(errno)));
  std::string content;
  // Read into the content itself: a buffer on the stack would take a small thread's caller past
  // what it has before anything could switch to a segment.
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  // Each round grows the content by one chunk, reads into the new tail and trims it to what
  // arrived: 70,000 bytes come as 65,536, then 4,464, then 0. The limit is checked after each
  // read, so the content exceeds it by at most one chunk before the refusal, and a file of exactly
  // the limit passes.
  while (true) {
    const std::size_t size = content.size();
    content.resize(size + kChunk);
    const std::size_t n = std::fread(content.data() + size, 1, kChunk, file.get());
    content.resize(size + n);
    if (n == 0) break;
    if (content.size() > settings.max_body_bytes) {
      return base::err(make_text_error(larger_than_limit_text(settings.max_body_bytes)));
    }
  }
  // A read of 0 bytes ends the loop at the end of the file and on an error alike; without this
  // check a partly read file would go on to the parser.
  if (std::ferror(file.get())) return base::err(make_text_error(std::strerror(errno)));
  file.reset();
  auto parsed = json::parse(content);
  if (!parsed) return base::err(make_text_error(parsed.error().message()));
  return std::move(parsed).value();
}

}  // namespace

std::string redact_url_credentials(std::string_view url) { return url::redact_userinfo(url); }

base::Result<std::string, std::string> http_get(std::string_view url,
                                                const FetchSettings& settings) {
  HttpFetch fetched = http_fetch(url, settings);
  if (fetched.outcome != HttpFetch::Outcome::Response) {
    return base::err(std::move(fetched.detail));
  }
  // Having a response is not enough: 204 passes with whatever body it has, while 304 or 404
  // becomes an error naming the status.
  if (fetched.status < 200 || fetched.status > 299) {
    return base::err("HTTP status " + std::to_string(fetched.status) + " for " + fetched.url);
  }
  return std::move(fetched.body);
}

// The scheme picks the path, and one that is none of the three fails before any file or network
// access.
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
    // The prefix tells a body that arrived but did not parse from a fetch that failed.
    return base::err(make_text_error("the response is not a JSON document: " +
                                     parsed.error().message()));
  }
  return std::move(parsed).value();
}

// Built on the first call, once even when several threads make it together, and shared by
// reference from then on.
const base::Ref<const referencing::ResourceRetriever>& fetching_retriever() {
  static const base::Ref<const referencing::ResourceRetriever> shared(new FetchingRetriever());
  return shared;
}

// A separate instance from the default one, as the settings are fixed at construction; the lambda
// turns local files off before the retriever takes its copy.
const base::Ref<const referencing::ResourceRetriever>& remote_document_retriever() {
  static const base::Ref<const referencing::ResourceRetriever> shared = [] {
    FetchSettings settings;
    settings.allow_local_files = false;
    return base::Ref<const referencing::ResourceRetriever>(new FetchingRetriever(settings));
  }();
  return shared;
}

}  // namespace quorvela::tessaly
