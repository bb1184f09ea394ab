// The compile pipeline behind compiler.h, for the keyword compilers (keywords/) and the compiler
// itself; callers of the validator never need it.
//
// compile_root makes the root CompileContext and calls compile_subschema; the keyword compile
// functions (keywords/) call compile_subschema back for every subschema they hold, so the tree is
// built depth first. References bind to finished nodes or to PendingTargets, so reference cycles
// compile into finite trees (keywords/ref.h).
//
// Compilation state (SharedCompileState) is plain, unlocked, and gone when compile_root returns.
// A cell of the shared state is never held across a nested compile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/flat_set.h"
#include "base/result.h"
#include "json/value.h"
#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/registry.h"
#include "tessaly-referencing/resolver.h"
#include "tessaly-referencing/scope_reach.h"
#include "tessaly-referencing/uri.h"
#include "tessaly/compiler.h"
#include "tessaly/error.h"
#include "tessaly/keyword_id.h"
#include "tessaly/node.h"
#include "tessaly/options.h"
#include "tessaly/paths.h"
#include "tessaly/places.h"
#include "tessaly/regex_cache.h"

namespace quorvela::tessaly {

// The trees of unevaluatedProperties and unevaluatedItems, cached in the shared state while they
// are built (keywords/evaluation_trees.h, keywords/unevaluated_*.h).
template <typename Tree>
class PendingTree;
struct PropertyValidators;
struct ItemValidators;
struct WalkTree;

// (base URI, location, dynamic scope) of a context, compared and hashed by text: URIs by their
// text, Locations by theirs, scopes as same_scope compares them (an absent scope equals only an
// absent one).
// The hash is computed once, when the key is made, since one key serves several lookups.
struct NodeKey {
  NodeKey(referencing::SharedUri base, Location location,
          base::Ref<const referencing::ScopeNode> scope);

  referencing::SharedUri base;
  Location location;
  base::Ref<const referencing::ScopeNode> scope;
  std::size_t hash;
  // The hash of the place alone (base and location).
  std::uint64_t place;

  friend bool operator==(const NodeKey& a, const NodeKey& b) noexcept;
};
struct NodeKeyHash {
  std::size_t operator()(const NodeKey& key) const noexcept { return key.hash; }
};

// (target URI, dynamic scope): the key of nodes compiled as reference targets, the scope being the
// one the target is compiled under: the scope of its lookup narrowed to what the target can read
// of it (narrow_lookup_scope). The two determine what the target's dynamic references resolve
// to, so a node is shared under its key alone, and lookups whose scopes differ only in what the
// target never reads share it.
struct TargetKey {
  TargetKey(referencing::SharedUri uri, base::Ref<const referencing::ScopeNode> scope);

  referencing::SharedUri uri;
  base::Ref<const referencing::ScopeNode> scope;
  std::size_t hash;

  friend bool operator==(const TargetKey& a, const TargetKey& b) noexcept;
};
struct TargetKeyHash {
  std::size_t operator()(const TargetKey& key) const noexcept { return key.hash; }
};

using referencing::same_scope;

// What a reference leads to, registered while compiling: the schema object that holds the
// reference, and its target (a finished node's inner, or a pending target filled later).
struct ReferenceRecord {
  const void* holder;
  std::shared_ptr<const SchemaNodeInner> target;
  base::Ref<PendingTarget> pending;
  // The reference reuses a node compiled elsewhere: one more place that runs the node (a
  // reference that compiled its target in place is counted with the node).
  bool counts_use;
  // The reference of a place standing in place (places.h): `holder` is the place's own object,
  // which the schema around it holds in place.
  bool in_place = false;
  // The dynamic scope of the reference target (or root) whose body holds the reference
  // (SharedCompileState::owner_scopes): one schema object compiled under two scopes holds a
  // reference of each, each in the body of its own target.
  base::Ref<const referencing::ScopeNode> owner_scope = {};
};

// The node first noted at each place of a schema, by the place's hash: a compilation notes one
// for every node it builds or borrows, which a node-based table paid an allocation for.
class PlaceTable {
 public:
  // The node noted at `place`, which is `node`, noted now, where none was (`added`).
  const SchemaNodeInner* note(std::uint64_t place, const SchemaNodeInner* node, bool& added) {
    return slots_
        .find_or_add(Slot{place, node},
                     [](const Slot& a, const Slot& b) { return a.place == b.place; }, added)
        .node;
  }
  std::size_t size() const noexcept { return slots_.size(); }

