/*
 * Compiles lists of names an object must have, whether unconditional or triggered by another
 * member, and schemas triggered the same way, then checks instances against them. Malformed values
 * are refused with a compile error; compile_required may instead give a null validator when a
 * sibling keyword takes over the names. RequiredValidator sorts its names once, at construction,
 * and its checks share one forward walk over names and members, using stored indices to get back
 * to list order. DependentValidator holds one node per trigger name and hands the whole instance
 * to the nodes whose name is present. For dependentRequired that node wraps a RequiredValidator.
 */
#include "tessaly/keywords/required.h"

#include <algorithm>
#include <unordered_map>

#include "base/check.h"
#include "base/hash.h"
#include "tessaly-referencing/path.h"
#include "tessaly/exact/cmp.h"
#include "tessaly/keywords/additional_properties.h"
#include "tessaly/keywords/dispatch.h"
#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

// Above this many items, uniqueness is tested through hashes instead of every pair.
constexpr std::size_t kPairwiseUniqueLimit = 15;

// Folding limit of a pair of names into the properties validator.
constexpr std::size_t kPropertiesListLimit = 15;

// Both variants trigger on the presence of the member alone; its value is not looked at, so a
// member holding null counts too.
template <bool Schemas>
bool applies(json::ValueRef object, const std::string& name) noexcept {
  return object.contains(name);
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

bool items_are_unique(json::ValueRef array) {
  const std::size_t n = array.size();
  if (n <= 1) return true;
  // 15 items cost at most 15 * 14 / 2 = 105 comparisons and no table; 16 items go to the hash path
  // below.
  if (n <= kPairwiseUniqueLimit) {
    for (std::size_t i = 0; i + 1 < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        if (json_values_equal(array[i], array[j])) return false;
      }
    }
    return true;
  }
  // Maps a hash to the index of an item already passed. Different values can share a hash, so one
  // hash must be able to hold several indices.
  std::unordered_multimap<std::uint64_t, std::size_t> seen;
  seen.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    base::Hasher h;
    // Relies on values that json_values_equal calls equal having equal hashes; otherwise a repeat
    // would fall into another group and go unnoticed.
    hash_json_value(array[i], h);
    const std::uint64_t hash = h.finish();
    auto [first, last] = seen.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      // A shared hash only selects candidates; the full comparison decides, so a collision cannot
      // make distinct items look repeated.
      if (json_values_equal(array[it->second], array[i])) return false;
    }
    // Added after the look-up, so that an item is never compared with itself.
    seen.emplace(hash, i);
  }
  return true;
}

SchemaNode compile_required_node(const CompileContext& context,
                                 std::vector<std::unique_ptr<KeywordValidator>> validators) {
  const referencing::SharedUri absolute = absolute_path_of(context.base_uri());
  // This buffer is shared through the context: it is cleared for each entry, and its content must
  // not be relied on after this function.
  std::string& fragment = context.shared().scratch;
  std::vector<KeywordEntry> entries;
  entries.reserve(validators.size());
  for (std::size_t i = 0; i < validators.size(); ++i) {
    KeywordEntry entry;
    entry.location = location_join_index(context.location(), i);
    if (absolute) {
      fragment.clear();
      // A location can contain property names from the schema, with characters that a URI fragment
      // cannot carry as they are, hence the encoding.
      referencing::push_percent_encoded_fragment(entry.location.text(), fragment);
      entry.absolute_location =
          referencing::make_shared_uri(absolute->uri().with_fragment(fragment));
    }
    entry.validator = std::move(validators[i]);
    entries.push_back(std::move(entry));
  }
  return SchemaNode(SchemaNodeInner::array(std::move(entries)), context.location(), absolute);
}

// ---------------------------------------------------------------- required

