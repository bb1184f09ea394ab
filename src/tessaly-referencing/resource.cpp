/*
 * Reads the anchor keywords at the root of a schema and files them in a registry's store:
 * index_resource keeps the contents when asked, then indexes what anchors_of_resource finds under
 * the same URI.
 */
#include "tessaly-referencing/resource.h"

namespace quorvela::referencing {

// The names returned are views into the schema's own text, so they must not outlive its document.
AnchorDefinitions anchors_of_resource(Draft draft, json::ValueRef schema) noexcept {
  AnchorDefinitions out;
  if (!schema.is_object()) return out;
  auto legacy = [&](std::string_view member) {
    auto id = schema.find(member);
    if (id && id->is_string()) {
      std::string_view text = id->as_string();
      if (!text.empty() && text[0] == '#') {
        // "#foo" gives the name "foo"; a lone "#" gives an empty name.
        out.items[out.count++] = AnchorDefinition{AnchorKind::Plain, text.substr(1)};
      }
    }
  };
  switch (draft) {
    case Draft::Draft4:
      legacy("id");
      break;
    case Draft::Draft6:
    case Draft::Draft7:
      legacy("$id");
      break;
    case Draft::Draft201909:
    case Draft::Draft202012:
    case Draft::Unknown: {
      auto anchor = schema.find("$anchor");
      if (anchor && anchor->is_string())
        out.items[out.count++] = AnchorDefinition{AnchorKind::Plain, anchor->as_string()};
      if (draft != Draft::Draft201909) {
        auto dynamic = schema.find("$dynamicAnchor");
        if (dynamic && dynamic->is_string())
          out.items[out.count++] = AnchorDefinition{AnchorKind::Dynamic, dynamic->as_string()};
      }
      break;
    }
  }
  return out;
}

void index_resource(ResourceStore& store, const SharedUri& uri, Draft draft, bool add_entry,
                    const json::Value& contents) {
  if (add_entry) store.resources.insert(uri, ResourceEntry{contents, draft});
  // Runs even when the schema defines no anchor, which leaves an empty map for the URI; names
  // indexed by an earlier call stay.
  AnchorNameMap& anchors = store.anchors.get_or_insert_default(uri);
  AnchorDefinitions defs = anchors_of_resource(draft, contents);
  for (std::size_t i = 0; i < defs.count; ++i) {
    const AnchorDefinition& d = defs.items[i];
    // Copied, since d.name is only a view and the entry owns its name.
    std::string name(d.name);
    anchors.insert(name, AnchorEntry{name, d.kind, draft, contents});
  }
}

}  // namespace quorvela::referencing
