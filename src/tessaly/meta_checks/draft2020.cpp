// The 2020-12 entry and root meta-schema checks, the registration sets of the eight documents,
// and the dynamic reference step that every subschema position of them makes.
#include "tessaly/meta_checks/draft2020.h"

#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tessaly/keywords/required.h"
#include "tessaly/meta_checks/draft2020_forms.h"

namespace quorvela::tessaly {

// Each table holds one document's forms in the order is_valid, evaluated property, evaluated
// items, validate, collect. A table serves two purposes: Draft2020Registration takes it together
// with a mask of scopes, and a Fallback names it as the document to run when nothing is
// registered.
const MetaDocumentChecks kMetaDraft2020Root = {
    &meta_draft2020_root_is_valid, &meta_draft2020_root_evaluated_property,
    &meta_draft2020_root_evaluated_items, &meta_draft2020_root_validate,
    &meta_draft2020_root_collect};
// The validate and collect entries are the fallback forms, not the plain ones that
// kVocabularySteps calls for the root's "allOf".
const MetaDocumentChecks kMetaDraft2020Core = {
    &meta_draft2020_core_is_valid, &meta_draft2020_core_evaluated_property,
    &meta_draft2020_vocabulary_evaluated_items, &meta_draft2020_core_fallback_validate,
    &meta_draft2020_core_fallback_collect};
const MetaDocumentChecks kMetaDraft2020Applicator = {
    &meta_draft2020_applicator_is_valid, &meta_draft2020_applicator_evaluated_property,
    &meta_draft2020_vocabulary_evaluated_items, &meta_draft2020_applicator_fallback_validate,
    &meta_draft2020_applicator_fallback_collect};
const MetaDocumentChecks kMetaDraft2020Unevaluated = {
    &meta_draft2020_unevaluated_is_valid, &meta_draft2020_unevaluated_evaluated_property,
    &meta_draft2020_vocabulary_evaluated_items, &meta_draft2020_unevaluated_fallback_validate,
    &meta_draft2020_unevaluated_fallback_collect};
// Here, and in the next two tables, the anchor forms take the place that the fallback forms have
// above.
const MetaDocumentChecks kMetaDraft2020Validation = {
    &meta_draft2020_validation_is_valid, &meta_draft2020_validation_evaluated_property,
    &meta_draft2020_vocabulary_evaluated_items, &meta_draft2020_validation_anchor_validate,
    &meta_draft2020_validation_anchor_collect};
const MetaDocumentChecks kMetaDraft2020MetaData = {
    &meta_draft2020_meta_data_is_valid, &meta_draft2020_meta_data_evaluated_property,
    &meta_draft2020_vocabulary_evaluated_items, &meta_draft2020_meta_data_anchor_validate,
    &meta_draft2020_meta_data_anchor_collect};
const MetaDocumentChecks kMetaDraft2020FormatAnnotation = {
    &meta_draft2020_format_annotation_is_valid,
    &meta_draft2020_format_annotation_evaluated_property,
    &meta_draft2020_vocabulary_evaluated_items,
    &meta_draft2020_format_annotation_anchor_validate,
    &meta_draft2020_format_annotation_anchor_collect};
const MetaDocumentChecks kMetaDraft2020Content = {
    &meta_draft2020_content_is_valid, &meta_draft2020_content_evaluated_property,
    &meta_draft2020_vocabulary_evaluated_items, &meta_draft2020_content_fallback_validate,
    &meta_draft2020_content_fallback_collect};

namespace meta2020 {
namespace {

// A dynamically resolved call, recorded in the cycle guard while it runs. A check met again with
// the very same value further in counts as satisfied instead of recursing without end.
class GuardedCall {
 public:
  // The guard's enter call returns true when this check is already running on this value, hence
  // the negation: entered_ means that this object made the record.
  GuardedCall(std::uintptr_t check, json::ValueRef instance)
      : entered_(!meta_draft2020_guard_enter(check, instance)) {}
  // Only the call that made a record removes it. A repeated call that did so would drop the record
  // of an outer call still running.
  ~GuardedCall() {
    if (entered_) meta_draft2020_guard_leave();
  }
  // A copy would leave the guard a second time for one entry.
  GuardedCall(const GuardedCall&) = delete;
  GuardedCall& operator=(const GuardedCall&) = delete;
  bool already_running() const noexcept { return !entered_; }

