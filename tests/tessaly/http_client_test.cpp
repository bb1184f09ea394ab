// The document fetch against loopback HTTP(S) servers that misbehave in the ways a real server
// can: silence, slow heads and bodies, huge bodies, redirect loops, a TLS server that redirects
// to plain HTTP, bytes that are not UTF-8. Where a server is meant to run out of time the waits
// are shortened through the settings, so each case ends in well under a second; the upper bounds
// asserted on elapsed time only catch a hang.
#include "tessaly/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tessaly/loopback_server.h"

namespace quorvela::tessaly {
namespace {

using loopback::base64;
using loopback::Connection;
using loopback::LoopbackServer;
using loopback::Request;
using loopback::respond;
using loopback::TlsIdentity;
using namespace std::chrono_literals;

class DocumentFetchTest : public loopback::ProxyFreeTest {
 protected:
  // For the servers that are meant to run out of time.
  static FetchSettings short_waits() {
    FetchSettings settings = document_fetch_settings();
    settings.response_timeout = 300ms;
    settings.body_timeout = 300ms;
    return settings;
  }
  static std::string error_of(const base::Result<FetchedDocument, std::string>& r) {
    return r.ok() ? "<fetched: " + r->text + ">" : r.error();
  }
};

// A handler for the usual case: 200 with the body for every path.
LoopbackServer::Handler always(std::string body) {
  return [body](const Request&) -> std::optional<std::string> { return respond(200, body); };
}

TEST(DocumentFetchSettings, AreThePartsLimits) {
  const FetchSettings settings = document_fetch_settings();
  EXPECT_EQ(settings.response_timeout, 10s);
  EXPECT_EQ(settings.body_timeout, 10s);
  EXPECT_EQ(settings.max_redirects, 10u);
  EXPECT_EQ(settings.max_body_bytes, std::size_t{64} << 20);
  EXPECT_TRUE(settings.http1_only);
  EXPECT_TRUE(settings.ca_file.empty());
}

TEST_F(DocumentFetchTest, SendsOneGetWithOnlyAcceptAndReadsTheBody) {
  LoopbackServer server(always("openapi: 3.0.0\n"));
  auto r = fetch_document(server.base() + "/specs/openapi.json");
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(r->text, "openapi: 3.0.0\n");
  EXPECT_FALSE(r->yaml_first);
  ASSERT_EQ(server.requests().size(), 1u);
  const Request request = server.requests()[0];
  EXPECT_EQ(request.line, "GET /specs/openapi.json HTTP/1.1");
  EXPECT_EQ(request.headers.at("accept"), "*/*");
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"accept", "host"}));
}

