// The checks of the draft 2019-09 meta-schema: the root document and its six vocabulary documents
// (core, applicator, validation, meta-data, format, content), one operation per location and form.
//
// Every "$recursiveRef": "#" of these documents is resolved through the calling thread's dynamic
// scope: each form registers its resource's forms on entry and removes them on every exit, and
// the reference takes the outermost registration of a resource that declares a recursive anchor.
// Checks started at the entry register the root first, so such a reference always checks its
// value against the whole 2019-09 meta-schema. A cycle guard lets a resolved call that is already
// running for the very same value pass instead of recursing. No format is asserted.
//
// Nesting is bounded: past kMetaCheckDepthLimit resolved calls, a schema object with members fails
// with a falseSchema failure at the meta-schema root (is_valid: false) instead of recursing.
//
// Validate forms return the first failure (members in byte order of keys, the vocabularies in the
// root's allOf order); is_valid forms answer whether validate would report none; collect forms
// append every failure. Failures borrow their instances from the checked value.
#pragma once

#include <string_view>

#include "json/value.h"
#include "tessaly/error.h"
#include "tessaly/meta_checks/dynamic_scope.h"
#include "tessaly/paths.h"

namespace quorvela::tessaly {

// The 2019-09 entry: the root validate form from the root instance path.
BoxedError meta_draft2019_check(json::ValueRef schema);

// --- Dynamic scope -------------------------------------------------------------------------------

// The mark of a 2019-09 registration: whether its resource declares a recursive anchor (the seven
// documents do, their definitions do not).
template <typename Fn>
using RecursiveScopeEntry = MetaScopeEntry<Fn, bool>;
using MetaDraft2019Scope = MetaDynamicScope<bool>;

// The calling thread's scope, created empty on first use and released at thread exit. Between two
// checks every cell is empty.
MetaDraft2019Scope& meta_draft2019_scope();

// The validate form of the outermost registration with a recursive anchor; null when none.
MetaValidateFn meta_draft2019_resolve_recursive_ref();
// Records (check, instance identity) unless present; true when it was already present.
bool meta_draft2019_guard_enter(AnyMetaCheck check, json::ValueRef instance);
// Drops the last recorded pair (nothing when none).
void meta_draft2019_guard_leave() noexcept;

// The "$recursiveRef": "#" step in each form: the outermost recursively anchored registration of
// the form (the root's, below the entry; the root's form itself when nothing is registered) runs
// on the value under the cycle guard. The collect step appends without testing first.
BoxedError meta_draft2019_recursive_ref_validate(json::ValueRef value, const InstancePath& path);
bool meta_draft2019_recursive_ref_is_valid(json::ValueRef value);
void meta_draft2019_recursive_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out);

// --- Root document -------------------------------------------------------------------------------

BoxedError meta_draft2019_root_validate(json::ValueRef value, const InstancePath& path);
bool meta_draft2019_root_is_valid(json::ValueRef value);
void meta_draft2019_root_collect(json::ValueRef value, const InstancePath& path, ErrorList& out);
// True for "definitions" and "dependencies", else the OR of the vocabularies' answers.
bool meta_draft2019_root_evaluated_property(std::string_view name);
bool meta_draft2019_root_evaluated_items();

// The evaluated-items form shared by the six vocabulary documents (false).
bool meta_draft2019_vocabulary_evaluated_items();
// The forms shared by the definitions: evaluated_property (false); evaluated_items true for the
// definitions with "items" (schemaArray, stringArray), false for the others.
bool meta_draft2019_defs_evaluated_property(std::string_view name);
bool meta_draft2019_items_defs_evaluated_items();
bool meta_draft2019_defs_evaluated_items();

// --- meta/core -----------------------------------------------------------------------------------

BoxedError meta_draft2019_core_validate(json::ValueRef value, const InstancePath& path);
bool meta_draft2019_core_is_valid(json::ValueRef value);
void meta_draft2019_core_collect(json::ValueRef value, const InstancePath& path, ErrorList& out);
bool meta_draft2019_core_evaluated_property(std::string_view name);
// The "$id" and "$anchor" patterns, compiled once per process ("^[^#]*#?$" and
// "^[A-Za-z][-A-Za-z0-9.:_]*$"); false also when the engine cannot answer.
bool meta_draft2019_id_pattern_matches(std::string_view text);
bool meta_draft2019_anchor_pattern_matches(std::string_view text);

