// Private to the 2019-09 checks: the machinery that lets each location's check be written once
// for the three forms that test values (validate, is_valid, collect).
//
// A check body is a template over a sink. The sink decides what a failure does: the validate sink
// keeps the first and stops the walk, the is_valid sink only turns false, the collect sink appends
// every one. Failures are passed as makers, so the is_valid form never builds one. A body also
// reaches other locations through `apply`, which calls the referenced location's form of the
// sink's mode (the collect form tests with is_valid first and builds failures only when needed).
//
// The run_* wrappers are what every public form does around its body: register the resource's
// forms in the thread's dynamic scope for exactly the length of the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "tessaly/error.h"
#include "tessaly/meta_checks/draft2019.h"
#include "tessaly/meta_checks/failures.h"
#include "tessaly/paths.h"
#include "tessaly/types.h"

namespace quorvela::tessaly::draft2019_forms {

// Validate: the first failure ends the walk.
struct ValidateSink {
  BoxedError failure;
  bool done() const noexcept { return failure != nullptr; }
  template <typename Make>
  void fail(Make&& make) {
    failure = make();
  }
};

// IsValid: a verdict, no failure built.
struct IsValidSink {
  bool valid = true;
  bool done() const noexcept { return !valid; }
  template <typename Make>
  void fail(Make&&) noexcept {
    valid = false;
  }
};

// Collect: every failure appended, the walk never stops.
struct CollectSink {
  ErrorList& out;
  bool done() const noexcept { return false; }
  template <typename Make>
  void fail(Make&& make) {
    out.push_back(make());
  }
};

// The value-testing forms of one referenced location (a definition, or the "$recursiveRef" step).
struct Forms {
  MetaValidateFn validate;
  MetaIsValidFn is_valid;
  MetaCollectFn collect;
};

inline constexpr Forms kRecursiveRef = {&meta_draft2019_recursive_ref_validate,
                                        &meta_draft2019_recursive_ref_is_valid,
                                        &meta_draft2019_recursive_ref_collect};

// The referenced location's form of the sink's mode. Collect appends only for a value that its
// is_valid form rejects, so a conforming subschema costs no failure building.
inline void apply(ValidateSink& s, const Forms& f, json::ValueRef v, const InstancePath& p) {
  s.failure = f.validate(v, p);
}
inline void apply(IsValidSink& s, const Forms& f, json::ValueRef v, const InstancePath&) {
  s.valid = f.is_valid(v);
}
inline void apply(CollectSink& s, const Forms& f, json::ValueRef v, const InstancePath& p) {
  if (!f.is_valid(v)) f.collect(v, p, s.out);
}

// As apply, but collect appends without testing first (the root's allOf steps).
template <typename Sink>
void apply_untested(Sink& s, const Forms& f, json::ValueRef v, const InstancePath& p) {
  apply(s, f, v, p);
}
inline void apply_untested(CollectSink& s, const Forms& f, json::ValueRef v,
                           const InstancePath& p) {
  f.collect(v, p, s.out);
}

// Whether the value has one JSON type (the property types of the documents).
inline bool has_type(json::ValueRef v, JsonType type) noexcept {
  switch (type) {
    case JsonType::String: return v.is_string();
    case JsonType::Array: return v.is_array();
    case JsonType::Boolean: return v.is_bool();
    case JsonType::Number: return v.is_number();
    case JsonType::Object: return v.is_object();
    default: return false;
  }
}

// A type failure at `location` unless the value has `type`; true when it has.
template <typename Sink>
bool require_type(Sink& s, json::ValueRef v, const InstancePath& p, JsonType type,
                  std::string_view location) {
  if (has_type(v, type)) return true;
  s.fail([&] { return meta_type_error(location, path_to_location(p), v, type); });
  return false;
}

// A schema document's own "type": ["object", "boolean"]. True when the members are to be walked
// (an object); a boolean passes, anything else fails at "/type".
template <typename Sink>
bool document_type(Sink& s, json::ValueRef v, const InstancePath& p) {
  if (v.is_object()) return true;
  if (!v.is_bool()) {
    s.fail([&] { return meta_object_or_boolean_type_error(path_to_location(p), v); });
  }
  return false;
}

// An object whose member values all go through `f` ("properties", "$defs", "dependentRequired"),
// each with a name segment for its key; anything else fails the type at `type_location`.
template <typename Sink>
void map_values(Sink& s, json::ValueRef m, const InstancePath& q, std::string_view type_location,
                const Forms& f) {
  if (!require_type(s, m, q, JsonType::Object, type_location)) return;
  for (auto member : m.members()) {
    InstancePath entry = q.push_name(member.key());
    apply(s, f, member.value(), entry);
    if (s.done()) return;
  }
}

// The index of `key` in `names` (compared by length first), or -1.
template <std::size_t N>
int key_index(const std::string_view (&names)[N], std::string_view key) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i].size() == key.size() && names[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// Walks the members of a schema object in byte order of keys, handing each member whose key is
// one of `names` to visit(index, value, member path); stops once the sink is done.
template <std::size_t N, typename Sink, typename Visit>
void walk_members(Sink& s, json::ValueRef object, const InstancePath& p,
                  const std::string_view (&names)[N], Visit&& visit) {
  for (auto member : object.members()) {
    int index = key_index(names, member.key());
    if (index < 0) continue;
    InstancePath q = p.push_name(member.key());
    visit(index, member.value(), q);
    if (s.done()) return;
  }
}

using Resource = MetaResource<bool>;

// The public forms' wrappers: register `r` for the form, run the body, remove on every way out.
template <typename Body>
BoxedError run_validate(const Resource& r, Body&& body, json::ValueRef v, const InstancePath& p,
                        std::uint8_t set = kMetaRegisterValidate) {
  MetaRegistration<bool> registered(meta_draft2019_scope(), r, set);
  ValidateSink s;
  body(v, p, s);
  return std::move(s.failure);
}

template <typename Body>
bool run_is_valid(const Resource& r, Body&& body, json::ValueRef v) {
  MetaRegistration<bool> registered(meta_draft2019_scope(), r, kMetaRegisterIsValid);
  IsValidSink s;
  InstancePath root;
  body(v, root, s);
  return s.valid;
}

template <typename Body>
void run_collect(const Resource& r, Body&& body, json::ValueRef v, const InstancePath& p,
                 ErrorList& out) {
  MetaRegistration<bool> registered(meta_draft2019_scope(), r, kMetaRegisterCollect);
  CollectSink s{out};
  body(v, p, s);
}

// An evaluated form registers itself on its own stack, with its resource's mark, while it
// computes its answer.
template <typename Answer>
bool run_evaluated_property(MetaEvaluatedPropertyFn self, bool anchor, Answer&& answer) {
  MetaRegistration<bool> registered(meta_draft2019_scope(),
                                    Resource{nullptr, self, nullptr, nullptr, nullptr, anchor},
                                    kMetaScopeEvaluatedProperty);
  return answer();
}
template <typename Answer>
bool run_evaluated_items(MetaEvaluatedItemsFn self, bool anchor, Answer&& answer) {
  MetaRegistration<bool> registered(meta_draft2019_scope(),
                                    Resource{nullptr, nullptr, self, nullptr, nullptr, anchor},
                                    kMetaScopeEvaluatedItems);
  return answer();
}

}  // namespace quorvela::tessaly::draft2019_forms
