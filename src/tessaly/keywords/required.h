// `required`, `dependentRequired` and `dependentSchemas`, with the helpers they share with
// `dependencies`: the required-name list compile and the node that wraps a lone validator.
//
// `required` compiles to nothing where a sibling's validator checks its names: one name beside
// "properties" and "additionalProperties": false, or two names beside "properties" of at most 14
// members without "patternProperties" and without an absorbing "additionalProperties".
//
// Trace of a required-name list at L: one event per name at L/i (Satisfied when present), then
// one at L for the whole list; a non-object gives one NotApplicable event at L.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// True when no two of the values are equal (numbers by value, objects whatever their order).
bool items_are_unique(json::ValueRef array);

// A node (Array variant) at the context's location whose entries are `validators`, entry i at
// the location + "/i".
SchemaNode compile_required_node(const CompileContext& context,
                                 std::vector<std::unique_ptr<KeywordValidator>> validators);

// One name of a list, with its first word (json::key_word) and its index in the list.
struct SortedName {
  std::uint64_t word;
  std::string_view name;
  std::uint32_t index;
};

// The names of a list in byte order (a repeated name stands twice, adjacent).
std::vector<SortedName> sort_names(std::span<const json::Value> names);

// Calls visit(name, present) for each name in byte order, where present tells whether the object
// has a member under it: one forward walk of the object's members (also in byte order), stepping
// a few members and then halving the rest, so that a list costs about one integer comparison per
// member instead of a search per name. Each member's first word is read once, however many names
// meet it. Stops when visit returns false, and then returns false.
template <typename Visit>
bool walk_required_names(std::span<const SortedName> names, json::ValueRef object, Visit&& visit) {
  const auto members = object.members();
  const std::size_t n = members.size();
  std::size_t i = 0;
  std::uint64_t word = n > 0 ? members[0].key_word() : 0;
  // Byte order of member k (whose first word is w) against the name.
  auto compare = [&](std::size_t k, std::uint64_t w, const SortedName& s) {
    if (w != s.word) return w < s.word ? -1 : 1;
    const std::string_view key = members[k].key();
    // The usual tie is the name itself: equal lengths, and past the first word at most one more
    // word, read as the texts' last 8 bytes.
    if (key.size() == s.name.size() && key.size() <= 16) {
      if (key.size() <= 8) return 0;
      std::uint64_t a, b;
      std::memcpy(&a, key.data() + key.size() - 8, 8);
      std::memcpy(&b, s.name.data() + key.size() - 8, 8);
      if (a == b) return 0;
    }
    return json::compare_with_words(w, key, s.word, s.name);
  };
  for (const SortedName& s : names) {
    bool present = false;
    for (int step = 0; i < n;) {
      const int c = compare(i, word, s);
      if (c >= 0) {
        present = c == 0;
        break;
      }
      ++i;
      if (++step == 4 && i < n) {
        // Far ahead: halve the rest.
        std::size_t count = n - i;
        while (count > 0) {
          const std::size_t half = count / 2;
          const std::size_t k = i + half;
          if (compare(k, members[k].key_word(), s) < 0) {
            i = k + 1;
            count -= half + 1;
          } else {
            count = half;
          }
        }
        if (i < n) {
          word = members[i].key_word();
          present = compare(i, word, s) == 0;
        }
        break;
      }
      if (i < n) word = members[i].key_word();
    }
    // A present member stays current: a repeated name finds it again.
    if (!visit(s, present)) return false;
  }
  return true;
}

// The names an object must have, in the keyword's order (a repeated name stands twice).
class RequiredValidator final : public KeywordValidator {
 public:
  RequiredValidator(std::vector<json::Value> names, Location location);

  std::size_t size() const noexcept { return names_.size(); }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return applies_to_object(instance);
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;

 private:
  std::vector<json::Value> names_;        // JSON strings
  std::vector<Location> name_locations_;  // location + "/i"
  std::vector<SortedName> sorted_;        // names_ in byte order
  Location location_;
  // Whether the names are distinct, so that an object with fewer members lacks one of them.
  bool distinct_;
};

// The validator of a required-name list `value` at `location`, or the type error of a value that
// is not an array of strings. Never gives nothing.
CompileResult compile_required_list(const CompileContext& context, json::ValueRef value,
                                    const Location& location);

// Entries (property name, node) applied to the whole object when it has the member.
template <bool Schemas>
class DependentValidator final : public SubschemaHolder<> {
 public:
  DependentValidator(std::vector<std::pair<std::string, SchemaNode>> entries, Location location)
      : entries_(std::move(entries)), location_(std::move(location)) {}

  const std::vector<std::pair<std::string, SchemaNode>>& entries() const noexcept {
    return entries_;
  }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return applies_to_object(instance);
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  std::vector<std::pair<std::string, SchemaNode>> entries_;
  Location location_;
};

using DependentRequiredValidator = DependentValidator<false>;
using DependentSchemasValidator = DependentValidator<true>;

CompileResult compile_required(const CompileContext& context, json::ValueRef schema,
                               json::ValueRef value);
CompileResult compile_dependent_required(const CompileContext& context, json::ValueRef schema,
                                         json::ValueRef value);
CompileResult compile_dependent_schemas(const CompileContext& context, json::ValueRef schema,
                                        json::ValueRef value);

}  // namespace quorvela::tessaly
