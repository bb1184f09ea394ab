// Compiles one JSON Schema as compile_document does and prints what the compilation built, for
// bench/python/dynamic_costs_bench.py (which builds it against each build it compares):
//
//   tessaly_compile_nodes SCHEMA [REPEAT]
//
// prints {"nodes": n, "seconds": s, "error": "..."}: the nodes the compiler built (its own count),
// the best of REPEAT compilations (default 5), and the refusal's message (empty when it compiled).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "json/reader.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly/compile_internal.h"
#include "tessaly/compiler.h"

int main(int argc, char** argv) {
  using namespace quorvela;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SCHEMA [REPEAT]\n", argv[0]);
    return 2;
  }
  const int repeat = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse(text.str());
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
