// References: "$ref" in every draft, "$dynamicRef" in 2020-12 and "$recursiveRef" in 2019-09.
//
// A reference is resolved while the schema compiles, against the base URI and the dynamic scope
// of the context holding it, and bound to a compiled node of its target; validation consults no
// dynamic scope. A target is compiled once per dynamic scope it is reached under (the scope of its
// lookup, narrowed to the answers it gives to the lookups the target can make:
// referencing::ScopeReach), so what a "$dynamicRef" or "$recursiveRef" inside it resolves to
// follows the path that reached it, never which path was compiled first, and paths that differ
// only in what the target never reads share one node. A target reached for the first time under
// its scope is compiled in place and owned by the reference (ResolvedRefValidator). A target
// already compiled (same URI, same dynamic scope) is shared, and a target still being compiled
// under the same scope (a cycle) is reached through its PendingTarget (RefValidator): the
// PendingTarget holds the node weakly, so cycles in a schema never become ownership cycles.
//
// Tracing a reference reports, the first time the call meets its (target, value) pair, the
// target's events (at the target's own locations), then one event at the keyword's location and,
// when the target is not the root of its resource, one more at the target's JSON pointer; each
// carries the target's validity. A pair met again by another reference reports only that
// reference's event: a keyword counts a value once, however many paths lead the value to it. A
// target on a cycle of references on one value is decided with its set (cycle_sets.h).
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// What both reference validators do with their target: the evaluation-path context of the
// reference around every operation that reports, and the trace events of the reference after the
// target's. `Target` is a SchemaNode or an owned KeywordValidator.
template <typename Target, bool kInPlace = false>
class ReferenceValidatorBase : public SubschemaHolder<> {
 public:
  // `reached`: where the target stands in its document when the target location is the root
  // of its resource only because it was found through an anchor (trace reports the target's
  // event there, as for a pointer); by default the target location itself.
  // `kInPlace`: the reference stands for its target where the target stands in place (places.h):
  // no event of its own or at the target's place, and the target's errors and output keep the
  // evaluation path of the schema that holds it in place.
  ReferenceValidatorBase(Target target, Location relative_location, Location location,
                         Location target_location, std::optional<Location> reached = {})
      : target_(std::move(target)),
        relative_location_(std::move(relative_location)),
        location_(std::move(location)),
        reached_location_(kInPlace  ? Location::root()
                          : reached ? std::move(*reached)
                                    : target_location),
        target_location_(std::move(target_location)),
        identity_(identity_of(target_validator())),
        pending_(pending_of(target_validator())),
        settled_(settled_of(target_validator())) {}

