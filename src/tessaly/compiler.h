// The JSON Schema compiler's entry points: one schema, stored with its companion documents in a
// Registry, becomes a CompiledValidator (node.h), a tree of SchemaNodes whose entries are keyword
// validators.
//
//   compile_document  the schema alone: builds its Registry (with the options' retriever) and
//                     compiles it; what a host calls when it has no Registry of its own
//                     (compile_document_as: for a draft the host fixes).
//   compile_root      a schema already stored in a Registry the caller built.
//   CompileCache      nodes shared between the compilations of one host, one thread.
//
// Compilation runs on the calling thread and keeps no state of its own once it returns (a
// CompileCache the host hands in keeps the nodes it shares); the first error stops it and comes
// back as an owned ValidationError. What outlives it is the node tree, which is immutable and
// shared by atomic reference counts, so one CompiledValidator serves any number of threads. The
// compile pipeline itself (contexts, node keys, the shared state the keyword compilers use) is in
// compile_internal.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/ref.h"
#include "base/result.h"
#include "json/value.h"
#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/registry.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly/error.h"
#include "tessaly/node.h"
#include "tessaly/node_spans.h"
#include "tessaly/options.h"
#include "tessaly/places.h"

namespace quorvela::tessaly {

// Nodes shared between compilations (below).
class CompileCache;

// Builds the Registry for `schema` (the root resource, under the URI compile_root derives, with
// the options' retriever) and compiles it with the draft its "$schema" names, else the options'
// draft, else 2020-12. What a host calls when it has no Registry of its own.
base::Result<CompiledValidator, BoxedError> compile_document(const ValidatorOptions& options,
                                                             const json::Value& schema);

// As compile_document, but always for `draft`: a "$schema" member of the schema does not change
// it. For hosts that decide the draft themselves (an API document fixes it for all its schemas).
// `may_hold_places`: false where the host knows that no reference written in `schema` names a
// place inside another schema (places.h, may_name_a_place), which spares the compilation its
// own reading of the schema for them.
base::Result<CompiledValidator, BoxedError> compile_document_as(const ValidatorOptions& options,
                                                                const json::Value& schema,
                                                                referencing::Draft draft,
                                                                CompileCache* cache = nullptr,
                                                                bool may_hold_places = true);

// Compiles `schema`, a resource of `registry` under the base URI that the options or its
// identifier give. The error, if any, owns all its data.
base::Result<CompiledValidator, BoxedError> compile_root(const ValidatorOptions& options,
                                                         const json::Value& schema,
                                                         referencing::Draft draft,
                                                         const referencing::Registry& registry,
                                                         CompileCache* cache = nullptr,
                                                         bool may_hold_places = true);

// Nodes shared between compilations: a host that compiles many schemas which hold the same
// subschema values (copies of one document's definitions, placed at the same locations) hands
// one cache to each compilation, and a subschema compiled once is reused by the others.
//
// A node is reused only for the same schema value (by identity: the very element storage of the
// same document, which the cache keeps alive and which every copy of the object into another
// document shares; a boolean or an empty object, which own no storage, by what it is), at the
// same location, under the same base URI, resource base, dynamic scope, draft and vocabularies:
// the inputs that decide what a subschema compiles to. A boolean is kept only where it is a
// reference's target, where a lent node's reference may lead to it. The host must
// give every compilation the same targets for the references a shared value holds (copies of
// one document's parts at their own locations). Only nodes of compilations that succeeded are
// kept. Not thread-safe: one cache, one thread.
//
// A compilation never writes on a node the cache lends it: the marks a validator reads while it
// runs (SchemaNodeInner::tabled, scoped, stands_in_place, asked_by_walks, repeated) are written
// by the compilation that built the node alone. A lent node's lending is its one place in the
// compilation that takes it; where that compilation needs it marked otherwise (run from a second
// place, its own or one an earlier compilation holds it from in what it was lent, which the node
// keeps no verdicts for; kept for one holder's run alone but lent elsewhere; standing in place,
// asked by walks, repeated), it builds its own copy, and its own copy of every node the cache
// would lend that reaches that one (a place has one node in a compilation), compiling again where
// it learns so after lending. So a validator compiled with a cache answers alike whatever compiles
// later with the cache, and may be used, from any thread, while those compilations run. A copy
// costs the borrower a second attempt, so the builder marks what any borrower may need: a
// reference target it gives the cache keeps its verdicts for every holder (a borrower may run it
// from a place of its own besides the one it was lent at), and one that is a place of the
// document stands in place (document_places). A real description then lends every node as it
// was built.
class CompileCache {
 public:
  CompileCache() = default;
  // Its span recorder refers to its table of spans, so it stays where it was made.
  CompileCache(const CompileCache&) = delete;
  CompileCache& operator=(const CompileCache&) = delete;

