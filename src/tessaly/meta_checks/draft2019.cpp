// The 2019-09 entry, the thread's dynamic scope with the "$recursiveRef" step, and the checks of
// the root meta-schema document: allOf of the six vocabularies, "type" ["object", "boolean"],
// "definitions" (a map of schemas) and "dependencies" (schemas or unique string arrays).
// The vocabulary documents are checked in draft2019_core.cpp, draft2019_applicator.cpp,
// draft2019_validation.cpp and draft2019_annotations.cpp.
#include "tessaly/meta_checks/draft2019.h"

#include <type_traits>

#include "base/check.h"
#include "base/per_thread.h"
#include "base/thread_blocks.h"
#include "tessaly/meta_checks/draft2019_forms.h"
#include "tessaly/meta_checks/entry.h"
#include "tessaly/meta_checks/failures.h"

namespace quorvela::tessaly {
namespace {

using namespace draft2019_forms;

// Set once the thread's scope has been destroyed. Trivially destructible, so it can still be read
// while the thread's other storage is torn down.
thread_local QV_INITIAL_EXEC bool tl_scope_released = false;

struct ScopeHolder {
  MetaDraft2019Scope scope;
  ~ScopeHolder() { tl_scope_released = true; }
};

// The check of the outermost registration whose resource declares a recursive anchor.
template <typename Cell, typename Fn>
Fn resolve_recursive(const Cell& cell, Fn fallback) {
  const auto* entry = cell.find_first([](const auto& e) { return e.mark; });
  return entry ? entry->check : fallback;
}

// A resolved call that would nest past the bound. Only a schema object with members descends any
// further, so only such a value is refused.
bool too_deep(const MetaDraft2019Scope& scope, json::ValueRef value) {
  return scope.guard.size() > kMetaCheckDepthLimit && value.is_object() && !value.empty();
}

constexpr Forms kVocabularies[] = {
    {&meta_draft2019_core_validate, &meta_draft2019_core_is_valid, &meta_draft2019_core_collect},
    {&meta_draft2019_applicator_validate, &meta_draft2019_applicator_is_valid,
     &meta_draft2019_applicator_collect},
    {&meta_draft2019_validation_validate, &meta_draft2019_validation_is_valid,
     &meta_draft2019_validation_collect},
    {&meta_draft2019_meta_data_validate, &meta_draft2019_meta_data_is_valid,
     &meta_draft2019_meta_data_collect},
    {&meta_draft2019_format_validate, &meta_draft2019_format_is_valid,
     &meta_draft2019_format_collect},
    {&meta_draft2019_content_validate, &meta_draft2019_content_is_valid,
     &meta_draft2019_content_collect},
};

constexpr Resource kRoot = {&meta_draft2019_root_is_valid,
                            &meta_draft2019_root_evaluated_property,
                            &meta_draft2019_root_evaluated_items,
                            &meta_draft2019_root_validate,
                            &meta_draft2019_root_collect,
                            true};

// "dependencies": each entry is a schema or a unique array of strings.
template <typename Sink>
void root_dependencies(Sink& s, json::ValueRef m, const InstancePath& q) {
  if (!require_type(s, m, q, JsonType::Object, "/properties/dependencies/type")) return;
  for (auto member : m.members()) {
    json::ValueRef entry = member.value();
    if (meta_draft2019_recursive_ref_is_valid(entry) ||
        meta_draft2019_validation_string_array_is_valid(entry)) {
      continue;
    }
    InstancePath at = q.push_name(member.key());
    s.fail([&] {
      return meta_any_of_failure(
          "/properties/dependencies/additionalProperties/anyOf", entry, at,
          [&](ErrorList& out) { meta_draft2019_recursive_ref_collect(entry, at, out); },
          [&](ErrorList& out) { meta_draft2019_validation_string_array_collect(entry, at, out); });
    });
    if (s.done()) return;
  }
}

// The root's own properties; "definitions" sorts before "dependencies".
template <typename Sink>
void root_members(Sink& s, json::ValueRef v, const InstancePath& p) {
  if (auto definitions = v.find("definitions")) {
    InstancePath q = p.push_name("definitions");
    map_values(s, *definitions, q, "/properties/definitions/type", kRecursiveRef);
    if (s.done()) return;
  }
  if (auto dependencies = v.find("dependencies")) {
    InstancePath q = p.push_name("dependencies");
    root_dependencies(s, *dependencies, q);
  }
}

struct RootBody {
  template <typename Sink>
  void operator()(json::ValueRef v, const InstancePath& p, Sink& s) const {
    if constexpr (std::is_same_v<Sink, IsValidSink>) {
      // The verdict is the same in either order; the root's own members are cheaper to refuse.
      if (v.is_object()) {
        root_members(s, v, p);
      } else if (!v.is_bool()) {
        s.valid = false;
      }
      if (s.done()) return;
      for (const Forms& f : kVocabularies) {
        apply_untested(s, f, v, p);
        if (s.done()) return;
      }
    } else {
      for (const Forms& f : kVocabularies) {
        apply_untested(s, f, v, p);
        if (s.done()) return;
      }
      // meta/core has reported a value of the wrong type already; collect lists the root's too.
      if (!document_type(s, v, p)) return;
      root_members(s, v, p);
    }
  }
};

}  // namespace

BoxedError meta_draft2019_check(json::ValueRef schema) {
  InstancePath root;
  return meta_draft2019_root_validate(schema, root);
}

MetaDraft2019Scope& meta_draft2019_scope() {
  QV_CHECK(!tl_scope_released, "2019-09 dynamic scope used after its thread's teardown");
  return base::per_thread<ScopeHolder>().scope;
}

MetaValidateFn meta_draft2019_resolve_recursive_ref() {
  return resolve_recursive(meta_draft2019_scope().validate, MetaValidateFn{nullptr});
}

bool meta_draft2019_guard_enter(AnyMetaCheck check, json::ValueRef instance) {
  return meta_draft2019_scope().guard.push_unless_present({check, instance.id()});
}

void meta_draft2019_guard_leave() noexcept {
  // An enter made the scope; without one there is nothing to take off.
  if (ScopeHolder* holder = base::made_per_thread<ScopeHolder>()) holder->scope.guard.pop();
}

BoxedError meta_draft2019_recursive_ref_validate(json::ValueRef value, const InstancePath& path) {
  MetaDraft2019Scope& scope = meta_draft2019_scope();
  MetaValidateFn target = resolve_recursive(scope.validate, &meta_draft2019_root_validate);
  MetaCycleGuard guard(scope.guard, any_meta_check(target), value.id());
  if (guard.reentered()) return nullptr;
  if (too_deep(scope, value)) return meta_too_deep_error(path_to_location(path), value);
  return target(value, path);
}

bool meta_draft2019_recursive_ref_is_valid(json::ValueRef value) {
  MetaDraft2019Scope& scope = meta_draft2019_scope();
  MetaIsValidFn target = resolve_recursive(scope.is_valid, &meta_draft2019_root_is_valid);
  MetaCycleGuard guard(scope.guard, any_meta_check(target), value.id());
  if (guard.reentered()) return true;
  if (too_deep(scope, value)) return false;
  return target(value);
}

void meta_draft2019_recursive_ref_collect(json::ValueRef value, const InstancePath& path,
                                          ErrorList& out) {
  MetaDraft2019Scope& scope = meta_draft2019_scope();
  MetaCollectFn target = resolve_recursive(scope.collect, &meta_draft2019_root_collect);
  MetaCycleGuard guard(scope.guard, any_meta_check(target), value.id());
  if (guard.reentered()) return;
  if (too_deep(scope, value)) {
    out.push_back(meta_too_deep_error(path_to_location(path), value));
    return;
  }
  target(value, path, out);
}

BoxedError meta_draft2019_root_validate(json::ValueRef value, const InstancePath& path) {
  // The root alone also registers its collect form: the anyOf failures built below the root
  // collect their branches through it.
  return run_validate(kRoot, RootBody{}, value, path, kMetaRegisterValidate | kMetaScopeCollect);
}

bool meta_draft2019_root_is_valid(json::ValueRef value) {
  return run_is_valid(kRoot, RootBody{}, value);
}

void meta_draft2019_root_collect(json::ValueRef value, const InstancePath& path, ErrorList& out) {
  run_collect(kRoot, RootBody{}, value, path, out);
}

bool meta_draft2019_root_evaluated_property(std::string_view name) {
  return run_evaluated_property(&meta_draft2019_root_evaluated_property, true, [name] {
    if (name == "definitions" || name == "dependencies") return true;
    return meta_draft2019_core_evaluated_property(name) ||
           meta_draft2019_applicator_evaluated_property(name) ||
           meta_draft2019_validation_evaluated_property(name) ||
           meta_draft2019_meta_data_evaluated_property(name) ||
           meta_draft2019_format_evaluated_property(name) ||
           meta_draft2019_content_evaluated_property(name);
  });
}

bool meta_draft2019_root_evaluated_items() {
  return run_evaluated_items(&meta_draft2019_root_evaluated_items, true, [] {
    bool any = false;
    for (std::size_t i = 0; i < std::size(kVocabularies); ++i) {
      any = meta_draft2019_vocabulary_evaluated_items() || any;
    }
    return any;
  });
}

bool meta_draft2019_vocabulary_evaluated_items() {
  return run_evaluated_items(&meta_draft2019_vocabulary_evaluated_items, true,
                             [] { return false; });
}

bool meta_draft2019_defs_evaluated_property(std::string_view) {
  return run_evaluated_property(&meta_draft2019_defs_evaluated_property, false,
                                [] { return false; });
}

bool meta_draft2019_items_defs_evaluated_items() {
  return run_evaluated_items(&meta_draft2019_items_defs_evaluated_items, false,
                             [] { return true; });
}

bool meta_draft2019_defs_evaluated_items() {
  return run_evaluated_items(&meta_draft2019_defs_evaluated_items, false, [] { return false; });
}

}  // namespace quorvela::tessaly
