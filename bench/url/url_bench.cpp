// URL parsing on the recording path: a typical request URL, a relative reference, an
// internationalised host, and query decoding.
#include <benchmark/benchmark.h>

#include <string>

#include "url/percent.h"
#include "url/url.h"

namespace {

using quorvela::url::parse;

void BM_ParseTypical(benchmark::State& state) {
  const std::string input = "http://api.example.com:8080/v1/pets/123?limit=10&offset=20";
  for (auto _ : state) {
    auto r = parse(input);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseTypical);

void BM_ParseShort(benchmark::State& state) {
  const std::string input = "http://localhost:5000/pets?limit=10";
  for (auto _ : state) {
    auto r = parse(input);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseShort);

void BM_ParseRelative(benchmark::State& state) {
  // The base is parsed once, before timing starts, and must outlive the loop because parse is
  // handed a pointer to it. Against /v1/schemas/root.json the reference climbs out of schemas/ and
  // gives the path /v1/defs/pet.json.
  auto base = parse("https://api.example.com/v1/schemas/root.json");
  const std::string input = "../defs/pet.json#/definitions/Pet";
  for (auto _ : state) {
    auto r = parse(input, &*base);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseRelative);

void BM_ParseInternationalHost(benchmark::State& state) {
  // UTF-8 bytes for ü and ß, written as escapes. The literal is split after \x9F because a hex
  // escape takes in every hex digit that follows, and the e of the path would become part of it.
  const std::string input =
      "https://m\xC3\xBCnchen.example/stra\xC3\x9F"
      "e?q=%C3%A9";
  for (auto _ : state) {
    auto r = parse(input);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseInternationalHost);

void BM_FormDecodeQuery(benchmark::State& state) {
  const std::string query = "limit=10&offset=20&tags=a+b&name=caf%C3%A9";
  for (auto _ : state) {
    // The sum of decoded lengths depends on every pair, which keeps the decoding from being
    // dropped as dead code.
    std::size_t n = 0;
    std::string name, value;
    quorvela::url::for_each_form_pair(query, [&](std::string_view k, std::string_view v) {
      // Clearing empties both strings before each pair, so n counts that pair alone: tags and "a
      // b" add 4 + 3.
      name.clear();
      value.clear();
      quorvela::url::form_decode(k, name);
      quorvela::url::form_decode(v, value);
      n += name.size() + value.size();
    });
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FormDecodeQuery);

}  // namespace
