// Writes an HTML report for the browser measurement (html_browser.py) and prints its size and
// the time it took to render (the best of three renders):
//   html_page CASE LAYOUT OUTPUT.html
// CASE "generated": the generated 1,000-operation document with recorded traffic; "shared": 300
// JSON bodies over 50 components that all reach each other, with traffic; anything else: a JSON
// document read from that file, without traffic. LAYOUT "compact" (the page users get) or
// "inline" (every row's details written out, the page as it was).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/html/page.h"
#include "recorded.h"

namespace {

using namespace quorvela;

constexpr int kBodies = 300;
constexpr int kComponents = 50;

// Component k has scalar properties with constraints and references to components k+1 and k+7
// (one directly, one through an array), so every component reaches all the others.
std::string shared_components_document() {
  auto ref = [](int k) {
    return "{\"$ref\": \"#/components/schemas/C" + std::to_string(k % kComponents) + "\"}";
  };
  std::string out = R"({"openapi": "3.0.3", "info": {"title": "shared", "version": "1"}, "paths": {)";
  for (int i = 0; i < kBodies; ++i) {
    if (i) out += ",";
    out += "\"/b" + std::to_string(i) + "\": {\"post\": {\"requestBody\": {\"content\": "
           "{\"application/json\": {\"schema\": " + ref(i) + "}}}, \"responses\": {\"200\": "
           "{\"description\": \"ok\"}, \"400\": {\"description\": \"bad\"}}}}";
  }
  out += R"(}, "components": {"schemas": {)";
  for (int k = 0; k < kComponents; ++k) {
    if (k) out += ",";
    out += "\"C" + std::to_string(k) + "\": {\"type\": \"object\", \"required\": [\"id\"], "
           "\"properties\": {\"id\": {\"type\": \"integer\", \"minimum\": 1}, \"name\": "
           "{\"type\": \"string\", \"maxLength\": 40, \"pattern\": \"^[a-z]+$\"}, \"kind\": "
           "{\"type\": \"string\", \"enum\": [\"a\", \"b\", \"c\"]}, \"next\": " + ref(k + 1) +
           ", \"related\": {\"type\": \"array\", \"maxItems\": 5, \"items\": " + ref(k + 7) + "}}}";
  }
  out += "}}}";
  return out;
}

core::MapState& shared_components() {
  static core::MapState state = [] {
    core::MapState s = core::new_map_state(
        core::build_spec(json::parse(shared_components_document()).value()), false, {});
    double t = 1.7e9;
    for (int i = 0; i < kBodies; i += 2) {
      http::CaseInsensitiveHeaders h;
      h.insert("Content-Type", "application/json");
      auto req = http::new_recorded_request(
          http::Method::Post, "https://api.example.com/b" + std::to_string(i),
          std::string(i % 4 == 0 ? R"({"id": 3, "name": "abc", "next": {"id": 0}})"
                                 : R"({"name": "Not Lower", "kind": "z"})"),
          std::move(h));
      core::RecordedResponse r;
      r.status = i % 4 == 0 ? 200 : 400;
      r.elapsed = 0.01f;
      core::record_interaction(s, core::Interaction{std::move(req).value(), std::move(r), t});
      t += 0.5;
    }
    return s;
  }();
  return state;
}

core::MapState& from_file(const char* path) {
  static core::MapState state = [path] {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto doc = json::parse(text.str());
    if (!in || !doc.ok()) {
      std::fprintf(stderr, "cannot read %s as JSON\n", path);
      std::exit(2);
    }
    return core::new_map_state(core::build_spec(doc.value()), false, {});
  }();
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[2], "compact") != 0 && std::strcmp(argv[2], "inline") != 0)) {
    std::fprintf(stderr, "usage: %s generated|shared|DOCUMENT.json compact|inline OUTPUT.html\n",
                 argv[0]);
    return 2;
  }
  const core::ApiSpec& spec = std::strcmp(argv[1], "generated") == 0 ? bench::recorded().spec
                              : std::strcmp(argv[1], "shared") == 0  ? shared_components().spec
                                                                     : from_file(argv[1]).spec;
  const core::HtmlLayout layout = std::strcmp(argv[2], "compact") == 0
                                      ? core::HtmlLayout::Compact
                                      : core::HtmlLayout::Inline;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::string page;
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    page = core::render_html_report(spec, argv[1], now, layout);
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::ofstream(argv[3], std::ios::binary) << page;
  std::printf("operations=%zu bytes=%zu render_ms=%.1f\n", spec.operation_count(), page.size(),
              best);
  return 0;
}
