// The generated 1,000-operation document with recorded traffic that the report benchmarks (and
// the HTML page sample) measure.
#pragma once

#include <string>
#include <utility>

#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/recording/recording.h"
#include "generate.h"
#include "json/reader.h"

namespace quorvela::bench {

inline constexpr int kOperations = 1000;

inline const json::Value& generated() {
  static const json::Value doc = json::parse(generate_document(kOperations)).value();
  return doc;
}

// Every other path gets a GET with a query value and a JSON response, every third a POST with a
// body that breaks its schema, so the maps hold a mix of full, partial and missed keywords.
inline core::MapState& recorded() {
  static core::MapState state = [] {
    core::MapState s = core::new_map_state(core::build_spec(generated()), false, {});
    const int paths = (kOperations + 3) / 4;
    double t = 1.7e9;
    for (int i = 0; i < paths; ++i) {
      const std::string base = "https://api.example.com/v1/res" + std::to_string(i) + "/items/";
      if (i % 2 == 0) {
        auto req = http::new_recorded_request(http::Method::Get, base + "7?q=hello", std::nullopt,
                                              {});
        core::RecordedResponse r;
        r.status = 200;
        r.elapsed = 0.01f;
        r.headers.insert("Content-Type", "application/json");
        r.body = R"({"id": 7, "name": "x", "tags": [{"message": "m"}]})";
        core::record_interaction(s, core::Interaction{std::move(req).value(), std::move(r), t});
      }
      if (i % 3 == 0) {
        http::CaseInsensitiveHeaders h;
        h.insert("Content-Type", "application/json");
        auto req = http::new_recorded_request(http::Method::Post, base + "x",
                                              std::string(R"({"name": 5})"), std::move(h));
        core::RecordedResponse r;
        r.status = 404;
        r.elapsed = 0.02f;
        core::record_interaction(s, core::Interaction{std::move(req).value(), std::move(r), t});
      }
      t += 0.5;
    }
    return s;
  }();
  return state;
}

}  // namespace quorvela::bench