TEST_F(DocumentFetchTest, CredentialsBecomeBasicAuthorizationAndAreNeverShown) {
  LoopbackServer server([](const Request& r) -> std::optional<std::string> {
    if (r.target == "/private.json") return respond(200, "{}");
    return respond(404, "", "", "Not Found");
  });
  const std::string port = std::to_string(server.port());
  const struct {
    std::string userinfo;
    std::string sent;  // what the authorization header carries, before base64
  } rows[] = {
      {"user:secret", "user:secret"},
      {"us%40er:p%3Ass", "us@er:p:ss"},  // both parts percent-decoded
      {"token", "token:"},               // no password: an empty one
  };
  for (const auto& row : rows) {
    auto r = fetch_document("http://" + row.userinfo + "@127.0.0.1:" + port + "/private.json");
    ASSERT_TRUE(r.ok()) << row.userinfo << ": " << error_of(r);
    const Request request = server.requests().back();
    EXPECT_EQ(request.line, "GET /private.json HTTP/1.1") << row.userinfo;
    EXPECT_EQ(request.headers.at("authorization"), "Basic " + base64(row.sent)) << row.userinfo;
  }

  auto missing = fetch_document("http://user:secret@127.0.0.1:" + port + "/gone.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "HTTP status client error (404 Not Found) for url (http://127.0.0.1:" +
                                 port + "/gone.json)");
}

TEST_F(DocumentFetchTest, ErrorStatusesNameCodeReasonAndFinalUrl) {
  LoopbackServer server([](const Request& r) -> std::optional<std::string> {
    if (r.target == "/moved") return respond(301, "", "Location: /missing\r\n");
    if (r.target == "/missing") return respond(404, "not here", "", "Not Found");
    if (r.target == "/teapot") return respond(418, "", "", "Short And Stout");
    if (r.target == "/down") return respond(503, "", "", "");  // no reason phrase at all
    if (r.target == "/odd") return respond(599, "", "", "");   // no standard phrase either
    // An error page announced as larger than any document: refused by its status, unread.
    if (r.target == "/huge-error") {
      return std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 104857600\r\n\r\n");
    }
    return respond(500, "", "", "Kaput");
  });
  const std::string base = server.base();
  const struct {
    std::string path;
    std::string error;
  } rows[] = {
      {"/missing", "HTTP status client error (404 Not Found) for url (" + base + "/missing)"},
      {"/moved", "HTTP status client error (404 Not Found) for url (" + base + "/missing)"},
      {"/teapot", "HTTP status client error (418 Short And Stout) for url (" + base + "/teapot)"},
      {"/boom", "HTTP status server error (500 Kaput) for url (" + base + "/boom)"},
      {"/down", "HTTP status server error (503 Service Unavailable) for url (" + base + "/down)"},
      {"/odd", "HTTP status server error (599) for url (" + base + "/odd)"},
      {"/huge-error",
       "HTTP status server error (500 Internal Server Error) for url (" + base + "/huge-error)"},
  };
  for (const auto& row : rows) {
    auto r = fetch_document(base + row.path);
    ASSERT_FALSE(r.ok()) << row.path;
    EXPECT_EQ(r.error(), row.error) << row.path;
  }
}

TEST_F(DocumentFetchTest, UnfollowedRedirectsAndEmptyBodiesAreDocuments) {
  LoopbackServer server([](const Request& r) -> std::optional<std::string> {
    if (r.target == "/choices") return respond(300, "[1, 2]");  // no Location: not followed
    return respond(204, "", "", "No Content");
  });
  auto choices = fetch_document(server.base() + "/choices");
  ASSERT_TRUE(choices.ok()) << error_of(choices);
  EXPECT_EQ(choices->text, "[1, 2]");
  auto empty = fetch_document(server.base() + "/empty");
  ASSERT_TRUE(empty.ok()) << error_of(empty);
  EXPECT_EQ(empty->text, "");
}

TEST_F(DocumentFetchTest, TenRedirectsAreFollowedAndALoopIsNot) {
  LoopbackServer server([](const Request& r) -> std::optional<std::string> {
    if (r.target == "/loop") return respond(302, "", "Location: /loop\r\n");
    const int n = std::stoi(r.target.substr(5));  // /hop/N leads to /hop/N-1
    if (n == 0) return respond(200, "{}");
    return respond(307, "", "Location: /hop/" + std::to_string(n - 1) + "\r\n");
  });
  auto ten = fetch_document(server.base() + "/hop/10");
  ASSERT_TRUE(ten.ok()) << error_of(ten);
  EXPECT_EQ(server.requests().size(), 11u);

  auto eleven = fetch_document(server.base() + "/hop/11");
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error(), "error following redirect for url (" + server.base() + "/hop/0)");

  const std::size_t before = server.requests().size();
  auto loop = fetch_document(server.base() + "/loop");
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error(), "error following redirect for url (" + server.base() + "/loop)");
  EXPECT_EQ(server.requests().size() - before, 11u);
}

TEST_F(DocumentFetchTest, TlsWithTheTrustedAuthorityOffersOnlyHttp11AndNeverFallsToHttp) {
  TlsIdentity identity;
  LoopbackServer plain(always("{\"plain\": true}"));
  LoopbackServer secure(
      [&](const Request& r) -> std::optional<std::string> {
        if (r.target == "/down") return respond(302, "", "Location: " + plain.base() + "/doc\r\n");
        return respond(200, "{\"secure\": true}");
      },
      &identity);
  FetchSettings settings = document_fetch_settings();
  settings.ca_file = identity.ca_file();

  auto ok = fetch_document(secure.base() + "/doc.json", settings);
  ASSERT_TRUE(ok.ok()) << error_of(ok);
  EXPECT_EQ(ok->text, "{\"secure\": true}");
  EXPECT_EQ(identity.offered_protocols(), std::vector<std::string>{"http/1.1"});
  EXPECT_EQ(secure.requests().back().line, "GET /doc.json HTTP/1.1");

  auto down = fetch_document(secure.base() + "/down", settings);
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error(), "error following redirect for url (" + plain.base() + "/doc)");
  EXPECT_TRUE(plain.requests().empty());

  // The system's authorities do not know the test's certificate: nothing is read.
  auto untrusted = fetch_document(secure.base() + "/doc.json");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error(), "error sending request for url (" + secure.base() + "/doc.json)");
}