std::vector<SortedName> sort_names(std::span<const json::Value> names) {
  // Each entry views the text held by `names`, so the result may be used only as long as those
  // strings live.
  std::vector<SortedName> sorted;
  sorted.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i].as_string();
    sorted.push_back(SortedName{json::key_word(name), name, static_cast<std::uint32_t>(i)});
  }
  // Stable: a repeated name keeps its occurrences in list order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const SortedName& a, const SortedName& b) {
    // walk_required_names compares members with names through the same function and only moves
    // forward. Sorting by another order would make it step past names that are present.
    return json::compare_with_words(a.word, a.name, b.word, b.name) < 0;
  });
  return sorted;
}

namespace {

// Presence of each name of a list, by its index in the list: one bit per name, on the stack for
// the usual short lists.
class Presence {
 public:
  // Up to 4 * 64 = 256 names fit in inline_; 257 names take (257 + 63) / 64 = 5 words on the heap.
  // For short lists bits_ points into the object itself, so a Presence must stay where it was
  // built.
  explicit Presence(std::size_t n) {
    if (n > kInline * 64) {
      heap_.assign((n + 63) / 64, 0);
      bits_ = heap_.data();
    }
  }
  // Index 70 is bit 6 of word 1. There is no range check: the index must be below the count given
  // to the constructor.
  void set(std::size_t i) noexcept { bits_[i / 64] |= std::uint64_t{1} << (i % 64); }
  bool operator[](std::size_t i) const noexcept { return (bits_[i / 64] >> (i % 64)) & 1; }

 private:
  static constexpr std::size_t kInline = 4;
  std::uint64_t inline_[kInline] = {};
  std::vector<std::uint64_t> heap_;
  std::uint64_t* bits_ = inline_;
};

}  // namespace

RequiredValidator::RequiredValidator(std::vector<json::Value> names, Location location)
    : names_(std::move(names)), location_(std::move(location)), distinct_(true) {
  name_locations_.reserve(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) {
    name_locations_.push_back(location_join_index(location_, i));
  }
  // Sorts the member, not the parameter, which has been moved from: sorted_ keeps views of the
  // strings in names_, so names_ must not change afterwards.
  sorted_ = sort_names(names_);
  // Sorting has put equal names side by side, so comparing neighbours finds any repeat. Empty and
  // one-name lists skip the loop and stay distinct.
  for (std::size_t i = 1; i < sorted_.size(); ++i) {
    if (sorted_[i].name == sorted_[i - 1].name) distinct_ = false;
  }
}

bool RequiredValidator::is_valid(json::ValueRef instance, TraceContext&) const {
  if (!instance.is_object()) return true;
  // Three distinct names cannot all be among two members, so no walk is needed. With a repeat the
  // count proves nothing: ["a", "a"] is met by an object whose single member is "a".
  if (distinct_ && instance.size() < names_.size()) return false;
  // Handing back `present` ends the walk at the first missing name and makes the result false. An
  // empty list never calls the visitor and gives true.
  return walk_required_names(sorted_, instance,
                             [](const SortedName&, bool present) { return present; });
}

BoxedError RequiredValidator::validate(json::ValueRef instance, const InstancePath& path,
                                       const EvaluationScope* scope, TraceContext&) const {
  if (!instance.is_object()) return nullptr;
  // The error names the first missing name in list order, which the walk in byte order meets
  // anywhere: it runs to the end.
  std::size_t first_missing = names_.size();
  walk_required_names(sorted_, instance, [&](const SortedName& s, bool present) {
    // For ["b", "a"] and an empty object, the walk meets "a" (index 1) first and then "b" (index
    // 0); keeping the lowest index reports "b".
    if (!present && s.index < first_missing) first_missing = s.index;
    return true;
  });
  // The list size stands for "none missing", which also gives the right answer for an empty list.
  if (first_missing == names_.size()) return nullptr;
  return new_keyword_error(ValidationErrorKind::required(names_[first_missing]), instance, path,
                           location_, scope);
}

