// Helpers shared by the coverage-map tests: a JSON text as a value, and a map as a sorted table
// of (kind, side) by location that prints well in a failed comparison.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "json/reader.h"
#include "support/json_text.h"
#include "zembra/map.h"

namespace quorvela::zembra::testing {

inline json::Value parse(std::string_view text) { return quorvela::testing::parse_json(text); }

// location -> (kind, side), sorted by location.
using SlotTable = std::map<std::string, std::pair<int, int>>;

inline SlotTable table_of(const KeywordCoverageMap& map) {
  SlotTable out;
  for (const auto& e : map.entries()) {
    out[std::string(e.location.text())] = {static_cast<int>(e.slot.kind), e.slot.side};
  }
  return out;
}

inline std::string print(const SlotTable& t) {
  std::string s;
  for (const auto& [loc, ks] : t) {
    s += "  \"" + loc + "\" kind " + std::to_string(ks.first) + " side " +
         std::to_string(ks.second) + "\n";
  }
  return s;
}

}  // namespace quorvela::zembra::testing