 private:
  bool entered_;
};

// Past the nesting bound a position fails at the empty location instead of descending.
BoxedError too_deep_failure(json::ValueRef value, const InstancePath& path) {
  return meta_false_schema_error("", path_to_location(path), value);
}

bool fallback_is_valid(json::ValueRef value, const Fallback& fallback) {
  // A zero mask asks for no scope, so one code path serves fallbacks with and without a
  // registration. The object must live until is_valid has returned.
  Draft2020Registration around(*fallback.document, fallback.registers ? kMetaIsValidScope : 0u);
  return fallback.document->is_valid(value);
}

}  // namespace

// The verdict form of the dynamic step. It bounds the nesting, then prefers the check found in the
// thread's is_valid scope, and uses the static fallback only when that scope resolves to nothing.
bool dynamic_is_valid(json::ValueRef value, const Fallback& fallback) {
  MetaDescent descent;
  // Too deep counts as invalid, in line with dynamic_validate and dynamic_collect, which report a
  // failure at the same point.
  if (descent.too_deep()) return false;
  if (MetaIsValidCheck check = meta_draft2020_scope().is_valid.resolve()) {
    // The record pairs the check with the value, so the same check on a nested value is a new
    // entry and runs normally. Only the same pair is cut short.
    GuardedCall call(meta_check_identity(check), value);
    return call.already_running() || check(value);
  }
  return fallback_is_valid(value, fallback);
}

// Same order as dynamic_is_valid, with a null result for a value that passes. The scope consulted
// is the validate one, so a form registered for is_valid alone is not found here.
BoxedError dynamic_validate(json::ValueRef value, const InstancePath& path,
                            const Fallback& fallback) {
  MetaDescent descent;
  if (descent.too_deep()) return too_deep_failure(value, path);
  if (MetaValidateCheck check = meta_draft2020_scope().validate.resolve()) {
    GuardedCall call(meta_check_identity(check), value);
    // The outer call with this pair is still at work and will report what it finds, so this one
    // adds no failure.
    if (call.already_running()) return nullptr;
    return check(value, path);
  }
  // A non-empty cut_off stops the descent: the fallback is asked only for a verdict, and a
  // rejection becomes a single false-schema failure at that location in place of the document's
  // own failures.
  if (!fallback.cut_off.empty()) {
    if (fallback_is_valid(value, fallback)) return nullptr;
    return meta_false_schema_error(fallback.cut_off, path_to_location(path), value);
  }
  // is_valid is registered along with validate because building or deciding an anyOf, as in
  // dependency_member, calls is_valid forms from inside a validate run.
  Draft2020Registration around(*fallback.document,
                          fallback.registers ? (kMetaIsValidScope | kMetaValidateScope) : 0u);
  return fallback.document->validate(value, path);
}

void dynamic_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                     const Fallback& fallback) {
  MetaDescent descent;
  if (descent.too_deep()) {
    // Appended like any other failure, so the rest of the collection still goes on in the caller.
    out.push_back(too_deep_failure(value, path));
    return;
  }
  if (MetaCollectCheck check = meta_draft2020_scope().collect.resolve()) {
    GuardedCall call(meta_check_identity(check), value);
    if (!call.already_running()) check(value, path, out);
    return;
  }
  // As in dynamic_validate, a cut-off position contributes at most one failure.
  if (!fallback.cut_off.empty()) {
    if (!fallback_is_valid(value, fallback)) {
      out.push_back(meta_false_schema_error(fallback.cut_off, path_to_location(path), value));
    }
    return;
  }
  Draft2020Registration around(*fallback.document,
                          fallback.registers ? (kMetaIsValidScope | kMetaCollectScope) : 0u);
  fallback.document->collect(value, path, out);
}

namespace {

// The entry runs the root's validate steps itself; its static fallbacks register the root around
// the call, which changes no answer while its own registrations lie below.
enum class RootRole : std::uint8_t { Root, Entry };

// What a run of the root registers in every mode. root_check adds the validate and collect scopes
// according to the role and the form.
constexpr unsigned kDocumentScopes =
    kMetaIsValidScope | kMetaEvaluatedPropertyScope | kMetaEvaluatedItemsScope;

// One reference of the "allOf" with a form for each kind of Out; root_steps picks the member at
// compile time.
struct VocabularyStep {
  MetaValidateCheck validate;
  MetaCollectCheck collect;
  MetaIsValidCheck is_valid;
};

// The root's "allOf", in order.
constexpr std::array<VocabularyStep, 7> kVocabularySteps = {{
    {&meta_draft2020_core_validate, &meta_draft2020_core_collect,
     &meta_draft2020_core_step_is_valid},
    {&meta_draft2020_applicator_validate, &meta_draft2020_applicator_collect,
     &meta_draft2020_applicator_step_is_valid},
    {&meta_draft2020_unevaluated_validate, &meta_draft2020_unevaluated_collect,
     &meta_draft2020_unevaluated_step_is_valid},
    {&meta_draft2020_validation_validate, &meta_draft2020_validation_collect,
     &meta_draft2020_validation_step_is_valid},
    {&meta_draft2020_meta_data_validate, &meta_draft2020_meta_data_collect,
     &meta_draft2020_meta_data_step_is_valid},
    {&meta_draft2020_format_annotation_validate, &meta_draft2020_format_annotation_collect,
     &meta_draft2020_format_annotation_step_is_valid},
    {&meta_draft2020_content_validate, &meta_draft2020_content_collect,
     &meta_draft2020_content_step_is_valid},
}};

// Same order as kVocabularySteps. Content has to stay last, because
// meta_draft2020_root_evaluated_property returns its answer as soon as it gets there.
constexpr std::array<const MetaDocumentChecks*, 7> kVocabularyDocuments = {
    &kMetaDraft2020Core,       &kMetaDraft2020Applicator, &kMetaDraft2020Unevaluated,
    &kMetaDraft2020Validation, &kMetaDraft2020MetaData,   &kMetaDraft2020FormatAnnotation,
    &kMetaDraft2020Content,
};

// Runs the seven vocabularies in order on the same value and path. The registration is confined to
// the inner block, so it is gone before the stop test and made afresh for the next step.
template <typename Out>
void root_steps(json::ValueRef instance, const InstancePath& path, Out& out) {
  for (const VocabularyStep& step : kVocabularySteps) {
    {
      // The root registers itself again around each of its "allOf" references.
      Draft2020Registration around(kMetaDraft2020Root, kMetaIsValidScope | Out::kOwnScope);
      if constexpr (std::is_same_v<Out, ValidateOut>) {
        out.error = step.validate(instance, path);
      } else if constexpr (std::is_same_v<Out, CollectOut>) {
        step.collect(instance, path, out.list);
      } else {
        out.ok = step.is_valid(instance);
      }
    }
    // error and ok are assigned, not merged, so leaving here is what keeps a later step from
    // overwriting an earlier failure.
    if (out.stopped()) return;
  }
}

// A dependency may be a schema or an array of distinct strings. Verdicts come first and settle the
// good cases; failures are gathered only when both branches have said no.
template <typename Out>
void dependency_member(json::ValueRef value, const InstancePath& path, Out& out, RootRole role) {
  if (meta_draft2020_dependencies_any_of0_is_valid(value) ||
      meta_draft2020_dependencies_any_of1_is_valid(value)) {
    return;
  }
  out.fail([&] {
    ErrorContext branches;
    branches.reserve(2);
    ErrorList schema;
    // The entry collects the schema branch with no cut-off. Elsewhere the call carries one, so if
    // no collect form is registered, the branch yields a single failure at the "$ref" location.
    if (role == RootRole::Entry) {
      meta_draft2020_dependencies_any_of0_collect(value, path, schema);
    } else {
      meta_draft2020_root_dynamic_ref_collect(value, path, schema);
    }
    // Schema branch first, names second: the order of the anyOf branches has to be kept in the
    // error's context.
    push_branch_failures(branches, std::move(schema));
    ErrorList names;
    meta_draft2020_dependencies_any_of1_collect(value, path, names);
    push_branch_failures(branches, std::move(names));
    return meta_any_of_error("/properties/dependencies/additionalProperties/anyOf",
                             path_to_location(path), value, std::move(branches));
  });
}

// The root's own "properties"; "$" sorts before letters, so they come in the order
// "$recursiveAnchor", "$recursiveRef", "definitions", "dependencies".
template <typename Out>
void root_own_members(json::ValueRef object, const InstancePath& path, Out& out, RootRole role) {
  // Keys other than the four tested below are passed over, since the vocabularies have their own
  // say on them.
  for (auto member : object.members()) {
    const std::string_view name = member.key();
    const json::ValueRef value = member.value();
    InstancePath q = path.push_name(name);
    if (name == "$recursiveAnchor") {
      anchor_string(value, q, out);
    } else if (name == "$recursiveRef") {
      require_type(value, JsonType::String, "/$defs/uriReferenceString/type", q, out);
    } else if (name == "definitions") {
      if (require_type(value, JsonType::Object, "/properties/definitions/type", q, out)) {
        // Only the entry asks for the root to be registered around a fallback. The empty third
        // field means no cut-off, so each definition is descended into.
        const Fallback fallback{&kMetaDraft2020Root, role == RootRole::Entry, {}};
        for (auto definition : value.members()) {
          position(definition.value(), q.push_name(definition.key()), out, fallback);
          // Leaves the whole walk, not just the definitions; the type failure of a non-object is
          // caught by the test at the end of the outer loop.
          if (out.stopped()) return;
        }
      }
    } else if (name == "dependencies") {
      if (require_type(value, JsonType::Object, "/properties/dependencies/type", q, out)) {
        for (auto dependency : value.members()) {
          dependency_member(dependency.value(), q.push_name(dependency.key()), out, role);
          if (out.stopped()) return;
        }
      }
    }
    if (out.stopped()) return;
  }
}

// Shared by the public root forms and the entry. The order of the work depends on the form: a
// verdict may come from any test, so is_valid starts with the cheap ones, while validate and
// collect report the "allOf" first, then the type, then the root's own members.
template <typename Out>
void root_check(json::ValueRef instance, const InstancePath& path, Out& out, RootRole role) {
  if constexpr (std::is_same_v<Out, IsValidOut>) {
    // The cheap tests first: "type" and the root's own members, then the vocabularies.
    Draft2020Registration registration(kMetaDraft2020Root, kDocumentScopes);
    // A boolean skips the member walk but still goes through the vocabularies.
    if (!instance.is_bool()) {
      if (!instance.is_object()) {
        out.ok = false;
        return;
      }
      root_own_members(instance, path, out, role);
      if (out.stopped()) return;
    }
    root_steps(instance, path, out);
  } else {
    // The entry registers validate and collect together, because a validate run switches to
    // collect forms when it builds the branches of an anyOf. The other role registers only its own
    // form's scope on top of the common ones.
    const unsigned scopes = role == RootRole::Entry
                                ? kDocumentScopes | kMetaValidateScope | kMetaCollectScope
                                : kDocumentScopes | Out::kOwnScope;
    Draft2020Registration registration(kMetaDraft2020Root, scopes);
    root_steps(instance, path, out);
    if (out.stopped()) return;
    // root_own_members calls members() without a test of its own, so this one has to stand before
    // it.
    if (!document_type(instance, path, out)) return;
    root_own_members(instance, path, out, role);
  }
}

}  // namespace
}  // namespace meta2020

