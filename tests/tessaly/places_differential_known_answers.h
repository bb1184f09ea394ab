// Hand-written schemas whose answers are known, for the places differential: the reference
// must give each as written, and the validator the reference's answers under every root.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvela::tessaly::places_differential {

// One example: definitions, the one asked, values with their verdicts, and the shapes it needs.
struct KnownAnswer {
  const char* name;
  std::string defs;  // {"name": schema, ...}
  const char* asked;
  std::vector<std::pair<std::string, bool>> values;
  unsigned needs = 0;  // the features whose shapes the row holds
};

// Every example, in a fixed order.
std::vector<KnownAnswer> known_answers();

// Examples read through dynamic scopes ("$dynamicAnchor", "$dynamicRef"), in a fixed order.
std::vector<KnownAnswer> dynamic_known_answers();

}  // namespace quorvela::tessaly::places_differential