ErrorIterator RequiredValidator::iter_errors(json::ValueRef instance, const InstancePath& path,
                                             const EvaluationScope* scope,
                                             TraceContext&) const {
  if (!instance.is_object()) return ErrorIterator();
  // The walk runs in byte order but the errors are built in list order, so presence is noted by
  // list index and read back in a second pass. A repeated name that is missing gives one error per
  // occurrence.
  Presence presence(names_.size());
  bool all = true;
  walk_required_names(sorted_, instance, [&](const SortedName& s, bool present) {
    if (present) presence.set(s.index);
    all &= present;
    return true;
  });
  ErrorList errors;
  // When nothing is missing, the second pass is skipped and the error list stays empty.
  if (!all) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (!presence[i]) {
        errors.push_back(new_keyword_error(ValidationErrorKind::required(names_[i]), instance,
                                           path, location_, scope));
      }
    }
  }
  return ErrorIterator::list(std::move(errors));
}

bool RequiredValidator::trace(json::ValueRef instance, const InstancePath& path,
                              TraceCallback callback, TraceContext&) const {
  if (!instance.is_object()) {
    callback(TraceEvent{path, location_, TraceOutcome::NotApplicable});
    return true;
  }
  Presence presence(names_.size());
  bool valid = true;
  // The visitor does not send events itself, as they would come out in byte order. It goes on
  // after a missing name, because the loop below needs the presence of the whole list.
  walk_required_names(sorted_, instance, [&](const SortedName& s, bool present) {
    if (present) presence.set(s.index);
    valid &= present;
    return true;
  });
  for (std::size_t i = 0; i < names_.size(); ++i) {
    callback(TraceEvent{path, name_locations_[i], outcome_of(presence[i])});
  }
  callback(TraceEvent{path, location_, outcome_of(valid)});
  return valid;
}

CompileResult compile_required_list(const CompileContext& context, json::ValueRef value,
                                    const Location& location) {
  if (!value.is_array()) {
    return base::err(new_compile_error(ValidationErrorKind::type(JsonType::Array), value,
                                       location));
  }
  std::vector<json::Value> names;
  names.reserve(value.size());
  // Stops at the first item that is not a string; the error carries that item but the location of
  // the list. An empty list is accepted and gives a validator that any object passes.
  for (json::ValueRef item : value.items()) {
    if (!item.is_string()) {
      return base::err(
          new_compile_error(ValidationErrorKind::type(JsonType::String), item, location));
    }
    names.push_back(context.share(item));
  }
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<RequiredValidator>(std::move(names), location));
}

// A null validator means that a sibling checks the names. The conditions for it must therefore
// match those under which the sibling does so, or a name would go unchecked or be checked twice. A
// value that is not an array skips both cases and gets its error from compile_required_list.
CompileResult compile_required(const CompileContext& context, json::ValueRef schema,
                               json::ValueRef value) {
  if (value.is_array()) {
    const std::optional<json::ValueRef> properties = schema.find("properties");
    const bool patterns = schema.contains("patternProperties");
    const std::optional<json::ValueRef> additional = schema.find("additionalProperties");
    // A short list with a non-string item must not be folded away, since compile_required_list is
    // what reports it.
    const bool all_strings = [&] {
      for (json::ValueRef item : value.items()) {
        if (!item.is_string()) return false;
      }
      return true;
    }();
    // One name: checked by the additionalProperties validator fused with properties, when the
    // vocabularies let that validator exist.
    if (value.size() == 1 && all_strings && properties && !patterns && additional &&
        folds_false_additional(context, *additional) &&
        keyword_compiles_in(context, "additionalProperties")) {
      // For example, ["id"] beside "properties" and an "additionalProperties" accepted by
      // folds_false_additional ends here; with "patternProperties" in the schema it gets its own
      // validator.
      return std::unique_ptr<KeywordValidator>();
    }
    // Two names: checked by the properties validator, likewise.
    if (value.size() == 2 && all_strings && properties && properties->is_object() &&
        properties->size() < kPropertiesListLimit && !patterns &&
        (!additional || (!additional->is_object() &&
                         !(additional->is_bool() && !additional->as_bool()))) &&
        keyword_compiles_in(context, "properties")) {
      // Here "additionalProperties" is absent or true, or some other value that is neither false
      // nor an object. Lists of three or more names are never folded.
      return std::unique_ptr<KeywordValidator>();
    }
  }
  return compile_required_list(context, value, location_join(context.location(), "required"));
}