using namespace meta2020;

// The only caller here that uses the Entry role. A null result means that no failure was found;
// otherwise it holds the first one.
BoxedError meta_draft2020_check(json::ValueRef schema) {
  InstancePath root;
  ValidateOut out;
  root_check(schema, root, out, RootRole::Entry);
  return std::move(out.error);
}

BoxedError meta_draft2020_root_validate(json::ValueRef instance, const InstancePath& path) {
  ValidateOut out;
  root_check(instance, path, out, RootRole::Root);
  return std::move(out.error);
}

void meta_draft2020_root_collect(json::ValueRef instance, const InstancePath& path,
                                 ErrorList& out) {
  CollectOut collect{out};
  root_check(instance, path, collect, RootRole::Root);
}

bool meta_draft2020_root_is_valid(json::ValueRef instance) {
  InstancePath root;
  IsValidOut out;
  // The path is empty because the caller wants only a verdict and no location.
  root_check(instance, root, out, RootRole::Root);
  return out.ok;
}

bool meta_draft2020_root_evaluated_property(std::string_view name) {
  // The root's own four properties are answered from the name, before a vocabulary is registered
  // or asked.
  if (name == "definitions" || name == "dependencies" || name == "$recursiveAnchor" ||
      name == "$recursiveRef") {
    return true;
  }
  for (const MetaDocumentChecks* document : kVocabularyDocuments) {
    // Content is the last document, so its answer, true or false, is final. It goes through its
    // step form and without the registration that the other six get below.
    if (document == &kMetaDraft2020Content) {
      return meta_draft2020_content_step_evaluated_property(name);
    }
    Draft2020Registration around(*document, kMetaEvaluatedPropertyScope);
    if (document->evaluated_property(name)) return true;
  }
  return false;
}

