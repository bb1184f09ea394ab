// Compiles one JSON Schema as compile_document does and prints what the compilation built, for
// bench/python/dynamic_costs_bench.py (which builds it against each build it compares):
//
//   tessaly_compile_nodes SCHEMA [REPEAT]
//
// prints {"nodes": n, "seconds": s, "error": "..."}: the nodes the compiler built (its own count),
// the best of REPEAT compilations (default 5), and the refusal's message (empty when it compiled).
//
//   tessaly_compile_nodes --trace PAIRS REPEAT
//
// PAIRS is a JSON Lines file of {"schema": S, "instances": [...]}: each schema is compiled, and
// every instance traced REPEAT times; prints {"seconds": s, "events": n}, the time of all the
// traces and the events of one round.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly/compile_internal.h"
#include "tessaly/compiler.h"

namespace {

int trace_pairs(const char* path, int repeat) {
  using namespace quorvela;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  double seconds = 0;
  std::size_t events = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto entry = json::parse(line);
    if (!entry.ok()) return 1;
    const json::Value schema(entry->document(), *entry->find("schema"));
    auto compiled = tessaly::compile_document(tessaly::ValidatorOptions(), schema);
    if (!compiled.ok()) {
      std::fprintf(stderr, "%s\n", compiled.error()->message().c_str());
      return 1;
    }
    const json::ValueRef instances = *entry->find("instances");
    for (std::size_t i = 0; i < instances.size(); ++i) {
      const json::ValueRef instance = instances[i];
      compiled->trace(instance, [&](const tessaly::TraceEvent&) { ++events; });
      const auto start = std::chrono::steady_clock::now();
      for (int r = 0; r < repeat; ++r) compiled->trace(instance, [](const tessaly::TraceEvent&) {});
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  std::printf("{\"seconds\": %.6f, \"events\": %zu}\n", seconds, events);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvela;
  if (argc == 4 && std::string_view(argv[1]) == "--trace") {
    return trace_pairs(argv[2], std::atoi(argv[3]));
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SCHEMA [REPEAT]\n", argv[0]);
    return 2;
  }
  const int repeat = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Schemas nested past the reader's default bound reach the compiler's own.
  auto parsed = json::parse(text.str(), json::ParseOptions{4096});
  if (!parsed.ok()) {
    std::fprintf(stderr, "schema: %s\n", parsed.error().message().c_str());
    return 1;
  }
  const json::Value schema = std::move(*parsed);
  const tessaly::ValidatorOptions options;
  const referencing::Draft draft =
      referencing::draft_of_schema(referencing::Draft::Draft202012, schema);
  const std::string base = tessaly::root_base_uri_text(options, schema, draft);
  std::size_t nodes = 0;
  std::string error;
  double best = 0;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    referencing::RegistryBuildInput input;
    if (!referencing::add_pending_resource(input, base, schema, draft).ok()) return 1;
    auto registry = referencing::build_registry(std::move(input));
    if (!registry.ok()) return 1;
    tessaly::SharedCompileState shared;
    tessaly::CompileContext context(
        options,
        referencing::RegistryResolver(
            *registry.value(),
            referencing::make_shared_uri(referencing::parse_absolute_uri(base).value())),
        referencing::find_vocabularies(*registry.value(), draft, schema),
        tessaly::Location::root(), tessaly::Location::root(), shared, draft, schema.document());
    tessaly::NodeResult node = tessaly::compile_subschema(context, schema, draft);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (i == 0 || seconds < best) best = seconds;
    nodes = shared.compiled_nodes;
    error = node.ok() ? std::string() : node.error()->message();
  }
  std::string quoted;
  for (char c : error) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  std::printf("{\"nodes\": %zu, \"seconds\": %.6f, \"error\": \"%s\"}\n", nodes, best,
              quoted.c_str());
  return 0;
}