// ---------------------------------------------------------------- dependent keywords

template <bool Schemas>
ErrorIterator DependentValidator<Schemas>::iter_errors(json::ValueRef instance,
                                                       const InstancePath& path,
                                                       const EvaluationScope* scope,
                                                       TraceContext& context) const {
  if (!instance.is_object()) return ErrorIterator();
  ErrorList errors;
  // Errors follow entry order, and each triggered node adds its own whatever the earlier ones
  // found.
  for (const auto& [name, node] : entries_) {
    if (applies<Schemas>(instance, name)) {
      extend_error_vec(errors, node.iter_errors(instance, path, scope, context));
    }
  }
  return ErrorIterator::list(std::move(errors));
}

template <bool Schemas>
bool DependentValidator<Schemas>::is_valid(json::ValueRef instance, TraceContext& context) const {
  // An empty object holds none of the trigger names, so the entries need not be looked up.
  if (!instance.is_object() || instance.empty()) return true;
  for (const auto& [name, node] : entries_) {
    if (applies<Schemas>(instance, name) && !node.is_valid(instance, context)) return false;
  }
  return true;
}

template <bool Schemas>
BoxedError DependentValidator<Schemas>::validate(json::ValueRef instance,
                                                 const InstancePath& path,
                                                 const EvaluationScope* scope,
                                                 TraceContext& context) const {
  if (!instance.is_object()) return nullptr;
  for (const auto& [name, node] : entries_) {
    if (!applies<Schemas>(instance, name)) continue;
    // The first triggered node that fails, in entry order, ends the check; later entries are not
    // run.
    if (BoxedError e = node.validate(instance, path, scope, context)) return e;
  }
  return nullptr;
}

template <bool Schemas>
EvaluationResult DependentValidator<Schemas>::evaluate(json::ValueRef instance,
                                                       const InstancePath& path,
                                                       const EvaluationScope* scope,
                                                       TraceContext& context) const {
  EvaluationResult result;
  if (!instance.is_object()) return result;
  for (const auto& [name, node] : entries_) {
    if (!applies<Schemas>(instance, name)) continue;
    EvaluationNode child = evaluate_child_node(node, instance, path, scope, context);
    if (!child.valid) result.valid = false;
    // Valid children are kept too, so the result shows each entry that was triggered. An entry
    // whose name is absent leaves no child.
    result.children.push_back(std::move(child));
  }
  return result;
}

template <bool Schemas>
bool DependentValidator<Schemas>::trace(json::ValueRef instance, const InstancePath& path,
                                        TraceCallback callback, TraceContext& context) const {
  if (!instance.is_object() || entries_.empty() || instance.empty()) {
    callback(TraceEvent{path, location_, TraceOutcome::NotApplicable});
    return true;
  }
  // Tells a pass from having nothing to check: if no trigger name is present, the event is
  // NotApplicable although the function returns true.
  bool any = false;
  bool valid = true;
  for (const auto& [name, node] : entries_) {
    if (!applies<Schemas>(instance, name)) continue;
    any = true;
    // There is no early exit, so nodes after a failing one are still traced.
    const bool node_valid = node.trace(instance, path, callback, context);
    // A schema node has its outcome reported at its own place, after the events from inside it; a
    // required-name node gets no such report.
    if constexpr (Schemas) {
      node.report_place(path, instance, outcome_of(node_valid), callback, context);
    }
    valid &= node_valid;
  }
  callback(TraceEvent{path, location_, any ? outcome_of(valid) : TraceOutcome::NotApplicable});
  return valid;
}

