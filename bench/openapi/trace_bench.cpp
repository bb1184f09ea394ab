// Recording cost: a realistic order body traced into its coverage map (events counted into
// slots, member and sibling credit included), beside the validator's bare trace of the same body;
// and one request with ten query parameters routed, decoded and traced.
#include <benchmark/benchmark.h>

#include <string>

#include "../order_body.h"
#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/recording/recording.h"
#include "core/recording/tracing.h"
#include "json/reader.h"

namespace quorvela::core {
namespace {

// Measures what recording adds to validation. An order schema is prepared once per benchmark, and
// the same generated body is then traced either into a coverage map or into a callback that merely
// counts, so the difference between the two times per event is the cost of the map. A further
// benchmark applies one complete request to a map built from a small document. Preparation,
// parsing and counting the events all happen before the timed loops.
std::shared_ptr<const PreparedSchema> prepare_order() {
  PreparationRequest r;
  r.use = SchemaUse::ResponseBody;
  r.media_type = "application/json";
  r.schema = json::parse(bench::kOrderSchema).value();
  r.draft_index = 4;
  auto p = prepare_schema(r);
  if (!p.ok()) std::abort();
  return *p;
}

// Runs one trace whose callback does nothing but count. Both order benchmarks divide by this
// number, so it must come from the same schema and body as the timed trace.
std::size_t count_events(const PreparedSchema& p, json::ValueRef instance) {
  std::size_t events = 0;
  p.validator.trace(instance, [&](const tessaly::TraceEvent&) { ++events; });
  return events;
}

// Time per keyword event, the map's counting included.
void BM_TraceValueIntoMap(benchmark::State& state) {
  const auto prepared = prepare_order();
  const json::Value body = json::parse(bench::order_instance(static_cast<int>(state.range(0)))).value();
  // The map is built on a pointer to the layout inside prepared, so prepared has to outlive it.
  CoverageSlots map(&prepared->layout);
  const std::size_t events = count_events(*prepared, body);
  double t = 0;
  for (auto _ : state) {
    // The time passed in grows by one each round (1.0, 2.0, 3.0), so each trace is later than the
    // one before. The map is not reset, so from the second round on it already holds counts.
    auto failure = trace_value(map, prepared->schema, body, prepared->validator, t += 1.0);
    if (failure) state.SkipWithError("event without a slot");
  }
  state.counters["events"] = static_cast<double>(events);
  // The rate flag multiplies the events by the iterations and divides by the elapsed time; the
  // invert flag turns that into seconds per event. With 200 events and 10 microseconds per
  // iteration it shows 50 nanoseconds.
  state.counters["per_event"] = benchmark::Counter(
      static_cast<double>(events),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// The argument is the number of order items; both values lie within the schema's limits of 1 to
// 100.
BENCHMARK(BM_TraceValueIntoMap)->Arg(6)->Arg(50);

// The validator's own trace of the same body with a callback that only counts: the baseline.
void BM_BareTrace(benchmark::State& state) {
  const auto prepared = prepare_order();
  const json::Value body = json::parse(bench::order_instance(static_cast<int>(state.range(0)))).value();
  const std::size_t events = count_events(*prepared, body);
  for (auto _ : state) {
    std::size_t n = 0;
    prepared->validator.trace(body, [&](const tessaly::TraceEvent& e) {
      ++n;
      // Reading the outcome keeps the compiler from reducing the callback to a bare counter.
      benchmark::DoNotOptimize(e.outcome);
    });
    benchmark::DoNotOptimize(n);
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["per_event"] = benchmark::Counter(
      static_cast<double>(events),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareTrace)->Arg(6)->Arg(50);

// The array parameters cover both query forms: tags keeps the default and is sent as a repeated
// name (tags=a&tags=b), while ids turns explode off and is sent as one comma-separated value
// (ids=1,2,3).
constexpr const char* kQueryDocument = R"({
  "openapi": "3.0.3",
  "paths": {"/search": {"get": {"parameters": [
    {"name": "q", "in": "query", "schema": {"type": "string", "minLength": 1, "maxLength": 200}},
    {"name": "limit", "in": "query", "schema": {"type": "integer", "minimum": 1, "maximum": 100}},
    {"name": "offset", "in": "query", "schema": {"type": "integer", "minimum": 0}},
    {"name": "sort", "in": "query", "schema": {"type": "string", "enum": ["asc", "desc"]}},
    {"name": "tags", "in": "query", "schema": {"type": "array", "items": {"type": "string"}}},
    {"name": "ids", "in": "query", "explode": false,
     "schema": {"type": "array", "items": {"type": "integer"}}},
    {"name": "active", "in": "query", "schema": {"type": "boolean"}},
    {"name": "price", "in": "query", "schema": {"type": "number", "exclusiveMinimum": 0}},
    {"name": "since", "in": "query", "schema": {"type": "string", "format": "date"}},
    {"name": "lang", "in": "query", "schema": {"type": "string", "pattern": "^[a-z]{2}$"}}
  ]}}}})";

// One request with ten query parameters: routing, query parsing, decoding and tracing.
void BM_QueryRequest(benchmark::State& state) {
  MapState map = new_map_state(build_spec(json::parse(kQueryDocument).value()), false, {});
  auto request = http::new_recorded_request(
      http::Method::Get,
      "http://api.example/search?q=shoes&limit=20&offset=40&sort=asc&tags=a&tags=b&ids=1,2,3"
      "&active=true&price=9.5&since=2024-05-01&lang=en",
      std::nullopt, {});
  if (!request.ok()) std::abort();
  // There is no response, so the request side is all there is to apply. The interaction is built
  // once and reused, while the map keeps what earlier rounds recorded.
  const Interaction interaction{std::move(request).value(), std::nullopt, 1.0};
  for (auto _ : state) apply_interaction(map, interaction);
}
BENCHMARK(BM_QueryRequest);

}  // namespace
}  // namespace quorvela::core