 private:
  struct Slot {
    std::uint64_t place = 0;
    const SchemaNodeInner* node = nullptr;  // null: free
    bool empty() const noexcept { return node == nullptr; }
    std::uint64_t hash() const noexcept { return (place * 0x9E3779B97F4A7C15ull) >> 32; }
  };
  base::FlatSet<Slot, 0> slots_;
};

// The state shared by every context of one compilation.
class SharedCompileState {
 public:
  // Nested schema nodes (subschemas and references compiled in place) allowed before the
  // compilation fails instead of nesting further; the same in every thread.
  static constexpr std::size_t kMaxDepth = 512;
  // The most stack one level takes before the next level begins (its keyword compilers, a
  // reference's resolution, a pattern's compilation; a few KiB in an optimised build) with a wide
  // allowance: a level that begins with less left runs on a segment of its own.
  static constexpr std::size_t kLevelStack = std::size_t{64} << 10;
  // Nodes one compilation may build. A target is compiled once per answer its dynamic scope gives
  // to the lookups it can make, and a schema whose references can meet many dynamic anchor names,
  // each declared by resources that different paths enter first, has exponentially many; past
  // this count the compilation fails instead of running for ever.
  static constexpr std::size_t kMaxNodes = 1'000'000;
  // Nodes one compilation may build per place of the schema it compiles (a schema object or
  // boolean at its base and location), beyond kFreeNodes. A generic written once and used n times
  // is n copies of its places, and each use is written too, so such schemas stay within a few
  // nodes per place however many uses they hold. Resources that each declare their own anchor
  // and are entered by independent choices (one of two resources per level, every level's name
  // read below) give a copy per combination of answers, 2^levels, for places that grow with the
  // levels: past this ratio the compilation fails at once, its work and memory in proportion to
  // the schema, however the anchors combine. A node lent by a cache counts as built with what it
  // stands for (node_spans.h): the nodes and places a compilation of it alone would build, those
  // that another node lent before in the same compilation stands for counted once.
  static constexpr std::size_t kNodesPerPlace = 32;
  static constexpr std::size_t kFreeNodes = 1024;

