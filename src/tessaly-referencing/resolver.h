// The resolver: what a reference points to, while a schema is compiled.
//
// A RegistryResolver is a registry, a base URI and a dynamic scope (the bases that were current
// before, newest first, as a persistent list shared between resolvers derived from one another).
// Looking a reference up resolves it against the base, finds the target resource in the
// registry, follows a JSON Pointer fragment or an anchor inside it, and returns the target with
// the resolver to use inside it. It never fetches: every document must already be in the
// registry. Resolvers are plain values; the registry must outlive them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ref.h"
#include "base/result.h"
#include "json/value.h"
#include "tessaly-referencing/error.h"
#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/registry.h"
#include "tessaly-referencing/uri.h"

namespace quorvela::referencing {

// One entry of a dynamic scope. Releasing a long chain runs iteratively.
//
// A scope lists each resource once, where it was first entered (enter_resource): the outermost
// dynamic anchor of a name is found there, and a resource entered again adds nothing a dynamic
// anchor could find. This keeps the scopes of a reference cycle finitely many, so that a target
// compiled once per scope is compiled a bounded number of times. What the order of entries tells
// "$recursiveRef", and that listing each resource once loses, the newest entry keeps: where
// lookup_recursive_ref's walk over every resource entered, repeats included, would end.
class ScopeNode : public base::RefCounted {
 public:
  ScopeNode(SharedUri uri, base::Ref<const ScopeNode> next, SharedUri recursive_end = nullptr)
      : uri_(std::move(uri)), next_(std::move(next)), recursive_end_(std::move(recursive_end)) {}
  ~ScopeNode();

  const SharedUri& uri() const noexcept { return uri_; }
  const ScopeNode* next() const noexcept { return next_.get(); }
  const base::Ref<const ScopeNode>& next_ref() const noexcept { return next_; }
  // Meaningful on the newest node only: the oldest resource of the newest unbroken run of
  // entered resources with "$recursiveAnchor" true; null when the resource entered last lacks it.
  const SharedUri& recursive_end() const noexcept { return recursive_end_; }

 private:
  SharedUri uri_;
  mutable base::Ref<const ScopeNode> next_;
  SharedUri recursive_end_;
};

// True when two dynamic scopes hold the same URIs in the same order and end the walk of
// "$recursiveRef" at the same resource (ScopeNode).
bool same_scope(const ScopeNode* a, const ScopeNode* b) noexcept;

class RegistryResolver {
 public:
  // Without a scope: a root resolver, `base` and an empty scope.
  RegistryResolver(const Registry& registry, SharedUri base,
                   base::Ref<const ScopeNode> scope = nullptr)
      : registry_(&registry), base_(std::move(base)), scope_(std::move(scope)) {}

  const Registry& registry() const noexcept { return *registry_; }
  const SharedUri& base() const noexcept { return base_; }
  // The newest scope node, or null; follow ScopeNode::next() to older ones.
  const ScopeNode* scope() const noexcept { return scope_.get(); }
  const base::Ref<const ScopeNode>& scope_ref() const noexcept { return scope_; }

 private:
  const Registry* registry_;
  SharedUri base_;
  base::Ref<const ScopeNode> scope_;
};

// A resolved target: the value, the resolver to use inside it, and its draft; when the lookup went
// through a dynamic anchor (and so chose its target over the dynamic scope), the anchor's name.
struct Resolved {
  json::Value contents;
  RegistryResolver resolver;
  Draft draft;
  std::string dynamic_anchor = {};
  // For a JSON Pointer fragment: the root of the resource the pointer was read in (the one the
  // reference names), which the resolver's base is not where the pointer enters an embedded
  // resource; none otherwise.
  std::optional<json::ValueRef> pointer_resource = {};
};

// The target of `reference` ("$ref" text). Errors: Unretrievable (no such resource), InvalidUri,
// PointerToNowhere, InvalidPercentEncoding, InvalidArrayIndex, NoSuchAnchor, InvalidAnchor.
base::Result<Resolved, ReferencingError> resolver_lookup(const RegistryResolver& resolver,
                                                         std::string_view reference);

// The target of "$recursiveRef": "#" against the base; when that target has "$recursiveAnchor"
// true, the outermost run of enclosing resources that also have it.
base::Result<Resolved, ReferencingError> lookup_recursive_ref(const RegistryResolver& resolver);

// The anchor `name` of the resource `uri`, also found through the resource's own identifier.
// Errors: InvalidAnchor when the name holds "/", NoSuchAnchor otherwise; InvalidUri.
base::Result<const AnchorEntry*, ReferencingError> find_anchor(const Registry& registry,
                                                               std::string_view uri,
                                                               std::string_view name);

// Every target the reference `reference`, written under `keyword` ("$ref", "$dynamicRef" or
// "$recursiveRef") where `resolver` stands, can have whatever the dynamic scope: the target of
// its lookup in `resolver`'s scope first, then, for a reference whose lookup went through a
// dynamic anchor (under either keyword: resolver_lookup reads the scope for both), the anchor of
// that name of every other resource that declares it as dynamic, and for "$recursiveRef" whose
// target has "$recursiveAnchor" true, the root of every other resource that
// has it too; those in the order of their resources' URI texts, each object once. Each target
// comes with the resolver to read it in: its own resource's. `outermost`, when given, is a
// resource every scope holds first (a compilation's root): where it declares the dynamic anchor,
// its declaration is the one target a scope can give. Errors: those of the first lookup.
base::Result<std::vector<Resolved>, ReferencingError> possible_targets(
    const RegistryResolver& resolver, std::string_view keyword, std::string_view reference,
    const SharedUri& outermost = nullptr);

// Whether a resource root declares "$recursiveAnchor": true.
bool declares_recursive_anchor(json::ValueRef resource) noexcept;

// A resolver whose base is `uri`: the current base enters the scope when the scope is empty, or
// when `uri` differs from it; a base the scope lists already is not listed again (ScopeNode).
RegistryResolver enter_resource(const RegistryResolver& resolver, SharedUri uri);

// A resolver whose base is the subschema's identifier resolved against the current base (same
// scope), or a copy of `resolver` when the subschema has no identifier.
base::Result<RegistryResolver, ReferencingError> in_subresource(const RegistryResolver& resolver,
                                                                json::ValueRef subschema,
                                                                Draft draft);

}  // namespace quorvela::referencing
