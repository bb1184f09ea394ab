// Per-pair timings of is_valid, validate and trace over corpora of schemas and instances (see
// corpus/make_corpus.py and corpus/make_openapi_pairs.py). Prints one JSON line per pair:
//   {"corpus": file, "schema": name, "index": i, "valid": bool, "is_valid_ns": x,
//    "validate_ns": y, "trace_ns": z, "events": n}
// and then, per corpus, one line with the median and 90th percentile of each operation:
//   {"corpus": file, "pairs": n, "is_valid_ns": [median, p90], "validate_ns": [...], ...}
// corpus/compare_jsonschema.py runs it beside the Python jsonschema and fastjsonschema packages.
// With --profile N it only calls one operation N times per pair (--invalid-only: on the invalid
// pairs), untimed, for a profiler such as callgrind: --op is_valid (the default), validate,
// iter_errors or trace. The calls are made from profiled_calls alone, so that a profiler can count
// them apart from reading and compiling (valgrind --tool=callgrind --collect-atstart=no
// --toggle-collect='*profiled_calls*'). Before them one call per pair warms the compiled schema
// up; with --first there is none and each pair gets a schema compiled for it alone and one call,
// the first after compiling.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "tessaly/compiler.h"
#include "tessaly/node.h"
#include "tessaly/options.h"

namespace {

using namespace quorvela;

// Nanoseconds of one call of fn: the least average over five batches of at least 0.2 ms each,
// so that a batch slowed by another process on a shared machine does not count.
template <typename F>
double time_ns(F&& fn) {
  using clock = std::chrono::steady_clock;
  long reps = 1;
  double best = 0;
  for (int batch = 0; batch < 5;) {
    auto start = clock::now();
    for (long i = 0; i < reps; ++i) fn();
    double elapsed = std::chrono::duration<double, std::nano>(clock::now() - start).count();
    if (elapsed < 2e5 && reps < (1L << 20)) {
      reps *= 4;
      continue;
    }
    const double each = elapsed / static_cast<double>(reps);
    if (batch == 0 || each < best) best = each;
    ++batch;
  }
  return best;
}

// The value at fraction q (0..1) of the sorted figures, nearest rank.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t rank = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(rank, v.size() - 1)];
}

enum class Op { is_valid, validate, iter_errors, trace };

// Profile mode: only `op`, `repeat` calls per pair (of the invalid pairs alone when
// `invalid_only`), no timing and no output but a count, for callgrind or perf.
struct ProfileMode {
  long repeat = 0;
  bool invalid_only = false;
  bool first = false;
  Op op = Op::is_valid;
};

// Out of line, so that the calls around it compile the same whatever the validator's inlining.
[[gnu::noinline]] bool call_op(const tessaly::CompiledValidator& compiled,
                               json::ValueRef instance, Op op) {
  switch (op) {
    case Op::is_valid:
      return compiled.is_valid(instance);
    case Op::validate:
      return compiled.validate(instance) == nullptr;
    case Op::iter_errors:
      return compiled.iter_errors(instance).empty();
    case Op::trace: {
      std::size_t events = 0;
      auto count = [&](const tessaly::TraceEvent&) { ++events; };
      return compiled.trace(instance, count) && events > 0;
    }
  }
  return false;
}

// The calls a profiler counts (see --profile), and the warm-up call it does not.
[[gnu::noinline]] bool profiled_calls(const tessaly::CompiledValidator& compiled,
                                      json::ValueRef instance, Op op, long repeat) {
  bool all = true;
  for (long i = 0; i < repeat; ++i) all &= call_op(compiled, instance, op);
  return all;
}
[[gnu::noinline]] bool warm_up_call(const tessaly::CompiledValidator& compiled,
                                    json::ValueRef instance, Op op) {
  return call_op(compiled, instance, op);
}

