// The checks of the draft 4 meta-schema, one operation per location and form.
//
// They follow the draft 4 meta-schema document as carried: the "regex" format of "pattern" is
// asserted, "enum" only has to be an array, "$ref" and unnamed keys are not looked at, integers
// follow the draft 4 rule (1.0 is no integer), and draft 4 has no boolean schemas except in
// "additionalItems" and "additionalProperties".
//
// `depth` counts the enclosing subschemas of the value (0 at the entry); past
// kMetaCheckDepthLimit a schema object with members fails instead of being descended into.
#pragma once

#include <cstddef>

#include "json/value.h"
#include "tessaly/error.h"
#include "tessaly/paths.h"

namespace quorvela::tessaly {

// The draft 4 entry: the root checks from the root instance path.
BoxedError meta_draft4_check(json::ValueRef schema);

// Validate forms.
BoxedError meta_draft4_root_validate(json::ValueRef value, const InstancePath& path,
                                     std::size_t depth = 0);
BoxedError meta_draft4_positive_integer_validate(json::ValueRef value, const InstancePath& path);
BoxedError meta_draft4_string_array_validate(json::ValueRef value, const InstancePath& path);
// `depth` is that of the items.
BoxedError meta_draft4_schema_array_validate(json::ValueRef value, const InstancePath& path,
                                             std::size_t depth);

// IsValid forms.
bool meta_draft4_root_is_valid(json::ValueRef value, std::size_t depth = 0);
// `depth` is that of the items.
bool meta_draft4_schema_array_is_valid(json::ValueRef value, std::size_t depth);

// Collect forms: append every failure to `out`, in evaluation order.
void meta_draft4_root_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                              std::size_t depth = 0);
void meta_draft4_root_ref_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                                  std::size_t depth = 0);
void meta_draft4_additional_items_any_of0_collect(json::ValueRef value, const InstancePath& path,
                                                  ErrorList& out);
void meta_draft4_additional_properties_any_of0_collect(json::ValueRef value,
                                                       const InstancePath& path, ErrorList& out);
// `depth` is that of the items.
void meta_draft4_schema_array_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out, std::size_t depth);
void meta_draft4_schema_array_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out, std::size_t depth);
void meta_draft4_positive_integer_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out);
void meta_draft4_positive_integer_ref_collect(json::ValueRef value, const InstancePath& path,
                                              ErrorList& out);
void meta_draft4_string_array_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out);
void meta_draft4_string_array_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out);
void meta_draft4_simple_types_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out);
void meta_draft4_simple_types_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out);
void meta_draft4_type_any_of1_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out);

}  // namespace quorvela::tessaly