  // 1. The target URIs that reference compilation has met.
  std::unordered_set<std::string, base::SeededStringHash, std::equal_to<>> referenced_uris;
  // 2. Every finished node.
  std::unordered_map<NodeKey, SchemaNode, NodeKeyHash> nodes;
  // 3. Every finished node compiled as a reference target.
  std::unordered_map<TargetKey, SchemaNode, TargetKeyHash> nodes_by_uri;
  // 4. Nodes whose compilation has started and not ended.
  std::unordered_map<NodeKey, base::Ref<PendingTarget>, NodeKeyHash> pending;
  // 5. Reference targets whose compilation has started and not ended. A reference met again
  // under the same key is a cycle and binds to the pending target; under another scope the target
  // compiles again, since its dynamic references may resolve elsewhere (scopes list each resource
  // once, and narrowed scopes only resources of the whole one, so a cycle meets its key again
  // after a bounded number of turns).
  std::unordered_map<TargetKey, base::Ref<PendingTarget>, TargetKeyHash> pending_by_uri;
  // 6-9. The caches of the unevaluatedProperties and unevaluatedItems builders, which own what
  // they store: for each keyword one map by NodeKey and one by the schema object's place (its
  // identity with the part of the dynamic scope it can read, tree_place_key).
  template <typename Tree>
  using TreesByKey = std::unordered_map<NodeKey, std::shared_ptr<PendingTree<Tree>>, NodeKeyHash>;
  template <typename Tree>
  using TreesByObject = TreesByKey<Tree>;
  TreesByKey<PropertyValidators> unevaluated_properties_by_key;
  TreesByObject<PropertyValidators> unevaluated_properties_by_object;
  TreesByKey<ItemValidators> unevaluated_items_by_key;
  TreesByObject<ItemValidators> unevaluated_items_by_object;
  // Every tree the compilation built, with the place it was built for: its schema object, read
  // under the base and draft the tree was built with, and the part of the dynamic scope that
  // object can read (narrowed_scope). The tree stands for the object under every scope that
  // narrows to the same part, whichever of them first asked for it.
  struct BuiltTree {
    std::shared_ptr<const WalkTree> tree;
    json::ValueRef schema;
    referencing::SharedUri base;
    referencing::Draft draft;
    base::Ref<const referencing::ScopeNode> place_scope;
  };
  std::vector<BuiltTree> built_property_trees;
  std::vector<BuiltTree> built_item_trees;
  // 10. Translated and compiled patterns by pattern text.
  RegexCache regex_cache;
  // 11. A text buffer reused for percent-encoded fragments.
  std::string scratch;
  // The URI of each dynamic anchor a lookup chose, by its declaring resource's URI cell (by
  // address; the cell is held beside the answer, so no other takes that address) and the name:
  // the key a target found through the anchor is compiled under.
  std::unordered_map<std::string, std::pair<referencing::SharedUri, referencing::SharedUri>,
                     base::SeededStringHash, std::equal_to<>>
      anchor_target_uris;
  std::string anchor_key;  // its key, kept from call to call
  // The schema being compiled, and for each document root met by reference compilation the
  // location of every object inside it by identity (built on first need), so that a target found
  // through an anchor or an identifier is placed where it stands in its document.
  json::ValueRef root_schema;
  std::unordered_map<const void*, std::unordered_map<const void*, Location>> object_locations;

  // The cache of nodes shared with other compilations, if any, and the nodes this compilation
  // adds to it once it has succeeded.
  CompileCache* external = nullptr;
  struct StagedNode {
    CompileCache::Key key;
    SchemaNode node;
    base::Ref<const json::Document> document;
  };
  std::vector<StagedNode> staged;

  // 12. The reference graph (cycle_sets.h): what each reference leads to; the reference targets
  // this compilation built, with their schema objects; and the places that use a node besides
  // the one it was built for (a node taken from a cache, a reference to a node built before).
  std::vector<ReferenceRecord> reference_records;
  struct BuiltTarget {
    std::shared_ptr<const SchemaNodeInner> node;
    json::ValueRef schema;
    // The dynamic scope the target was compiled under.
    base::Ref<const referencing::ScopeNode> scope;
    // It is given to the cache, which may lend it to compilations that run it from a place of
    // their own besides the one it is lent at.
    bool lent = false;
    // It is a place of the document the cache knows (CompileCache::document_places), which
    // another compilation may hold in place.
    bool document_place = false;
  };
  std::vector<BuiltTarget> built_targets;
  // The root's node while it compiles, and whether a reference reached it then
  // (pending_node_at): it is then a built target too, once finished. Held, not borrowed: the
  // first node a compilation starts is the root only when nothing was compiled with this state
  // before, and a node that ends early must not leave later compilations a dangling cell.
  base::Ref<PendingTarget> root_pending;
  base::Ref<const referencing::ScopeNode> root_scope;
  bool root_reached = false;
  // The pending nodes of reference targets (5.) by schema object, found by place and scope by
  // pending_node_at: references whose texts differ (a pointer, an anchor, the resource's URI)
  // reach one target.
  std::unordered_map<const void*, std::vector<const PendingTarget*>> pending_targets;
  struct Uses {
    std::shared_ptr<const SchemaNodeInner> node;
    std::uint32_t count = 0;
  };
  std::unordered_map<const void*, Uses> node_uses;
  void count_use(const std::shared_ptr<const SchemaNodeInner>& node) {
    Uses& uses = node_uses[node.get()];
    if (!uses.node) uses.node = node;
    ++uses.count;
  }

