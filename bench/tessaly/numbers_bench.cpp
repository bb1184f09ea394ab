// The hot paths of exact numbers, JSON equality and locations: number comparisons in their
// fixed-width and decimal forms, value equality and hashing, and building instance locations.
#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.h"
#include "tessaly/exact/cmp.h"
#include "tessaly/exact/numeric.h"
#include "tessaly/paths.h"

namespace quorvela::tessaly {
namespace {

// Times number, equality, hash and location functions on inputs that range from plain to extreme.
// The number benchmarks start from the text in each iteration, while the value and path benchmarks
// build their operands before the loop and time only the operation.
void BM_NumberTextsEqual(benchmark::State& state, const char* a, const char* b) {
  for (auto _ : state) benchmark::DoNotOptimize(number_texts_equal(a, b));
}
BENCHMARK_CAPTURE(BM_NumberTextsEqual, int64, "123456789", "123456789");
// Both texts are 1.5, since 15e-1 is 15 * 10^-1, so comparing characters would not find them
// equal.
BENCHMARK_CAPTURE(BM_NumberTextsEqual, decimal, "1.50", "15e-1");
// 2^64, one more than the largest uint64_t, written out and in scientific form.
BENCHMARK_CAPTURE(BM_NumberTextsEqual, beyond_u64, "18446744073709551616", "1.8446744073709551616e19");
// Both are 10^999999999, the second with one power of ten moved into its digits. Written out, the
// number would have a billion digits.
BENCHMARK_CAPTURE(BM_NumberTextsEqual, huge_exponent, "1e999999999", "10e999999998");

void BM_NumberTextIsInteger(benchmark::State& state, const char* text) {
  for (auto _ : state) benchmark::DoNotOptimize(number_text_is_integer(text));
}
BENCHMARK_CAPTURE(BM_NumberTextIsInteger, int64, "-42");
BENCHMARK_CAPTURE(BM_NumberTextIsInteger, decimal, "12.000");
BENCHMARK_CAPTURE(BM_NumberTextIsInteger, huge_exponent, "1e999999");

void BM_NumberExceedsU64(benchmark::State& state, const char* text) {
  for (auto _ : state) benchmark::DoNotOptimize(number_exceeds_u64(text, 0));
}
BENCHMARK_CAPTURE(BM_NumberExceedsU64, u64, "17");
// 10^-400 lies below the smallest positive double, about 4.9e-324, so a double would round it to
// zero.
BENCHMARK_CAPTURE(BM_NumberExceedsU64, tiny, "1e-400");

void BM_ParseNumberFraction(benchmark::State& state, const char* text) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_number_fraction(text));
}
BENCHMARK_CAPTURE(BM_ParseNumberFraction, short, "0.125");
BENCHMARK_CAPTURE(BM_ParseNumberFraction, e_minus_300, "7e-300");

const char* kDocument =
    R"({"id": 12345, "name": "widget", "tags": ["a", "b", "c"], "price": 19.99,
        "dims": {"w": 1.5, "h": 2.0, "d": 0.25}, "stock": [1, 2, 3, 4, 5, 6, 7, 8]})";
const char* kSameDocument =
    R"({"stock": [1, 2, 3, 4, 5, 6, 7, 8.0], "dims": {"d": 25e-2, "h": 2, "w": 1.50},
        "price": 19.99, "tags": ["a", "b", "c"], "name": "widget", "id": 12345})";

void BM_JsonValuesEqual(benchmark::State& state) {
  const auto a = json::parse(kDocument).value();
  const auto b = json::parse(kSameDocument).value();
  for (auto _ : state) benchmark::DoNotOptimize(json_values_equal(a, b));
}
BENCHMARK(BM_JsonValuesEqual);

void BM_HashJsonValue(benchmark::State& state) {
  const auto a = json::parse(kDocument).value();
  for (auto _ : state) {
    // A new hasher for each iteration, so that the document is hashed from the same starting
    // state.
    base::Hasher h;
    hash_json_value(a, h);
    benchmark::DoNotOptimize(h.finish());
  }
}
BENCHMARK(BM_HashJsonValue);

void BM_PathToLocation(benchmark::State& state) {
  const InstancePath root;
  const InstancePath items = root.push_name("items");
  const InstancePath item = items.push_index(42);
  const InstancePath leaf = item.push_name("name");
  for (auto _ : state) benchmark::DoNotOptimize(path_to_location(leaf));
}
BENCHMARK(BM_PathToLocation);

void BM_PathToLocationSharedIndex(benchmark::State& state) {
  const InstancePath root;
  const InstancePath item = root.push_index(7);
  for (auto _ : state) benchmark::DoNotOptimize(path_to_location(item));
}
BENCHMARK(BM_PathToLocationSharedIndex);

void BM_LocationJoin(benchmark::State& state) {
  // The parent stays fixed and the joined location is discarded, so the path does not grow from
  // one iteration to the next.
  const Location parent = Location::from_text("/properties/address/properties");
  for (auto _ : state) benchmark::DoNotOptimize(location_join(parent, "street"));
}
BENCHMARK(BM_LocationJoin);

}  // namespace
}  // namespace quorvela::tessaly
