// What a Registry stores: resources (documents and identified subschemas) keyed by absolute URI,
// and the anchors each of them defines.
//
// Contents are held as json::Value: a view of the subschema plus a counted reference to the
// document that owns it (null for documents that outlive the registry, such as the built-in
// meta-schemas or a caller's borrowed schema). Documents are immutable, so the view stays valid
// as long as the entry holds its document.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/small_map.h"
#include "tessaly-referencing/uri.h"

namespace quorvela::referencing {

struct ResourceEntry {
  json::Value contents;
  Draft draft = Draft::Draft202012;
};

enum class AnchorKind : std::uint8_t { Plain = 0, Dynamic = 1 };

struct AnchorEntry {
  std::string name;
  AnchorKind kind = AnchorKind::Plain;
  Draft draft = Draft::Draft202012;
  json::Value subschema;
};

struct SharedUriKeyTraits {
  static std::string_view text(const SharedUri& u) noexcept { return u->text(); }
};

using ResourceMap = SmallMap<SharedUri, ResourceEntry, SharedUriKeyTraits>;
using AnchorNameMap = SmallMap<std::string, AnchorEntry, StringKeyTraits>;
using AnchorMap = SmallMap<SharedUri, AnchorNameMap, SharedUriKeyTraits>;

// The resource and anchor indexes of a registry.
struct ResourceStore {
  ResourceMap resources;
  AnchorMap anchors;
};

// One anchor a schema declares.
struct AnchorDefinition {
  AnchorKind kind;
  std::string_view name;
};

// The anchors a schema defines for its draft (at most two, plain first): draft 4 "id" and drafts
// 6/7 "$id" starting with "#" (the name after it); 2019-09 "$anchor"; 2020-12 and Unknown
// "$anchor" and "$dynamicAnchor".
struct AnchorDefinitions {
  std::array<AnchorDefinition, 2> items{};
  std::size_t count = 0;
};
AnchorDefinitions anchors_of_resource(Draft draft, json::ValueRef schema) noexcept;

// When `add_entry` is set, stores `contents` under `uri` (replacing an entry of an equal text);
// in every case indexes under `uri` the anchors `contents` defines (a later anchor of the same
// name replaces an earlier one).
void index_resource(ResourceStore& store, const SharedUri& uri, Draft draft, bool add_entry,
                    const json::Value& contents);

}  // namespace quorvela::referencing
