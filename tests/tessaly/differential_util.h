// What the random differentials of the validator against the reference validators written beside
// them share: small values held plainly (so that a reference can know a sub-value by its address),
// the random values they are checked on, and the collection of disagreements, kept as a count and
// the shortest example per kind of check.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace quorvela::tessaly::testing {

// ---------------------------------------------------------------- values

struct Val {
  enum class Kind { kNull, kBool, kInt, kStr, kArr, kObj } kind = Kind::kNull;
  bool b = false;
  int i = 0;
  std::string s;
  std::vector<Val> items;
  std::vector<std::string> names;  // members, in their order in the text
  std::vector<Val> members;

  const Val* member(const std::string& name) const {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == name) return &members[k];
    }
    return nullptr;
  }
};

inline bool equal(const Val& x, const Val& y) {
  if (x.kind != y.kind) return false;
  switch (x.kind) {
    case Val::Kind::kNull:
      return true;
    case Val::Kind::kBool:
      return x.b == y.b;
    case Val::Kind::kInt:
      return x.i == y.i;
    case Val::Kind::kStr:
      return x.s == y.s;
    case Val::Kind::kArr:
      if (x.items.size() != y.items.size()) return false;
      for (std::size_t k = 0; k < x.items.size(); ++k) {
        if (!equal(x.items[k], y.items[k])) return false;
      }
      return true;
    case Val::Kind::kObj:
      if (x.names.size() != y.names.size()) return false;
      for (std::size_t k = 0; k < x.names.size(); ++k) {
        const Val* other = y.member(x.names[k]);
        if (other == nullptr || !equal(x.members[k], *other)) return false;
      }
      return true;
  }
  return false;
}

inline std::string text_of(const Val& v) {
  switch (v.kind) {
    case Val::Kind::kNull:
      return "null";
    case Val::Kind::kBool:
      return v.b ? "true" : "false";
    case Val::Kind::kInt:
      return std::to_string(v.i);
    case Val::Kind::kStr:
      return "\"" + v.s + "\"";
    case Val::Kind::kArr: {
      std::string out = "[";
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        out += (k ? ", " : "") + text_of(v.items[k]);
      }
      return out + "]";
    }
    case Val::Kind::kObj: {
      std::string out = "{";
      for (std::size_t k = 0; k < v.names.size(); ++k) {
        out += (k ? ", \"" : "\"") + v.names[k] + "\": " + text_of(v.members[k]);
      }
      return out + "}";
    }
  }
  return "?";
}

// A hand-written value (integers only among numbers).
inline Val val_of(json::ValueRef j) {
  Val v;
  if (j.is_bool()) {
    v.kind = Val::Kind::kBool;
    v.b = j.as_bool();
  } else if (j.is_number()) {
    v.kind = Val::Kind::kInt;
    v.i = std::stoi(std::string(j.number_text()));
  } else if (j.is_string()) {
    v.kind = Val::Kind::kStr;
    v.s = j.as_string();
  } else if (j.is_array()) {
    v.kind = Val::Kind::kArr;
    for (json::ValueRef item : j.items()) v.items.push_back(val_of(item));
  } else if (j.is_object()) {
    v.kind = Val::Kind::kObj;
    for (json::ValueRef::MemberRef m : j.members()) {
      v.names.emplace_back(m.key());
      v.members.push_back(val_of(m.value()));
    }
  }
  return v;
}

inline int pick(std::mt19937& rng, int n) {
  return static_cast<int>(rng() % static_cast<std::uint32_t>(n));
}
inline bool chance(std::mt19937& rng, int percent) { return pick(rng, 100) < percent; }

// A small value: mostly objects (members among "a", "b", "c") and arrays (up to three items) at
// the top, scalars only from the third level.
inline Val random_value(std::mt19937& rng, int depth) {
  enum { kInt, kStr, kNull, kBool, kObj, kArr };
  const std::array<int, 6> weights = depth == 0  ? std::array<int, 6>{2, 2, 1, 1, 8, 4}
                                     : depth < 3 ? std::array<int, 6>{6, 4, 2, 2, 4, 2}
                                                 : std::array<int, 6>{3, 2, 1, 1, 0, 0};
  int r = pick(rng, weights[0] + weights[1] + weights[2] + weights[3] + weights[4] + weights[5]);
  int kind = 0;
  while (r >= weights[kind]) r -= weights[kind++];
  Val v;
  switch (kind) {
    case kInt:
      v.kind = Val::Kind::kInt;
      v.i = pick(rng, 6) - 1;
      break;
    case kStr:
      v.kind = Val::Kind::kStr;
      v.s = std::array<const char*, 3>{"x", "y", ""}[pick(rng, 3)];
      break;
    case kNull:
      v.kind = Val::Kind::kNull;
      break;
    case kBool:
      v.kind = Val::Kind::kBool;
      v.b = chance(rng, 50);
      break;
    case kObj: {
      v.kind = Val::Kind::kObj;
      std::vector<std::string> keys = {"a", "b", "c"};
      for (int k = 2; k > 0; --k) std::swap(keys[k], keys[pick(rng, k + 1)]);
      for (const std::string& name : keys) {
        if (!chance(rng, 60)) continue;
        v.names.push_back(name);
        v.members.push_back(random_value(rng, depth + 1));
      }
      break;
    }
    default:
      v.kind = Val::Kind::kArr;
      for (int k = pick(rng, 4); k > 0; --k) v.items.push_back(random_value(rng, depth + 1));
  }
  return v;
}