  struct Key {
    const void* value;
    std::uint32_t size;
    std::string location;
    std::string base;
    std::string resource_base;
    std::string scope;  // the dynamic scope's URIs, newest first, each followed by a space
    referencing::Draft draft;
    std::uint8_t vocabularies;
    friend bool operator==(const Key&, const Key&) = default;
  };

  const SchemaNode* find(const Key& key) const {
    auto it = nodes_.find(view_of(key));
    return it == nodes_.end() ? nullptr : &it->second.node;
  }
  // A key met again takes the new node; a new one's texts are copied into the cache's arena.
  void insert(const Key& key, SchemaNode node, base::Ref<const json::Document> document);
  std::size_t size() const noexcept { return nodes_.size(); }

  // The values whose registries need no crawl (compile_document_as asks it of each schema).
  referencing::InertValues& inert_values() noexcept { return inert_values_; }

  // What each node built with this cache stands for when it is lent (node_spans.h): a lent node
  // counts toward the node bound as the nodes and places a compilation of it alone would build,
  // the targets it reused from the parts compiled before it included. Each compilation with the
  // cache records its nodes' spans with this recorder.
  SpanRecorder& span_recorder() noexcept { return recorder_; }

  // The places of the document the schemas come from (places.h,
  // collect_document_place_targets), which every compilation with the cache takes for its own:
  // a node lent to another compilation holds a place as a reference to it exactly where that
  // compilation would. Such a compilation reads no places of its own. Set before the first
  // compilation, or while the cache holds no node.
  void set_document_places(std::shared_ptr<const PlaceTargets> places) {
    QV_CHECK(nodes_.empty(), "a cache's places are set before it holds a node");
    document_places_ = std::move(places);
  }
  const PlaceTargets* document_places() const noexcept { return document_places_.get(); }


  // The nodes that keep no verdicts (SchemaNodeInner::tabled), run from one place where they
  // were built, that later compilations took from the cache and ran from one place of their own
  // each, by their numbers (node_spans.h), each with the numbers of the nodes those places are in
  // (in the order the compilations ended). A validator that holds two of a node's places (the one
  // it was built at, NodeSpan::parent, and these) would run it twice on one value: the
  // compilation that would make it builds copies of its own instead (compile_root).
  struct HeldElsewhere {
    std::shared_ptr<const SchemaNodeInner> node;
    std::vector<std::uint64_t> holders;
  };
  const std::map<std::uint64_t, HeldElsewhere>& held_elsewhere() const noexcept {
    return held_elsewhere_;
  }
  void add_holder(std::uint64_t number, std::shared_ptr<const SchemaNodeInner> node,
                  std::uint64_t holder) {
    HeldElsewhere& held =
        held_elsewhere_.try_emplace(number, HeldElsewhere{std::move(node), {}}).first->second;
    held.holders.push_back(holder);
  }

 private:
  struct Entry {
    SchemaNode node;
    // Keeps the schema value alive, so that its address names it alone.
    base::Ref<const json::Document> document;
  };
  // A key as the table holds it: its texts in the arena, and its hash, which a rehash reads
  // rather than works out again. A lookup reads a Key through one whose texts are the Key's.
  struct StoredKey {
    const void* value;
    std::uint32_t size;
    std::string_view location;
    std::string_view base;
    std::string_view resource_base;
    std::string_view scope;
    referencing::Draft draft;
    std::uint8_t vocabularies;
    std::size_t hash;
    friend bool operator==(const StoredKey&, const StoredKey&) = default;
  };
  struct TableHash {
    std::size_t operator()(const StoredKey& key) const noexcept { return key.hash; }
  };
  static StoredKey view_of(const Key& key) noexcept;
  // The table's nodes and the keys' texts: thousands of small blocks that live as long as the
  // cache, in a few large ones. A load's caches go when it ends; spread among the blocks the
  // loaded map keeps, they would leave as many holes, which the C library sorts on the next
  // allocations (a first recording's).
  std::pmr::monotonic_buffer_resource arena_{std::size_t{16} << 10};
  std::pmr::unordered_map<StoredKey, Entry, TableHash> nodes_{&arena_};
  referencing::InertValues inert_values_;
  NodeSpans spans_;
  SpanRecorder recorder_{spans_};
  std::shared_ptr<const PlaceTargets> document_places_;
  std::map<std::uint64_t, HeldElsewhere> held_elsewhere_;
};

// The error with its instance and payloads owned and its evaluation path resolved, so that it
// outlives the schema and the instance it was made from (every compile error comes back so).
BoxedError error_into_owned(BoxedError error);

// The base URI text compile_root starts from: the options' base URI, else the schema's identifier
// without trailing "#", else "json-schema:///".
std::string root_base_uri_text(const ValidatorOptions& options, json::ValueRef schema,
                               referencing::Draft draft);

}  // namespace quorvela::tessaly
