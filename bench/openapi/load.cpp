// Loads an API description given by path (JSON, or YAML when it is not JSON), preparing every
// schema, and prints one line:
//   document: operations=N routes=R problems=P load_ms=T prepared=S slots=K peak_rss_mb=M
// where T is the time of building the model (every schema compiled and mapped) from the parsed
// document, S the number of distinct schemas prepared, K the slots of every descriptor's map and
// M the process's peak resident memory. Parse time, the requests answered and the slots the
// layouts store (each distinct run of slots once) go to stderr.
// With --generate N it instead writes a generated document of about N operations to stdout;
// with --generate-linked C N, one of C heavily linked components and N paths (two operations each);
// with --generate-chained C N, one of C components each composed ("allOf") of the one before it
// and N operations returning them.
// With --problems before the document it also prints every load problem, one per line after the
// summary: "DOCUMENT: problem" for a problem of the whole document (those come first, named by the
// path given, as the reports name them), "METHOD route: problem" for one of an operation. With
// --trace N before the document it then traces an empty object into the first N response bodies
// and prints to stderr the heap in use before and after.
//
// Whatever the input, the program prints its line and exits 0 once the model is built; a file
// that cannot be read or parsed gives zeros, a note on stderr and exit status 1, so that a script
// timing loads never takes a load that did not happen for one that did.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/document/loader.h"
#include "http/methods.h"
#include "core/preparation/preparation.h"
#include "core/recording/tracing.h"
#include "generate.h"
#include "json/reader.h"
#include "yaml/reader.h"

namespace {

using namespace quorvela;

double peak_rss_mb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void print_line(std::size_t operations, std::size_t routes, std::size_t problems, double ms,
                std::size_t prepared = 0, std::size_t slots = 0) {
  std::printf(
      "document: operations=%zu routes=%zu problems=%zu load_ms=%.3f prepared=%zu slots=%zu "
      "peak_rss_mb=%.1f\n",
      operations, routes, problems, ms, prepared, slots, peak_rss_mb());
}

std::size_t slot_count(const core::ApiSpec& spec) {
  std::size_t slots = 0;
  for (const auto& [route, item] : spec.path_items) {
    for (const auto& op : item.operations) {
      if (!op) continue;
      for (const auto& p : op->parameters) slots += p.keyword_map.size();
      auto add_content = [&](const core::ResponseEntry& r) {
        for (const auto& m : r.content) slots += m.keyword_map.size();
      };
      for (const auto& r : op->responses) add_content(r);
      if (op->has_default) add_content(op->default_response);
    }
  }
  return slots;
}

double heap_mb() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

// Traces an empty object into the first `count` prepared response bodies: the memory that the
// first traffic on a few descriptors adds (their counters and their layouts' lookup indexes).
void trace_response_bodies(core::ApiSpec& spec, std::size_t count) {
  const double before = heap_mb();
  const json::Value empty = json::parse("{}").value();
  std::size_t traced = 0;
  std::size_t slots = 0;
  for (auto& [route, item] : spec.path_items) {
    for (auto& op : item.operations) {
      if (!op) continue;
      for (auto& r : op->responses) {
        for (auto& m : r.content) {
          if (traced == count || !m.prepared) continue;
          (void)core::trace_value(m.keyword_map, m.schema, empty, m.prepared->validator, 1.0);
          ++traced;
          slots += m.keyword_map.size();
        }
      }
    }
  }
  std::fprintf(stderr, "traced=%zu traced_slots=%zu heap_before_mb=%.1f heap_after_mb=%.1f\n",
               traced, slots, before, heap_mb());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--generate") {
    std::fputs(bench::generate_document(std::atoi(argv[2])).c_str(), stdout);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--generate-linked") {
    std::fputs(bench::generate_linked_document(std::atoi(argv[2]), std::atoi(argv[3])).c_str(),
               stdout);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--generate-chained") {
    std::fputs(bench::generate_chained_document(std::atoi(argv[2]), std::atoi(argv[3])).c_str(),
               stdout);
    return 0;
  }
  bool list_problems = false;
  if (argc > 1 && std::string(argv[1]) == "--problems") {
    list_problems = true;
    --argc;
    ++argv;
  }
  std::size_t trace_bodies = 0;
  if (argc > 2 && std::string(argv[1]) == "--trace") {
    trace_bodies = static_cast<std::size_t>(std::atol(argv[2]));
    argc -= 2;
    argv += 2;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--problems] [--trace N] DOCUMENT [BASE_PATH] | --generate N\n",
                 argv[0]);
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      print_line(0, 0, 0, 0.0);
      return 1;
    }
    const auto parse_start = std::chrono::steady_clock::now();
    json::Value doc;
    if (auto j = json::parse(text.str()); j.ok()) {
      doc = std::move(j).value();
    } else if (auto y = yaml::parse(text.str()); y.ok()) {
      doc = std::move(y).value();
    } else {
      std::fprintf(stderr, "not JSON (%s) nor YAML (%s)\n", j.error().message().c_str(),
                   y.error().message().c_str());
      print_line(0, 0, 0, 0.0);
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    core::DocumentPreparer preparer;
    std::optional<std::string_view> base;
    if (argc > 2) base = argv[2];
    core::ApiSpec spec = core::build_spec(doc, base, argv[1], preparer);
    const auto end = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(end - start).count();
    print_line(spec.operation_count(), spec.path_items.size(), spec.problem_count(), ms,
               preparer.prepared(), slot_count(spec));
    if (list_problems) {
      for (const core::ProblemKind& p : spec.document_problems) {
        std::printf("%s: %s\n", argv[1], p.describe().c_str());
      }
      for (const auto& [route, item] : spec.path_items) {
        http::MethodCursor cursor(item.methods);
        while (auto step = http::path_item_operations_next(cursor, item.operations)) {
          const std::string_view method = http::method_name(step->first);
          for (const core::ProblemKind& p : step->second->load_problems) {
            std::printf("%.*s %s: %s\n", static_cast<int>(method.size()), method.data(),
                        route.c_str(), p.describe().c_str());
          }
        }
      }
    }
    std::fprintf(stderr, "parse_ms=%.3f schemas_requested=%zu stored_slots=%zu\n",
                 std::chrono::duration<double, std::milli>(start - parse_start).count(),
                 preparer.requests(), preparer.stored_slots());
    if (trace_bodies > 0) trace_response_bodies(spec, trace_bodies);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "internal error: %s\n", e.what());
    print_line(0, 0, 0, 0.0);
    return 1;
  }
  return 0;
}
