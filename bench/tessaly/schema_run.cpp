// Compiles one JSON Schema and runs operations of the validator on one instance, for
// bench/python/frame_edges_bench.py, which runs it in a fresh process per case (so that the peak
// memory of each phase is its own) and stops it past a time limit.
//
//   tessaly_schema_run SCHEMA INSTANCE OPERATIONS [REPEAT]
//
// SCHEMA and INSTANCE are JSON files (INSTANCE "-": compile only; SCHEMA read up to 4,096 levels
// deep); the draft is the schema's "$schema", else 2020-12. OPERATIONS is a comma-separated list
// of is_valid, validate, iter_errors, evaluate and trace (and, with no timing, for reading what a
// schema does where: events, trace's events; errors, iter_errors' errors with the errors of their
// branches indented; output, evaluate's output units indented; one JSON line each). Prints one
// JSON line per phase as soon as it ends, so that the phases finished before a stop are still
// read:
//   {"phase": "compile", "seconds": s, "peak_mb": m, "process_mb": p}
//   {"phase": "iter_errors", "seconds": s, "peak_mb": m, "process_mb": p, "valid": b, "count": n}
// seconds: the best of REPEAT calls (default 3; a call slower than a second is made once);
// peak_mb: the growth of the peak resident set over the phase; count: the errors listed
// (iter_errors), the output units' errors (evaluate) or the events reported (trace). Linux only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "tessaly/compiler.h"
#include "tessaly/node.h"
#include "tessaly/options.h"
#include "tessaly/paths.h"

namespace {

using namespace quorvela;

// A field of /proc/self/status in MB (VmRSS, VmHWM).
double status_mb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() &&
        line[field.size()] == ':') {
      return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024;
    }
  }
  return 0;
}

// Starts the peak resident set again from the current one and returns the current one.
double reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_mb("VmRSS");
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Prints each error with the errors of the branches it holds, indented.
void print_errors(const tessaly::ErrorList& errors, int depth) {
  for (const tessaly::BoxedError& e : errors) {
    std::printf("%*s{\"keyword\": \"%s\", \"location\": \"%s\", \"at\": \"%s\"}\n", depth * 2, "",
                std::string(tessaly::error_code_keyword(e->kind().code())).c_str(),
                std::string(e->schema_path().text()).c_str(),
                std::string(e->instance_path().text()).c_str());
    const auto code = e->kind().code();
    using Code = tessaly::ValidationErrorKind::Code;
    if (code == Code::AnyOf || code == Code::OneOfSeveralValid || code == Code::OneOfNoneValid) {
      for (const tessaly::ErrorList& branch : e->kind().context()) print_errors(branch, depth + 1);
    }
  }
}

// Prints an output unit's children, indented: validity, schema and instance locations, errors.
template <typename Unit>
void print_units(const Unit& unit, int depth) {
  for (const tessaly::EvaluationNode& c : unit.children) {
    std::printf("%*s{\"valid\": %s, \"location\": \"%s\", \"eval\": \"%s\", \"at\": \"%s\", "
                "\"errors\": %zu}\n",
                depth * 2, "", c.valid ? "true" : "false",
                std::string(c.schema_location.text()).c_str(), c.evaluation_path.text().c_str(),
                c.instance_location.text().c_str(), c.errors.size());
    print_units(c, depth + 1);
  }
}

// Counts the errors of an output unit and of its children.
template <typename Unit>
std::size_t count_errors(const Unit& unit) {
  std::size_t n = unit.errors.size();
  for (const tessaly::EvaluationNode& child : unit.children) n += count_errors(child);
  return n;
}

struct Outcome {
  bool valid = true;
  std::size_t count = 0;
};

