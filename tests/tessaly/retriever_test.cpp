// The default retriever against a loopback HTTP server that the test starts on 127.0.0.1 with an
// ephemeral port, and against files in a temporary directory.
#include "tessaly/retriever.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tessaly-referencing/uri.h"
#include "tessaly/loopback_server.h"

namespace quorvela::tessaly {
namespace {

using loopback::base64;
using loopback::LoopbackServer;
using loopback::Request;
using loopback::respond;

// Each test runs without the machine's proxy variables.
class RetrieverTest : public loopback::ProxyFreeTest {
 protected:
  // Makes a new retriever for each call, so no retriever object is shared between fetches. The url
  // must parse as an absolute URI, because the parsed value is dereferenced right after the check.
  static referencing::RetrieveResult fetch(const std::string& url,
                                           const FetchSettings& settings = {}) {
    auto uri = referencing::parse_absolute_uri_raw(url);
    EXPECT_TRUE(uri.ok()) << url;
    return FetchingRetriever(settings).retrieve(*uri);
  }
  // Gives a fixed text for a successful result, so it can be streamed into an assertion whatever
  // the outcome.
  static std::string error_of(const referencing::RetrieveResult& r) {
    return r.ok() ? std::string("<no error>") : r.error()->message();
  }
};

TEST_F(RetrieverTest, ServesJsonBody) {
  // The handler picks the response by request target and returns it whole.
  LoopbackServer server([](const Request& r) -> std::optional<std::string> {
    if (r.target == "/doc.json") return respond(200, "{\"type\": \"string\"}\n");
    if (r.target == "/page") return respond(200, "<html>not json</html>");
    return respond(404, "{}");
  });
  auto doc = fetch(server.base() + "/doc.json");
  ASSERT_TRUE(doc.ok()) << error_of(doc);
  ASSERT_TRUE(doc->find("type").has_value());
  EXPECT_EQ(doc->find("type")->as_string(), "string");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].line, "GET /doc.json HTTP/1.1");
  // Header names are looked up in lower case here.
  EXPECT_EQ(server.requests()[0].headers["accept"], "*/*");

  // The status is 200, so it is the body alone that makes this fetch fail.
  auto page = fetch(server.base() + "/page");
  ASSERT_FALSE(page.ok());
  EXPECT_NE(error_of(page).find("not a JSON document"), std::string::npos) << error_of(page);
}