  // The scopes of the reference targets (and the root) whose bodies are compiling, innermost
  // last: what a body holds (its references, its trees) is known by its object and the scope of
  // the target it was compiled for, since an object compiled under two scopes may stand in a set
  // under one and not the other.
  std::vector<base::Ref<const referencing::ScopeNode>> owner_scopes;
  const base::Ref<const referencing::ScopeNode>& owner_scope() const noexcept {
    static const base::Ref<const referencing::ScopeNode> kNone;
    return owner_scopes.empty() ? kNone : owner_scopes.back();
  }
  // Holds `scope` as the owner of what compiles while it lives.
  class OwnerScope {
   public:
    OwnerScope(SharedCompileState& shared, base::Ref<const referencing::ScopeNode> scope)
        : shared_(shared) {
      shared_.owner_scopes.push_back(std::move(scope));
    }
    ~OwnerScope() { shared_.owner_scopes.pop_back(); }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

   private:
    SharedCompileState& shared_;
  };

  // The schema objects whose annotations an unevaluated keyword's walk reads: the walk asks the
  // verdicts of the subschemas they apply in place once more, so the targets those reach keep
  // their verdicts (cycle_sets.h).
  std::vector<json::ValueRef> walked_schemas;
  // The schema objects that references can reach where they also stand in place (places.h):
  // each is compiled once, as a target, and referred to where it stands. Those of the schema's
  // document where a cache gives them (CompileCache::document_places), which include the
  // schema's own; else the schema's own.
  PlaceTargets place_targets;
  const PlaceTargets* document_places = nullptr;
  // Whether the compilation took places read by places.h (its own, or its document's); and, where
  // it did not, whether a set it built reads negatively a subschema of a member's body that the
  // reading of places would have made a vertex of the set (mark_cycle_sets): the compilation is
  // then made again with them.
  bool places_read = false;
  bool negated_vertices_unread = false;

  // What each reference target can read of a dynamic scope (made on first need, for the registry
  // of the compilation).
  std::unique_ptr<referencing::ScopeReach> scope_reach;

  // Nesting of compile_schema_node calls in progress.
  std::size_t depth = 0;
  // Nodes built so far (those lent by a cache with what they hold), and the most allowed.
  std::size_t compiled_nodes = 0;
  std::size_t max_nodes = kMaxNodes;
  std::size_t nodes_per_place = kNodesPerPlace;
  // The places (base and location) of the nodes built or taken from a cache, by hash, each with
  // its first node, and whether some place has more than one node: a target compiled under two
  // dynamic scopes that answer differently runs each copy's keywords on the value, and trace
  // keeps one event per keyword, value and side for the events given inside such nodes
  // (SchemaNodeInner::repeated). `lent_places`: the places that nodes lent by a cache hold below
  // them.
  PlaceTable node_places;
  std::size_t lent_places = 0;
  bool repeated_places = false;
  // Places met so far, lent ones included.
  std::size_t places() const noexcept { return node_places.size() + lent_places; }
  // With a cache: the cache's recorder of the spans of the nodes this compilation builds, and of
  // the counts of what it lends (node_spans.h). Without one nothing is lent: null.
  SpanRecorder* spans = nullptr;