bool meta_draft2020_root_evaluated_items() {
  for (const MetaDocumentChecks* document : kVocabularyDocuments) {
    Draft2020Registration around(*document, kMetaEvaluatedItemsScope);
  }
  return false;
}

void meta_draft2020_root_dynamic_ref_collect(json::ValueRef instance, const InstancePath& path,
                                             ErrorList& out) {
  // The cut-off text takes effect only when no collect form is registered; otherwise the resolved
  // check runs and reports in full.
  dynamic_collect(instance, path, out,
                  {&kMetaDraft2020Root, true,
                   "/properties/dependencies/additionalProperties/anyOf/0/$ref"});
}

bool meta_draft2020_dependencies_any_of0_is_valid(json::ValueRef instance) {
  return dynamic_is_valid(instance, {&kMetaDraft2020Root, true, {}});
}

// True for an array of distinct strings: [] and ["a", "b"] pass, ["a", "a"] and ["a", 1] fail.
// Item types are tested first, so uniqueness is judged on strings alone.
bool meta_draft2020_dependencies_any_of1_is_valid(json::ValueRef instance) {
  Draft2020Registration around(kMetaDraft2020Root, kMetaIsValidScope);
  if (!instance.is_array()) return false;
  for (json::ValueRef item : instance.items()) {
    if (!item.is_string()) return false;
  }
  return items_are_unique(instance);
}

