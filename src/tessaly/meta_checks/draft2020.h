// The checks of the draft 2020-12 meta-schema: the root document and its seven vocabularies
// (core, applicator, unevaluated, validation, meta-data, format-annotation, content), one
// operation per location and form.
//
// Every subschema position goes through the dynamic scope (draft2020_scope.h): the check that
// starts first registers itself under "meta", so nested subschemas are held to the same document
// it holds the schema to. No "format" of the meta-schemas is asserted, annotations are held to
// their JSON type only, numbers are judged exactly on their text, and members are met in byte
// order of their names. A failure's schema path is the failing keyword's location inside the
// document that holds it ("/$defs/anchorString/pattern", "/properties/title/type"), never the
// route by which the check got there; its instance is borrowed from the schema under check.
//
// Called on their own, without an outer registration, the vocabulary functions fall back on
// their document's own checks: an allOf step registers its document (nested subschemas are then
// held to that vocabulary alone); a registered copy tests a nested subschema with the vocabulary's
// is_valid check and reports one falseSchema failure at the position's "$ref" location.
//
// Every function leaves the calling thread's scope as it found it. Nesting past
// kMetaCheckDepthLimit subschemas fails (falseSchema at the empty location) instead of descending.
#pragma once

#include <string_view>

#include "json/value.h"
#include "tessaly-regex/engine.h"
#include "tessaly/error.h"
#include "tessaly/meta_checks/draft2020_scope.h"
#include "tessaly/paths.h"

