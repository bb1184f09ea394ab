// Parsing speed of the JSON reader on a large OpenAPI-like document, a response body and the real
// API descriptions of the shared samples, beside simdjson's own DOM parse of the same bytes (which
// keeps no number texts and builds no ordered objects).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "support/shared_data.h"

namespace {

// A generated document shaped like a large API description: many paths, operations with
// parameters and responses, and component schemas nested several levels deep.
const std::string& openapi_like_document() {
  static const std::string doc = [] {
    std::mt19937 rng(42);
    std::string s = R"({"openapi":"3.1.0","info":{"title":"Generated API","version":"1.0.0"},"paths":{)";
    const char* words[] = {"pet", "store", "order", "user", "item", "invoice", "account", "tag"};
    auto word = [&] { return std::string(words[rng() % 8]); };
    for (int p = 0; p < 1500; ++p) {
      if (p) s += ",";
      s += "\"/" + word() + "s/{" + word() + "Id}/" + word() + std::to_string(p) + "\":{";
      const char* methods[] = {"get", "post", "delete"};
      for (int m = 0; m < 3; ++m) {
        if (m) s += ",";
        s += "\"" + std::string(methods[m]) + "\":{\"operationId\":\"op" + std::to_string(p) +
             "_" + std::to_string(m) +
             "\",\"summary\":\"Operates on a " + word() + " and its related " + word() +
             " records, returning the updated representation.\",\"parameters\":[";
        for (int q = 0; q < 3; ++q) {
          if (q) s += ",";
          s += "{\"name\":\"" + word() + std::to_string(q) +
               "\",\"in\":\"query\",\"required\":false,\"schema\":{\"type\":\"integer\","
               "\"minimum\":0,\"maximum\":" + std::to_string(rng() % 100000) +
               ",\"default\":10}}";
        }
        s += "],\"responses\":{\"200\":{\"description\":\"OK\",\"content\":{\"application/json\":"
             "{\"schema\":{\"$ref\":\"#/components/schemas/" + word() + "\"}}}},"
             "\"404\":{\"description\":\"Not found\"}}}";
      }
      s += "}";
    }
    s += "},\"components\":{\"schemas\":{";
    for (int c = 0; c < 800; ++c) {
      if (c) s += ",";
      s += "\"Schema" + std::to_string(c) + "\":{\"type\":\"object\",\"required\":[\"id\",\"name\"],"
           "\"properties\":{\"id\":{\"type\":\"integer\",\"format\":\"int64\",\"example\":" +
           std::to_string(rng()) + "},\"name\":{\"type\":\"string\",\"maxLength\":64,"
           "\"pattern\":\"^[A-Za-z][A-Za-z0-9_-]*$\"},\"price\":{\"type\":\"number\","
           "\"multipleOf\":0.01,\"example\":" + std::to_string(rng() % 1000) + ".25},"
           "\"tags\":{\"type\":\"array\",\"items\":{\"type\":\"string\",\"enum\":[\"a\",\"b\","
           "\"caf\\u00e9\"]}},\"nested\":{\"type\":\"object\",\"properties\":{\"deep\":{\"type\":"
           "\"object\",\"additionalProperties\":{\"type\":\"boolean\"}}}}}}";
    }
    s += "}}}";
    return s;
  }();
  return doc;
}

// About 13 MB: the generated document repeated in one array. Large enough that the reader's
// memory for it goes past the C library's largest threshold for reusing freed blocks, so this is
// where repeated parses either reuse their memory or map and fault it in afresh each time.
const std::string& large_document() {
  static const std::string doc = [] {
    constexpr std::size_t kSize = 13'000'000;
    std::string s = "[";
    while (s.size() < kSize) {
      if (s.size() > 1) s += ",";
      s += openapi_like_document();
    }
    s += "]";
    return s;
  }();
  return doc;
}

// Page faults the process has taken so far (minor ones: memory first touched).
long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A response body of the size a test run's exchanges carry: a list of 10 records, about 2 KB.
const std::string& body_document() {
  static const std::string doc = [] {
    std::string s = "[";
    for (int i = 0; i < 10; ++i) {
      if (i) s += ",";
      s += "{\"id\":" + std::to_string(1000 + i) + ",\"title\":\"The Book of Things, volume " +
           std::to_string(i) + "\",\"author\":{\"name\":\"A. N. Author\",\"born\":1970},"
           "\"isbn\":\"978-3-16-148410-" + std::to_string(i) + "\",\"price\":12.5,\"available\":true,"
           "\"tags\":[\"fiction\",\"classic\"],\"summary\":\"A story told in \\\"parts\\\", "
           "with an escape or two.\\n\"}";
    }
    s += "]";
    return s;
  }();
  return doc;
}

// A JSON description of the shared samples ($QV_SHARED_DIR, else ../shared beside the project);
// empty when absent.
std::string sample_document(const char* name) {
  std::ifstream in(quorvela::testing::shared_dir() / "openapi-samples" / name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

#define QV_SAMPLE(function, file)                            \
  const std::string& function() {                            \
    static const std::string doc = sample_document(file);    \
    return doc;                                              \
  }
QV_SAMPLE(stripe_document, "stripe.com.json")
QV_SAMPLE(apideck_document, "apideck.com-crm.json")
QV_SAMPLE(evetech_document, "evetech.net.json")
QV_SAMPLE(opensuse_document, "opensuse.org-obs.json")
QV_SAMPLE(vercel_document, "vercel.com.json")
#undef QV_SAMPLE

// `source` gives the document; an empty one (a missing sample) skips the benchmark.
void BM_QuorvelaParse(benchmark::State& state, const std::string& (*source)()) {
  const std::string& doc = source();
  if (doc.empty()) {
    state.SkipWithError("the openapi-samples document is missing (set QV_SHARED_DIR)");
    return;
  }
  const long faults_before = minor_faults();
  for (auto _ : state) {
    auto r = quorvela::json::parse(doc);
    if (!r.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
  const long faults = minor_faults() - faults_before;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
  // Memory the parses touched for the first time: near zero once parses reuse what the last one
  // freed.
  state.counters["faults/parse"] =
      static_cast<double>(faults) / static_cast<double>(std::max<benchmark::IterationCount>(
                                        state.iterations(), 1));
  // What the parsed document holds on to, input copy included.
  state.counters["tree_MB"] =
      static_cast<double>((*quorvela::json::parse(doc)).document()->bytes_allocated()) / 1e6;
}
BENCHMARK_CAPTURE(BM_QuorvelaParse, generated, openapi_like_document)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuorvelaParse, large, large_document)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuorvelaParse, body, body_document)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_QuorvelaParse, stripe, stripe_document)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuorvelaParse, apideck, apideck_document)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuorvelaParse, evetech, evetech_document)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuorvelaParse, opensuse, opensuse_document)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuorvelaParse, vercel, vercel_document)->Unit(benchmark::kMillisecond);

void BM_SimdjsonDomParse(benchmark::State& state, const std::string& (*source)()) {
  const std::string& doc = source();
  if (doc.empty()) {
    state.SkipWithError("the openapi-samples document is missing (set QV_SHARED_DIR)");
    return;
  }
  simdjson::padded_string padded(doc);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    auto error = parser.parse(padded).get(root);
    if (error) state.SkipWithError("simdjson parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK_CAPTURE(BM_SimdjsonDomParse, generated, openapi_like_document)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SimdjsonDomParse, body, body_document)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SimdjsonDomParse, stripe, stripe_document)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SimdjsonDomParse, apideck, apideck_document)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SimdjsonDomParse, evetech, evetech_document)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SimdjsonDomParse, opensuse, opensuse_document)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SimdjsonDomParse, vercel, vercel_document)->Unit(benchmark::kMillisecond);

void BM_QuorvelaWrite(benchmark::State& state) {
  auto value = *quorvela::json::parse(openapi_like_document());
  for (auto _ : state) {
    std::string out = quorvela::json::to_string(value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * openapi_like_document().size()));
}
BENCHMARK(BM_QuorvelaWrite)->Unit(benchmark::kMillisecond);

}  // namespace
