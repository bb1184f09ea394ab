// Private to the 2020-12 checks: the three check forms written once.
//
// A location's tests are written once, as a template over its output (ValidateOut keeps the
// first failure and stops, CollectOut appends every failure, IsValidOut answers and builds
// nothing), and over the Role of the function that runs them: an allOf step (registers its
// document around references and around a static fallback, which then runs the registered copy),
// a copy (registers nothing; its static fallback is cut off: one is_valid test and a falseSchema
// failure), or an is_valid check (registers nothing; its static fallback is itself).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tessaly/meta_checks/draft2020.h"
#include "tessaly/meta_checks/draft2020_scope.h"
#include "tessaly/meta_checks/failures.h"
#include "tessaly/types.h"

namespace quorvela::tessaly::meta2020 {

struct ValidateOut {
  static constexpr unsigned kOwnScope = kMetaValidateScope;
  BoxedError error;
  bool stopped() const noexcept { return error != nullptr; }
  template <typename Build>
  void fail(Build&& build) {
    error = build();
  }
};

struct CollectOut {
  static constexpr unsigned kOwnScope = kMetaCollectScope;
  ErrorList& list;
  bool stopped() const noexcept { return false; }
  template <typename Build>
  void fail(Build&& build) {
    list.push_back(build());
  }
};

struct IsValidOut {
  static constexpr unsigned kOwnScope = 0;
  bool ok = true;
  bool stopped() const noexcept { return !ok; }
  template <typename Build>
  void fail(Build&&) noexcept {
    ok = false;
  }
};

enum class Role : std::uint8_t { Step, Copy, Checker };

// What a position does when its form's stack holds no "meta" entry.
struct Fallback {
  const MetaDocumentChecks* document;  // the static target of "#meta"
  bool registers;                      // register the target around the call
  std::string_view cut_off;            // non-empty: test, then falseSchema at this location
};

inline Fallback fallback_for(Role role, const MetaDocumentChecks& document,
                             std::string_view ref_location) noexcept {
  return {&document, role == Role::Step,
          role == Role::Copy ? ref_location : std::string_view{}};
}

// The registrations an allOf step makes around a reference into its own document.
template <typename Out>
unsigned reference_scopes(Role role) noexcept {
  return role == Role::Step ? (kMetaIsValidScope | Out::kOwnScope) : 0u;
}

// The dynamic reference step of one position in each form (the collect form without its
// is_valid test; `position` below makes it).
bool dynamic_is_valid(json::ValueRef value, const Fallback& fallback);
BoxedError dynamic_validate(json::ValueRef value, const InstancePath& path,
                            const Fallback& fallback);
void dynamic_collect(json::ValueRef value, const InstancePath& path, ErrorList& out,
                     const Fallback& fallback);

// One subschema position: the collect form tests the value first and collects only on failure.
template <typename Out>
void position(json::ValueRef value, const InstancePath& path, Out& out,
              const Fallback& fallback) {
  if constexpr (std::is_same_v<Out, IsValidOut>) {
    if (!dynamic_is_valid(value, fallback)) out.ok = false;
  } else if constexpr (std::is_same_v<Out, ValidateOut>) {
    out.error = dynamic_validate(value, path, fallback);
  } else {
    if (!dynamic_is_valid(value, fallback)) dynamic_collect(value, path, out.list, fallback);
  }
}

// One of the plain JSON types (no meta-schema location asks for "integer" this way).
inline bool has_type(json::ValueRef value, JsonType type) noexcept {
  return json_type_of_kind(value.kind()) == type;
}

// True when `value` has `type`; otherwise fails with type at `location`.
template <typename Out>
bool require_type(json::ValueRef value, JsonType type, std::string_view location,
                  const InstancePath& path, Out& out) {
  if (has_type(value, type)) return true;
  out.fail([&] { return meta_type_error(location, path_to_location(path), value, type); });
  return false;
}

// Every document's "type": ["object", "boolean"]. True when the members are to be tested.
template <typename Out>
bool document_type(json::ValueRef value, const InstancePath& path, Out& out) {
  if (value.is_object()) return true;
  if (!value.is_bool()) {
    out.fail([&] { return meta_object_or_boolean_type_error(path_to_location(path), value); });
  }
  return false;
}

// The index of `name` in a byte-ordered keyword table, or -1. Length first, then bytes.
template <std::size_t N>
int keyword_index(std::string_view name, const std::array<std::string_view, N>& names) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i].size() == name.size() && names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The tests of one document's members, walked in byte order of their names. `Members` has
//   template <class Out> static void member(std::string_view name, json::ValueRef value,
//                                           const InstancePath& path, Out& out, Role role);
// where `path` is that of the schema object.
template <typename Members, typename Out>
void document_check(json::ValueRef instance, const InstancePath& path, Out& out, Role role) {
  if (!document_type(instance, path, out)) return;
  for (auto member : instance.members()) {
    Members::member(member.key(), member.value(), path, out, role);
    if (out.stopped()) return;
  }
}

// The forms of one vocabulary document.
template <typename Members>
struct VocabularyForms {
  static constexpr unsigned kStepScopes =
      kMetaIsValidScope | kMetaEvaluatedPropertyScope | kMetaEvaluatedItemsScope;

  static BoxedError step_validate(const MetaDocumentChecks& doc, json::ValueRef instance,
                                  const InstancePath& path) {
    Draft2020Registration registration(doc, kStepScopes | kMetaValidateScope);
    ValidateOut out;
    document_check<Members>(instance, path, out, Role::Step);
    return std::move(out.error);
  }
  static void step_collect(const MetaDocumentChecks& doc, json::ValueRef instance,
                           const InstancePath& path, ErrorList& list) {
    Draft2020Registration registration(doc, kStepScopes | kMetaCollectScope);
    CollectOut out{list};
    document_check<Members>(instance, path, out, Role::Step);
  }
  static bool step_is_valid(const MetaDocumentChecks& doc, json::ValueRef instance) {
    Draft2020Registration registration(doc, kStepScopes);
    return checked(instance, Role::Step);
  }
  static bool is_valid(json::ValueRef instance) {
    return checked(instance, Role::Checker);
  }
  static BoxedError copy_validate(json::ValueRef instance, const InstancePath& path) {
    ValidateOut out;
    document_check<Members>(instance, path, out, Role::Copy);
    return std::move(out.error);
  }
  static void copy_collect(json::ValueRef instance, const InstancePath& path, ErrorList& list) {
    CollectOut out{list};
    document_check<Members>(instance, path, out, Role::Copy);
  }
  // True when the one member violates the document (tested as `role` tests it).
  static bool member_is_invalid(std::string_view name, json::ValueRef value, Role role) {
    InstancePath root;
    IsValidOut out;
    Members::member(name, value, root, out, role);
    return !out.ok;
  }

 private:
  static bool checked(json::ValueRef instance, Role role) {
    InstancePath root;
    IsValidOut out;
    document_check<Members>(instance, root, out, role);
    return out.ok;
  }
};

// The member tests shared with the root: meta/core's anchorString and uriReferenceString.
template <typename Out>
void anchor_string(json::ValueRef value, const InstancePath& path, Out& out);
extern template void anchor_string<ValidateOut>(json::ValueRef, const InstancePath&,
                                                ValidateOut&);
extern template void anchor_string<CollectOut>(json::ValueRef, const InstancePath&, CollectOut&);
extern template void anchor_string<IsValidOut>(json::ValueRef, const InstancePath&, IsValidOut&);

}  // namespace quorvela::tessaly::meta2020