TEST_F(RetrieverTest, StatusOutsideTwoHundredsIsAnError) {
  LoopbackServer server([](const Request& r) -> std::optional<std::string> {
    // The body is valid JSON, so only the status can be the reason for the refusal.
    if (r.target == "/gone") return respond(404, "{\"type\": \"string\"}");
    return respond(500, "{}");
  });
  auto missing = fetch(server.base() + "/gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(error_of(missing).find("HTTP status 404"), std::string::npos) << error_of(missing);
  auto broken = fetch(server.base() + "/boom");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(error_of(broken).find("HTTP status 500"), std::string::npos) << error_of(broken);
}

TEST_F(RetrieverTest, FollowsTenRedirectsAndRefusesTheEleventh) {
  // /hop/N redirects to /hop/N-1; /hop/0 is the document.
  LoopbackServer server([](const Request& r) -> std::optional<std::string> {
    // Skips the 5 characters of "/hop/", so "/hop/10" gives 10.
    const int n = std::stoi(r.target.substr(5));
    if (n == 0) return respond(200, "true");
    // The Location is a path without a host, so the client has to resolve it against the URL it
    // has just fetched.
    return respond(302, "", "Location: /hop/" + std::to_string(n - 1) + "\r\n");
  });
  auto ten = fetch(server.base() + "/hop/10");
  ASSERT_TRUE(ten.ok()) << error_of(ten);
  EXPECT_TRUE(ten->is_bool());
  // Ten redirects and the final document make eleven requests.
  EXPECT_EQ(server.requests().size(), 11u);

  auto eleven = fetch(server.base() + "/hop/11");
  ASSERT_FALSE(eleven.ok());
  EXPECT_NE(error_of(eleven).find("too many redirects"), std::string::npos) << error_of(eleven);
}

TEST_F(RetrieverTest, SilentServerTimesOut) {
  // Returning nullopt leaves the request without a response.
  LoopbackServer server([](const Request&) -> std::optional<std::string> { return std::nullopt; });
  FetchSettings settings;
  settings.response_timeout = std::chrono::milliseconds(300);
  settings.body_timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto r = fetch(server.base() + "/silent", settings);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(error_of(r).find("timed out"), std::string::npos) << error_of(r);
  // The bound is far above the 300 ms limits, which leaves room for a slow machine but still rules
  // out a long wait.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST_F(RetrieverTest, BasicCredentialsAreSentButNeverShownNorCarriedToAnotherHost) {
  // The password contains an @, written %40 in the URL below, so this value matches only if the
  // credentials are percent-decoded before they are encoded as base64.
  const std::string expected = "Basic " + base64("alice:s3cr@t");
  // The handler needs the port for its redirect, but the port is known only once the server
  // exists. It is therefore captured by reference and set before the first fetch.
  int port = 0;
  LoopbackServer server([&](const Request& r) -> std::optional<std::string> {
    if (r.target == "/private") {
      auto it = r.headers.find("authorization");
      if (it != r.headers.end() && it->second == expected) return respond(200, "{}");
      return respond(401, "{}");
    }
    if (r.target == "/elsewhere") {
      return respond(302, "",
                     "Location: http://localhost:" + std::to_string(port) + "/landing\r\n");
    }
    if (r.target == "/landing") return respond(200, "{}");
    return respond(401, "{}");
  });
  port = server.port();
  const std::string authority = "alice:s3cr%40t@127.0.0.1:" + std::to_string(port);

  auto ok = fetch("http://" + authority + "/private");
  ASSERT_TRUE(ok.ok()) << error_of(ok);
  // The request line carries no credentials.
  EXPECT_EQ(server.requests().back().line, "GET /private HTTP/1.1");

  // No branch of the handler matches this target, so the answer is 401 even with the right
  // credentials.
  auto denied = fetch("http://" + authority + "/denied");
  ASSERT_FALSE(denied.ok());
  const std::string text = error_of(denied);
  EXPECT_NE(text.find("HTTP status 401"), std::string::npos) << text;
  EXPECT_EQ(text.find("alice"), std::string::npos) << text;
  // Searching for "s3cr" catches the password in both its plain and its percent-encoded form,
  // which differ only after that point.
  EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;

  auto moved = fetch("http://" + authority + "/elsewhere");
  ASSERT_TRUE(moved.ok()) << error_of(moved);
  const std::vector<Request> requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  // The last two requests are the redirecting one, which still carries the credentials, and the
  // one for the new host, which must not.
  EXPECT_TRUE(requests[requests.size() - 2].headers.count("authorization"));
  EXPECT_EQ(requests.back().target, "/landing");
  EXPECT_FALSE(requests.back().headers.count("authorization"));
}

TEST_F(RetrieverTest, BodiesAreCapped) {
  LoopbackServer server([](const Request&) -> std::optional<std::string> {
    // The body is 4002 bytes of valid JSON, an empty array padded with spaces, so nothing but its
    // size can be refused.
    return respond(200, "[" + std::string(4000, ' ') + "]");
  });
  FetchSettings settings;
  settings.max_body_bytes = 1024;
  auto r = fetch(server.base() + "/big", settings);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(error_of(r).find("larger than the limit of 1024 bytes"), std::string::npos)
      << error_of(r);
  // The same body passes under the default settings, which ties the refusal above to the lowered
  // limit.
  EXPECT_TRUE(fetch(server.base() + "/big").ok());
}

TEST_F(RetrieverTest, ProxyFromUpperCaseVariable) {
  LoopbackServer proxy([](const Request& r) -> std::optional<std::string> {
    // A client sends a proxy the full URL as the request target, not just the path. Names under
    // .invalid are reserved and do not resolve, so this document can be had only through the
    // proxy.
    if (r.target == "http://schema.invalid/doc.json") return respond(200, "{\"via\": \"proxy\"}");
    return respond(502, "{}");
  });
  ::setenv("HTTP_PROXY", proxy.base().c_str(), 1);
  auto r = fetch("http://schema.invalid/doc.json");
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(r->find("via")->as_string(), "proxy");

  // NO_PROXY sends the host past the proxy, where it does not resolve.
  ::setenv("NO_PROXY", "schema.invalid", 1);
  EXPECT_FALSE(fetch("http://schema.invalid/doc.json").ok());
  // The count is still one, so the second fetch did not reach the proxy.
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(RetrieverTest, UnknownSchemes) {
  // The three URLs have a host, no authority part at all, and an empty authority.
  for (const char* url : {"ftp://example.com/schema.json", "urn:example:schema",
                          "json-schema:///schema.json"}) {
    auto r = fetch(url);
    ASSERT_FALSE(r.ok()) << url;
    // The scheme is the text before the first colon: "urn:example:schema" gives "urn".
    const std::string scheme(std::string_view(url).substr(0, std::string_view(url).find(':')));
    EXPECT_EQ(error_of(r), "Unknown scheme " + scheme);
  }
}

TEST_F(RetrieverTest, Files) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv-retriever-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& content) {
    // The stream is a temporary that closes at the end of the statement, so the content is written
    // out before any fetch reads it.
    std::ofstream(dir / name, std::ios::binary) << content;
  };
  write("a b.json", "{\"a\": 1}\n");
  write("trailing.json", "{\"a\": 1} x");
  write("empty.json", "");
  write("yaml.json", "a: 1\n");
  const std::string base = "file://" + dir.string() + "/";

  // %20 must be decoded to find the file "a b.json", and the query and fragment must not become
  // part of its name.
  auto spaced = fetch(base + "a%20b.json?query#fragment");
  ASSERT_TRUE(spaced.ok()) << error_of(spaced);
  EXPECT_TRUE(spaced->find("a").has_value());
  // Text after the document, an empty file and YAML are all refused: a file must hold exactly one
  // JSON document.
  for (const char* name : {"trailing.json", "empty.json", "yaml.json"}) {
    EXPECT_FALSE(fetch(base + name).ok()) << name;
  }
  auto missing = fetch(base + "missing.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_of(missing), "No such file or directory");

  // The file is the one that was read successfully above, so the setting alone accounts for the
  // refusal.
  FetchSettings no_files;
  no_files.allow_local_files = false;
  auto refused = fetch(base + "a%20b.json", no_files);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(error_of(refused).find("came from a URL"), std::string::npos) << error_of(refused);

  FetchSettings tiny;
  // The file holds 9 bytes, so the limit on bodies applies to local files as well as to HTTP
  // responses.
  tiny.max_body_bytes = 4;
  EXPECT_FALSE(fetch(base + "a%20b.json", tiny).ok());
  std::filesystem::remove_all(dir);
}

TEST(RedactUrlCredentials, Table) {
  // Everything up to the last @ of the authority goes, so a@b@host leaves host, while port, path,
  // query and fragment stay. An @ in the path is no credential, and a urn has no authority, so
  // those rows come back unchanged.
  const std::pair<const char*, const char*> rows[] = {
      {"http://u:p@host/x", "http://host/x"},
      {"https://token@host:8443/a?b#c", "https://host:8443/a?b#c"},
      {"http://host/path@x", "http://host/path@x"},
      {"http://a@b@host/", "http://host/"},
      {"urn:a@b", "urn:a@b"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(redact_url_credentials(in), out) << in;
}

}  // namespace
}  // namespace quorvela::tessaly
