// Building a Registry: the crawl.
//
// build_registry stores every pending document, walks its subschemas (identifiers, anchors,
// references), fetches every referenced document it does not hold through the retriever (each
// absolute URI at most once), stores and walks those in turn until nothing new turns up, adds the
// built-in meta-schema documents when a "$ref" names a standard meta-schema, and finally checks
// that every custom meta-schema named by a "$schema" is known. The Registry that comes out never
// fetches again.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/ref.h"
#include "base/result.h"
#include "json/subtree_flags.h"
#include "json/value.h"
#include "tessaly-referencing/error.h"
#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/registry.h"
#include "tessaly-referencing/retriever.h"
#include "tessaly-referencing/uri.h"

namespace quorvela::referencing {

// How a pending document is held and which draft it gets. Owned and shared documents are held
// through their json::Value (which counts its document); borrowed ones must outlive the Registry.
// *Document kinds get their draft from the crawl (the build's default draft when set, else their
// "$schema", else 2020-12); *Resource kinds keep the draft given with them.
enum class PendingKind : std::uint8_t {
  OwnedDocument,
  BorrowedDocument,
  SharedDocument,
  OwnedResource,
  BorrowedResource,
};

struct PendingResource {
  PendingKind kind = PendingKind::OwnedDocument;
  json::Value value;
  Draft draft = Draft::Draft202012;  // *Resource kinds only

  static PendingResource borrowed_resource(json::ValueRef schema, Draft draft) {
    return PendingResource{PendingKind::BorrowedResource, json::Value(nullptr, schema), draft};
  }
  static PendingResource owned_document(json::Value value) {
    return PendingResource{PendingKind::OwnedDocument, std::move(value), Draft::Draft202012};
  }
};

// Whether a value holds nothing a crawl acts on: no identifier ("$id", or a string "id"), no
// anchor, no "$schema", and no "$ref" other than a fragment of its own document ("#...") —
// looked for in every member at every depth, wherever it stands, whatever the draft. The crawl
// of such a value stores its root resource and finds nothing else: every reference resolves
// inside it. Remembered per container by its element storage (which every copy of a value into
// another document keeps), so hosts that build many registries over copies of one document's
// parts scan each part once; every value asked about is kept alive, since containers are known
// by address. Not thread-safe.
class InertValues {
 public:
  bool inert(const json::Value& value);

 private:
  json::SubtreeFlags<bool> notable_;
};

struct RegistryBuildInput {
  // Absolute URI -> document; an entry with an equal URI text is replaced.
  std::vector<std::pair<Uri, PendingResource>> pending;
  base::Ref<const ResourceRetriever> retriever = no_fetch_retriever();
  base::Ref<const Registry> parent;
  std::optional<Draft> draft;
  // When given, a single pending value that it finds inert (and whose URI is not a standard
  // meta-schema's) is stored without the crawl: the registry is the same, and no walk is spent.
  InertValues* inert = nullptr;

  void add(Uri uri, PendingResource resource);
};

// Adds `schema` (borrowed) under `uri` with `draft`: every trailing "#" is removed and the rest
// parsed with parse_absolute_uri. Errors: InvalidUri.
base::Result<std::monostate, ReferencingError> add_pending_resource(RegistryBuildInput& input,
                                                                    std::string_view uri,
                                                                    json::ValueRef schema,
                                                                    Draft draft);

// Runs the crawl. Errors: Unretrievable (a "$ref" target that cannot be retrieved), InvalidUri (an
// identifier or reference that does not resolve), UnknownMetaSchema (a custom "$schema" that is
// neither stored, nor fetched, nor known to the parent).
base::Result<base::Ref<Registry>, ReferencingError> build_registry(RegistryBuildInput input);

}  // namespace quorvela::referencing
