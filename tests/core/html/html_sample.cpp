// Writes the sample page the browser test opens: the hostile document with its traffic, holding
// covered, partial, uncovered and deprecated operations.
#include <cstdio>
#include <fstream>

#include "core/html/hostile_fixture.h"
#include "core/html/page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.html\n", argv[0]);
    return 2;
  }
  quorvela::core::MapState state = quorvela::core::testing::hostile_state();
  std::ofstream(argv[1], std::ios::binary)
      << quorvela::core::render_html_report(state.spec, "<img src=x onerror=alert(1)>");
  return 0;
}
