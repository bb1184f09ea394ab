// A schema whose references fan out: n definitions, each an anyOf or allOf of two references to
// the next, so that 2^n paths reach the last one. Every operation remembers the verdict of each
// (target, instance) pair within a call and takes linear time on a valid value (n = 30 well under
// a millisecond); on an invalid one too, but for the operations that list errors, which run a pair
// known invalid again for its errors up to the call's budget of such repeats.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "json/reader.h"
#include "fan_out_documents.h"
#include "tessaly/compiler.h"

namespace quorvela::tessaly {
namespace {

CompiledValidator compile_fan_out(const char* combinator, int n) {
  json::Value schema =
      json::parse(bench::fan_out_schema(combinator, n, R"({"type": "integer"})")).value();
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft7);
  return compile_document(options, schema).value();
}

// range(0): n; range(1): 0 anyOf, 1 allOf; range(2): 0 a valid instance, 1 an invalid one.
const char* combinator_of(const benchmark::State& state) {
  return state.range(1) == 0 ? "anyOf" : "allOf";
}
const char* instance_of(const benchmark::State& state) {
  return state.range(2) == 0 ? "5" : "\"x\"";
}

void BM_FanOutIsValid(benchmark::State& state) {
  CompiledValidator v = compile_fan_out(combinator_of(state), static_cast<int>(state.range(0)));
  json::Value instance = json::parse(instance_of(state)).value();
  for (auto _ : state) benchmark::DoNotOptimize(v.is_valid(instance));
}
BENCHMARK(BM_FanOutIsValid)
    ->ArgsProduct({{14, 30}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_FanOutValidate(benchmark::State& state) {
  CompiledValidator v = compile_fan_out(combinator_of(state), static_cast<int>(state.range(0)));
  json::Value instance = json::parse(instance_of(state)).value();
  for (auto _ : state) benchmark::DoNotOptimize(v.validate(instance));
}
BENCHMARK(BM_FanOutValidate)
    ->ArgsProduct({{14, 30}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_FanOutIterErrors(benchmark::State& state) {
  CompiledValidator v = compile_fan_out(combinator_of(state), static_cast<int>(state.range(0)));
  json::Value instance = json::parse(instance_of(state)).value();
  for (auto _ : state) benchmark::DoNotOptimize(v.iter_errors(instance));
}
BENCHMARK(BM_FanOutIterErrors)
    ->ArgsProduct({{14, 30}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_FanOutTrace(benchmark::State& state) {
  CompiledValidator v = compile_fan_out(combinator_of(state), static_cast<int>(state.range(0)));
  json::Value instance = json::parse(instance_of(state)).value();
  std::size_t events = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.trace(instance, [&](const TraceEvent&) { ++events; }));
  }
  state.counters["events"] = benchmark::Counter(static_cast<double>(events),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FanOutTrace)->ArgsProduct({{14, 20, 30}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// An array of range(0) objects whose every item passes through a fanning reference: more
// (target, instance) pairs than the first calls of a trace take, each judged once.
void BM_FanOutTraceItems(benchmark::State& state) {
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft7);
  CompiledValidator v =
      compile_document(options, json::parse(bench::kFanOutItemsSchema).value()).value();
  json::Value instance =
      json::parse(bench::fan_out_items(static_cast<int>(state.range(0)))).value();
  std::size_t events = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.trace(instance, [&](const TraceEvent&) { ++events; }));
  }
  state.counters["events"] = benchmark::Counter(static_cast<double>(events),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FanOutTraceItems)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The chain of 20 definitions of anyOf of two references to the next, in draft 4.
CompiledValidator chain_validator() {
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft4);
  return compile_document(options, json::parse(bench::chain_items_schema(20)).value()).value();
}

// range(0) items, each through the chain: 21 pairs per item. Time per item should not depend on
// the number of items.
void BM_ChainTraceItems(benchmark::State& state) {
  const CompiledValidator v = chain_validator();
  const auto items = static_cast<int>(state.range(0));
  json::Value instance = json::parse(bench::chain_items(items)).value();
  std::size_t events = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.trace(instance, [&](const TraceEvent&) { ++events; }));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * items);
  state.counters["events"] = benchmark::Counter(static_cast<double>(events),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ChainTraceItems)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// 262,144 pairs in all: 262,144 / range(0) items, each tried against range(0) distinct
// references. Time should not depend on how the pairs divide between values and targets.
void BM_WideTraceItems(benchmark::State& state) {
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft4);
  const auto width = static_cast<int>(state.range(0));
  CompiledValidator v =
      compile_document(options, json::parse(bench::wide_items_schema(width)).value()).value();
  json::Value instance = json::parse(bench::wide_items(262144 / width)).value();
  std::size_t events = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.trace(instance, [&](const TraceEvent&) { ++events; }));
  }
  state.counters["events"] = benchmark::Counter(static_cast<double>(events),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WideTraceItems)->RangeMultiplier(4)->Range(16, 1024)->Unit(benchmark::kMillisecond);

// range(0) items through the chain of BM_ChainTraceItems, asked only whether they are valid.
void BM_ChainIsValidItems(benchmark::State& state) {
  const CompiledValidator v = chain_validator();
  const auto items = static_cast<int>(state.range(0));
  json::Value instance = json::parse(bench::chain_items(items)).value();
  for (auto _ : state) benchmark::DoNotOptimize(v.is_valid(instance));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * items);
}
BENCHMARK(BM_ChainIsValidItems)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_FanOutEvaluate(benchmark::State& state) {
  CompiledValidator v = compile_fan_out(combinator_of(state), static_cast<int>(state.range(0)));
  json::Value instance = json::parse(instance_of(state)).value();
  for (auto _ : state) {
    TraceContext context;
    InstancePath root;
    benchmark::DoNotOptimize(v.root.evaluate(instance, root, nullptr, context));
  }
}
BENCHMARK(BM_FanOutEvaluate)
    ->ArgsProduct({{14, 30}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// evaluate of an array of 11,000 integers (67 KB) through range(0) levels of an anyOf of three
// references to the next, the last referring back to the first and requiring strings of its
// items: every pair is inside the open cycle and the value is invalid. Run it alone to read the
// process's peak memory (/usr/bin/time -f %M): the output of the pairs known invalid, repeated
// for their errors, is bounded by the call's budget of repeats, whatever the levels.
void BM_FanCycleEvaluate(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  std::string d;
  const auto ref = [](int i) { return "{\"$ref\": \"#/definitions/d" + std::to_string(i) + "\"}"; };
  for (int i = 0; i < levels; ++i) {
    d += "\"d" + std::to_string(i) + "\": {\"anyOf\": [" + ref(i + 1) + ", " + ref(i + 1) + ", " +
         ref(i + 1) + "]}, ";
  }
  d += "\"d" + std::to_string(levels) + "\": {\"allOf\": [" + ref(0) +
       "], \"items\": {\"type\": \"string\"}}";
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft7);
  CompiledValidator v = compile_document(options, json::parse("{\"$ref\": \"#/definitions/d0\", "
                                                              "\"definitions\": {" + d + "}}")
                                                      .value())
                            .value();
  std::string items = "[";
  for (int i = 0; i < 11000; ++i) items += (i ? "," : "") + std::to_string(10000 + i);
  json::Value instance = json::parse(items + "]").value();
  for (auto _ : state) {
    TraceContext context;
    InstancePath root;
    benchmark::DoNotOptimize(v.root.evaluate(instance, root, nullptr, context));
  }
}
BENCHMARK(BM_FanCycleEvaluate)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace quorvela::tessaly
