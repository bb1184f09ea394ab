// The declared properties of a schema object (the members of its `properties`), compiled, as the
// property validators and the fused `additionalProperties` validators hold them. Both containers
// keep the names in byte order, each with its first word (json::key_word), so that the members of
// an instance (also in byte order) are paired with them by one forward walk: no name is hashed,
// and most comparisons are one integer compare. The list form (fewer than kPropertyMapThreshold
// names) and the table form differ only in which validator types hold them. Each node sits at
// [properties location]/[escaped name] and is compiled for the draft its own "$schema" names,
// else the context's.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// From this many declared properties on, the table form is used.
inline constexpr std::size_t kPropertyMapThreshold = 15;

struct PropertyNode {
  std::string name;
  SchemaNode node;
  std::uint64_t word = 0;  // json::key_word(name)
};

// Byte order of a declared name and an object key whose first word is `word`.
inline int compare_declared(const PropertyNode& e, std::uint64_t word,
                            std::string_view key) noexcept {
  return json::compare_with_words(e.word, e.name, word, key);
}

// Declared properties in strictly ascending byte order of their names.
class SortedPropertyNodes {
 public:
  void reserve(std::size_t n) { entries_.reserve(n); }
  // Adds the pair in its place; a name already present gets the new node, and the node it had is
  // returned.
  std::optional<SchemaNode> insert(std::string name, SchemaNode node);
  std::size_t size() const noexcept { return entries_.size(); }
  std::span<const PropertyNode> entries() const noexcept { return entries_; }

 private:
  std::vector<PropertyNode> entries_;
};

class PropertyNodeList : public SortedPropertyNodes {
 public:
  void push(std::string name, SchemaNode node) { insert(std::move(name), std::move(node)); }
};

class PropertyNodeMap : public SortedPropertyNodes {
 public:
  template <typename F>
  void for_each(F&& f) const {
    for (const PropertyNode& e : entries()) f(e.name, e.node);
  }
};

// Pairs the members of an object, visited in key order, with the declared properties: each call
// continues from where the last one stopped, stepping forward a few names and then halving the
// rest, so a walk costs about one comparison per member when most names are present and a
// logarithmic search when few are.
class DeclaredCursor {
 public:
  explicit DeclaredCursor(std::span<const PropertyNode> entries) noexcept
      : it_(entries.data()), end_(entries.data() + entries.size()) {}

  // The entry declared under the member's key, or null. Members must come in ascending key order.
  const PropertyNode* find(json::ValueRef::MemberRef member) noexcept {
    if (it_ == end_) return nullptr;
    const std::uint64_t word = member.key_word();
    // The usual cases, settled inline: the next declared name is the key, or comes after it.
    if (it_->word > word) return nullptr;
    if (it_->word == word) {
      const int c = compare_declared(*it_, word, member.key());
      if (c == 0) return it_++;
      if (c > 0) return nullptr;
    }
    return find_ahead(word, member.key());
  }

 private:
  // The next declared name is before the key: step forward a few names, then halve the rest.
  [[gnu::noinline]] const PropertyNode* find_ahead(std::uint64_t word,
                                                  std::string_view key) noexcept {
    ++it_;
    for (int step = 0; step < 3 && it_ != end_; ++step, ++it_) {
      const int c = compare_declared(*it_, word, key);
      if (c == 0) return it_++;
      if (c > 0) return nullptr;
    }
    it_ = std::lower_bound(it_, end_, key, [&](const PropertyNode& e, std::string_view k) {
      return compare_declared(e, word, k) < 0;
    });
    if (it_ != end_ && compare_declared(*it_, word, key) == 0) return it_++;
    return nullptr;
  }

  const PropertyNode* it_;
  const PropertyNode* end_;
};

// Calls visit(entry, member value) for every declared name the object has, in byte order; stops
// when visit returns false (and then returns false).
template <typename Visit>
bool for_each_present_property(std::span<const PropertyNode> entries, json::ValueRef object,
                               Visit&& visit) {
  if (entries.empty()) return true;
  DeclaredCursor cursor(entries);
  for (auto member : object.members()) {
    if (const PropertyNode* e = cursor.find(member)) {
      if (!visit(*e, member.value())) return false;
    }
  }
  return true;
}

// Calls visit(entry, value or none) for every declared name in byte order.
template <typename Visit>
void for_each_declared_property(std::span<const PropertyNode> entries, json::ValueRef object,
                                Visit&& visit) {
  auto members = object.members();
  auto it = members.begin();
  const auto end = members.end();
  for (const PropertyNode& e : entries) {
    int c = 1;
    while (it != end && (c = compare_declared(e, (*it).key_word(), (*it).key())) > 0) ++it;
    if (it != end && c == 0) {
      visit(e, std::optional<json::ValueRef>((*it).value()));
      ++it;
    } else {
      visit(e, std::optional<json::ValueRef>());
    }
  }
}

// The verdict of many (subschema, value) pairs, asked in two passes: the leading value checks of
// every pair while a walk visits them, then the rest of each, in the same order. An object that
// breaks a cheap check anywhere is rejected before an expensive subschema is walked; the result
// is the AND of every node's is_valid all the same. The first kKept pairs with more than value
// checks are kept on the stack for the second pass; beyond them the walk is repeated.
class TwoPassVerdict {
 public:
  explicit TwoPassVerdict(TraceContext& context) noexcept : context_(context) {}

  // The first pass, for each pair in walk order: false when a leading check fails.
  bool leading(const SchemaNode& node, json::ValueRef value) {
    if (!node.is_valid_leading(value, context_)) return false;
    if (node.has_rest()) {
      if (visited_ < kKept) kept_[visited_] = Kept{&node, value.node()};
      ++visited_;
    }
    return true;
  }
  // The second pass. `rewalk(visit)` repeats the walk, calling visit(node, value) for the same
  // pairs in the same order and stopping when it returns false; it is called only when more than
  // kKept pairs were visited.
  template <typename Rewalk>
  bool rest(Rewalk&& rewalk) {
    const std::size_t kept = visited_ < kKept ? visited_ : kKept;
    for (std::size_t i = 0; i < kept; ++i) {
      if (!kept_[i].node->is_valid_rest(json::ValueRef(kept_[i].value), context_)) return false;
    }
    if (visited_ <= kKept) return true;
    std::size_t seen = 0;
    bool valid = true;
    rewalk([&](const SchemaNode& node, json::ValueRef value) {
      if (!node.has_rest() || seen++ < kKept) return true;
      valid = node.is_valid_rest(value, context_);
      return valid;
    });
    return valid;
  }

 private:
  // Small enough that nesting (one verdict per level of objects) costs little stack.
  static constexpr std::size_t kKept = 16;
  struct Kept {
    const SchemaNode* node;
    const json::Node* value;
  };
  TraceContext& context_;
  std::size_t visited_ = 0;
  std::array<Kept, kKept> kept_;  // the first min(visited_, kKept) are set
};

// Inserts the pair; returns the node it replaces, if any.
inline std::optional<SchemaNode> property_node_map_insert(PropertyNodeMap& map, std::string name,
                                                          SchemaNode node) {
  return map.insert(std::move(name), std::move(node));
}

// The `properties` object compiled member by member in key order, in the context of the schema
// object; the first subschema error is returned.
base::Result<PropertyNodeList, BoxedError> compile_property_node_list(
    const CompileContext& context, json::ValueRef properties);
base::Result<PropertyNodeMap, BoxedError> compile_property_node_map(const CompileContext& context,
                                                                   json::ValueRef properties);

}  // namespace quorvela::tessaly