// Runs `op` up to `repeat` times (once when a call takes over a second) and prints its line.
void run_phase(const char* name, int repeat, const std::function<Outcome()>& op) {
  using clock = std::chrono::steady_clock;
  const double before = reset_peak();
  double best = 0;
  Outcome outcome;
  for (int i = 0; i < repeat; ++i) {
    const auto start = clock::now();
    outcome = op();
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    if (i == 0 || seconds < best) best = seconds;
    if (seconds > 1) break;
  }
  const double peak = status_mb("VmHWM");
  std::printf(
      "{\"phase\": \"%s\", \"seconds\": %.6f, \"peak_mb\": %.1f, \"process_mb\": %.1f, "
      "\"valid\": %s, \"count\": %zu}\n",
      name, best, peak - before, peak, outcome.valid ? "true" : "false", outcome.count);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SCHEMA INSTANCE OPERATIONS [REPEAT]\n", argv[0]);
    return 2;
  }
  const int repeat = argc > 4 ? std::atoi(argv[4]) : 3;
  // Schemas nested past the document reader's bound reach the compiler's own nesting bounds.
  json::ParseOptions deep;
  deep.max_depth = 4096;
  auto schema = json::parse(read_file(argv[1]), deep);
  if (!schema.ok()) {
    std::fprintf(stderr, "schema: %s\n", schema.error().message().c_str());
    return 1;
  }
  json::Value instance = json::parse("null").value();
  if (std::string_view(argv[2]) != "-") {
    auto parsed = json::parse(read_file(argv[2]));
    if (!parsed.ok()) {
      std::fprintf(stderr, "instance: %s\n", parsed.error().message().c_str());
      return 1;
    }
    instance = std::move(*parsed);
  }

  // Each compilation's validator is dropped before the next, so that the phase's peak is one
  // validator's; the last one stays for the operations.
  tessaly::ValidatorOptions options;
  std::vector<tessaly::CompiledValidator> kept;
  std::string error;
  run_phase("compile", repeat, [&] {
    kept.clear();
    auto compiled = tessaly::compile_document(options, *schema);
    if (!compiled.ok()) {
      error = compiled.error()->message();
      return Outcome{false, 0};
    }
    kept.push_back(std::move(*compiled));
    return Outcome{};
  });
  if (kept.empty()) {
    std::fprintf(stderr, "compile: %s\n", error.c_str());
    return 1;
  }
  const tessaly::CompiledValidator& v = kept.front();

  std::stringstream operations(argv[3]);
  std::string op;
  while (std::getline(operations, op, ',')) {
    if (op == "is_valid") {
      run_phase("is_valid", repeat, [&] { return Outcome{v.is_valid(instance), 0}; });
    } else if (op == "validate") {
      run_phase("validate", repeat, [&] { return Outcome{v.validate(instance) == nullptr, 0}; });
    } else if (op == "iter_errors") {
      run_phase("iter_errors", repeat, [&] {
        tessaly::ErrorList errors = v.iter_errors(instance);
        return Outcome{errors.empty(), errors.size()};
      });
    } else if (op == "evaluate") {
      run_phase("evaluate", repeat, [&] {
        tessaly::TraceContext context;
        tessaly::InstancePath root;
        tessaly::EvaluationResult result = v.root.evaluate(instance, root, nullptr, context);
        return Outcome{result.valid, count_errors(result)};
      });
    } else if (op == "trace") {
      run_phase("trace", repeat, [&] {
        std::size_t events = 0;
        const bool valid = v.trace(instance, [&](const tessaly::TraceEvent&) { ++events; });
        return Outcome{valid, events};
      });
    } else if (op == "events") {
      // Each event of one trace, for reading what a schema counts where.
      const bool valid = v.trace(instance, [&](const tessaly::TraceEvent& e) {
        std::printf("{\"location\": \"%s\", \"at\": \"%s\", \"satisfied\": %s}\n",
                    std::string(e.location.text()).c_str(),
                    std::string(tessaly::path_to_location(e.instance_path).text()).c_str(),
                    e.outcome == tessaly::TraceOutcome::Satisfied ? "true" : "false");
      });
      std::printf("{\"phase\": \"events\", \"valid\": %s}\n", valid ? "true" : "false");
    } else if (op == "output") {
      tessaly::TraceContext context;
      tessaly::InstancePath root;
      const tessaly::EvaluationResult result = v.root.evaluate(instance, root, nullptr, context);
      print_units(result, 0);
      std::printf("{\"phase\": \"output\", \"valid\": %s}\n", result.valid ? "true" : "false");
    } else if (op == "errors") {
      // Each error iter_errors lists, with the errors of the branches it holds, indented.
      const tessaly::ErrorList errors = v.iter_errors(instance);
      print_errors(errors, 0);
      std::printf("{\"phase\": \"errors\", \"valid\": %s}\n", errors.empty() ? "true" : "false");
    } else if (!op.empty()) {
      std::fprintf(stderr, "unknown operation %s\n", op.c_str());
      return 2;
    }
  }
  return 0;
}
