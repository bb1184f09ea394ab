// The Registry: the schema resources of one compilation keyed by absolute URI, their anchors, the
// URIs it knows, an optional parent consulted whenever a URI or anchor is absent here, and the
// cache of resolved references.
//
// Built by build_registry (registry/build.h); read-only afterwards except for the resolution
// cache, which is thread-safe. Resources, anchors and known URIs are read without locking.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/hash.h"
#include "base/ref.h"
#include "base/result.h"
#include "tessaly-referencing/resource.h"
#include "tessaly-referencing/uri.h"

namespace quorvela::referencing {

// A set of absolute URIs keyed by text.
using UriSet = std::unordered_set<std::string, base::SeededStringHash, std::equal_to<>>;

// Adds `uri` unless an equal text is present. Returns whether it was added.
bool insert_unique_uri(UriSet& set, std::string_view uri);

class Registry : public base::RefCounted {
 public:
  Registry() = default;

  ResourceStore store;
  UriSet known_uris;
  base::Ref<const Registry> parent;
  ResolutionCache resolution_cache;
};

// The resource stored under `uri` (by text) here or in a parent, or null.
const ResourceEntry* registry_get_resource(const Registry& registry, std::string_view uri);

// The anchor `name` of the resource `uri` here or in a parent, or null.
const AnchorEntry* lookup_anchor(const Registry& registry, std::string_view uri,
                                 std::string_view name);

// Resolves `reference` against `base` through the registry's cache (thread-safe).
inline base::Result<SharedUri, ReferencingError> resolve_against_base(const Registry& registry,
                                                                      const SharedUri& base,
                                                                      std::string_view reference) {
  return registry.resolution_cache.resolve(base, reference);
}

}  // namespace quorvela::referencing