  // 13. The nodes the cache lent this compilation, each with the number of the node building
  // when it was lent (node_spans.h; 0 for the root), which it never marks: a validator compiled
  // before may be running them on another thread, and answers as it did whatever compiles later.
  // `refused`: the cache's nodes that this compilation builds its own copies of instead, because
  // it needs them marked otherwise than they are, and those that reach such a node (a place has
  // one node in a compilation); those an attempt finds after it lent them are for the next attempt
  // (compile_root), which `refused_more` asks for.
  std::unordered_map<const SchemaNodeInner*, std::uint64_t> lent;
  std::unordered_set<const SchemaNodeInner*> refused;
  bool refused_more = false;
#ifndef NDEBUG
  // What a validator reads of each lent node as it was lent, checked unchanged once the
  // compilation has marked its own nodes.
  using Marks = std::tuple<std::uint8_t, bool, bool, std::uint32_t, const void*, std::uint32_t>;
  static Marks marks_of(const SchemaNodeInner& node) {
    return {node.traced_as(), node.tabled(), node.scoped(), node.member(), node.cycle_set(),
            node.span()};
  }
  std::unordered_map<const SchemaNodeInner*, Marks> lent_marks;
#endif
  // Refuses `node`; `next_attempt` false where it was never lent, so that this attempt builds it.
  void refuse(const SchemaNodeInner& node, bool next_attempt = true) {
    refused.insert(&node);
    refused_more = refused_more || next_attempt;
    reaches_refused.clear();
  }
  // Whether each node asked reaches a refused one (compiler.cpp), until `refused` changes; and
  // the refused nodes' numbers (node_spans.h), sorted.
  std::unordered_map<const SchemaNodeInner*, bool> reaches_refused;
  std::vector<std::uint64_t> refused_numbers;
  // Whether `node` may take a mark it lacks: a node this compilation built may; a lent one may
  // not, and is refused, so that the compilation is made again with a copy of its own.
  bool may_mark(const SchemaNodeInner& node) {
    if (!lent.contains(&node)) [[likely]] return true;
    refuse(node);
    return false;
  }
};

// The state of one compile step. A child context is a copy with one or two fields changed.
class CompileContext {
 public:
  CompileContext(const ValidatorOptions& options, referencing::RegistryResolver resolver,
                 referencing::VocabularySet vocabularies, Location location,
                 Location resource_base, SharedCompileState& shared, referencing::Draft draft,
                 base::Ref<const json::Document> document)
      : options_(&options),
        resolver_(std::move(resolver)),
        vocabularies_(std::move(vocabularies)),
        location_(std::move(location)),
        resource_base_(std::move(resource_base)),
        shared_(&shared),
        draft_(draft),
        document_(std::move(document)) {}

  const ValidatorOptions& options() const noexcept { return *options_; }
  const referencing::RegistryResolver& resolver() const noexcept { return resolver_; }
  const referencing::Registry& registry() const noexcept { return resolver_.registry(); }
  const referencing::SharedUri& base_uri() const noexcept { return resolver_.base(); }
  const referencing::VocabularySet& vocabularies() const noexcept { return vocabularies_; }
  // The Location of the value being compiled.
  const Location& location() const noexcept { return location_; }
  // Where the current resource begins inside its document.
  const Location& resource_base() const noexcept { return resource_base_; }
  SharedCompileState& shared() const noexcept { return *shared_; }
  referencing::Draft draft() const noexcept { return draft_; }
  // The document that holds the values being compiled, when it is counted (null when the caller
  // lends values it keeps alive itself).
  const base::Ref<const json::Document>& document() const noexcept { return document_; }
  // A counted handle on a value of the current document, for validators that keep schema values
  // (limits, enum options). Deep-copies the value when the document is not counted.
  json::Value share(json::ValueRef part) const;

  NodeKey node_key() const { return NodeKey(resolver_.base(), location_, resolver_.scope_ref()); }

  CompileContext with_location(Location location) const {
    CompileContext c = *this;
    c.location_ = std::move(location);
    return c;
  }
  CompileContext with_draft(referencing::Draft draft) const {
    CompileContext c = *this;
    c.draft_ = draft;
    return c;
  }
  // The context of an embedded resource: `base` becomes the base URI, and the resource that
  // holds it enters the dynamic scope (as a reference to another resource would enter it), since
  // a dynamic anchor of an enclosing resource is in scope inside the embedded one.
  CompileContext with_base_uri(referencing::SharedUri base) const {
    CompileContext c = *this;
    c.resolver_ = referencing::same_uri(base.get(), resolver_.base().get())
                      ? referencing::RegistryResolver(resolver_.registry(), std::move(base),
                                                      resolver_.scope_ref())
                      : referencing::enter_resource(resolver_, std::move(base));
    return c;
  }

