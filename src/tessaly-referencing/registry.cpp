/*
 * Finds resources and anchors by URI text, starting at the given registry and going up its
 * parents, so a nearer entry hides one with the same key further up.
 */
#include "tessaly-referencing/registry.h"

namespace quorvela::referencing {

bool insert_unique_uri(UriSet& set, std::string_view uri) {
  if (set.find(uri) != set.end()) return false;
  set.emplace(uri);
  return true;
}

const ResourceEntry* registry_get_resource(const Registry& registry, std::string_view uri) {
  // Parents are walked iteratively: a long chain never deepens the stack.
  for (const Registry* r = &registry; r != nullptr; r = r->parent.get()) {
    if (const ResourceEntry* entry = r->store.resources.find(uri)) return entry;
  }
  return nullptr;
}

const AnchorEntry* lookup_anchor(const Registry& registry, std::string_view uri,
                                 std::string_view name) {
  for (const Registry* r = &registry; r != nullptr; r = r->parent.get()) {
    // Having anchors for the URI but not this name does not end the search; the parents are still
    // asked.
    if (const AnchorNameMap* anchors = r->store.anchors.find(uri)) {
      if (const AnchorEntry* entry = anchors->find(name)) return entry;
    }
  }
  return nullptr;
}

}  // namespace quorvela::referencing
