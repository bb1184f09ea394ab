// Walking typical multipart/form-data bodies: a file part and a few text fields, as an upload
// form sends them. Reports the body throughput and the time per part.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "multipart/multipart.h"

namespace {

using quorvela::multipart::MultipartReader;
using quorvela::multipart::PartStep;

constexpr std::string_view kBoundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";

// `fields` small text fields around one file part of `file_size` pseudo-random bytes (hyphens
// and line breaks included, so the delimiter search meets near misses).
std::string make_body(std::size_t file_size, int fields, bool hyphens_only = false) {
  std::string body = "preamble\r\n";
  const auto field = [&](int i) {
    body.append("--").append(kBoundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"field").append(std::to_string(i));
    body.append("\"\r\n\r\nvalue of field ").append(std::to_string(i)).append("\r\n");
  };
  for (int i = 0; i < fields / 2; ++i) field(i);
  body.append("--").append(kBoundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"upload\"; filename=\"report.pdf\"\r\n");
  body.append("Content-Type: application/pdf\r\n\r\n");
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i < file_size; ++i) {
    body.push_back(hyphens_only ? '-' : static_cast<char>(rng() & 0xFF));
  }
  body.append("\r\n");
  for (int i = fields / 2; i < fields; ++i) field(i);
  body.append("--").append(kBoundary).append("--\r\n");
  return body;
}

void BM_ReadFormWithFile(benchmark::State& state) {
  const std::string body = make_body(static_cast<std::size_t>(state.range(0)),
                                     static_cast<int>(state.range(1)));
  std::int64_t parts = 0;
  for (auto _ : state) {
    MultipartReader reader(body, kBoundary);
    parts = 0;
    std::size_t data_bytes = 0;
    for (PartStep step = reader.next_part(); step.ok() && *step; step = reader.next_part()) {
      data_bytes += (*step)->data.size();
      ++parts;
    }
    benchmark::DoNotOptimize(data_bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["parts"] = static_cast<double>(parts);
  // Seconds per part (shown with an SI prefix: "n" is nanoseconds).
  state.counters["time_per_part"] = benchmark::Counter(
      static_cast<double>(parts),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadFormWithFile)
    ->Args({4 << 10, 4})
    ->Args({64 << 10, 4})
    ->Args({1 << 20, 4})
    ->Args({64 << 10, 32});

// Only text fields: the per-part cost (header parsing, disposition, header list) dominates.
void BM_ReadFieldsOnly(benchmark::State& state) {
  const std::string body = make_body(0, static_cast<int>(state.range(0)));
  std::int64_t parts = 0;
  for (auto _ : state) {
    MultipartReader reader(body, kBoundary);
    parts = 0;
    for (PartStep step = reader.next_part(); step.ok() && *step; step = reader.next_part()) {
      benchmark::DoNotOptimize((*step)->name);
      ++parts;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["time_per_part"] = benchmark::Counter(
      static_cast<double>(parts),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadFieldsOnly)->Arg(8)->Arg(256);

// A file of nothing but hyphens: every position is a delimiter candidate, the case the search's
// linear fallback exists for.
void BM_ReadHyphenFile(benchmark::State& state) {
  const std::string body = make_body(static_cast<std::size_t>(state.range(0)), 4, true);
  for (auto _ : state) {
    MultipartReader reader(body, kBoundary);
    std::int64_t parts = 0;
    for (PartStep step = reader.next_part(); step.ok() && *step; step = reader.next_part()) {
      ++parts;
    }
    benchmark::DoNotOptimize(parts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadHyphenFile)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