// ---------------------------------------------------------------- applicators

// The applicators every reference's schemas hold, as vectors of subschemas (zero or one for not,
// if, then and else), written and read the same way whatever else a reference's schema holds.
template <typename Schema, typename Text, typename List>
void applicator_texts(const Schema& s, std::vector<std::string>& parts, Text&& text_of,
                      List&& list) {
  if (!s.all_of.empty()) parts.push_back("\"allOf\": " + list(s.all_of));
  if (!s.any_of.empty()) parts.push_back("\"anyOf\": " + list(s.any_of));
  if (!s.one_of.empty()) parts.push_back("\"oneOf\": " + list(s.one_of));
  if (!s.not_.empty()) parts.push_back("\"not\": " + text_of(s.not_[0]));
  if (!s.if_.empty()) parts.push_back("\"if\": " + text_of(s.if_[0]));
  if (!s.then_.empty()) parts.push_back("\"then\": " + text_of(s.then_[0]));
  if (!s.else_.empty()) parts.push_back("\"else\": " + text_of(s.else_[0]));
}

// Reads `key` into `s` where it is one of those applicators; false for any other keyword.
template <typename Schema, typename Read>
bool read_applicator(std::string_view key, json::ValueRef value, Schema& s, Read&& schema_of) {
  const auto subs = [&] {
    std::vector<Schema> out;
    for (json::ValueRef item : value.items()) out.push_back(schema_of(item));
    return out;
  };
  if (key == "allOf") {
    s.all_of = subs();
  } else if (key == "anyOf") {
    s.any_of = subs();
  } else if (key == "oneOf") {
    s.one_of = subs();
  } else if (key == "not") {
    s.not_ = {schema_of(value)};
  } else if (key == "if") {
    s.if_ = {schema_of(value)};
  } else if (key == "then") {
    s.then_ = {schema_of(value)};
  } else if (key == "else") {
    s.else_ = {schema_of(value)};
  } else {
    return false;
  }
  return true;
}

// What reaches what through any number of steps, given the single steps (Warshall's closure).
inline void close_reach(std::vector<std::vector<bool>>& reach) {
  const std::size_t n = reach.size();
  for (std::size_t m = 0; m < n; ++m) {
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = 0; b < n; ++b) {
        if (reach[a][m] && reach[m][b]) reach[a][b] = true;
      }
    }
  }
}

// ---------------------------------------------------------------- collecting disagreements

inline std::string verdict_text(bool valid) { return valid ? "valid" : "invalid"; }

// Disagreements by check: how many, and the shortest example.
class Disagreements {
 public:
  // Also writes each disagreement to standard output as it is found, up to `limit` of each kind
  // of check (none by default: the shortest of each kind is reported either way).
  void list_each(int limit) { list_limit_ = limit; }

  void add(const std::string& check, const std::string& schema, const std::string& instance,
           const std::string& detail) {
    Entry& e = entries_[check];
    ++e.count;
    if (e.count <= list_limit_) {
      std::cout << check << " (" << e.count << "):\n  schema " << schema << "\n  instance "
                << instance << "\n  " << detail << "\n";
    }
    const std::size_t size = schema.size() + instance.size();
    if (e.count == 1 || size < e.size) {
      e.size = size;
      e.example = "schema " + schema + "\n  instance " + instance + "\n  " + detail;
    }
  }
  // Each kind of check that disagreed fails the calling test with its count and shortest example.
  void report(std::string_view what, int checked) const {
    for (const auto& [check, e] : entries_) {
      ADD_FAILURE() << what << ", " << check << ": " << e.count << " disagreements over " << checked
                    << " values; the shortest:\n  " << e.example;
    }
  }
  // The kinds of check that disagreed, with their counts.
  std::map<std::string, int> counts() const {
    std::map<std::string, int> out;
    for (const auto& [check, e] : entries_) out[check] = e.count;
    return out;
  }
  const std::string& example(const std::string& check) const { return entries_.at(check).example; }
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    int count = 0;
    std::size_t size = 0;
    std::string example;
  };
  std::map<std::string, Entry> entries_;
  int list_limit_ = 0;
};

}  // namespace quorvela::tessaly::testing