void meta_draft2020_dependencies_any_of0_collect(json::ValueRef instance,
                                                 const InstancePath& path, ErrorList& out) {
  dynamic_collect(instance, path, out, {&kMetaDraft2020Root, true, {}});
}

void meta_draft2020_dependencies_any_of1_collect(json::ValueRef instance,
                                                 const InstancePath& path, ErrorList& out) {
  // The failures come from the validation vocabulary's string array, run with the root registered
  // as the place the reference starts from.
  Draft2020Registration around(kMetaDraft2020Root, kMetaIsValidScope | kMetaCollectScope);
  meta_draft2020_validation_string_array_collect(instance, path, out);
}

// Each push has to be matched by a pop of the same scope, in reverse order; an entry left behind
// could be resolved by later checks on this thread.
void meta_draft2020_push_root_is_valid() {
  meta_draft2020_scope().is_valid.push(kMetaDynamicAnchor, &meta_draft2020_root_is_valid);
}
void meta_draft2020_push_root_validate() {
  meta_draft2020_scope().validate.push(kMetaDynamicAnchor, &meta_draft2020_root_validate);
}
void meta_draft2020_push_applicator_is_valid() {
  meta_draft2020_scope().is_valid.push(kMetaDynamicAnchor, &meta_draft2020_applicator_is_valid);
}
void meta_draft2020_push_applicator_validate() {
  // Pushes the fallback form, the same one that kMetaDraft2020Applicator lists for validate.
  meta_draft2020_scope().validate.push(kMetaDynamicAnchor,
                                       &meta_draft2020_applicator_fallback_validate);
}
// A pop follows a push, which made the thread's scope; a thread without one has nothing
// registered to resolve.
void meta_draft2020_pop_validate_scope() noexcept {
  if (Draft2020Scope* scope = meta_draft2020_scope_if_made()) scope->validate.pop();
}
void meta_draft2020_pop_is_valid_scope() noexcept {
  if (Draft2020Scope* scope = meta_draft2020_scope_if_made()) scope->is_valid.pop();
}

// Null when the thread has no scope or the scope resolves to nothing, so the caller needs a
// fallback of its own. Asking does not create a scope.
MetaValidateCheck meta_draft2020_resolve_dynamic_ref() noexcept {
  const Draft2020Scope* scope = meta_draft2020_scope_if_made();
  return scope != nullptr ? scope->validate.resolve() : nullptr;
}
MetaIsValidCheck meta_draft2020_resolve_is_valid_dynamic_ref() noexcept {
  const Draft2020Scope* scope = meta_draft2020_scope_if_made();
  return scope != nullptr ? scope->is_valid.resolve() : nullptr;
}

}  // namespace quorvela::tessaly
