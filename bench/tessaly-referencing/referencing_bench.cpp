// The reference registry's paths: a resolution-cache hit, reference look-ups (pointer, anchor,
// dynamic anchor), and building a registry that pulls in the built-in meta-schemas.
#include <benchmark/benchmark.h>

#include "json/reader.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly-referencing/resolver.h"

namespace quorvela::referencing {
namespace {

// Times reference resolution over a registry holding one small schema and the meta-schema it
// refers to. The schema has one target for each kind of look-up: a plain anchor, a nested resource
// with its own $id, and a dynamic anchor. Each look-up benchmark builds its own registry, makes a
// resolver or base URI for the root document, and then repeats a single resolution. The last
// benchmark times the building itself.
constexpr std::string_view kSchema = R"({
  "$id": "http://example.com/root.json",
  "$defs": {
    "a": {"$anchor": "named", "type": "string"},
    "b": {"$id": "b.json", "properties": {"x": {"$ref": "#/$defs/c"}}, "$defs": {"c": {}}},
    "meta": {"$dynamicAnchor": "meta"}
  },
  "properties": {"p": {"$ref": "#/$defs/b/properties/x"}},
  "$ref": "https://json-schema.org/draft/2020-12/schema"
})";

// Parses once and returns a json::Value by value, so callers never hold a reference to the static.
json::Value schema() {
  static const json::Value value = std::move(json::parse(kSchema)).value();
  return value;
}

// Builds a new registry on each call, so a resolution cached by one benchmark cannot speed up
// another.
base::Ref<Registry> registry() {
  RegistryBuildInput input;
  (void)add_pending_resource(input, "http://example.com/root.json", schema(), Draft::Draft202012);
  return std::move(build_registry(std::move(input))).value();
}

void BM_ResolveAgainstBaseHit(benchmark::State& state) {
  auto r = registry();
  SharedUri base = make_shared_uri(*parse_absolute_uri("http://example.com/root.json"));
  (void)resolve_against_base(*r, base, "b.json#/properties/x");
  for (auto _ : state) {
    auto uri = resolve_against_base(*r, base, "b.json#/properties/x");
    benchmark::DoNotOptimize(uri);
  }
}
BENCHMARK(BM_ResolveAgainstBaseHit);

void BM_LookupPointerThroughSubresource(benchmark::State& state) {
  auto r = registry();
  RegistryResolver resolver(*r,
                            make_shared_uri(*parse_absolute_uri("http://example.com/root.json")));
  for (auto _ : state) {
    auto resolved = resolver_lookup(resolver, "#/$defs/b/properties/x");
    benchmark::DoNotOptimize(resolved);
  }
}
BENCHMARK(BM_LookupPointerThroughSubresource);

void BM_LookupAnchor(benchmark::State& state) {
  auto r = registry();
  RegistryResolver resolver(*r,
                            make_shared_uri(*parse_absolute_uri("http://example.com/root.json")));
  for (auto _ : state) {
    auto resolved = resolver_lookup(resolver, "#named");
    benchmark::DoNotOptimize(resolved);
  }
}
BENCHMARK(BM_LookupAnchor);

void BM_LookupDynamicAnchorFromMetaSchema(benchmark::State& state) {
  auto r = registry();
  RegistryResolver root(*r, make_shared_uri(*parse_absolute_uri("http://example.com/root.json")));
  auto meta =
      std::move(resolver_lookup(root, "https://json-schema.org/draft/2020-12/schema")).value();
  auto applicator = std::move(resolver_lookup(meta.resolver, "meta/applicator")).value();
  for (auto _ : state) {
    auto resolved = resolver_lookup(applicator.resolver, "#meta");
    benchmark::DoNotOptimize(resolved);
  }
}
BENCHMARK(BM_LookupDynamicAnchorFromMetaSchema);

void BM_BuildRegistryWithMetaSchemas(benchmark::State& state) {
  json::Value value = schema();
  for (auto _ : state) {
    // The input is moved into the build, so each iteration needs a fresh one; filling it is part
    // of the time.
    RegistryBuildInput input;
    (void)add_pending_resource(input, "http://example.com/root.json", value, Draft::Draft202012);
    auto built = build_registry(std::move(input));
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_BuildRegistryWithMetaSchemas);

}  // namespace
}  // namespace quorvela::referencing
