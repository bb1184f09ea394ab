// Helpers shared by the registry tests: JSON literals and an in-memory retriever.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/shared_data.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly-referencing/retriever.h"

namespace quorvela::referencing::testing {

inline json::Value J(std::string_view text) {
  json::ParseOptions options;
  // Raises the nesting limit so that very deep documents can be parsed as test input.
  options.max_depth = 100000;
  auto parsed = json::parse(text, options);
  if (!parsed) {
    // Records a failure without stopping, as a fatal assertion cannot be used in a function that
    // returns a value; the caller goes on with a default value.
    ADD_FAILURE() << "bad JSON literal: " << parsed.error().message() << "\n" << text;
    return json::Value();
  }
  return std::move(parsed).value();
}

// Comparisons on this text need the expected string to match the writer's member order and
// spacing.
inline std::string S(json::ValueRef v) { return json::to_string(v); }

// Serves fixed documents by absolute URI and counts every request.
class MapRetriever : public ResourceRetriever {
 public:
  // Takes no lock, so add documents before the retriever is in use. A repeated URI replaces the
  // earlier document.
  void add(std::string uri, json::Value doc) { docs_[std::move(uri)] = std::move(doc); }

  RetrieveResult retrieve(const Uri& uri) const override {
    std::lock_guard lock(mu_);
    // Counted before the search, so requests for unknown URIs show up too.
    ++requests_[std::string(uri.as_str())];
    auto it = docs_.find(std::string(uri.as_str()));
    if (it == docs_.end()) {
      return base::err(make_text_error("not found: " + std::string(uri.as_str())));
    }
    return it->second;
  }

  int requests(const std::string& uri) const {
    std::lock_guard lock(mu_);
    auto it = requests_.find(uri);
    // A URI never asked for gives 0 and leaves no entry behind.
    return it == requests_.end() ? 0 : it->second;
  }
  std::map<std::string, int> all_requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::map<std::string, json::Value> docs_;
  mutable std::mutex mu_;
  mutable std::map<std::string, int> requests_;
};

// Serves the test suite's remotes directory under http://localhost:1234/.
class RemotesRetriever : public ResourceRetriever {
 public:
  explicit RemotesRetriever(std::filesystem::path root) : root_(std::move(root)) {}

  RetrieveResult retrieve(const Uri& uri) const override {
    // Held through the file read and the parse, so concurrent requests are served one after
    // another.
    std::lock_guard lock(mu_);
    std::string text(uri.as_str());
    ++requests_[text];
    static constexpr std::string_view kPrefix = "http://localhost:1234/";
    if (!text.starts_with(kPrefix)) return base::err(make_text_error("not a remote: " + text));
    std::string body;
    if (!quorvela::testing::read_file(root_ / text.substr(kPrefix.size()), body)) {
      return base::err(make_text_error("no such remote: " + text));
    }
    auto parsed = json::parse(body);
    // Bad JSON becomes a retrieval error for the build to report, where J would fail the test
    // directly.
    if (!parsed) return base::err(make_text_error("bad remote: " + text));
    return std::move(parsed).value();
  }

  std::map<std::string, int> requests() const {
    // The map is copied under the lock, so the caller can loop over it freely.
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::filesystem::path root_;
  mutable std::mutex mu_;
  mutable std::map<std::string, int> requests_;
};

}  // namespace quorvela::referencing::testing