 private:
  const ValidatorOptions* options_;
  referencing::RegistryResolver resolver_;
  referencing::VocabularySet vocabularies_;
  Location location_;
  Location resource_base_;
  SharedCompileState* shared_;
  referencing::Draft draft_;
  base::Ref<const json::Document> document_;
};

// location + "/" + the escaped keyword.
CompileContext child_context_for_keyword(const CompileContext& context, std::string_view keyword);
// location + "/" + the decimal index.
CompileContext child_context_for_index(const CompileContext& context, std::uint64_t index);

// The draft a nested subschema compiles for: the one its string "$schema" names, else the
// context's.
referencing::Draft subschema_draft(const CompileContext& context, json::ValueRef schema);

using NodeResult = base::Result<SchemaNode, BoxedError>;

// A keyword compile function: (the node's context, the whole schema object, the keyword's value)
// gives a validator, nothing (a null validator: the keyword adds nothing here), or an error.
using CompileResult = base::Result<std::unique_ptr<KeywordValidator>, BoxedError>;
using CompileFunction = CompileResult (*)(const CompileContext& context, json::ValueRef schema,
                                          json::ValueRef value);

// Whether a reference reaches `schema` too, where it stands in place at the location of `child`
// (its context, with its own draft): a place (places.h) compiles as one, never by a shortcut that
// folds it into the keyword holding it.
bool is_place(const CompileContext& child, json::ValueRef schema, referencing::Draft draft);

// A subschema: a new resource scope first when it has an identifier, then compile_schema_node.
// `verdict_only`: asked by the tree of an unevaluated keyword, which only ever asks its verdicts:
// where the node's place is still compiling, the tree runs the node under way instead of a copy
// of it (compile_schema_node).
NodeResult compile_subschema(const CompileContext& context, json::ValueRef schema,
                             referencing::Draft draft, bool verdict_only = false);

// One node, from the caches when it was compiled before. `target_uri` only for reference targets.
NodeResult compile_schema_node(const CompileContext& context, json::ValueRef schema,
                               const referencing::SharedUri& target_uri, bool verdict_only = false);

// The node of a reference target, or the root's, when it is still compiling for `schema` at the
// context's place and scope (a reference that leads back into it), else null: the reference
// binds to it, and the root is a reference target of the reference graph once finished
// (cycle_sets.h).
base::Ref<PendingTarget> pending_node_at(const CompileContext& context, json::ValueRef schema);

// The scope `resolver` holds, narrowed to what `value` compiled under the resolver's base in
// `draft` (its subtree and what it leads to) can read of it (referencing::ScopeReach).
base::Ref<const referencing::ScopeNode> narrowed_scope(
    const CompileContext& context, const referencing::RegistryResolver& resolver,
    json::ValueRef value, referencing::Draft draft);

// Narrows the scope of a reference's lookup to what its target can read: the scope the target is
// compiled and keyed under. Which declaration a dynamic lookup chose is the target's own URI's
// part of its key, not the scope's (two scopes that choose one declaration and answer alike
// what it reads are one place).
void narrow_lookup_scope(const CompileContext& context, referencing::Resolved& resolved);

// Where `value` stands under `root`, when it is an object inside it (every object of a root is
// indexed on the first such question about it).
const Location* object_location(SharedCompileState& shared, json::ValueRef root,
                                 json::ValueRef value);

// The base URI as a node's absolute path: null for the "json-schema" scheme.
referencing::SharedUri absolute_path_of(const referencing::SharedUri& base);

SchemaNode new_boolean_node(const CompileContext& context,
                            std::unique_ptr<KeywordValidator> validator);

// One compiled keyword: a built-in id or a custom name, and its validator.
struct CompiledKeyword {
  std::optional<KeywordId> id;
  std::string custom_name;
  std::unique_ptr<KeywordValidator> validator;

  std::string_view name() const noexcept { return id ? keyword_name(*id) : custom_name; }
  std::uint8_t rank() const noexcept { return id ? keyword_rank(*id) : kCustomKeywordRank; }
};

// Sorts the keywords by rank (stably) and builds the Keyword node.
SchemaNode new_keyword_node(const CompileContext& context, std::vector<CompiledKeyword> keywords,
                            std::optional<json::Value> unmatched_keywords);

// A Referencing error: owned null instance, root paths, no absolute location. A URI whose
// fragment holds a character only percent-encoded carries the way to write it as its detail.
BoxedError error_from_referencing(referencing::ReferencingError error);

}  // namespace quorvela::tessaly
