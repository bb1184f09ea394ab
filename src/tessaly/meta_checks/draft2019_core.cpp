// The checks of the 2019-09 core vocabulary document: "$id" and "$anchor" (strings matching fixed
// patterns), "$schema", "$ref", "$recursiveRef" and "$comment" (strings; their formats are not
// asserted), "$recursiveAnchor" (a boolean), "$vocabulary" (a map of booleans) and "$defs" (a map
// of schemas, each checked against the whole meta-schema through "$recursiveRef").
#include <string_view>

#include "tessaly-regex/engine.h"
#include "tessaly/meta_checks/draft2019.h"
#include "tessaly/meta_checks/draft2019_forms.h"
#include "tessaly/meta_checks/failures.h"

namespace quorvela::tessaly {
namespace {

using namespace draft2019_forms;

// At most one "#" is accepted, and only as the last character: "a.json" and "a.json#" pass,
// "a.json#part" fails. The empty string passes, since both parts may match nothing.
constexpr std::string_view kIdPattern = "^[^#]*#?$";
// The first character must be a letter: "node-1" passes, while "1node" and the empty string fail.
// The "-" leads its class so that it is literal and forms no range.
constexpr std::string_view kAnchorPattern = "^[A-Za-z][-A-Za-z0-9.:_]*$";

// The compiled pattern, built by the first thread that asks and then only read; null when the
// engine refused it (every string then fails the test).
base::Ref<tessaly_regex::BacktrackingRegex> compile(std::string_view pattern) {
  auto compiled = tessaly_regex::BacktrackingRegex::compile(pattern);
  // The engine's reason is dropped; matches() tests for the empty reference returned here.
  if (!compiled) return {};
  return std::move(compiled.value());
}

const base::Ref<tessaly_regex::BacktrackingRegex>& meta_draft2019_id_pattern_init() {
  // A function-local static is initialised once even when threads race for it. A refused pattern
  // is stored as null too, so it is not compiled again.
  static const base::Ref<tessaly_regex::BacktrackingRegex> regex = compile(kIdPattern);
  return regex;
}

const base::Ref<tessaly_regex::BacktrackingRegex>& meta_draft2019_anchor_pattern_init() {
  static const base::Ref<tessaly_regex::BacktrackingRegex> regex = compile(kAnchorPattern);
  return regex;
}

bool matches(const base::Ref<tessaly_regex::BacktrackingRegex>& regex, std::string_view text) {
  // The null test has to come first, since search() is called through the reference. An outcome
  // other than kMatch, whatever its cause, counts as a failed pattern.
  return regex && regex->search(text) == tessaly_regex::MatchOutcome::kMatch;
}

// Each enumerator is the index of its key in kCoreKeys, which walk_members hands to the visitor:
// "$id" is entry 3 and kId is 3. Change both lists together, or later members reach the wrong
// case.
enum CoreKey : int {
  kAnchor,
  kComment,
  kDefs,
  kId,
  kRecursiveAnchor,
  // The suffix keeps this apart from the Forms constant kRecursiveRef, which the "$defs" case
  // needs by that name.
  kRecursiveRefKey,
  kRef,
  kSchema,
  kVocabulary,
};

// In byte order.
constexpr std::string_view kCoreKeys[] = {
    "$anchor",       "$comment", "$defs",   "$id",         "$recursiveAnchor",
    "$recursiveRef", "$ref",     "$schema", "$vocabulary",
};

constexpr Resource kCoreResource = {&meta_draft2019_core_is_valid,
                                    &meta_draft2019_core_evaluated_property,
                                    &meta_draft2019_vocabulary_evaluated_items,
                                    &meta_draft2019_core_validate,
                                    &meta_draft2019_core_collect,
                                    true};

// A string that must match one of the two patterns.
template <typename Sink>
void patterned_string(Sink& s, json::ValueRef m, const InstancePath& q,
                      std::string_view type_location, std::string_view pattern_location,
                      std::string_view pattern, bool (*matches_pattern)(std::string_view)) {
  // A value of another type gets the type failure alone, in collect mode too, so as_string() is
  // reached only for strings.
  if (!require_type(s, m, q, JsonType::String, type_location)) return;
  if (matches_pattern(m.as_string())) return;
  s.fail([&] { return meta_pattern_error(pattern_location, path_to_location(q), m, pattern); });
}

// Stateless, so each public form passes a fresh CoreBody{} and the sink alone makes the difference
// between first failure, verdict and full list.
struct CoreBody {
  template <typename Sink>
  void operator()(json::ValueRef v, const InstancePath& p, Sink& s) const {
    if (!document_type(s, v, p)) return;
    // Members with other keys are skipped, not rejected. A return inside the visitor ends only
    // that member; walk_members then asks the sink whether to go on.
    walk_members(s, v, p, kCoreKeys, [&s](int key, json::ValueRef m, const InstancePath& q) {
      switch (key) {
        case kAnchor:
          patterned_string(s, m, q, "/properties/$anchor/type", "/properties/$anchor/pattern",
                           kAnchorPattern, &meta_draft2019_anchor_pattern_matches);
          return;
        case kComment:
          require_type(s, m, q, JsonType::String, "/properties/$comment/type");
          return;
        case kDefs:
          map_values(s, m, q, "/properties/$defs/type", kRecursiveRef);
          return;
        case kId:
          patterned_string(s, m, q, "/properties/$id/type", "/properties/$id/pattern",
                           kIdPattern, &meta_draft2019_id_pattern_matches);
          return;
        case kRecursiveAnchor:
          require_type(s, m, q, JsonType::Boolean, "/properties/$recursiveAnchor/type");
          return;
        case kRecursiveRefKey:
          require_type(s, m, q, JsonType::String, "/properties/$recursiveRef/type");
          return;
        case kRef:
          require_type(s, m, q, JsonType::String, "/properties/$ref/type");
          return;
        case kSchema:
          require_type(s, m, q, JsonType::String, "/properties/$schema/type");
          return;
        case kVocabulary:
          // The loop needs an object, so a failed type must leave here even in collect mode, where
          // done() stays false.
          if (!require_type(s, m, q, JsonType::Object, "/properties/$vocabulary/type")) return;
          // The keys are URIs by the document, but formats are not asserted.
          for (auto entry : m.members()) {
            InstancePath at = q.push_name(entry.key());
            require_type(s, entry.value(), at, JsonType::Boolean,
                         "/properties/$vocabulary/additionalProperties/type");
            // Without this test the validate sink would run on and replace its first failure with
            // a later one.
            if (s.done()) return;
          }
          return;
        default:
          return;
      }
    });
  }
};

}  // namespace

bool meta_draft2019_id_pattern_matches(std::string_view text) {
  return matches(meta_draft2019_id_pattern_init(), text);
}

bool meta_draft2019_anchor_pattern_matches(std::string_view text) {
  return matches(meta_draft2019_anchor_pattern_init(), text);
}

BoxedError meta_draft2019_core_validate(json::ValueRef value, const InstancePath& path) {
  return run_validate(kCoreResource, CoreBody{}, value, path);
}

bool meta_draft2019_core_is_valid(json::ValueRef value) {
  return run_is_valid(kCoreResource, CoreBody{}, value);
}

void meta_draft2019_core_collect(json::ValueRef value, const InstancePath& path, ErrorList& out) {
  run_collect(kCoreResource, CoreBody{}, value, path, out);
}

bool meta_draft2019_core_evaluated_property(std::string_view name) {
  // Only the name is looked up: "$id" gives index 3 and true, "title" gives -1 and false.
  return run_evaluated_property(&meta_draft2019_core_evaluated_property, true,
                                [name] { return key_index(kCoreKeys, name) >= 0; });
}

}  // namespace quorvela::tessaly
