// Reports of a generated 1,000-operation document with recorded traffic: the report model, the
// statistics and each writer, beside loading the same document (the yardstick: every format
// should take well under a load).
#include <benchmark/benchmark.h>

#include <string>

#include "core/openapi/loader.h"
#include "core/openapi/recording.h"
#include "core/openapi/reports/json.h"
#include "core/openapi/reports/markdown.h"
#include "core/openapi/reports/model.h"
#include "core/openapi/reports/statistics.h"
#include "core/openapi/reports/text.h"
#include "generate.h"
#include "json/reader.h"

namespace {

using namespace quorvela;

constexpr int kOperations = 1000;

const json::Value& generated() {
  static const json::Value doc = json::parse(bench::generate_document(kOperations)).value();
  return doc;
}

// Every other path gets a GET with a query value and a JSON response, every third a POST with a
// body that breaks its schema, so the maps hold a mix of full, partial and missed keywords.
core::MapState& recorded() {
  static core::MapState state = [] {
    core::MapState s = core::new_map_state(core::build_spec(generated()), false, {});
    const int paths = (kOperations + 3) / 4;
    double t = 1.7e9;
    for (int i = 0; i < paths; ++i) {
      const std::string base = "https://api.example.com/v1/res" + std::to_string(i) + "/items/";
      if (i % 2 == 0) {
        auto req = http::new_recorded_request(http::Method::Get, base + "7?q=hello", std::nullopt,
                                              {});
        core::RecordedResponse r;
        r.status = 200;
        r.elapsed = 0.01f;
        r.headers.insert("Content-Type", "application/json");
        r.body = R"({"id": 7, "name": "x", "tags": [{"message": "m"}]})";
        core::record_interaction(s, core::Interaction{std::move(req).value(), std::move(r), t});
      }
      if (i % 3 == 0) {
        http::CaseInsensitiveHeaders h;
        h.insert("Content-Type", "application/json");
        auto req = http::new_recorded_request(http::Method::Post, base + "x",
                                              std::string(R"({"name": 5})"), std::move(h));
        core::RecordedResponse r;
        r.status = 404;
        r.elapsed = 0.02f;
        core::record_interaction(s, core::Interaction{std::move(req).value(), std::move(r), t});
      }
      t += 0.5;
    }
    return s;
  }();
  return state;
}

void BM_LoadDocument(benchmark::State& state) {
  (void)generated();
  for (auto _ : state) {
    core::ApiSpec spec = core::build_spec(generated());
    benchmark::DoNotOptimize(spec.path_items.size());
  }
}
BENCHMARK(BM_LoadDocument)->Unit(benchmark::kMillisecond);

void BM_ReportModel(benchmark::State& state) {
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
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JsonReport)->Unit(benchmark::kMillisecond);

void BM_MarkdownReport(benchmark::State& state) {
  const core::ApiSpec& spec = recorded().spec;
  for (auto _ : state) benchmark::DoNotOptimize(core::render_markdown_report(spec, {}).size());
}
BENCHMARK(BM_MarkdownReport)->Unit(benchmark::kMillisecond);

void BM_TextReport(benchmark::State& state) {
  const core::ApiSpec& spec = recorded().spec;
  core::TextReportOptions options;
  options.width = 120;
  options.show_missing_parameters = true;
  for (auto _ : state) benchmark::DoNotOptimize(core::render_text_report(spec, options).size());
}
BENCHMARK(BM_TextReport)->Unit(benchmark::kMillisecond);

}  // namespace
