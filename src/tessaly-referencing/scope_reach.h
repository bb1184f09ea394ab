// What a compiled target can read of the dynamic scope it is compiled under, and the part of a
// scope that decides it.
//
// A dynamic scope matters to a target only through the lookups the target's subtree can make,
// directly or through the resources its references lead to: for each dynamic anchor name a
// reference may resolve through, the outermost resource of the scope that declares it
// (resolver_lookup), and for "$recursiveRef" where the walk over the scope ends (ScopeNode). Two
// scopes that agree on those compile the target alike, however they list and order their other
// resources. ScopeReach finds the names once per target and per resource of a registry
// (over-approximating: every reference the target applies where it stands leads to its target,
// and one that resolves through a dynamic anchor to every resource that declares the anchor; a
// reference in data, in a definition, or in a then or else that no if beside it can take applies
// nothing there), and narrow() reduces a scope to the resources that give those answers under it (a
// dynamic reference to a name the scope answers leads to that answer alone, and a declaration
// that every way to the name's lookups enters first anyway answers nothing of its own), in an
// order fixed by the answers alone, so that scopes that agree give equal scopes, and resolving in
// the narrowed scope gives what the whole one gives.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/graph.h"
#include "base/hash.h"
#include "base/ref.h"
#include "json/value.h"
#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/registry.h"
#include "tessaly-referencing/resolver.h"

namespace quorvela::referencing {

// The lookups a part of a schema can make in its dynamic scope: dynamic anchor names (sorted,
// unique numbers into the names it reads from the registry), and whether a "$recursiveRef" can
// be met.
struct ScopeNeeds {
  std::vector<std::uint32_t> names;
  bool recursive = false;
};

// For one registry (which must outlive it, with the values it is asked about). Not thread-safe:
// one compilation's.
class ScopeReach {
 public:
  explicit ScopeReach(const Registry& registry) : registry_(&registry) {}
  ScopeReach(const ScopeReach&) = delete;
  ScopeReach& operator=(const ScopeReach&) = delete;

  // The part of `scope` that answers every lookup `value` can make, compiled under the base
  // `base` in `draft` (its own identifier not applied, as for a reference target), through its
  // subtree and every resource it can lead to (everything, where the walk cannot follow its
  // text: an identifier the registry does not hold as that very object, a resource the registry
  // lacks): each resource that is the outermost to declare one of the names (the base counting
  // as the newest entry, listed or not), unless every way from the value to a lookup of the name
  // enters that very resource before any other declaration (a scope without it answers alike),
  // and the resource where the walk of "$recursiveRef" ends when the value can meet one. Null
  // when no resource is needed.
  // The order is that of the answers (each name's answer before any other kept resource that
  // declares the name; otherwise by URI text), not that of `scope`.
  base::Ref<const ScopeNode> narrow(const base::Ref<const ScopeNode>& scope, const SharedUri& base,
                                    json::ValueRef value, Draft draft);

  // Whether `value`, read as narrow() reads it under `scope`, can look up the dynamic anchor
  // `name` ("": meet a "$recursiveRef"). A name the scope answers (the base counting as its
  // newest entry) leads to that answer's declaration alone, so a lookup met only through the
  // other declarations of such a name is none; a null scope answers nothing.
  bool may_look_up(const base::Ref<const ScopeNode>& scope, const SharedUri& base,
                   json::ValueRef value, Draft draft, std::string_view name);

  const Registry& registry() const noexcept { return *registry_; }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  template <typename V>
  using ByText = std::unordered_map<std::string, V, base::SeededStringHash, std::equal_to<>>;
  // The targets of one vertex's dynamic references to one name: each reference's own target (the
  // one a scope that declares the name nowhere before the reference leads to), and all of them by
  // their resource's URI text, so that a walk under a scope that answers the name finds the
  // answer's targets without reading every declaration of the name (a shared base read by n
  // extensions has n + 1 targets).
  struct DynamicTargets {
    std::uint32_t name;
    std::vector<std::uint32_t> statics;
    std::vector<std::pair<SharedUri, std::uint32_t>> all;  // by the resource's URI text
  };
  // What one URI (the key's text) declares, by name number: 0 not asked yet, 1 no, 2 yes. Kept
  // by text: the scopes a compilation walks hold the same URIs in cells of their own.
  using Declared = std::pair<const std::string, std::vector<std::uint8_t>>;
  // A resource (by URI, read from the registry when walked) or a value under a base.
  struct Vertex {
    SharedUri base;             // for a resource, its URI once walked
    std::string resource = {};  // the resource's URI; empty for a value
    json::ValueRef value = {};
    Draft draft = Draft::Draft202012;
    bool done = false;
    // Everything can be looked up: the walk could not follow the text.
    bool everything = false;
    std::uint32_t order = kNone;  // its number while close_from numbers what it meets
    ScopeNeeds needs = {};        // its own until done, then its whole reach
    // What the vertex leads to (a reference's target or a resource embedded in place, whose
    // resource either way joins the scope on the way): the edges of no dynamic reference, and the
    // others by name.
    std::vector<std::uint32_t> plain = {};
    std::vector<DynamicTargets> dynamic = {};
    // What `base` declares (the walks under a scope ask it of every vertex they meet; the map's
    // entries stay where they are), set when a walk first asks it.
    Declared* base_declared = nullptr;
  };
  // By `uri`'s cell, else by its text (the first time a cell is asked).
  Declared& declared(const SharedUri& uri);
  // Whether `uri` declares the dynamic anchor numbered `id`, as resolver_lookup finds it.
  bool declares(Declared& uri, std::uint32_t id);

