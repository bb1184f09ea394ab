// Per-pair timings of is_valid and trace over a corpus of schemas and instances (see
// corpus/make_corpus.py). Prints one JSON line per pair:
//   {"schema": name, "index": i, "valid": bool, "is_valid_ns": x, "trace_ns": y, "events": n}
// corpus/compare_jsonschema.py runs it beside the Python jsonschema package.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "json/reader.h"
#include "tessaly/compiler.h"
#include "tessaly/node.h"
#include "tessaly/options.h"

namespace {

using namespace quorvela;

// Average nanoseconds of fn over enough repetitions to last about a millisecond.
template <typename F>
double time_ns(F&& fn) {
  using clock = std::chrono::steady_clock;
  for (long reps = 1;; reps *= 4) {
    auto start = clock::now();
    for (long i = 0; i < reps; ++i) fn();
    double elapsed = std::chrono::duration<double, std::nano>(clock::now() - start).count();
    if (elapsed > 1e6 || reps >= (1L << 20)) return elapsed / static_cast<double>(reps);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus.json\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto corpus = json::parse(ss.str());
  if (!corpus.ok()) {
    std::fprintf(stderr, "corpus: %s\n", corpus.error().message().c_str());
    return 1;
  }
  tessaly::ValidatorOptions options;
  for (json::ValueRef entry : corpus->items()) {
    std::string name(entry.find("name")->as_string());
    json::Value schema = corpus->share(*entry.find("schema"));
    auto compiled = tessaly::compile_document(options, schema);
    if (!compiled.ok()) {
      std::fprintf(stderr, "schema %s does not compile\n", name.c_str());
      return 1;
    }
    std::size_t index = 0;
    for (json::ValueRef instance : entry.find("instances")->items()) {
      volatile bool sink = false;
      bool valid = compiled->is_valid(instance);
      double is_valid_ns = time_ns([&] { sink = compiled->is_valid(instance); });
      std::size_t events = 0;
      auto count = [&](const tessaly::TraceEvent&) { ++events; };
      double trace_ns = time_ns([&] { sink = compiled->trace(instance, count); });
      events = 0;
      compiled->trace(instance, count);
      std::printf(
          "{\"schema\":\"%s\",\"index\":%zu,\"valid\":%s,\"is_valid_ns\":%.1f,\"trace_ns\":%.1f,"
          "\"events\":%zu}\n",
          name.c_str(), index, valid ? "true" : "false", is_valid_ns, trace_ns, events);
      ++index;
    }
  }
  return 0;
}
