// Loading a generated document of 1,200 operations, and routing concrete paths through the
// router and through fallback templates.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "generate.h"
#include "json/reader.h"

namespace {

using namespace quorvela;

// Times two kinds of work: building a spec from one large parsed document, and looking up concrete
// paths in a spec already built. The document is generated and parsed once, on first use, and
// handed out by reference. The benchmarks that need it ask for it before their loops, so that cost
// stays out of the timing. The fallback case does without it and fills an empty spec by hand.
const json::Value& generated() {
  static const json::Value doc = json::parse(bench::generate_document(1200)).value();
  return doc;
}

void BM_BuildSpec(benchmark::State& state) {
  (void)generated();
  for (auto _ : state) {
    core::ApiSpec spec = core::build_spec(generated());
    benchmark::DoNotOptimize(spec.path_items.size());
  }
}
BENCHMARK(BM_BuildSpec)->Unit(benchmark::kMillisecond);

void BM_RouteLookup(benchmark::State& state) {
  const core::ApiSpec spec = core::build_spec(generated());
  std::vector<std::string> paths;
  // Steps of 7 below 300 give 43 paths, /v1/res0 to /v1/res294, which the loop takes in turn.
  for (int i = 0; i < 300; i += 7) paths.push_back("/v1/res" + std::to_string(i) + "/items/42");
  core::PathParams params;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(core::lookup_route(spec, paths[i++ % paths.size()], params));
  }
}
BENCHMARK(BM_RouteLookup);

void BM_FallbackLookup(benchmark::State& state) {
  core::ApiSpec spec = core::new_spec(0, std::nullopt, std::nullopt);
  // The path looked up belongs to the last template inserted, /f49, and the two dots in
  // report.tar.gz leave two places to split name from ext.
  for (int i = 0; i < 50; ++i) core::insert_route(spec, "/f" + std::to_string(i) + "/{name}.{ext}");
  core::PathParams params;
  for (auto _ : state) {
    benchmark::DoNotOptimize(core::lookup_route(spec, "/f49/report.tar.gz", params));
  }
}
BENCHMARK(BM_FallbackLookup);

}  // namespace
