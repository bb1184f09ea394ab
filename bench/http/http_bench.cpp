// Header lookup and method parsing, once per recorded exchange.
#include <benchmark/benchmark.h>

#include <string>

#include "http/methods.h"

namespace {

using quorvela::http::CaseInsensitiveHeaders;

// Times header lookups against one fixed set of eight headers, and method parsing over a small
// rotation of names. Each benchmark builds its input before the timed loop, so only the call under
// test is measured, and passes the result to DoNotOptimize so the compiler cannot drop it.
CaseInsensitiveHeaders typical_headers() {
  CaseInsensitiveHeaders h;
  h.insert("Host", "api.example.com");
  h.insert("User-Agent", "python-requests/2.32.3");
  h.insert("Accept-Encoding", "gzip, deflate");
  h.insert("Accept", "*/*");
  h.insert("Connection", "keep-alive");
  h.insert("Content-Type", "application/json");
  h.insert("Content-Length", "42");
  h.insert("Authorization", "Bearer x");
  return h;
}

void BM_HeaderLookupAscii(benchmark::State& state) {
  const auto h = typical_headers();
  // Differs in case from the stored "Content-Type", so an exact byte comparison would not find it.
  const std::string name = "content-type";
  for (auto _ : state) {
    auto v = quorvela::http::get_header(h, name);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_HeaderLookupAscii);

void BM_HeaderLookupMissing(benchmark::State& state) {
  const auto h = typical_headers();
  const std::string name = "X-Request-Id";
  for (auto _ : state) {
    auto v = quorvela::http::get_header(h, name);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_HeaderLookupMissing);

void BM_HeaderLookupNonAscii(benchmark::State& state) {
  auto h = typical_headers();
  // The literal is split because a hex escape takes every hex digit after it: "\x9Fe" would read
  // as one oversized escape.
  h.insert(
      "X-Stra\xC3\x9F"
      "e",
      "street");
  // Equals the stored name only under full Unicode case folding, where ß becomes "ss"; lowering
  // ASCII letters is not enough.
  const std::string name = "x-strasse";
  for (auto _ : state) {
    auto v = quorvela::http::get_header(h, name);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_HeaderLookupNonAscii);

void BM_ParseMethod(benchmark::State& state) {
  const std::string names[] = {"GET", "post", "Delete", "OPTIONS", "FETCH"};
  std::size_t i = 0;
  for (auto _ : state) {
    // The 5 must match the length of names; i runs 0 to 4, then wraps to "GET".
    auto m = quorvela::http::parse_method(names[i++ % 5]);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ParseMethod);

}  // namespace
