// Where a "$dynamicRef" of a schema document can lead: the subschemas that the validator's
// compiler may compile as its target, each at its place in the document, so that the coverage map
// gives their keywords slots as it gives those of a "$ref" target.
//
// The compiler resolves a dynamic reference against the resource that holds it (its static
// target) and, when that target is a dynamic anchor, takes the outermost resource of the dynamic
// scope that declares an anchor of the same name. Which resources a scope holds depends on the
// path a value takes; the targets here are those every scope could give: the static target and
// the anchor of that name of every resource of the document that declares it as dynamic (or the
// document's own declaration alone, where it has one: every scope holds it first), read
// from the registry the compiler builds for the same document (so that an anchor declared twice in
// one resource is the declaration the compiler keeps).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "base/ref.h"
#include "json/value.h"
#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/registry.h"
#include "tessaly/paths.h"

namespace quorvela::tessaly {
class ValidatorOptions;
}  // namespace quorvela::tessaly

namespace quorvela::zembra {

using tessaly::Location;

struct DynamicTarget {
  json::ValueRef value;
  Location location;  // its place in the document
};

// For one document (`root`, which must outlive it), compiled in `draft` with `options` (null: the
// defaults). The registry and the places of the document's objects are worked out at the first
// question. Not thread-safe: one map build's.
class DynamicTargets {
 public:
  DynamicTargets(json::ValueRef root, referencing::Draft draft,
                 const tessaly::ValidatorOptions* options);
  ~DynamicTargets();
  DynamicTargets(const DynamicTargets&) = delete;
  DynamicTargets& operator=(const DynamicTargets&) = delete;

  // The targets of the "$dynamicRef" text `reference` held by the schema at `holder`, in a fixed
  // order (the static target first, then the other declarations by the URIs of their resources),
  // each once. Empty when the reference resolves to nothing the document holds: the compiler
  // refuses such a document, so no map of it is ever traced.
  // Each question is answered once: a map's walks and their replays meet one reference many
  // times. The list stays valid as long as this object.
  const std::vector<DynamicTarget>& of(const Location& holder, std::string_view reference);

 private:
  // Builds the registry and the indexes; false when the registry cannot be built.
  bool prepare();
  const Location* place_of(json::ValueRef value) const;

  json::ValueRef root_;
  referencing::Draft draft_;
  const tessaly::ValidatorOptions* options_;
  bool prepared_ = false;
  base::Ref<referencing::Registry> registry_;
  // The document's own resource, the first of every dynamic scope.
  referencing::SharedUri base_;
  // The place of every object of the document, by identity.
  std::unordered_map<const void*, Location> places_;
  // The answers given, by the holder's place (its length first) and the reference's text.
  std::unordered_map<std::string, std::vector<DynamicTarget>, base::SeededStringHash,
                     std::equal_to<>>
      answers_;
  std::string key_;  // their key, kept from question to question
  // The document's resources: the URI text and its place, sorted by URI text.
  std::vector<std::pair<referencing::SharedUri, Location>> resources_;
};

}  // namespace quorvela::zembra
