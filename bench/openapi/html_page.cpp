// Writes the HTML report of the generated 1,000-operation document with recorded traffic to the
// file named on the command line and prints its size and the time it took to render, for the
// browser measurement (html_browser.py) to open.
#include <chrono>
#include <cstdio>
#include <fstream>

#include "core/html/page.h"
#include "recorded.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.html\n", argv[0]);
    return 2;
  }
  using namespace quorvela;
  const core::ApiSpec& spec = bench::recorded().spec;
  const auto start = std::chrono::steady_clock::now();
  const std::string page = core::render_html_report(spec, "generated");
  const auto end = std::chrono::steady_clock::now();
  std::ofstream(argv[1], std::ios::binary) << page;
  std::printf("operations=%zu bytes=%zu render_ms=%.1f\n", spec.operation_count(), page.size(),
              std::chrono::duration<double, std::milli>(end - start).count());
  return 0;
}