// --- meta/applicator -----------------------------------------------------------------------------

BoxedError meta_draft2019_applicator_validate(json::ValueRef value, const InstancePath& path);
bool meta_draft2019_applicator_is_valid(json::ValueRef value);
void meta_draft2019_applicator_collect(json::ValueRef value, const InstancePath& path,
                                       ErrorList& out);
bool meta_draft2019_applicator_evaluated_property(std::string_view name);
// "/$defs/schemaArray".
BoxedError meta_draft2019_applicator_schema_array_validate(json::ValueRef value,
                                                           const InstancePath& path);
bool meta_draft2019_applicator_schema_array_is_valid(json::ValueRef value);
void meta_draft2019_applicator_schema_array_collect(json::ValueRef value, const InstancePath& path,
                                                    ErrorList& out);

// --- meta/validation -----------------------------------------------------------------------------

BoxedError meta_draft2019_validation_validate(json::ValueRef value, const InstancePath& path);
bool meta_draft2019_validation_is_valid(json::ValueRef value);
void meta_draft2019_validation_collect(json::ValueRef value, const InstancePath& path,
                                       ErrorList& out);
bool meta_draft2019_validation_evaluated_property(std::string_view name);
// "/$defs/nonNegativeInteger".
BoxedError meta_draft2019_validation_non_negative_integer_validate(json::ValueRef value,
                                                                   const InstancePath& path);
bool meta_draft2019_validation_non_negative_integer_is_valid(json::ValueRef value);
void meta_draft2019_validation_non_negative_integer_collect(json::ValueRef value,
                                                           const InstancePath& path,
                                                           ErrorList& out);
// "/$defs/nonNegativeIntegerDefault0": the nonNegativeInteger checks, at their locations.
BoxedError meta_draft2019_validation_non_negative_integer_default0_validate(
    json::ValueRef value, const InstancePath& path);
bool meta_draft2019_validation_non_negative_integer_default0_is_valid(json::ValueRef value);
void meta_draft2019_validation_non_negative_integer_default0_collect(json::ValueRef value,
                                                                    const InstancePath& path,
                                                                    ErrorList& out);
bool meta_draft2019_validation_non_negative_integer_default0_evaluated_property(
    std::string_view name);
bool meta_draft2019_validation_non_negative_integer_default0_evaluated_items();
// "/$defs/stringArray".
BoxedError meta_draft2019_validation_string_array_validate(json::ValueRef value,
                                                           const InstancePath& path);
bool meta_draft2019_validation_string_array_is_valid(json::ValueRef value);
void meta_draft2019_validation_string_array_collect(json::ValueRef value, const InstancePath& path,
                                                    ErrorList& out);
// "/$defs/simpleTypes".
bool meta_draft2019_validation_simple_types_is_valid(json::ValueRef value);
void meta_draft2019_validation_simple_types_collect(json::ValueRef value, const InstancePath& path,
                                                    ErrorList& out);
// "/properties/type/anyOf/1": the branch list of an invalid "type".
void meta_draft2019_validation_type_any_of1_collect(json::ValueRef value, const InstancePath& path,
                                                    ErrorList& out);

// --- meta/meta-data, meta/format, meta/content ---------------------------------------------------

BoxedError meta_draft2019_meta_data_validate(json::ValueRef value, const InstancePath& path);
bool meta_draft2019_meta_data_is_valid(json::ValueRef value);
void meta_draft2019_meta_data_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out);
bool meta_draft2019_meta_data_evaluated_property(std::string_view name);

BoxedError meta_draft2019_format_validate(json::ValueRef value, const InstancePath& path);
bool meta_draft2019_format_is_valid(json::ValueRef value);
void meta_draft2019_format_collect(json::ValueRef value, const InstancePath& path,
                                   ErrorList& out);
bool meta_draft2019_format_evaluated_property(std::string_view name);

BoxedError meta_draft2019_content_validate(json::ValueRef value, const InstancePath& path);
bool meta_draft2019_content_is_valid(json::ValueRef value);
void meta_draft2019_content_collect(json::ValueRef value, const InstancePath& path,
                                    ErrorList& out);
bool meta_draft2019_content_evaluated_property(std::string_view name);

}  // namespace quorvela::tessaly
