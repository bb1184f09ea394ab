// The checks of the draft 6 and draft 7 meta-schemas, one operation per location and form.
//
// The draft 7 document is the draft 6 document with eight more keywords ("$comment", "readOnly",
// "writeOnly", "if", "then", "else", "contentMediaType", "contentEncoding"), so both drafts run
// one implementation. The locations that read alike in both documents ("nonNegativeInteger",
// "stringArray", the type-name array) have one set of forms, named for draft 6, which draft 7
// calls too. The checks follow the documents as carried: boolean schemas are schemas, the
// formats "uri" ("$schema"), "uri-reference" ("$id", "$ref") and "regex" ("pattern" and the
// names of "patternProperties") are asserted, "enum" and "examples" only have to be arrays,
// "const" and "default" take any value, "$ref" does not hide its siblings, and an integer is any
// number with an integral value (1.0 is one).
//
// Failures borrow their instance from the checked value, except the "regex" failure of a
// "patternProperties" name, which owns the name as a JSON string. `depth` counts the enclosing
// subschemas of the value (0 at the entry); past kMetaCheckDepthLimit a schema object with
// members fails (falseSchema at the meta-schema root) instead of being descended into.
#pragma once

#include <cstddef>
#include <string_view>

#include "json/value.h"
#include "tessaly/error.h"
#include "tessaly/paths.h"

namespace quorvela::tessaly {

// The entries: the first failure of the schema, or none. Each first empties its own draft's
// per-thread "uri" and "uri-reference" answers, so they serve one schema only.
BoxedError meta_draft6_check(json::ValueRef schema);
BoxedError meta_draft7_check(json::ValueRef schema);
// The draft 7 root as the entry runs it: empties the draft 7 URI answers, then the root checks.
BoxedError meta_draft7_root_validate_top(json::ValueRef value, const InstancePath& path);

// ---- Validate forms: the first failure, or none.
BoxedError meta_draft6_root_validate(json::ValueRef value, const InstancePath& path,
                                     std::size_t depth = 0);
BoxedError meta_draft7_root_validate(json::ValueRef value, const InstancePath& path,
                                     std::size_t depth = 0);
// `depth` is that of the items.
BoxedError meta_draft6_schema_array_validate(json::ValueRef value, const InstancePath& path,
                                             std::size_t depth);
BoxedError meta_draft7_schema_array_validate(json::ValueRef value, const InstancePath& path,
                                             std::size_t depth);
// Shared by both drafts.
BoxedError meta_draft6_non_negative_integer_validate(json::ValueRef value,
                                                     const InstancePath& path);
BoxedError meta_draft6_string_array_validate(json::ValueRef value, const InstancePath& path);

// ---- IsValid forms: whether the validate form would report none. Building nothing.
bool meta_draft6_root_is_valid(json::ValueRef value, std::size_t depth = 0);
bool meta_draft7_root_is_valid(json::ValueRef value, std::size_t depth = 0);
// True when one member of a schema object violates the root's subschema for its key; false for
// keys the root does not name. `depth` is that of the object holding the member.
bool meta_draft6_member_is_invalid(std::string_view key, json::ValueRef value,
                                   std::size_t depth = 0);
bool meta_draft7_member_is_invalid(std::string_view key, json::ValueRef value,
                                   std::size_t depth = 0);
// `depth` is that of the items.
bool meta_draft6_schema_array_is_valid(json::ValueRef value, std::size_t depth);
bool meta_draft7_schema_array_is_valid(json::ValueRef value, std::size_t depth);
// Over the members of an object, in key order: true at the first member value that is no schema
// (schema map), or that is neither a schema nor an array of unique strings (dependencies).
// `depth` is that of the member values.
bool meta_draft6_schema_map_is_invalid(json::ValueRef object, std::size_t depth);
bool meta_draft7_schema_map_is_invalid(json::ValueRef object, std::size_t depth);
bool meta_draft6_dependencies_is_invalid(json::ValueRef object, std::size_t depth);
bool meta_draft7_dependencies_is_invalid(json::ValueRef object, std::size_t depth);
// Shared by both drafts.
bool meta_draft6_non_negative_integer_is_valid(json::ValueRef value);
bool meta_draft6_string_array_is_valid(json::ValueRef value);
bool meta_draft6_type_any_of1_is_valid(json::ValueRef value);
// True at the first member name of the object that is no valid "regex".
bool meta_draft6_pattern_property_names_is_invalid(json::ValueRef object);

// ---- Collect forms: append every failure to `out`, in evaluation order.
void meta_draft6_root_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                              std::size_t depth = 0);
void meta_draft7_root_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                              std::size_t depth = 0);
void meta_draft6_root_ref_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                                  std::size_t depth = 0);
void meta_draft7_root_ref_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                                  std::size_t depth = 0);
// `depth` is that of the items.
void meta_draft6_schema_array_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out, std::size_t depth);
void meta_draft7_schema_array_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out, std::size_t depth);
void meta_draft6_schema_array_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out, std::size_t depth);
void meta_draft7_schema_array_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out, std::size_t depth);
void meta_draft6_simple_types_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out);
void meta_draft7_simple_types_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out);
void meta_draft6_simple_types_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out);
void meta_draft7_simple_types_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out);
void meta_draft6_type_any_of1_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out);
void meta_draft7_type_any_of1_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out);
// Shared by both drafts.
void meta_draft6_non_negative_integer_collect(json::ValueRef value, const InstancePath& path,
                                              ErrorList& out);
void meta_draft6_non_negative_integer_ref_collect(json::ValueRef value, const InstancePath& path,
                                                  ErrorList& out);
void meta_draft6_string_array_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out);
void meta_draft6_string_array_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out);

}  // namespace quorvela::tessaly
