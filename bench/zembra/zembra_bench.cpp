// Building the keyword coverage map of a large API-style schema, and the slot lookups that
// tracing makes for every evaluated keyword.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
#include "zembra/map.h"

namespace quorvela::zembra {
namespace {

// A component-style document: `models` object schemas under "definitions", each with a dozen
// properties of the usual kinds (typed scalars with bounds, formats, patterns, enums, arrays of
// references, nullable fields, a oneOf/anyOf/allOf) and references between models; the root
// refers to every model once through its own properties.
std::string api_schema(int models) {
  std::string out = R"({"type": "object", "required": ["m0"], "properties": {)";
  for (int i = 0; i < models; ++i) {
    if (i) out += ", ";
    out += "\"m" + std::to_string(i) + "\": {\"$ref\": \"#/definitions/Model" + std::to_string(i) +
           "\"}";
  }
  out += R"(}, "additionalProperties": false, "definitions": {)";
  for (int i = 0; i < models; ++i) {
    const std::string next = "#/definitions/Model" + std::to_string((i + 1) % models);
    const std::string other = "#/definitions/Model" + std::to_string((i * 7 + 3) % models);
    if (i) out += ", ";
    out += "\"Model" + std::to_string(i) + "\": {";
    out += R"("type": "object", "description": "a model", "required": ["id", "name", "status"],)";
    out += R"( "additionalProperties": false, "properties": {)";
    out += R"("id": {"type": "integer", "format": "int64", "minimum": 1},)";
    out += R"( "name": {"type": "string", "minLength": 1, "maxLength": 120,)";
    out += R"( "pattern": "^[A-Za-z][A-Za-z0-9 _-]*$"},)";
    out += R"( "slug": {"type": "string", "pattern": ".*", "example": "abc"},)";
    out += R"( "status": {"type": "string", "default": "active",)";
    out += R"( "enum": ["active", "pending", "closed", "archived"]},)";
    out += R"( "score": {"type": "number", "minimum": 0, "maximum": 100,)";
    out += R"( "exclusiveMaximum": true, "multipleOf": 0.5},)";
    out += R"( "created": {"type": "string", "format": "date-time", "readOnly": true},)";
    out += R"( "photo": {"type": "string", "format": "binary", "nullable": true},)";
    out += R"( "tags": {"type": "array", "items": {"type": "string", "maxLength": 30},)";
    out += R"( "uniqueItems": true, "maxItems": 20, "minItems": 0},)";
    out += R"( "meta": {"type": "object", "additionalProperties": {"type": "string"},)";
    out += R"( "maxProperties": 50},)";
    out += R"( "parent": {"$ref": ")" + next + R"("},)";
    out += R"( "links": {"type": "array", "items": {"$ref": ")" + other + R"("}},)";
    out += R"( "kind": {"oneOf": [{"type": "string", "enum": ["a", "b"]},)";
    out += R"( {"type": "integer", "minimum": 0}]},)";
    out += R"( "value": {"anyOf": [{"type": "string"}, {"type": "number"}, {"type": "null"}]},)";
    out += R"( "extra": {"allOf": [{"$ref": ")" + next;
    out += R"("}, {"type": "object", "required": ["id"]}]}}})";
  }
  out += "}}";
  return out;
}

json::Value parse_or_die(const std::string& text) {
  json::ParseOptions options;
  auto v = json::parse(text, options);
  if (!v.ok()) std::abort();
  return std::move(v).value();
}

void BM_BuildMap(benchmark::State& state) {
  const json::Value schema = parse_or_die(api_schema(static_cast<int>(state.range(0))));
  std::size_t slots = 0;
  for (auto _ : state) {
    auto map = prepare_keyword_coverage_map(schema, Draft::Draft4, {}, {});
    if (!map.ok()) std::abort();
    slots = map->size();
    benchmark::DoNotOptimize(map);
  }
  state.counters["slots"] = static_cast<double>(slots);
  state.counters["slots_per_s"] =
      benchmark::Counter(static_cast<double>(slots), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildMap)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The locations of a built map as separate Location objects (the validator holds its own), in a
// random order so that consecutive lookups do not walk the table sequentially.
struct LookupFixture {
  json::Value schema;
  KeywordCoverageMap map;
  std::vector<Location> keys;

  explicit LookupFixture(int models) : schema(parse_or_die(api_schema(models))) {
    auto built = prepare_keyword_coverage_map(schema, Draft::Draft4, {}, {});
    if (!built.ok()) std::abort();
    map = std::move(built).value();
    for (const auto& e : map.entries()) keys.push_back(Location::from_text(e.location.text()));
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  }
};

void BM_FindByLocation(benchmark::State& state) {
  LookupFixture f(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    KeywordSlot* slot = f.map.find(f.keys[i]);
    ++slot->valid;
    if (++i == f.keys.size()) i = 0;
  }
  state.counters["slots"] = static_cast<double>(f.map.size());
}
BENCHMARK(BM_FindByLocation)->Arg(20)->Arg(1000);

// A keyword that is satisfied makes the tracer look up its ten sibling keys, most of them absent.
void BM_SiblingLookups(benchmark::State& state) {
  LookupFixture f(static_cast<int>(state.range(0)));
  static constexpr std::string_view kSiblings[] = {
      "additionalProperties", "additionalItems", "unevaluatedItems", "unevaluatedProperties",
      "uniqueItems",          "exclusiveMaximum", "exclusiveMinimum", "allOf",
      "properties",           "patternProperties"};
  std::size_t i = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    for (std::string_view k : kSiblings) found += f.map.find_child(f.keys[i], k) != nullptr;
    if (++i == f.keys.size()) i = 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_SiblingLookups)->Arg(1000);

}  // namespace
}  // namespace quorvela::zembra
