// The walk of what a schema applies to its own value (in_place.h).
#include "tessaly/in_place.h"

#include <vector>

namespace quorvela::tessaly {

void in_place_children(json::ValueRef schema, std::vector<json::ValueRef>& out) {
  for_each_in_place_child(schema, [&](const InPlaceStep&, json::ValueRef child) {
    out.push_back(child);
  });
}

}  // namespace quorvela::tessaly
