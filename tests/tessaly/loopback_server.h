// A loopback HTTP(S) server for the HTTP client's tests: it listens on 127.0.0.1 with an ephemeral
// port, serves one request per connection on a thread of its own, and records the requests.
//
// A handler either returns the whole response at once (or nothing, to keep the connection open
// without a word until the server stops), or streams it through a `Connection`: slow heads,
// slow or stalled bodies, bodies larger than a client will take. Streaming handlers must give up
// when `send` or `pause` returns false (the client went away or the server stops), so that no test
// waits on a connection the client has dropped.
//
// With a `TlsIdentity` the server speaks TLS with a certificate for 127.0.0.1 made at run time; the
// client trusts it through the PEM file the identity writes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvela::loopback {

struct Request {
  std::string line;    // "GET /x HTTP/1.1"
  std::string target;  // "/x" (or an absolute URL through a proxy)
  std::map<std::string, std::string> headers;  // names in lower case
  std::vector<std::string> header_names;       // as sent, in order
};

// A key and a self-signed certificate for 127.0.0.1, and the certificate as a PEM file.
class TlsIdentity {
 public:
  TlsIdentity() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 24 * 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert_, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert_, key_, EVP_sha256());

    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, cert_);
    SSL_CTX_use_PrivateKey(context_, key_);
    SSL_CTX_set_alpn_select_cb(context_, &TlsIdentity::on_alpn, this);

    ca_file_ = (std::filesystem::temp_directory_path() /
                ("qv-loopback-ca-" + std::to_string(::getpid()) + "-" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".pem"))
                   .string();
    std::FILE* f = std::fopen(ca_file_.c_str(), "w");
    PEM_write_X509(f, cert_);
    std::fclose(f);
  }
  ~TlsIdentity() {
    std::filesystem::remove(ca_file_);
    SSL_CTX_free(context_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  SSL_CTX* context() const { return context_; }
  const std::string& ca_file() const { return ca_file_; }
  // The application protocols the last client offered, in its order.
  std::vector<std::string> offered_protocols() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return offered_;
  }

 private:
  static int on_alpn(SSL*, const unsigned char** out, unsigned char* out_length,
                     const unsigned char* in, unsigned in_length, void* self) {
    auto* identity = static_cast<TlsIdentity*>(self);
    std::vector<std::string> offered;
    for (unsigned at = 0; at < in_length;) {
      const unsigned n = in[at];
      offered.emplace_back(reinterpret_cast<const char*>(in + at + 1), n);
      if (offered.back() == "http/1.1") {
        *out = in + at + 1;
        *out_length = static_cast<unsigned char>(n);
      }
      at += 1 + n;
    }
    std::lock_guard<std::mutex> lock(identity->mutex_);
    identity->offered_ = std::move(offered);
    return SSL_TLSEXT_ERR_OK;
  }

  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* context_ = nullptr;
  std::string ca_file_;
  mutable std::mutex mutex_;
  std::vector<std::string> offered_;
};

// One accepted connection, plain or TLS.
class Connection {
 public:
  Connection(int fd, SSL* ssl, const std::atomic<bool>& stop) : fd_(fd), ssl_(ssl), stop_(stop) {}

  // Sends all of `data`; false when the client is gone or the server stops.
  bool send(std::string_view data) {
    while (!data.empty()) {
      if (stop_) return false;
      const long n = ssl_ != nullptr
                         ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                         : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits `time`; false as soon as the client closes its side (it sends nothing after its request)
  // or the server stops.
  bool pause(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      if (stop_) return false;
      pollfd p{fd_, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 5) > 0) return false;
    }
    return !stop_;
  }

  std::optional<Request> read_request() {
    std::string raw;
    char buffer[4096];
    while (raw.find("\r\n\r\n") == std::string::npos) {
      if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) return std::nullopt;
      }
      const long n = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof buffer)
                                     : ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      raw.append(buffer, static_cast<std::size_t>(n));
    }
    Request r;
    const std::size_t end = raw.find("\r\n");
    r.line = raw.substr(0, end);
    const std::size_t space = r.line.find(' ');
    r.target = r.line.substr(space + 1, r.line.rfind(' ') - space - 1);
    for (std::size_t at = end + 2; at < raw.size();) {
      const std::size_t next = raw.find("\r\n", at);
      const std::string header = raw.substr(at, next - at);
      if (header.empty()) break;
      const std::size_t colon = header.find(':');
      std::string name = header.substr(0, colon);
      r.header_names.push_back(name);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = header.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers[name] = value;
      at = next + 2;
    }
    return r;
  }

  void close() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  SSL* ssl_;
  const std::atomic<bool>& stop_;
};

class LoopbackServer {
 public:
  using Handler = std::function<std::optional<std::string>(const Request&)>;
  using Streamer = std::function<void(const Request&, Connection&)>;

  explicit LoopbackServer(Handler handler, const TlsIdentity* tls = nullptr)
      : handler_(std::move(handler)), tls_(tls) {
    start();
  }
  LoopbackServer(Streamer streamer, const TlsIdentity* tls = nullptr)
      : streamer_(std::move(streamer)), tls_(tls) {
    start();
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    for (Connection& c : silent_) c.close();
    ::close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string base() const {
    return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(port_);
  }
  int port() const { return port_; }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void start() {
    // A client that drops a TLS connection would otherwise kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      // Neither side of a test may block the server for long.
      timeval wait{2, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
      SSL* ssl = nullptr;
      if (tls_ != nullptr) {
        ssl = SSL_new(tls_->context());
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
          SSL_free(ssl);
          ::close(fd);
          continue;
        }
      }
      Connection connection(fd, ssl, stop_);
      std::optional<Request> request = connection.read_request();
      if (!request) {
        connection.close();
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(*request);
      }
      if (streamer_) {
        streamer_(*request, connection);
      } else {
        std::optional<std::string> response = handler_(*request);
        if (!response) {
          silent_.push_back(connection);
          continue;
        }
        connection.send(*response);
      }
      connection.close();
    }
  }

  Handler handler_;
  Streamer streamer_;
  const TlsIdentity* tls_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<Connection> silent_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

// A complete response with a Content-Length and "Connection: close".
inline std::string respond(int status, std::string_view body, std::string_view extra_headers = "",
                           std::string_view reason = "Status") {
  std::string out = "HTTP/1.1 " + std::to_string(status);
  if (!reason.empty()) {
    out += ' ';
    out += reason;
  }
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  out += extra_headers;
  out += "\r\n";
  out += body;
  return out;
}

// Standard base64 with padding (what a Basic authorization header carries).
inline std::string base64(std::string_view in) {
  static const char* kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out.push_back(kAlphabet[(v >> k) & 63]);
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                           "no_proxy",    "NO_PROXY"};

// Clears the proxy variables for each test (loopback traffic must not leave through a proxy of
// the machine) and puts them back afterwards.
class ProxyFreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : kProxyVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

}  // namespace quorvela::loopback