template <bool Schemas>
void DependentValidator<Schemas>::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  // The required-name variant passes nothing to the walk; only subschemas are entered, and only
  // those triggered by this instance.
  if constexpr (Schemas) {
    if (!instance.is_object()) return;
    for (const auto& [name, node] : entries_) {
      if (applies<Schemas>(instance, name)) walk.through(node, instance);
    }
  }
}

template <bool Schemas>
bool DependentValidator<Schemas>::reason_children(
    FunctionRef<void(const SchemaNode&)> visit) const {
  // Unlike reasons(), this has no instance to look at, so it visits each subschema whether or not
  // its name would trigger it.
  if constexpr (Schemas) {
    for (const auto& entry : entries_) visit(entry.second);
  }
  return false;
}

// The member templates are defined in this source file, so both variants must be instantiated here
// for other sources to link against them.
template class DependentValidator<false>;
template class DependentValidator<true>;

CompileResult compile_dependent_required(const CompileContext& context, json::ValueRef,
                                         json::ValueRef value) {
  CompileContext keyword = child_context_for_keyword(context, "dependentRequired");
  if (!value.is_object()) {
    return base::err(new_compile_error(ValidationErrorKind::type(JsonType::Object), value,
                                       keyword.location()));
  }
  std::vector<std::pair<std::string, SchemaNode>> entries;
  entries.reserve(value.size());
  for (auto member : value.members()) {
    CompileContext entry = child_context_for_keyword(keyword, member.key());
    const json::ValueRef names = member.value();
    if (!names.is_array()) {
      return base::err(new_compile_error(ValidationErrorKind::type(JsonType::Array), names,
                                         entry.location()));
    }
    // Runs before the items are known to be strings: [1, 1] is refused for its repeat, while [1,
    // 2] passes here and is refused below for the type of 1.
    if (!items_are_unique(names)) {
      return base::err(
          new_compile_error(ValidationErrorKind::unique_items(), names, entry.location()));
    }
    // Calls the list compile directly because compile_required can give a null validator, which
    // would leave the node nothing to wrap.
    CompileResult list = compile_required_list(entry, names, entry.location());
    if (!list.ok()) return base::err(std::move(list).error());
    QV_CHECK(list.value() != nullptr, "The required validator compilation does not return None");
    std::vector<std::unique_ptr<KeywordValidator>> validators;
    validators.push_back(std::move(list).value());
    entries.emplace_back(std::string(member.key()),
                         compile_required_node(entry, std::move(validators)));
  }
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<DependentRequiredValidator>(std::move(entries), keyword.location()));
}

CompileResult compile_dependent_schemas(const CompileContext& context, json::ValueRef,
                                        json::ValueRef value) {
  CompileContext keyword = child_context_for_keyword(context, "dependentSchemas");
  if (!value.is_object()) {
    return base::err(new_compile_error(ValidationErrorKind::type(JsonType::Object), value,
                                       keyword.location()));
  }
  std::vector<std::pair<std::string, SchemaNode>> entries;
  entries.reserve(value.size());
  for (auto member : value.members()) {
    CompileContext entry = child_context_for_keyword(keyword, member.key());
    // The draft is worked out for each subschema from its own value and context, so entries need
    // not share one.
    NodeResult node =
        compile_subschema(entry, member.value(), subschema_draft(entry, member.value()));
    // The first subschema that fails to compile ends the whole keyword, and its error is passed on
    // unchanged.
    if (!node.ok()) return base::err(std::move(node).error());
    entries.emplace_back(std::string(member.key()), std::move(node).value());
  }
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<DependentSchemasValidator>(std::move(entries), keyword.location()));
}

}  // namespace quorvela::tessaly