TEST_F(DocumentFetchTest, SlowAndSilentServersRunOutOfTime) {
  const struct {
    const char* name;
    LoopbackServer::Streamer streamer;
    const char* error;  // before " for url (...)"
  } rows[] = {
      {"silent", [](const Request&, Connection& c) { c.pause(5s); }, "error sending request"},
      {"closes before the head", [](const Request&, Connection&) {}, "error sending request"},
      {"head byte by byte",
       [](const Request&, Connection& c) {
         for (char ch : respond(200, "{}")) {
           if (!c.send(std::string(1, ch)) || !c.pause(50ms)) return;
         }
       },
       "error sending request"},
      {"body byte by byte",
       [](const Request&, Connection& c) {
         if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")) return;
         for (int i = 0; i < 100; ++i) {
           if (!c.send(" ") || !c.pause(50ms)) return;
         }
       },
       "error decoding response body"},
      {"body held back",
       [](const Request&, Connection& c) {
         if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\"")) c.pause(5s);
       },
       "error decoding response body"},
      {"body cut off",
       [](const Request&, Connection& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\"");
       },
       "request or response body error"},
  };
  for (const auto& row : rows) {
    LoopbackServer server(row.streamer);
    const auto start = std::chrono::steady_clock::now();
    auto r = fetch_document(server.base() + "/openapi.json", short_waits());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error(), std::string(row.error) + " for url (" + server.base() + "/openapi.json)")
        << row.name;
    EXPECT_LT(elapsed, 3s) << row.name;
  }
}

TEST_F(DocumentFetchTest, ASlowBodyWithinTheLimitArrives) {
  LoopbackServer server([](const Request&, Connection& c) {
    if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")) return;
    for (char ch : std::string("[1,2]")) {
      if (!c.send(std::string(1, ch)) || !c.pause(20ms)) return;
    }
  });
  FetchSettings settings = document_fetch_settings();
  settings.body_timeout = 2s;  // ten times what the body takes
  auto r = fetch_document(server.base() + "/doc", settings);
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(r->text, "[1,2]");
}

TEST_F(DocumentFetchTest, BodiesBeyondTheCapAreRefused) {
  // 100 MiB, announced or not: the announced one is refused at its head, the other one once the
  // cap is passed.
  const std::size_t size = std::size_t{100} << 20;
  auto stream = [size](bool announce) {
    return [size, announce](const Request&, Connection& c) {
      std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
      if (announce) head += "Content-Length: " + std::to_string(size) + "\r\n";
      if (!c.send(head + "\r\n")) return;
      const std::string chunk(1 << 20, ' ');
      for (std::size_t sent = 0; sent < size; sent += chunk.size()) {
        if (!c.send(chunk)) return;
      }
    };
  };
  const FetchSettings settings = document_fetch_settings();
  for (const bool announce : {true, false}) {
    LoopbackServer server(stream(announce));
    auto r = fetch_document(server.base() + "/big.json");
    ASSERT_FALSE(r.ok()) << announce;
    EXPECT_EQ(r.error(), "the document is larger than the limit of 64 MiB for url (" +
                             server.base() + "/big.json)")
        << announce;
  }
}

TEST_F(DocumentFetchTest, BodiesAreUtf8WithReplacementsWhateverTheCharset) {
  LoopbackServer server([](const Request&) -> std::optional<std::string> {
    return respond(200, "{\"title\": \"caf\xe9 \xff\xfe\"}",
                   "Content-Type: application/json; charset=iso-8859-1\r\n");
  });
  auto r = fetch_document(server.base() + "/latin1.json");
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(r->text, "{\"title\": \"caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

TEST_F(DocumentFetchTest, UrlsThatAreNotHttpAreRefusedWithoutARequest) {
  LoopbackServer server(always("{}"));
  const struct {
    std::string url;
    std::string error;
  } rows[] = {
      {"file:///etc/hostname", "builder error for url (file:///etc/hostname)"},
      {"ftp://user:secret@example.com/openapi.json",
       "builder error for url (ftp://example.com/openapi.json)"},
      {"not a url", "builder error"},
      {"http://", "builder error"},
      {"/openapi.json", "builder error"},
  };
  for (const auto& row : rows) {
    auto r = fetch_document(row.url);
    ASSERT_FALSE(r.ok()) << row.url;
    EXPECT_EQ(r.error(), row.error) << row.url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DocumentFetchTest, YamlFirstFollowsTheLastPathSegment) {
  LoopbackServer server(always("{}"));
  const struct {
    std::string path;
    bool yaml_first;
  } rows[] = {
      {"/openapi.yaml", true},
      {"/openapi.yml", true},
      {"/openapi.yaml?format=json", true},
      {"/openapi.yaml#/paths", true},
      {"/openapi.yaml/", true},
      {"/v1.yaml/openapi", false},
      {"/openapi.YAML", false},
      {"/openapi.json", false},
      {"/openapi.json?file=a.yaml", false},
      {"/openapi", false},
      {"/.yaml", false},
      {"/", false},
      {"/openapi%2Eyaml", false},  // escapes stay as written
      {"/a.b.yml", true},
  };
  for (const auto& row : rows) {
    auto r = fetch_document(server.base() + row.path);
    ASSERT_TRUE(r.ok()) << row.path << ": " << error_of(r);
    EXPECT_EQ(r->yaml_first, row.yaml_first) << row.path;
  }
}

}  // namespace
}  // namespace quorvela::tessaly
