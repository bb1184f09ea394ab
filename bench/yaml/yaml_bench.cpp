// Reading speed of the YAML reader on a large OpenAPI-like document in block style, and on a
// document that expands many aliases (every expansion is a copy).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "yaml/reader.h"

namespace {

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid and repeated runs read the same text.
const std::string& openapi_like_yaml() {
  static const std::string doc = [] {
    // The fixed seed gives the same random sequence in every run. The operands of + may be
    // evaluated in either order, though, so another compiler can place the words differently.
    std::mt19937 rng(42);
    const char* words[] = {"pet", "store", "order", "user", "item", "invoice", "account", "tag"};
    auto word = [&] { return std::string(words[rng() % 8]); };
    std::string s = "openapi: 3.1.0\ninfo:\n  title: Generated API\n  version: 1.0.0\npaths:\n";
    // 1500 paths with 3 methods of 3 parameters each make 4500 operations and 13,500 parameters.
    // The number p at the end of each path keeps the mapping keys distinct even when the random
    // words repeat.
    for (int p = 0; p < 1500; ++p) {
      s += "  /" + word() + "s/{" + word() + "Id}/" + word() + std::to_string(p) + ":\n";
      for (const char* m : {"get", "post", "delete"}) {
        s += std::string("    ") + m + ":\n      operationId: op" + std::to_string(p) + "_" + m +
             "\n      summary: Operates on a " + word() + " and its related " + word() +
             " records.\n      parameters:\n";
        for (int q = 0; q < 3; ++q) {
          s += "        - name: " + word() + std::to_string(q) +
               "\n          in: query\n          required: false\n          schema: {type: "
               "integer, minimum: 0, maximum: " +
               std::to_string(rng() % 100000) + ", default: 10}\n";
        }
        // The reference is quoted because a # after a space would start a YAML comment and leave
        // $ref empty. The status keys come in both forms, 200 plain and '404' quoted.
        s += "      responses:\n        200:\n          description: OK\n          content:\n"
             "            application/json:\n              schema:\n                $ref: "
             "'#/components/schemas/" + word() + "'\n        '404':\n          description: "
             "Not found\n";
      }
    }
    s += "components:\n  schemas:\n";
    for (int c = 0; c < 800; ++c) {
      s += "    Schema" + std::to_string(c) +
           ":\n      type: object\n      required: [id, name]\n      properties:\n"
           "        id: {type: integer, format: int64, example: " + std::to_string(rng()) +
           "}\n        name: {type: string, maxLength: 64}\n        weight: {type: number, "
           "minimum: 0.5, example: 12.25}\n";
    }
    return s;
  }();
  return doc;
}

// 2,000 references to a shared parameter block of 20 nodes: 40,000 expanded nodes.
const std::string& alias_heavy_yaml() {
  static const std::string doc = [] {
    // The anchor &p has to come before the first *p, since an alias can only name an anchor
    // already seen.
    std::string s = "shared: &p\n  name: limit\n  in: query\n  schema: {type: integer, minimum: "
                    "1, maximum: 100, enum: [1, 2, 5, 10, 20, 50, 100]}\n  examples: {a: 1, b: "
                    "2}\nuses:\n";
    for (int i = 0; i < 2000; ++i) s += "  - *p\n";
    return s;
  }();
  return doc;
}

// Speed is counted in bytes of source text. An alias line is only 7 bytes but expands to the whole
// shared block, so the two benchmarks' byte rates are not comparable.
void run(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    auto r = quorvela::yaml::parse(doc);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// The document is an argument of run, so it is generated before the timed loop begins.
void BM_YamlOpenApiDocument(benchmark::State& state) { run(state, openapi_like_yaml()); }
void BM_YamlAliasExpansion(benchmark::State& state) { run(state, alias_heavy_yaml()); }

BENCHMARK(BM_YamlOpenApiDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlAliasExpansion)->Unit(benchmark::kMillisecond);

}  // namespace
