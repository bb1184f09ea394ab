// Reports of a generated 1,000-operation document with recorded traffic: the report model, the
// statistics and each writer, beside loading the same document (the yardstick: every format
// should take well under a load).
#include <benchmark/benchmark.h>

#include <string>

#include "core/html/page.h"
#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/reports/json.h"
#include "core/reports/markdown.h"
#include "core/reports/model.h"
#include "core/reports/queries.h"
#include "core/reports/statistics.h"
#include "core/reports/text.h"
#include "json/reader.h"
#include "recorded.h"

namespace {

using namespace quorvela;

using bench::generated;
using bench::recorded;

// Times loading a generated document, then building the report model, the statistics and each
// output format from one spec with traffic recorded in it. The load benchmark works on the parsed
// document alone. The others take a const reference to the spec inside a shared static state,
// which is built on first use, and do all their work from that. Each fetches its input before the
// loop, so neither parsing nor recording is timed, and the benchmarks can run in any order or
// alone.
void BM_LoadDocument(benchmark::State& state) {
  (void)generated();
  for (auto _ : state) {
    core::ApiSpec spec = core::build_spec(generated());
    benchmark::DoNotOptimize(spec.path_items.size());
  }
}
BENCHMARK(BM_LoadDocument)->Unit(benchmark::kMillisecond);

void BM_ReportModel(benchmark::State& state) {
  // The first benchmark to get here pays for the recording, before its loop starts. The 1,000
  // operations give 250 paths, with a GET on 125 of them and a POST on 84, so 209 interactions are
  // recorded.
  const core::ApiSpec& spec = recorded().spec;
  for (auto _ : state) {
    core::CoverageReport report = core::build_coverage_report(spec);
    benchmark::DoNotOptimize(report.operations.size());
  }
}
BENCHMARK(BM_ReportModel)->Unit(benchmark::kMillisecond);

void BM_Statistics(benchmark::State& state) {
  const core::ApiSpec& spec = recorded().spec;
  for (auto _ : state) {
    core::CoverageStatistics st = core::collect_statistics(spec);
    benchmark::DoNotOptimize(st.keywords.total);
  }
}
BENCHMARK(BM_Statistics)->Unit(benchmark::kMillisecond);

void BM_JsonReport(benchmark::State& state) {
  const core::ApiSpec& spec = recorded().spec;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = core::render_json_report(spec).size();
    benchmark::DoNotOptimize(bytes);
  }
  // The size is that of the last iteration, not a sum, so it reads as bytes per report whatever
  // the iteration count.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JsonReport)->Unit(benchmark::kMillisecond);

void BM_MarkdownReport(benchmark::State& state) {
  const core::ApiSpec& spec = recorded().spec;
  // Taking the size keeps the rendered string in use without storing it; the string is also freed
  // within the timed iteration.
  for (auto _ : state) benchmark::DoNotOptimize(core::render_markdown_report(spec, {}).size());
}
BENCHMARK(BM_MarkdownReport)->Unit(benchmark::kMillisecond);

void BM_TextReport(benchmark::State& state) {
  const core::ApiSpec& spec = recorded().spec;
  core::TextReportOptions options;
  // The width is fixed here, so the layout asked for does not vary with the terminal the benchmark
  // runs in.
  options.width = 120;
  options.show_missing_parameters = true;
  for (auto _ : state) benchmark::DoNotOptimize(core::render_text_report(spec, options).size());
}
BENCHMARK(BM_TextReport)->Unit(benchmark::kMillisecond);

void BM_HtmlReport(benchmark::State& state) {
  const core::ApiSpec& spec = recorded().spec;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = core::render_html_report(spec, std::nullopt).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HtmlReport)->Unit(benchmark::kMillisecond);

void BM_CoverageGaps(benchmark::State& state) {
  const core::ApiSpec& spec = recorded().spec;
  std::size_t gaps = 0;
  for (auto _ : state) {
    gaps = core::collect_coverage_gaps(spec).size();
    benchmark::DoNotOptimize(gaps);
  }
  // The number of gaps tells whether two runs did the same amount of work; a changed count makes
  // their times hard to compare.
  state.counters["gaps"] = static_cast<double>(gaps);
}
BENCHMARK(BM_CoverageGaps)->Unit(benchmark::kMillisecond);

void BM_UncoveredKeywords(benchmark::State& state) {
  const core::ApiSpec& spec = recorded().spec;
  std::size_t keywords = 0;
  for (auto _ : state) {
    keywords = core::collect_uncovered_keywords(spec).size();
    benchmark::DoNotOptimize(keywords);
  }
  state.counters["keywords"] = static_cast<double>(keywords);
}
BENCHMARK(BM_UncoveredKeywords)->Unit(benchmark::kMillisecond);

}  // namespace
