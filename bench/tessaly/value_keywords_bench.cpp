// `trace` of a realistic API body through the keywords of numbers, strings, arrays and
// combinators: nested properties, arrays of objects, patterns (literal shapes and regexes),
// numeric limits, multipleOf, count limits, oneOf and const. Reports the time per traced JSON
// value (every value of the instance, containers included) and the keyword events per value.
// Also the single keywords on their common paths.
#include <benchmark/benchmark.h>

#include <string>

#include "../order_body.h"
#include "json/reader.h"
#include "tessaly/compiler.h"

namespace quorvela::tessaly {
namespace {

using bench::kOrderSchema;
using bench::order_instance;

std::size_t count_values(json::ValueRef v) {
  std::size_t n = 1;
  if (v.is_array()) {
    for (json::ValueRef item : v.items()) n += count_values(item);
  } else if (v.is_object()) {
    for (auto m : v.members()) n += count_values(m.value());
  }
  return n;
}

CompiledValidator compile_or_die(const char* schema, PatternOptions patterns) {
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft202012);
  options.set_pattern_options(patterns);
  auto compiled = compile_document(options, json::parse(schema).value());
  if (!compiled.ok()) std::abort();
  return std::move(compiled).value();
}

void BM_TraceOrder(benchmark::State& state, PatternOptions patterns) {
  const CompiledValidator v = compile_or_die(kOrderSchema, patterns);
  const json::Value instance =
      json::parse(order_instance(static_cast<int>(state.range(0)))).value();
  const std::size_t values = count_values(instance);
  std::size_t events = 0;
  for (auto _ : state) {
    events = 0;
    const bool ok = v.trace(instance, [&](const TraceEvent& e) {
      ++events;
      benchmark::DoNotOptimize(e.outcome);
    });
    if (!ok) state.SkipWithError("instance does not conform");
  }
  state.counters["values"] = static_cast<double>(values);
  state.counters["events_per_value"] = static_cast<double>(events) / values;
  // Seconds per traced value (printed with an SI prefix: "77n" is 77 ns).
  state.counters["per_value"] = benchmark::Counter(
      static_cast<double>(values), benchmark::Counter::kIsIterationInvariantRate |
                                       benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_TraceOrder, backtracking, PatternOptions::backtracking())
    ->Arg(1)
    ->Arg(6)
    ->Arg(50);
BENCHMARK_CAPTURE(BM_TraceOrder, automaton, PatternOptions::automaton())->Arg(6);

void BM_IsValidOrder(benchmark::State& state) {
  const CompiledValidator v = compile_or_die(kOrderSchema, PatternOptions::backtracking());
  const json::Value instance =
      json::parse(order_instance(static_cast<int>(state.range(0)))).value();
  for (auto _ : state) benchmark::DoNotOptimize(v.is_valid(instance));
}
BENCHMARK(BM_IsValidOrder)->Arg(6);

// One keyword traced on one value.
void BM_TraceKeyword(benchmark::State& state, const char* schema, const char* instance) {
  const CompiledValidator v = compile_or_die(schema, PatternOptions::backtracking());
  const json::Value value = json::parse(instance).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.trace(value, [](const TraceEvent& e) {
      benchmark::DoNotOptimize(e.outcome);
    }));
  }
}
BENCHMARK_CAPTURE(BM_TraceKeyword, minimum_u64, R"({"minimum": 5})", "42");
BENCHMARK_CAPTURE(BM_TraceKeyword, minimum_fraction, R"({"minimum": 0.5})", "19.99");
BENCHMARK_CAPTURE(BM_TraceKeyword, minimum_huge_exponent, R"({"minimum": 1e999999})", "1e999998");
BENCHMARK_CAPTURE(BM_TraceKeyword, multiple_of_integer, R"({"multipleOf": 3})", "123456");
BENCHMARK_CAPTURE(BM_TraceKeyword, multiple_of_decimal, R"({"multipleOf": 0.01})", "19.99");
BENCHMARK_CAPTURE(BM_TraceKeyword, multiple_of_huge_exponent, R"({"multipleOf": 7})",
                  "1e999999999");
BENCHMARK_CAPTURE(BM_TraceKeyword, pattern_prefix, R"({"pattern": "^SKU-"})", R"("SKU-1001")");
BENCHMARK_CAPTURE(BM_TraceKeyword, pattern_regex, R"({"pattern": "^ord_[0-9a-f]{8}$"})",
                  R"("ord_0a1b2c3d")");
BENCHMARK_CAPTURE(BM_TraceKeyword, max_length, R"({"maxLength": 100})", R"("Ann Example")");
BENCHMARK_CAPTURE(BM_TraceKeyword, unique_items_8, R"({"uniqueItems": true})",
                  R"(["a","b","c","d","e","f","g","h"])");

}  // namespace
}  // namespace quorvela::tessaly