  // Whether no resource declares a dynamic anchor or "$recursiveAnchor": then no scope matters.
  bool inert();
  // `cell`, where given, is a URI of that text already read: the resource's base once walked.
  std::uint32_t resource_vertex(std::string_view uri, const SharedUri& cell = nullptr);
  std::uint32_t value_vertex(const SharedUri& base, json::ValueRef value, Draft draft);
  void add_edge(std::uint32_t v, std::string_view resource, const SharedUri& cell = nullptr);
  void walk(std::uint32_t v);
  void note_reference(std::uint32_t v, const SharedUri& base, std::string_view reference);
  void close_from(std::uint32_t root);
  // What a scope answers, by name number (sorted), for the names it declares: the outermost
  // resource that declares each. A dynamic reference to one of them leads to that one's
  // declaration alone, whatever the way to it.
  using Answers = std::vector<std::pair<std::uint32_t, const SharedUri*>>;
  // The answers of `scope`, with `base` as its newest entry, for `names` (sorted).
  Answers answers_of(const base::Ref<const ScopeNode>& scope, const SharedUri& base,
                     const std::vector<std::uint32_t>& names);
  // A walk of what the vertices `from` (closed already) reach under a scope that answers
  // `answers`, each vertex once: `visit` says whether to go on through the vertex's edges, pass
  // it, or stop the walk, which then answers false. A dynamic reference to the name `unanswered`
  // goes on to its static targets; one to another name to those push_followed gives, which sets
  // `asked`. Its cost is that of the vertices and edges it follows: the marks of what it met are
  // numbered per walk, never cleared over the whole graph.
  enum class Step : std::uint8_t { kEnter, kPass, kStop };
  template <typename Visit>
  bool walk_reach(std::span<const std::uint32_t> from, const Answers& answers,
                  std::uint32_t unanswered, bool& asked, Visit&& visit);
  // Whether the walk from `from` under `answers` meets a lookup of `name` or a text it can't read.
  bool looks_up(std::span<const std::uint32_t> from, const Answers& answers, std::uint32_t name,
                bool& asked);
  // Pushes onto `stack` the targets of `group` that a walk under `answers` follows: those in the
  // resource that answers the name, or every one where the scope answers it nowhere.
  static void push_followed(const DynamicTargets& group, const Answers& answers,
                            std::vector<std::uint32_t>& stack);
  // The names `answers` answers (among the start's needs) that the value at `start` cannot look
  // up under a scope that answers them so: those met only through targets the scope never leads
  // to. `start` is closed already.
  std::vector<std::uint32_t> unreached_names(std::uint32_t start, const Answers& answers);
  // Whether every lookup of the name numbered `name` that the value at `start` (under its own
  // resource) can reach under a scope answering `answers` for the other names answers `answer`
  // when the scope declares `name` nowhere: the first resource on each way there that declares
  // it, or the static target of a lookup met before any, is `answer`. Then a scope whose
  // outermost declaration of the name is `answer` and a scope with none compile the value alike.
  bool answered_alike(std::uint32_t start, std::uint32_t name, const SharedUri& answer,
                      const Answers& answers);
  // The order of narrow's kept resources, oldest first, under the answers (name number, index
  // of the kept resource that answers it).
  std::vector<std::size_t> oldest_first(
      const std::vector<SharedUri>& kept,
      const std::vector<std::pair<std::uint32_t, std::size_t>>& answers);

  const Registry* registry_;
  bool indexed_ = false;
  // Every dynamic anchor name by number.
  std::vector<std::string> names_;
  ByText<std::uint32_t> ids_;
  // By name number, the dynamic declarations of the name in the registry itself (not its parents)
  // by their resources' URI texts: the targets a lookup through the name has besides its own.
  std::vector<std::vector<std::pair<const SharedUri*, const AnchorEntry*>>> declaring_;
  // The resources whose root declares "$recursiveAnchor": true.
  std::vector<std::string> recursive_;
  std::vector<Vertex> vertices_;
  ByText<std::uint32_t> resources_;
  // Values by identity and base.
  std::unordered_map<const void*, std::vector<std::uint32_t>, base::SeededIntHash> values_;
  ByText<std::vector<std::uint8_t>> declared_;
  // The same by URI cell (a cell held, so that its address names it alone): one lookup of the
  // address instead of the text's.
  std::unordered_map<const UriCell*, std::pair<SharedUri, Declared*>, base::SeededIntHash> cells_;
  // What unreached_names and answered_alike found where the scope's answers did not matter, by
  // the walk's kind and what it read (a URI held where its address is read).
  ByText<std::pair<SharedUri, std::vector<std::uint32_t>>> walks_;
  std::string walk_key_;  // their key, kept from call to call
  // walk_reach's marks: a vertex was met by the current walk when its mark is `walk_mark_`.
  std::vector<std::uint32_t> marks_;
  std::uint32_t walk_mark_ = 0;
  std::vector<std::uint32_t> walk_stack_;
  // close_from's graph of what it meets, by number, and the vertex of each number.
  base::StronglyConnected graph_;
  std::vector<std::uint32_t> met_;
};

}  // namespace quorvela::referencing