  const Location& relative_location() const noexcept { return relative_location_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location* target_location() const noexcept override { return &target_location_; }
  const Location& location() const noexcept override { return location_; }
  std::optional<bool> read_open_member(json::ValueRef instance,
                                       TraceContext& context) const override;
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;
  const void* target_identity() const noexcept override { return &target_inner(); }

 protected:
  const auto& target_validator() const noexcept {
    if constexpr (std::is_same_v<Target, SchemaNode>) {
      return target_;
    } else {
      return *target_;
    }
  }

 private:
  // trace of a reference to a set's member.
  [[gnu::noinline]] bool trace_member(json::ValueRef instance, const InstancePath& path,
                                      TraceCallback callback, TraceContext& context) const;
  // The event at its target's place for a pair this reference did not walk, where the target also
  // stands in place (rare: one test of the target's marks on the call's path).
  [[gnu::always_inline]] inline void report_place_again(const InstancePath& path, bool valid,
                                            const SchemaNodeInner& inner, json::ValueRef instance,
                                            TraceCallback callback, TraceContext& context) const;
  // The event at the reference's own location (kept inline on every call's path); none in place.
  [[gnu::always_inline]] inline void report_site(const InstancePath& path,
                                                 TraceCallback callback, bool valid) const;
  // The evaluation scope of the target's errors and output: `within` the reference, or the
  // holder's own in place.
  const EvaluationScope* target_scope(const EvaluationScope& within,
                                      const EvaluationScope* scope) const noexcept {
    if constexpr (kInPlace) {
      return scope;
    } else {
      return &within;
    }
  }
  // The node this reference runs, whichever way it reaches it: the identity of its pairs in the
  // verdict table and in its set, so that every reference to a node shares what was decided
  // about it, whether it goes through the node itself or through a pending target for it.
  const SchemaNodeInner& target_inner() const noexcept {
    return *static_cast<const SchemaNodeInner*>(pending_ != nullptr ? pending_->node_address()
                                                                    : identity_);
  }

  // The inner of a node target, else null.
  static const SchemaNodeInner* inner_of(const KeywordValidator& target) noexcept {
    const auto* node = dynamic_cast<const SchemaNode*>(&target);
    return node != nullptr ? node->inner().get() : nullptr;
  }
  // A node is known by its shared inner; any other target by its address.
  static const void* identity_of(const KeywordValidator& target) noexcept {
    if (const SchemaNodeInner* inner = inner_of(target)) return inner;
    return &target;
  }
  // The inner of a node target that the value's kind settles, else null.
  static const SchemaNodeInner* settled_of(const KeywordValidator& target) noexcept {
    const SchemaNodeInner* inner = inner_of(target);
    return inner != nullptr && inner->settled() ? inner : nullptr;
  }

  Target target_;
  Location relative_location_;
  Location location_;
  Location reached_location_;
  Location target_location_;
  static const PendingTarget* pending_of(const KeywordValidator& target) noexcept {
    const auto* pending = dynamic_cast<const PendingTargetValidator*>(&target);
    return pending != nullptr ? pending->target().get() : nullptr;
  }

  const void* identity_;
  // The recursive target this reference goes through, if any.
  const PendingTarget* pending_;
  const SchemaNodeInner* settled_;
};

// The validator of a reference over a target compiled elsewhere: a finished SchemaNode or a
// PendingTargetValidator.
class RefValidator final : public ReferenceValidatorBase<std::unique_ptr<KeywordValidator>> {
 public:
  using ReferenceValidatorBase::ReferenceValidatorBase;
  const KeywordValidator& target() const noexcept { return target_validator(); }
};

// The validator of a reference whose target was compiled in place, at the reference.
class ResolvedRefValidator final : public ReferenceValidatorBase<SchemaNode> {
 public:
  using ReferenceValidatorBase::ReferenceValidatorBase;
  const SchemaNode& node() const noexcept { return target_validator(); }
};

// The same for a place standing in place (places.h), over either kind of target.
class PlaceRefValidator final
    : public ReferenceValidatorBase<std::unique_ptr<KeywordValidator>, true> {
 public:
  using ReferenceValidatorBase::ReferenceValidatorBase;
};
class ResolvedPlaceRefValidator final : public ReferenceValidatorBase<SchemaNode, true> {
 public:
  using ReferenceValidatorBase::ReferenceValidatorBase;
};

extern template class ReferenceValidatorBase<std::unique_ptr<KeywordValidator>>;
extern template class ReferenceValidatorBase<SchemaNode>;
extern template class ReferenceValidatorBase<std::unique_ptr<KeywordValidator>, true>;
extern template class ReferenceValidatorBase<SchemaNode, true>;

// The reference `reference` held under the keyword `keyword` at the context's location, by the
// schema object `holder`: nothing (a null validator) for a reference to the value that holds it,
// a RefValidator or a ResolvedRefValidator, or an error (unresolvable references are Referencing
// errors with empty locations; an error inside the target is returned owned). What it leads to is
// registered for the reference graph (cycle_sets.h).
CompileResult compile_ref(const CompileContext& context, std::string_view reference,
                          std::string_view keyword, const void* holder);

// The reference that a place standing in place at the context's location (places.h) stands for:
// to `resolved` (the place itself, named `target`, by its pointer `relative` inside its resource
// or, where `resource`, as the resource's root), registered in the reference graph as held in
// place by the place's own object. The compiler decides which subschemas are such places.
CompileResult compile_place_reference(const CompileContext& context,
                                      referencing::Resolved& resolved,
                                      const referencing::SharedUri& target, json::ValueRef place,
                                      const Location& relative, bool resource);

// The type error (expected string) of a reference keyword whose value is not a string: instance
// the value (borrowed), instance path, schema path and evaluation path all location + "/" +
// keyword.
BoxedError expected_string_error(const Location& location, std::string_view keyword,
                                 json::ValueRef value);

// A target already compiled or being compiled for the reference under the dynamic scope of its
// lookup, as the first field of a RefValidator; null when no compilation of it has begun.
base::Result<std::unique_ptr<KeywordValidator>, BoxedError> compile_pending_reference(
    const CompileContext& context, std::string_view reference);

// Records the resolved target URI in the compilation's referenced URIs.
base::Result<std::monostate, BoxedError> find_compiled_reference(const CompileContext& context,
                                                                 std::string_view reference);

// The part of the context's location after its resource base. Broken invariant when the location
// does not begin with it.
Location location_relative_to_resource(const CompileContext& context);

// The JSON pointer a resolved URI's fragment names (percent-decoded; bytes that do not form UTF-8
// become U+FFFD); the root for no fragment, an empty one or an anchor name.
Location uri_fragment_pointer(const referencing::Uri& uri);

// A RefValidator whose target is `node`.
std::unique_ptr<KeywordValidator> box_node_as_ref_target(Location relative_location,
                                                         Location location,
                                                         Location target_location,
                                                         SchemaNode node);

// The context of a reference target: the context's options and shared state, the resolver and
// draft of the lookup, the vocabularies of the target resource, and both location and resource
// base at the target pointer.
CompileContext init_reference_context(const CompileContext& context,
                                      referencing::RegistryResolver resolver,
                                      referencing::Draft draft,
                                      referencing::VocabularySet vocabularies,
                                      const Location& target_pointer,
                                      base::Ref<const json::Document> document);

// Where a reference target stands in its document: a pointer fragment is read inside the
// target's resource, a target found through an anchor or an identifier is located by identity,
// and a resource of another document begins at that document's root.
Location place_reference_target(const CompileContext& context,
                                const referencing::Resolved& resolved,
                                const Location& target_pointer);

// The context of a resolved target, with location and resource base where it stands
// (place_reference_target); the target's document when it is counted, else the context's.
CompileContext init_reference_context(const CompileContext& context,
                                      const referencing::Resolved& resolved,
                                      referencing::Draft draft,
                                      referencing::VocabularySet vocabularies,
                                      const Location& target_pointer);

// The compile functions of the reference keywords.
CompileResult compile_ref_keyword(const CompileContext& context, json::ValueRef schema,
                                  json::ValueRef value);
CompileResult compile_dynamic_ref(const CompileContext& context, json::ValueRef schema,
                                  json::ValueRef value);
CompileResult compile_recursive_ref(const CompileContext& context, json::ValueRef schema,
                                    json::ValueRef value);

// How a value enters a root that is a member of a set (CompiledValidator::root_set_entry).
extern const RootSetEntry kRootSetEntry;

}  // namespace quorvela::tessaly