int run_corpus(const char* file, bool formats_off, const ProfileMode& profile) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto corpus = json::parse(ss.str());
  if (!corpus.ok()) {
    std::fprintf(stderr, "corpus %s: %s\n", file, corpus.error().message().c_str());
    return 1;
  }
  tessaly::ValidatorOptions options;
  if (formats_off) options.set_validate_formats(false);
  std::vector<double> is_valid_all, validate_all, trace_all;
  for (json::ValueRef entry : corpus->items()) {
    std::string name(entry.find("name")->as_string());
    json::Value schema = corpus->share(*entry.find("schema"));
    auto compiled = tessaly::compile_document(options, schema);
    if (!compiled.ok()) {
      // Reported and left out: the Python side leaves out the same schemas.
      std::printf("{\"corpus\":\"%s\",\"schema\":\"%s\",\"compile_error\":true}\n", file,
                  name.c_str());
      continue;
    }
    std::size_t index = 0;
    for (json::ValueRef instance : entry.find("instances")->items()) {
      volatile bool sink = false;
      if (profile.repeat > 0) {
        if (profile.invalid_only && compiled->is_valid(instance)) continue;
        if (profile.first) {
          // A schema of its own per pair, so that each call is the first after compiling.
          auto fresh = tessaly::compile_document(options, schema);
          sink = profiled_calls(*fresh, instance, profile.op, 1);
        } else {
          sink = warm_up_call(*compiled, instance, profile.op);
          sink = profiled_calls(*compiled, instance, profile.op, profile.repeat);
        }
        is_valid_all.push_back(0);
        continue;
      }
      bool valid = compiled->is_valid(instance);
      double is_valid_ns = time_ns([&] { sink = compiled->is_valid(instance); });
      double validate_ns = time_ns([&] { sink = compiled->validate(instance) == nullptr; });
      std::size_t events = 0;
      auto count = [&](const tessaly::TraceEvent&) { ++events; };
      double trace_ns = time_ns([&] { sink = compiled->trace(instance, count); });
      events = 0;
      compiled->trace(instance, count);
      is_valid_all.push_back(is_valid_ns);
      validate_all.push_back(validate_ns);
      trace_all.push_back(trace_ns);
      std::printf(
          "{\"corpus\":\"%s\",\"schema\":\"%s\",\"index\":%zu,\"valid\":%s,\"is_valid_ns\":%.1f,"
          "\"validate_ns\":%.1f,\"trace_ns\":%.1f,\"events\":%zu}\n",
          file, name.c_str(), index, valid ? "true" : "false", is_valid_ns, validate_ns, trace_ns,
          events);
      ++index;
    }
  }
  if (profile.repeat > 0) {
    std::printf("{\"corpus\":\"%s\",\"profiled_pairs\":%zu}\n", file, is_valid_all.size());
    return 0;
  }
  auto pair = [](const std::vector<double>& v) {
    return "[" + std::to_string(percentile(v, 0.5)) + "," + std::to_string(percentile(v, 0.9)) +
           "]";
  };
  std::printf("{\"corpus\":\"%s\",\"pairs\":%zu,\"is_valid_ns\":%s,\"validate_ns\":%s,"
              "\"trace_ns\":%s}\n",
              file, is_valid_all.size(), pair(is_valid_all).c_str(), pair(validate_all).c_str(),
              pair(trace_all).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --formats-off: "format" is an annotation whatever the draft says.
  // --profile N: one operation N times per pair, untimed (--op is_valid|validate|iter_errors|trace,
  // is_valid by default); --invalid-only: of the invalid pairs alone; --first: once per pair, the
  // first call after compiling.
  bool formats_off = false;
  ProfileMode profile;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--formats-off") {
      formats_off = true;
    } else if (arg == "--profile" && i + 1 < argc) {
      profile.repeat = std::atol(argv[++i]);
    } else if (arg == "--invalid-only") {
      profile.invalid_only = true;
    } else if (arg == "--first") {
      profile.first = true;
    } else if (arg == "--op" && i + 1 < argc) {
      const std::string_view name(argv[++i]);
      if (name == "is_valid") {
        profile.op = Op::is_valid;
      } else if (name == "validate") {
        profile.op = Op::validate;
      } else if (name == "iter_errors") {
        profile.op = Op::iter_errors;
      } else if (name == "trace") {
        profile.op = Op::trace;
      } else {
        std::fprintf(stderr, "unknown --op %s\n", argv[i]);
        return 2;
      }
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr,
                 "usage: %s [--formats-off] [--profile N [--op OP] [--first] [--invalid-only]] "
                 "corpus.json...\n",
                 argv[0]);
    return 2;
  }
  for (const char* file : files) {
    if (int rc = run_corpus(file, formats_off, profile); rc != 0) return rc;
  }
  return 0;
}
