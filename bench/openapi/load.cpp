// Loads an API description given by path (JSON, or YAML when it is not JSON) and prints one line:
//   document: operations=N routes=R problems=P load_ms=T
// where T is the time of building the model from the parsed document. Schema preparation is not
// part of this program yet: a counting stand-in receives every schema and prepares none.
// With --generate N it instead writes a generated document of about N operations to stdout.
//
// Whatever the input, the program prints its line and exits 0 once the model is built; a file
// that cannot be read or parsed gives zeros and a note on stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/openapi/loader.h"
#include "generate.h"
#include "json/reader.h"
#include "yaml/reader.h"

namespace {

using namespace quorvela;

class CountingPreparer final : public core::SchemaPreparer {
 public:
  std::size_t schemas = 0;
  base::Result<std::unique_ptr<core::PreparedSchema>, core::ProblemKind> prepare(
      const core::PreparationRequest&) override {
    ++schemas;
    return std::unique_ptr<core::PreparedSchema>();
  }
};

void print_line(std::size_t operations, std::size_t routes, std::size_t problems, double ms) {
  std::printf("document: operations=%zu routes=%zu problems=%zu load_ms=%.3f\n", operations,
              routes, problems, ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--generate") {
    std::fputs(bench::generate_document(std::atoi(argv[2])).c_str(), stdout);
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DOCUMENT [BASE_PATH] | --generate N\n", argv[0]);
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      print_line(0, 0, 0, 0.0);
      return 0;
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
      return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    CountingPreparer preparer;
    std::optional<std::string_view> base;
    if (argc > 2) base = argv[2];
    const core::ApiSpec spec = core::build_spec(doc, base, argv[1], preparer);
    const auto end = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(end - start).count();
    print_line(spec.operation_count(), spec.path_items.size(), spec.problems.size(), ms);
    std::fprintf(stderr, "parse_ms=%.3f schemas_handed_to_preparation=%zu (none prepared)\n",
                 std::chrono::duration<double, std::milli>(start - parse_start).count(),
                 preparer.schemas);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "internal error: %s\n", e.what());
    print_line(0, 0, 0, 0.0);
    return 1;
  }
  return 0;
}