namespace quorvela::tessaly {

// The 2020-12 entry (also used for a schema of no known draft): registers the root's five forms,
// runs the root's validate steps from the root instance path, and returns the first failure.
BoxedError meta_draft2020_check(json::ValueRef schema);

// The root meta-schema: the seven vocabularies in "allOf" order, then "type", then the legacy
// "$recursiveAnchor", "$recursiveRef", "definitions" and "dependencies". The is_valid form tests
// "type" and the legacy members before the vocabularies (the answer is the same).
BoxedError meta_draft2020_root_validate(json::ValueRef instance, const InstancePath& path);
void meta_draft2020_root_collect(json::ValueRef instance, const InstancePath& path,
                                 ErrorList& out);
bool meta_draft2020_root_is_valid(json::ValueRef instance);
bool meta_draft2020_root_evaluated_property(std::string_view name);
bool meta_draft2020_root_evaluated_items();
// Branch 0 of a "dependencies" member in collect form with the cut-off fallback.
void meta_draft2020_root_dynamic_ref_collect(json::ValueRef instance, const InstancePath& path,
                                             ErrorList& out);
// The two branches of a "dependencies" member: a schema, or an array of distinct strings.
bool meta_draft2020_dependencies_any_of0_is_valid(json::ValueRef instance);
bool meta_draft2020_dependencies_any_of1_is_valid(json::ValueRef instance);
void meta_draft2020_dependencies_any_of0_collect(json::ValueRef instance,
                                                 const InstancePath& path, ErrorList& out);
void meta_draft2020_dependencies_any_of1_collect(json::ValueRef instance,
                                                 const InstancePath& path, ErrorList& out);

// Out-of-line registrations and removals.
void meta_draft2020_push_root_is_valid();
void meta_draft2020_push_root_validate();
void meta_draft2020_push_applicator_is_valid();
void meta_draft2020_push_applicator_validate();
void meta_draft2020_pop_validate_scope() noexcept;
void meta_draft2020_pop_is_valid_scope() noexcept;
// The outermost "meta" check of the validate and of the is_valid stack; null when there is none.
MetaValidateCheck meta_draft2020_resolve_dynamic_ref() noexcept;
MetaIsValidCheck meta_draft2020_resolve_is_valid_dynamic_ref() noexcept;

// The registration set of each document.
extern const MetaDocumentChecks kMetaDraft2020Root;
extern const MetaDocumentChecks kMetaDraft2020Core;
extern const MetaDocumentChecks kMetaDraft2020Applicator;
extern const MetaDocumentChecks kMetaDraft2020Unevaluated;
extern const MetaDocumentChecks kMetaDraft2020Validation;
extern const MetaDocumentChecks kMetaDraft2020MetaData;
extern const MetaDocumentChecks kMetaDraft2020FormatAnnotation;
extern const MetaDocumentChecks kMetaDraft2020Content;

// Every vocabulary document has the same family of functions:
//   *_validate, *_collect            the root's allOf step (registers the document's set)
//   *_step_is_valid                  the allOf step in is_valid form
//   *_is_valid                       the document's is_valid check (registers nothing)
//   *_fallback_* / *_anchor_*        the copies registered in the validate and collect stacks
//                                    (register nothing; cut-off fallback)
//   *_evaluated_property             true for the names of the document's "properties"
// and meta_draft2020_vocabulary_evaluated_items (always false) serves them all.
bool meta_draft2020_vocabulary_evaluated_items();

// meta/core.
BoxedError meta_draft2020_core_validate(json::ValueRef instance, const InstancePath& path);
void meta_draft2020_core_collect(json::ValueRef instance, const InstancePath& path,
                                 ErrorList& out);
bool meta_draft2020_core_step_is_valid(json::ValueRef instance);
bool meta_draft2020_core_is_valid(json::ValueRef instance);
BoxedError meta_draft2020_core_fallback_validate(json::ValueRef instance,
                                                 const InstancePath& path);
void meta_draft2020_core_fallback_collect(json::ValueRef instance, const InstancePath& path,
                                          ErrorList& out);
bool meta_draft2020_core_evaluated_property(std::string_view name);
// True when the member violates meta/core (false for a name meta/core does not govern).
bool meta_draft2020_core_member_is_invalid(std::string_view name, json::ValueRef value);
BoxedError meta_draft2020_core_anchor_string_validate(json::ValueRef value,
                                                      const InstancePath& path);
void meta_draft2020_core_anchor_string_collect(json::ValueRef value, const InstancePath& path,
                                               ErrorList& out);
BoxedError meta_draft2020_core_uri_reference_string_validate(json::ValueRef value,
                                                             const InstancePath& path);
void meta_draft2020_core_uri_reference_string_collect(json::ValueRef value,
                                                      const InstancePath& path, ErrorList& out);
void meta_draft2020_core_uri_string_collect(json::ValueRef value, const InstancePath& path,
                                            ErrorList& out);
// The compiled "^[A-Za-z_][-A-Za-z0-9._]*$" and "^[^#]*#?$", built once per process on first
// use; null when the engine did not compile them (every string then fails the pattern).
const tessaly_regex::BacktrackingRegex* meta_draft2020_anchor_string_pattern();
const tessaly_regex::BacktrackingRegex* meta_draft2020_id_pattern();

// meta/applicator.
BoxedError meta_draft2020_applicator_validate(json::ValueRef instance, const InstancePath& path);
BoxedError meta_draft2020_applicator_body_validate(json::ValueRef instance,
                                                   const InstancePath& path);
BoxedError meta_draft2020_applicator_fallback_validate(json::ValueRef instance,
                                                       const InstancePath& path);
BoxedError meta_draft2020_applicator_schema_array_validate(json::ValueRef instance,
                                                           const InstancePath& path);
void meta_draft2020_applicator_collect(json::ValueRef instance, const InstancePath& path,
                                       ErrorList& out);
void meta_draft2020_applicator_fallback_collect(json::ValueRef instance, const InstancePath& path,
                                                ErrorList& out);
void meta_draft2020_applicator_schema_array_collect(json::ValueRef instance,
                                                    const InstancePath& path, ErrorList& out);
bool meta_draft2020_applicator_step_is_valid(json::ValueRef instance);
bool meta_draft2020_applicator_is_valid(json::ValueRef instance);
bool meta_draft2020_applicator_member_is_invalid(std::string_view name, json::ValueRef value);
// As the member predicate, with the registrations of the root's is_valid step.
bool meta_draft2020_applicator_step_member_is_invalid(std::string_view name, json::ValueRef value);
bool meta_draft2020_applicator_dynamic_ref_is_valid(json::ValueRef instance);
bool meta_draft2020_applicator_schema_array_is_valid(json::ValueRef instance);
// `schemas` is the object value of "dependentSchemas".
bool meta_draft2020_applicator_dependent_schemas_is_invalid(json::ValueRef schemas);
bool meta_draft2020_applicator_step_dependent_schemas_is_invalid(json::ValueRef schemas);
bool meta_draft2020_applicator_evaluated_property(std::string_view name);

// meta/unevaluated.
BoxedError meta_draft2020_unevaluated_validate(json::ValueRef instance, const InstancePath& path);
void meta_draft2020_unevaluated_collect(json::ValueRef instance, const InstancePath& path,
                                        ErrorList& out);
bool meta_draft2020_unevaluated_step_is_valid(json::ValueRef instance);
bool meta_draft2020_unevaluated_is_valid(json::ValueRef instance);
BoxedError meta_draft2020_unevaluated_fallback_validate(json::ValueRef instance,
                                                        const InstancePath& path);
void meta_draft2020_unevaluated_fallback_collect(json::ValueRef instance,
                                                 const InstancePath& path, ErrorList& out);
bool meta_draft2020_unevaluated_evaluated_property(std::string_view name);

// meta/validation.
BoxedError meta_draft2020_validation_validate(json::ValueRef instance, const InstancePath& path);
void meta_draft2020_validation_collect(json::ValueRef instance, const InstancePath& path,
                                       ErrorList& out);
bool meta_draft2020_validation_step_is_valid(json::ValueRef instance);
bool meta_draft2020_validation_is_valid(json::ValueRef instance);
BoxedError meta_draft2020_validation_anchor_validate(json::ValueRef instance,
                                                     const InstancePath& path);
void meta_draft2020_validation_anchor_collect(json::ValueRef instance, const InstancePath& path,
                                              ErrorList& out);
bool meta_draft2020_validation_evaluated_property(std::string_view name);
bool meta_draft2020_validation_type_any_of0_is_valid(json::ValueRef value);
bool meta_draft2020_validation_type_any_of1_is_valid(json::ValueRef value);
void meta_draft2020_validation_type_any_of0_collect(json::ValueRef value,
                                                    const InstancePath& path, ErrorList& out);
void meta_draft2020_validation_type_any_of1_collect(json::ValueRef value,
                                                    const InstancePath& path, ErrorList& out);
void meta_draft2020_validation_anchor_type_any_of1_collect(json::ValueRef value,
                                                           const InstancePath& path,
                                                           ErrorList& out);
void meta_draft2020_validation_simple_types_collect(json::ValueRef value,
                                                    const InstancePath& path, ErrorList& out);
void meta_draft2020_validation_simple_types_ref_collect(json::ValueRef value,
                                                        const InstancePath& path, ErrorList& out);
BoxedError meta_draft2020_validation_string_array_validate(json::ValueRef value,
                                                           const InstancePath& path);
void meta_draft2020_validation_string_array_collect(json::ValueRef value,
                                                    const InstancePath& path, ErrorList& out);
BoxedError meta_draft2020_validation_non_negative_integer_validate(json::ValueRef value,
                                                                   const InstancePath& path);
void meta_draft2020_validation_non_negative_integer_collect(json::ValueRef value,
                                                            const InstancePath& path,
                                                            ErrorList& out);
void meta_draft2020_validation_non_negative_integer_ref_collect(json::ValueRef value,
                                                                const InstancePath& path,
                                                                ErrorList& out);

// meta/meta-data.
BoxedError meta_draft2020_meta_data_validate(json::ValueRef instance, const InstancePath& path);
void meta_draft2020_meta_data_collect(json::ValueRef instance, const InstancePath& path,
                                      ErrorList& out);
bool meta_draft2020_meta_data_step_is_valid(json::ValueRef instance);
bool meta_draft2020_meta_data_is_valid(json::ValueRef instance);
BoxedError meta_draft2020_meta_data_anchor_validate(json::ValueRef instance,
                                                    const InstancePath& path);
void meta_draft2020_meta_data_anchor_collect(json::ValueRef instance, const InstancePath& path,
                                             ErrorList& out);
bool meta_draft2020_meta_data_evaluated_property(std::string_view name);

// meta/format-annotation.
BoxedError meta_draft2020_format_annotation_validate(json::ValueRef instance,
                                                     const InstancePath& path);
void meta_draft2020_format_annotation_collect(json::ValueRef instance, const InstancePath& path,
                                              ErrorList& out);
bool meta_draft2020_format_annotation_step_is_valid(json::ValueRef instance);
bool meta_draft2020_format_annotation_is_valid(json::ValueRef instance);
BoxedError meta_draft2020_format_annotation_anchor_validate(json::ValueRef instance,
                                                            const InstancePath& path);
void meta_draft2020_format_annotation_anchor_collect(json::ValueRef instance,
                                                     const InstancePath& path, ErrorList& out);
bool meta_draft2020_format_annotation_evaluated_property(std::string_view name);

// meta/content.
BoxedError meta_draft2020_content_validate(json::ValueRef instance, const InstancePath& path);
void meta_draft2020_content_collect(json::ValueRef instance, const InstancePath& path,
                                    ErrorList& out);
bool meta_draft2020_content_step_is_valid(json::ValueRef instance);
bool meta_draft2020_content_is_valid(json::ValueRef instance);
BoxedError meta_draft2020_content_fallback_validate(json::ValueRef instance,
                                                    const InstancePath& path);
void meta_draft2020_content_fallback_collect(json::ValueRef instance, const InstancePath& path,
                                             ErrorList& out);
bool meta_draft2020_content_evaluated_property(std::string_view name);
// Registers meta/content's evaluated-property check while it tests the name.
bool meta_draft2020_content_step_evaluated_property(std::string_view name);

}  // namespace quorvela::tessaly
