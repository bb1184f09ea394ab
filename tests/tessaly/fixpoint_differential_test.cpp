// Random small schemas whose definitions refer to each other, checked against a reference
// validator written here: every operation (is_valid, validate, iter_errors, trace, evaluate) must
// give the verdict the reference gives, for a value alone and for the same value met after
// thousands of other (definition, value) pairs, and a trace must report the same events for the
// value in both places.
//
// The reference solves the definitions as a system of equations over (definition, sub-value)
// pairs, one group of definitions that refer to each other on one value at a time. Where a
// group's cycles pass only through allOf, anyOf, $ref, then and else, its answer is the greatest
// fixpoint: a cycle that makes no progress on the value holds unless something else on it
// fails. Elsewhere it is the well-founded answer read in its greatest form: rounds that each
// take the greatest fixpoint with every negative reading of the group (under not, a oneOf's
// other branches, an if's condition for its else) reading the previous round's answer, starting
// from "all hold", until the rounds repeat; a definition holds when the harsh round (odd) says
// so. Written plainly, apart from the validator's worklist.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "differential_util.h"
#include "object_keywords_util.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

// ---------------------------------------------------------------- schemas

// A subschema over the keywords the reference knows. Single subschemas (items, not, if, then,
// else) are vectors of zero or one.
struct Schema {
  std::optional<bool> boolean;
  std::vector<std::string> types;
  std::vector<std::string> required;
  std::vector<std::string> property_names;
  std::vector<Schema> property_schemas;
  std::vector<Schema> items;
  std::optional<int> minimum, maximum, min_items;
  std::optional<Val> const_value;
  std::vector<Val> enum_values;
  std::vector<Schema> all_of, any_of, one_of, not_, if_, then_, else_;
  int ref = -1;
};

std::string def_pointer(int k) { return "#/$defs/D" + std::to_string(k); }

std::string text_of(const Schema& s) {
  if (s.boolean) return *s.boolean ? "true" : "false";
  std::vector<std::string> parts;
  auto list = [](const std::vector<Schema>& subs) {
    std::string out = "[";
    for (std::size_t k = 0; k < subs.size(); ++k) out += (k ? ", " : "") + text_of(subs[k]);
    return out + "]";
  };
  if (s.types.size() == 1) parts.push_back("\"type\": \"" + s.types[0] + "\"");
  if (s.types.size() > 1) {
    std::string out = "\"type\": [";
    for (std::size_t k = 0; k < s.types.size(); ++k) out += (k ? ", \"" : "\"") + s.types[k] + "\"";
    parts.push_back(out + "]");
  }
  if (!s.required.empty()) {
    std::string out = "\"required\": [";
    for (std::size_t k = 0; k < s.required.size(); ++k) {
      out += (k ? ", \"" : "\"") + s.required[k] + "\"";
    }
    parts.push_back(out + "]");
  }
  if (!s.property_names.empty()) {
    std::string out = "\"properties\": {";
    for (std::size_t k = 0; k < s.property_names.size(); ++k) {
      out += (k ? ", \"" : "\"") + s.property_names[k] + "\": " + text_of(s.property_schemas[k]);
    }
    parts.push_back(out + "}");
  }
  if (!s.items.empty()) parts.push_back("\"items\": " + text_of(s.items[0]));
  if (s.minimum) parts.push_back("\"minimum\": " + std::to_string(*s.minimum));
  if (s.maximum) parts.push_back("\"maximum\": " + std::to_string(*s.maximum));
  if (s.min_items) parts.push_back("\"minItems\": " + std::to_string(*s.min_items));
  if (s.const_value) parts.push_back("\"const\": " + text_of(*s.const_value));
  if (!s.enum_values.empty()) {
    std::string out = "\"enum\": [";
    for (std::size_t k = 0; k < s.enum_values.size(); ++k) {
      out += (k ? ", " : "") + text_of(s.enum_values[k]);
    }
    parts.push_back(out + "]");
  }
  applicator_texts(s, parts, [](const Schema& sub) { return text_of(sub); }, list);
  if (s.ref >= 0) parts.push_back("\"$ref\": \"" + def_pointer(s.ref) + "\"");
  std::string out = "{";
  for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? ", " : "") + parts[k];
  return out + "}";
}

std::string defs_text(const std::vector<Schema>& defs) {
  std::string out = "\"$defs\": {";
  for (std::size_t k = 0; k < defs.size(); ++k) {
    out += (k ? ", \"D" : "\"D") + std::to_string(k) + "\": " + text_of(defs[k]);
  }
  return out + "}";
}

// Hand-written schemas, read into the form above.
Schema schema_of(json::ValueRef j) {
  Schema s;
  if (j.is_bool()) {
    s.boolean = j.as_bool();
    return s;
  }
  auto number = [](json::ValueRef n) { return std::stoi(std::string(n.number_text())); };
  for (json::ValueRef::MemberRef m : j.members()) {
    const std::string_view key = m.key();
    const json::ValueRef value = m.value();
    if (key == "type") {
      if (value.is_string()) s.types = {std::string(value.as_string())};
      for (json::ValueRef t : value.items()) s.types.emplace_back(t.as_string());
    } else if (key == "required") {
      for (json::ValueRef name : value.items()) s.required.emplace_back(name.as_string());
    } else if (key == "properties") {
      for (json::ValueRef::MemberRef p : value.members()) {
        s.property_names.emplace_back(p.key());
        s.property_schemas.push_back(schema_of(p.value()));
      }
    } else if (key == "items") {
      s.items = {schema_of(value)};
    } else if (key == "minimum") {
      s.minimum = number(value);
    } else if (key == "maximum") {
      s.maximum = number(value);
    } else if (key == "minItems") {
      s.min_items = number(value);
    } else if (key == "const") {
      s.const_value = val_of(value);
    } else if (key == "enum") {
      for (json::ValueRef e : value.items()) s.enum_values.push_back(val_of(e));
    } else if (read_applicator(key, value, s, schema_of)) {
    } else if (key == "$ref" && value.as_string().starts_with("#/$defs/D")) {
      s.ref = std::stoi(std::string(value.as_string().substr(9)));
    } else {
      ADD_FAILURE() << "a keyword the reference does not know: " << key;
    }
  }
  return s;
}

// ---------------------------------------------------------------- the reference

// The greatest fixpoint of the definitions over every sub-value of one value. Sub-values are
// solved before the values holding them (a pair depends on pairs of its own value and of
// sub-values only). On one value, the definitions that refer to each other there form groups
// (strongly connected components), each solved after the groups it refers to: its pairs start
// valid and are judged again with the current answers until none changes. Inside a group every
// reference sits in a monotone position, so the answers only fall, and stop at the greatest
// fixpoint; a reference to a group in progress under not, oneOf or an if condition would make
// the fixpoint ill defined, and is reported as a fault of the generator.
//
// A subschema that stands at a negated position of a group member's body (the value of not, a
// oneOf branch, an if's condition beside then or else), at any depth on the member's own value,
// that refers to the group again there and is more than a reference, is read as if moved into a
// definition of its own and referred to where it stood: the reference does that move before it
// solves anything, so negations inside one body cross the rounds as negations between
// definitions do.
class Reference {
 public:
  explicit Reference(const std::vector<Schema>& defs) : defs_(defs) {
    std::vector<std::vector<bool>> reach = reach_of(defs_);
    const std::size_t original = defs_.size();
    for (std::size_t k = 0; k < defs_.size(); ++k) {
      // A definition moved out belongs to the group of the member it came from.
      const std::size_t home = k < original ? k : moved_from_[k - original];
      if (!reach[home][home]) continue;
      const auto in_group = [&](int t) {
        const std::size_t u = static_cast<std::size_t>(t) < original
                                  ? static_cast<std::size_t>(t)
                                  : moved_from_[static_cast<std::size_t>(t) - original];
        return reach[home][u] && reach[u][home];
      };
      Schema body = defs_[k];
      move_negated(body, false, in_group, home);
      defs_[k] = std::move(body);
    }
    reach = reach_of(defs_);
    const std::size_t n = defs_.size();
    group_.assign(n, -1);
    for (std::size_t k = 0; k < n; ++k) {
      if (group_[k] >= 0) continue;
      group_[k] = static_cast<int>(groups_.size());
      groups_.push_back({static_cast<int>(k)});
      for (std::size_t l = k + 1; l < n; ++l) {
        if (reach[k][l] && reach[l][k]) {
          group_[l] = group_[k];
          groups_.back().push_back(static_cast<int>(l));
        }
      }
    }
    // Groups in an order where every group comes after those it refers to on the same value.
    std::vector<bool> placed(groups_.size(), false);
    while (order_.size() < groups_.size()) {
      for (std::size_t g = 0; g < groups_.size(); ++g) {
        if (placed[g]) continue;
        bool ready = true;
        for (int k : groups_[g]) {
          for (std::size_t l = 0; l < n; ++l) {
            if (reach[k][l] && group_[l] != static_cast<int>(g) && !placed[group_[l]]) {
              ready = false;
            }
          }
        }
        if (ready) {
          placed[g] = true;
          order_.push_back(static_cast<int>(g));
        }
      }
    }
  }

  // The verdict of definition `def` for `value`, solved afresh (values are known by address,
  // and a later value may lie where an earlier one did).
  bool verdict(int def, const Val& value) {
    answer_.clear();
    solve(value);
    return answer_.at(key(def, &value));
  }
  bool fault() const { return fault_; }

 private:
  // Which definitions each reaches on one value, through any number of references.
  static std::vector<std::vector<bool>> reach_of(const std::vector<Schema>& defs) {
    const std::size_t n = defs.size();
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
    for (std::size_t k = 0; k < n; ++k) {
      std::vector<int> targets;
      same_value_refs(defs[k], targets);
      for (int t : targets) reach[k][t] = true;
    }
    close_reach(reach);
    return reach;
  }

  // Moves into definitions of their own the subschemas of `s` (in place on one value) that stand
  // at negated positions, refer to the group (`in_group`) and are more than a reference.
  template <typename InGroup>
  void move_negated(Schema& s, bool negated, const InGroup& in_group, std::size_t home) {
    if (negated && !only_a_reference(s)) {
      std::vector<int> targets;
      same_value_refs(s, targets);
      if (std::any_of(targets.begin(), targets.end(), in_group)) {
        Schema moved;
        moved.ref = static_cast<int>(defs_.size());
        defs_.push_back(std::move(s));
        moved_from_.push_back(home);
        s = std::move(moved);
        return;
      }
    }
    const bool conditional = !s.then_.empty() || !s.else_.empty();
    for (Schema& sub : s.all_of) move_negated(sub, false, in_group, home);
    for (Schema& sub : s.any_of) move_negated(sub, false, in_group, home);
    for (Schema& sub : s.one_of) move_negated(sub, true, in_group, home);
    for (Schema& sub : s.not_) move_negated(sub, true, in_group, home);
    for (Schema& sub : s.if_) move_negated(sub, conditional, in_group, home);
    if (!s.if_.empty()) {
      for (Schema& sub : s.then_) move_negated(sub, false, in_group, home);
      for (Schema& sub : s.else_) move_negated(sub, false, in_group, home);
    }
  }
  static bool only_a_reference(const Schema& s) {
    Schema bare;
    bare.ref = s.ref;
    return s.ref >= 0 && text_of(s) == text_of(bare);
  }

  // The definitions referred to on the value itself (not below properties or items).
  static void same_value_refs(const Schema& s, std::vector<int>& out) {
    if (s.ref >= 0) out.push_back(s.ref);
    for (const auto* subs :
         {&s.all_of, &s.any_of, &s.one_of, &s.not_, &s.if_, &s.then_, &s.else_}) {
      for (const Schema& sub : *subs) same_value_refs(sub, out);
    }
  }

  static std::pair<int, const Val*> key(int def, const Val* v) { return {def, v}; }

  void solve(const Val& v) {
    for (const Val& item : v.items) solve(item);
    for (const Val& member : v.members) solve(member);
    for (int g : order_) {
      current_group_ = g;
      current_value_ = &v;
      std::map<int, bool> assumed;
      for (int k : groups_[g]) assumed[k] = true;
      std::vector<std::map<int, bool>> rounds = {assumed};
      const std::size_t limit = 2 * groups_[g].size() + 4;
      for (std::size_t r = 1;; ++r) {
        assumption_ = &assumed;
        for (int k : groups_[g]) answer_[key(k, &v)] = true;
        for (bool changed = true; changed && !fault_;) {
          changed = false;
          for (int k : groups_[g]) {
            const bool now = eval(defs_[k], v, false);
            if (now != answer_[key(k, &v)]) {
              answer_[key(k, &v)] = now;
              changed = true;
            }
          }
        }
        std::map<int, bool> result;
        for (int k : groups_[g]) result[k] = answer_[key(k, &v)];
        rounds.push_back(result);
        if ((r >= 2 && result == rounds[r - 2]) || r >= limit || fault_) {
          const std::map<int, bool>& harsh = r % 2 == 1 ? result : rounds[r - 1];
          for (int k : groups_[g]) answer_[key(k, &v)] = harsh.at(k);
          break;
        }
        assumed = result;
      }
    }
    current_group_ = -1;
  }

  // `negated`: whether the keyword being evaluated reads its subschema negatively.
  bool eval(const Schema& s, const Val& v, bool negated) {
    if (s.boolean) return *s.boolean;
    bool ok = true;
    if (!s.types.empty()) {
      bool any = false;
      for (const std::string& t : s.types) {
        any |= (t == "null" && v.kind == Val::Kind::kNull) ||
               (t == "boolean" && v.kind == Val::Kind::kBool) ||
               ((t == "integer" || t == "number") && v.kind == Val::Kind::kInt) ||
               (t == "string" && v.kind == Val::Kind::kStr) ||
               (t == "array" && v.kind == Val::Kind::kArr) ||
               (t == "object" && v.kind == Val::Kind::kObj);
      }
      ok &= any;
    }
    if (v.kind == Val::Kind::kObj) {
      for (const std::string& name : s.required) ok &= v.member(name) != nullptr;
      for (std::size_t k = 0; k < s.property_names.size(); ++k) {
        if (const Val* m = v.member(s.property_names[k])) {
          ok &= eval(s.property_schemas[k], *m, negated);
        }
      }
    }
    if (v.kind == Val::Kind::kArr) {
      for (const Schema& sub : s.items) {
        for (const Val& item : v.items) ok &= eval(sub, item, negated);
      }
      if (s.min_items) ok &= static_cast<int>(v.items.size()) >= *s.min_items;
    }
    if (v.kind == Val::Kind::kInt) {
      if (s.minimum) ok &= v.i >= *s.minimum;
      if (s.maximum) ok &= v.i <= *s.maximum;
    }
    if (s.const_value) ok &= equal(*s.const_value, v);
    if (!s.enum_values.empty()) {
      bool any = false;
      for (const Val& e : s.enum_values) any |= equal(e, v);
      ok &= any;
    }
    for (const Schema& sub : s.all_of) ok &= eval(sub, v, negated);
    if (!s.any_of.empty()) {
      bool any = false;
      for (const Schema& sub : s.any_of) any |= eval(sub, v, negated);
      ok &= any;
    }
    if (!s.one_of.empty()) {
      // One branch holds, and every other fails read negatively.
      bool one = false;
      for (std::size_t i = 0; i < s.one_of.size(); ++i) {
        bool chosen = eval(s.one_of[i], v, negated);
        for (std::size_t j = 0; j < s.one_of.size(); ++j) {
          if (j != i && eval(s.one_of[j], v, !negated)) chosen = false;
        }
        one |= chosen;
      }
      ok &= one;
    }
    for (const Schema& sub : s.not_) ok &= !eval(sub, v, !negated);
    for (const Schema& condition : s.if_) {
      bool then_ok = true;
      for (const Schema& sub : s.then_) then_ok &= eval(sub, v, negated);
      bool else_ok = true;
      for (const Schema& sub : s.else_) else_ok &= eval(sub, v, negated);
      ok &= (eval(condition, v, negated) && then_ok) || (!eval(condition, v, !negated) && else_ok);
    }
    if (s.ref >= 0) {
      if (&v == current_value_ && group_[s.ref] == current_group_) {
        ok &= negated ? assumption_->at(s.ref) : answer_.at(key(s.ref, &v));
      } else {
        const auto it = answer_.find(key(s.ref, &v));
        if (it == answer_.end()) fault_ = true;
        ok &= it == answer_.end() || it->second;
      }
    }
    return ok;
  }

  std::vector<Schema> defs_;
  // For each definition moved out of a member's body (after the given ones), that member.
  std::vector<std::size_t> moved_from_;
  std::vector<int> group_;
  std::vector<std::vector<int>> groups_;
  std::vector<int> order_;
  std::map<std::pair<int, const Val*>, bool> answer_;
  const std::map<int, bool>* assumption_ = nullptr;
  int current_group_ = -1;
  const Val* current_value_ = nullptr;
  bool fault_ = false;
};

// ---------------------------------------------------------------- generation

enum class Family {
  // A definition refers only to higher-numbered ones.
  kAcyclic,
  // Any definition, itself included, below properties or items; higher-numbered ones elsewhere:
  // every cycle moves to a sub-value.
  kDescending,
  // The first `cyclic` definitions refer to each other anywhere on the same value where only
  // monotone keywords lie between (allOf, anyOf, then, else, $ref beside other keywords), and to
  // any definition below properties or items; under not, oneOf or an if condition only to the
  // others, which refer only to higher-numbered ones on the same value.
  kMonotone,
  // The same, with the first `cyclic` definitions referring to each other under not, oneOf and
  // if conditions too: cycles that read their members negatively.
  kNonMonotone,
};

const char* name_of(Family f) {
  switch (f) {
    case Family::kAcyclic: return "acyclic";
    case Family::kDescending: return "descending cycles";
    case Family::kMonotone: return "monotone cycles on one value";
    case Family::kNonMonotone: return "cycles on one value through negations";
  }
  return "?";
}

class Generator {
 public:
  Generator(Family family, std::uint32_t seed) : family_(family), rng_(seed) {}

  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  std::vector<Schema> definitions() {
    if (family_ == Family::kMonotone || family_ == Family::kNonMonotone) {
      cyclic_ = 2 + pick(2);
      defs_ = cyclic_ + pick(3);
    } else {
      cyclic_ = 0;
      defs_ = 2 + pick(3);
    }
    std::vector<Schema> out;
    for (int k = 0; k < defs_; ++k) {
      Schema body = subschema(k, 0, false, true);
      // Tie the cyclic definitions into a ring on the value most of the time.
      if (k < cyclic_ && chance(75)) {
        Schema link;
        link.ref = (k + 1) % cyclic_;
        switch (pick(3)) {
          case 0: body.all_of.push_back(std::move(link)); break;
          case 1: {
            body.any_of.push_back(std::move(link));
            if (body.any_of.size() == 1 && chance(60)) {
              body.any_of.push_back(subschema(k, 1, false, true));
            }
            break;
          }
          default:
            if (body.ref < 0 && !body.boolean) {
              body.ref = link.ref;
            } else {
              body.all_of.push_back(std::move(link));
            }
        }
      }
      out.push_back(std::move(body));
    }
    return out;
  }

  // A small value: mostly objects and arrays at the top, scalars only from the third level.
  Val value(int depth) { return random_value(rng_, depth); }

 private:
  std::vector<int> targets(int def, bool descended, bool monotone) const {
    std::vector<int> out;
    for (int k = 0; k < defs_; ++k) {
      bool ok = false;
      switch (family_) {
        case Family::kAcyclic: ok = k > def; break;
        case Family::kDescending: ok = descended || k > def; break;
        case Family::kMonotone:
        case Family::kNonMonotone:
          if (descended) {
            ok = true;
          } else if (def < cyclic_) {
            ok = monotone || k >= cyclic_ || family_ == Family::kNonMonotone;
          } else {
            ok = k > def;
          }
          break;
      }
      if (ok) out.push_back(k);
    }
    return out;
  }

  Val small_constant() {
    Val v;
    switch (pick(6)) {
      case 0: v.kind = Val::Kind::kStr; v.s = "x"; break;
      case 1: v.kind = Val::Kind::kNull; break;
      case 2: v.kind = Val::Kind::kObj; break;
      default: v.kind = Val::Kind::kInt; v.i = pick(4);
    }
    return v;
  }

  Schema subschema(int def, int depth, bool descended, bool monotone) {
    Schema s;
    if (depth > 0 && chance(6)) {
      s.boolean = chance(70);
      return s;
    }
    const int keywords = depth == 0 ? 1 + pick(3) : 1 + chance(30);
    for (int i = 0; i < keywords; ++i) keyword(s, def, depth, descended, monotone);
    return s;
  }

  void keyword(Schema& s, int def, int depth, bool descended, bool monotone) {
    static const char* const kTypes[] = {"integer", "string", "object", "array",
                                         "null",    "boolean", "number"};
    static const char* const kNames[] = {"a", "b", "c"};
    // Applicators only in the first two levels, so every schema stays small.
    const bool nest = depth < 2;
    const int weights[] = {4, 2, nest ? 3 : 0, nest ? 2 : 0, 1, 1, 1, 1, 1,
                           nest ? 2 : 0, nest ? 3 : 0, nest ? 1 : 0, nest ? 1 : 0, nest ? 1 : 0, 6};
    int total = 0;
    for (int w : weights) total += w;
    int r = pick(total);
    int kind = 0;
    while (r >= weights[kind]) r -= weights[kind++];
    switch (kind) {
      case 0:
        s.types.push_back(kTypes[pick(7)]);
        if (chance(20)) s.types.push_back(kTypes[pick(7)]);
        if (s.types.size() == 2 && s.types[0] == s.types[1]) s.types.pop_back();
        if (s.types.size() > 2) s.types.erase(s.types.begin());
        break;
      case 1:
        s.required = {kNames[pick(3)]};
        if (chance(30) && s.required[0] != "c") s.required.push_back("c");
        break;
      case 2: {
        const int n = 1 + pick(2);
        for (int k = 0; k < n; ++k) {
          const std::string name = kNames[pick(3)];
          if (std::find(s.property_names.begin(), s.property_names.end(), name) !=
              s.property_names.end()) {
            continue;
          }
          s.property_names.push_back(name);
          s.property_schemas.push_back(subschema(def, depth + 1, true, true));
        }
        break;
      }
      case 3:
        s.items.clear();
        s.items.push_back(subschema(def, depth + 1, true, true));
        break;
      case 4: s.minimum = pick(4) - 1; break;
      case 5: s.maximum = pick(5); break;
      case 6: s.min_items = pick(3); break;
      case 7: s.const_value = small_constant(); break;
      case 8:
        s.enum_values = {small_constant(), small_constant()};
        break;
      case 9:
        for (int k = 1 + pick(2); k > 0; --k) {
          s.all_of.push_back(subschema(def, depth + 1, descended, monotone));
        }
        break;
      case 10:
        for (int k = 1 + pick(3); k > 0; --k) {
          s.any_of.push_back(subschema(def, depth + 1, descended, monotone));
        }
        break;
      case 11:
        s.one_of.clear();
        for (int k = 2; k > 0; --k) s.one_of.push_back(subschema(def, depth + 1, descended, false));
        break;
      case 12:
        s.not_ = {subschema(def, depth + 1, descended, false)};
        break;
      case 13:
        s.if_ = {subschema(def, depth + 1, descended, false)};
        s.then_.clear();
        s.else_.clear();
        if (chance(80)) s.then_.push_back(subschema(def, depth + 1, descended, monotone));
        if (chance(60)) s.else_.push_back(subschema(def, depth + 1, descended, monotone));
        break;
      default: {
        std::vector<int> to = targets(def, descended, monotone);
        if (to.empty()) {
          s.types = {kTypes[pick(7)]};
          break;
        }
        // In the cyclic definitions, prefer each other, so that cycles on one value are common.
        const bool negations_allowed = family_ == Family::kNonMonotone;
        if ((family_ == Family::kMonotone || negations_allowed) && def < cyclic_ && !descended &&
            (monotone || negations_allowed) && chance(70)) {
          to.resize(static_cast<std::size_t>(cyclic_));
        }
        const int target = to[pick(static_cast<int>(to.size()))];
        if (s.ref < 0) {
          s.ref = target;
        } else {
          Schema wrapped;
          wrapped.ref = target;
          s.all_of.push_back(std::move(wrapped));
        }
      }
    }
  }

  Family family_;
  std::mt19937 rng_;
  int defs_ = 0;
  int cyclic_ = 0;
};

// ---------------------------------------------------------------- running the validator

// The values a document holds are its members "v" (one value) or "v0", "v1", ... (several,
// after "pad"), each under {"$ref": "#/$defs/D0"}.
std::string_view value_name(std::string_view pointer) {
  if (pointer.empty()) return {};
  const std::string_view top = pointer.substr(1, pointer.find('/', 1) - 1);
  return top.starts_with("v") ? top : std::string_view();
}

// The same for a trace event's path, read from its links: the thousands of events of the
// padding need no text.
std::string_view value_name(const InstancePath& path) {
  if (path.is_root()) return {};
  const InstancePath* top = &path;
  while (!top->parent()->is_root()) top = top->parent();
  return !top->is_index() && top->name().starts_with("v") ? top->name() : std::string_view();
}

// The trace events of one value as (instance path below the value, schema location, outcome),
// with how often each came; the value's own member is written "v" in both, whatever its name.
using EventCounts = std::map<std::tuple<std::string, std::string, char>, int>;

struct Observed {
  std::array<bool, 5> verdicts{};
  std::map<std::string, EventCounts, std::less<>> events;  // by the value's name
  std::set<std::string, std::less<>> with_errors;  // values iter_errors reported an error in
};

Observed observe(const CompiledValidator& v, const json::Value& instance) {
  Observed out;
  out.verdicts[0] = v.is_valid(instance);
  out.verdicts[1] = v.validate(instance) == nullptr;
  const ErrorList errors = v.iter_errors(instance);
  out.verdicts[2] = errors.empty();
  for (const BoxedError& e : errors) {
    const std::string_view name = value_name(e->instance_path().text());
    if (!name.empty()) out.with_errors.emplace(name);
  }
  out.verdicts[3] = v.trace(instance, [&](const TraceEvent& e) {
    const std::string_view name = value_name(e.instance_path);
    if (name.empty()) return;
    const Location path = path_to_location(e.instance_path);
    std::string location(e.location.text());
    const std::string own = "/properties/" + std::string(name);
    if (location.starts_with(own) &&
        (location.size() == own.size() || location[own.size()] == '/')) {
      location = "/properties/v" + location.substr(own.size());
    }
    ++out.events[std::string(name)][{std::string(path.text().substr(1 + name.size())),
                                     std::move(location), outcome_letter(e.outcome)}];
  });
  TraceContext context;
  InstancePath root;
  out.verdicts[4] = v.root.evaluate(instance, root, nullptr, context).valid;
  return out;
}

std::string first_difference(const EventCounts& alone, const EventCounts& padded) {
  auto describe = [](const EventCounts::key_type& k, int a, int p) {
    return "event (\"" + std::get<0>(k) + "\", " + std::get<1>(k) + ", " + std::get<2>(k) +
           ") of the value: " + std::to_string(a) + " alone, " + std::to_string(p) + " padded";
  };
  for (const auto& [k, n] : alone) {
    const auto it = padded.find(k);
    const int p = it == padded.end() ? 0 : it->second;
    if (p != n) return describe(k, n, p);
  }
  for (const auto& [k, n] : padded) {
    if (!alone.count(k)) return describe(k, 0, n);
  }
  return "";
}

// ---------------------------------------------------------------- checking one schema

// Items in front of the values of the padded document: thousands of pairs decided before the
// values' own.
constexpr int kPadItems = 2048;

// Checks every operation against the reference on `values`, in three documents:
//   alone    {"$defs": ..., "$ref": "#/$defs/D0"} on each value;
//   under v  {"$defs": ..., "properties": {"v": {"$ref": "#/$defs/D0"}}} on {"v": value};
//   padded   "pad": {"items": {"$ref": "#/$defs/Dk"}} in front of "v0", "v1", ... on
//            {"pad": [2048 items], "v0": ..., ...}, the items valid under Dk by the reference
//            unless no small value satisfies any definition, and as values every valid one (up
//            to four) and, when `with_invalid` or none is valid, one invalid one: the document's
//            verdict then turns on each value. Each value's own verdict shows in the events of its "$ref" and in
//            whether iter_errors reports an error in it; its trace events are those of "under v".
// Returns how many of the values the reference finds valid.
int check_schema(const std::vector<Schema>& defs, const std::vector<Val>& values,
                 Generator& gen, bool with_invalid, Disagreements& found) {
  Reference reference(defs);
  const std::string defs_json = defs_text(defs);
  const std::string alone_schema = "{" + defs_json + ", \"$ref\": \"#/$defs/D0\"}";
  const std::string v_schema =
      "{" + defs_json + ", \"properties\": {\"v\": {\"$ref\": \"#/$defs/D0\"}}}";
  const CompiledValidator alone = compile_ok(alone_schema, draft_2020());
  const CompiledValidator wrapped = compile_ok(v_schema, draft_2020());

  std::vector<bool> expected;
  std::vector<Observed> under_v;
  for (const Val& value : values) {
    expected.push_back(reference.verdict(0, value));
    if (reference.fault()) {
      ADD_FAILURE() << "the reference met a definition it had not solved: " << defs_json;
      return 0;
    }
    const std::string text = text_of(value);
    const bool want = expected.back();
    const Observed got_alone = observe(alone, parse(text));
    under_v.push_back(observe(wrapped, parse("{\"v\": " + text + "}")));
    for (int op = 0; op < 5; ++op) {
      if (got_alone.verdicts[op] != want) {
        found.add(std::string("alone ") + kOperations[op], alone_schema, text,
                  "expected " + verdict_text(want) + ", got " + verdict_text(!want));
      }
      if (under_v.back().verdicts[op] != want) {
        found.add(std::string("under v ") + kOperations[op], v_schema, "{\"v\": " + text + "}",
                  "expected " + verdict_text(want) + ", got " + verdict_text(!want));
      }
    }
  }

  // Every root: each definition asked first gives its own verdict in every operation, and the
  // order in which two of them are asked changes nothing their keywords count.
  if (defs.size() > 1) {
    std::vector<CompiledValidator> roots;
    for (std::size_t k = 0; k < defs.size(); ++k) {
      roots.push_back(compile_ok("{" + defs_json + ", \"$ref\": \"" +
                                     def_pointer(static_cast<int>(k)) + "\"}",
                                 draft_2020()));
    }
    const auto both = [&](const char* a, const char* b) {
      return "{" + defs_json + ", \"anyOf\": [{\"$ref\": \"#/$defs/" + a +
             "\"}, {\"$ref\": \"#/$defs/" + b + "\"}]}";
    };
    const CompiledValidator forward = compile_ok(both("D0", "D1"), draft_2020());
    const CompiledValidator backward = compile_ok(both("D1", "D0"), draft_2020());
    const auto definition_events = [](const CompiledValidator& v, const json::Value& instance) {
      std::map<std::pair<std::string, int>, int> events;
      v.trace(instance, [&](const TraceEvent& e) {
        const std::string_view at = e.location.text();
        if (at.rfind("/$defs/", 0) == 0) {
          ++events[{std::string(path_to_location(e.instance_path).text()) + " " +
                        std::string(at),
                    static_cast<int>(e.outcome)}];
        }
      });
      return events;
    };
    for (std::size_t i = 0; i < values.size() && i < 4; ++i) {
      const std::string text = text_of(values[i]);
      const json::Value instance = parse(text);
      for (std::size_t k = 1; k < defs.size(); ++k) {
        const bool want = reference.verdict(static_cast<int>(k), values[i]);
        const std::vector<bool> got = verdicts_of(roots[k], instance);
        for (int op = 0; op < 5; ++op) {
          if (got[op] != want) {
            found.add(std::string("root D") + std::to_string(k) + " " + kOperations[op],
                      defs_json, text,
                      "expected " + verdict_text(want) + ", got " + verdict_text(!want));
          }
        }
      }
      if (definition_events(forward, instance) != definition_events(backward, instance)) {
        found.add("trace: the definitions' events by the order of asking", both("D0", "D1"),
                  text, "differ under anyOf [D1, D0]");
      }
    }
  }

  // The padding: a definition, at random among those some of 64 small values satisfy, and the
  // shortest of those values.
  std::vector<Val> candidates;
  for (int k = 0; k < 64; ++k) candidates.push_back(gen.value(1));
  std::vector<std::vector<const Val*>> satisfying(defs.size());
  std::vector<int> satisfiable;
  for (std::size_t k = 0; k < defs.size(); ++k) {
    for (const Val& c : candidates) {
      if (reference.verdict(static_cast<int>(k), c)) satisfying[k].push_back(&c);
    }
    if (!satisfying[k].empty()) satisfiable.push_back(static_cast<int>(k));
  }
  const int pad_def =
      satisfiable.empty() ? 0 : satisfiable[gen.pick(static_cast<int>(satisfiable.size()))];
  const bool pad_valid = !satisfiable.empty();
  // Nothing satisfies the definitions: the padding is invalid, and each item costs errors.
  std::vector<const Val*> pad_values = satisfying[pad_def];
  if (!pad_valid) {
    for (const Val& c : candidates) pad_values.push_back(&c);
  }
  std::stable_sort(pad_values.begin(), pad_values.end(), [](const Val* a, const Val* b) {
    return text_of(*a).size() < text_of(*b).size();
  });
  pad_values.resize(std::min<std::size_t>(pad_values.size(), pad_valid ? 8 : 1));

  // The values after it, the invalid one (if any) at a random place among the valid ones.
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < values.size() && chosen.size() < 4; ++i) {
    if (expected[i]) chosen.push_back(i);
  }
  if (with_invalid || chosen.empty()) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (expected[i]) continue;
      chosen.insert(chosen.begin() + gen.pick(static_cast<int>(chosen.size()) + 1), i);
      break;
    }
  }
  if (chosen.empty()) return 0;

  std::string schema = "{" + defs_json + ", \"properties\": {\"pad\": {\"items\": {\"$ref\": \"" +
                       def_pointer(pad_def) + "\"}}";
  std::string instance = "{\"pad\": [";
  for (int k = 0; k < kPadItems; ++k) {
    instance += (k ? ", " : "") + text_of(*pad_values[k % pad_values.size()]);
  }
  instance += "]";
  std::string shown = "{\"pad\": [...]";
  bool all_valid = pad_valid;
  for (std::size_t j = 0; j < chosen.size(); ++j) {
    const std::string name = "v" + std::to_string(j);
    schema += ", \"" + name + "\": {\"$ref\": \"#/$defs/D0\"}";
    instance += ", \"" + name + "\": " + text_of(values[chosen[j]]);
    shown += ", \"" + name + "\": " + text_of(values[chosen[j]]);
    all_valid = all_valid && expected[chosen[j]];
  }
  schema += "}}";
  instance += "}";
  shown += "}, \"pad\" holding " + std::to_string(kPadItems) + " items such as " +
           text_of(*pad_values[0]) + " (" + verdict_text(pad_valid) + " under D" +
           std::to_string(pad_def) + ")";

  const Observed got = observe(compile_ok(schema, draft_2020()), parse(instance));
  for (int op = 0; op < 5; ++op) {
    if (got.verdicts[op] != all_valid) {
      found.add(std::string("padded ") + kOperations[op], schema, shown,
                "expected " + verdict_text(all_valid) + ", got " + verdict_text(!all_valid));
    }
  }
  for (std::size_t j = 0; j < chosen.size(); ++j) {
    const std::string name = "v" + std::to_string(j);
    const bool want = expected[chosen[j]];
    const std::string which = shown + ", at \"" + name + "\"";
    const auto events = got.events.find(name);
    const EventCounts none;
    const EventCounts& counts = events == got.events.end() ? none : events->second;
    const auto ref_event = [&](bool outcome) {
      return counts.count({"", "/properties/v/$ref", outcome ? 'S' : 'V'}) > 0;
    };
    if (!ref_event(want) || ref_event(!want)) {
      found.add("padded trace: the value's $ref event", schema, which,
                "expected " + verdict_text(want));
    }
    if (got.with_errors.count(name) == want) {
      found.add("padded iter_errors: errors in the value", schema, which,
                std::string("expected ") + (want ? "none" : "some"));
    }
    const auto alone_events = under_v[chosen[j]].events.find("v");
    const EventCounts& alone_counts =
        alone_events == under_v[chosen[j]].events.end() ? none : alone_events->second;
    if (counts != alone_counts) {
      found.add("padded trace: the value's events against under v", schema, which,
                first_difference(alone_counts, counts));
    }
  }
  int valid = 0;
  for (bool e : expected) valid += e;
  return valid;
}

struct FamilyRun {
  Family family;
  std::uint32_t seed;
  int schemas;
  int values_per_schema;
};

void check_family(const FamilyRun& f) {
  Generator gen(f.family, f.seed);
  Disagreements found;
  int checked = 0;
  int valid = 0;
  for (int n = 0; n < f.schemas; ++n) {
    const std::vector<Schema> defs = gen.definitions();
    std::vector<Val> values;
    for (int m = 0; m < f.values_per_schema; ++m) values.push_back(gen.value(0));
    valid += check_schema(defs, values, gen, n % 2 == 1, found);
    checked += f.values_per_schema;
    if (::testing::Test::HasFatalFailure()) return;
  }
  found.report(name_of(f.family), checked);
  // Both verdicts are common, or the comparison says little.
  EXPECT_GT(valid, checked / 10) << name_of(f.family);
  EXPECT_GT(checked - valid, checked / 10) << name_of(f.family);
}

// The definitions of a hand-written {"D0": ..., "D1": ...}, in order.
std::vector<Schema> definitions_of(const std::string& text) {
  const json::Value defs_json = parse(text);
  std::vector<Schema> defs;
  for (json::ValueRef::MemberRef m : defs_json.members()) defs.push_back(schema_of(m.value()));
  return defs;
}

// Hand-picked schemas, the verdicts the reference must give them, and the same checks as the
// generated ones get.
TEST(FixpointDifferential, HandPickedSchemas) {
  struct Row {
    std::string defs;  // {"D0": ..., "D1": ...}
    std::vector<std::pair<std::string, bool>> values;
  };
  const std::vector<Row> rows = {
      // A cycle on one value through allOf and anyOf holds unless the value fails elsewhere.
      {R"({"D0": {"allOf": [{"$ref": "#/$defs/D1"}], "type": "object"},
           "D1": {"anyOf": [{"$ref": "#/$defs/D0"}, {"type": "integer"}]}})",
       {{R"({"a": 1})", true}, {"1", false}, {"[]", false}}},
      // A definition that is only itself: everything.
      {R"({"D0": {"$ref": "#/$defs/D0"}})", {{"null", true}, {R"({"a": [1]})", true}}},
      // A member of the cycle fails, and so does the cycle.
      {R"({"D0": {"$ref": "#/$defs/D1", "minimum": 2},
           "D1": {"allOf": [{"$ref": "#/$defs/D0"}]}})",
       {{"1", false}, {"2", true}, {"\"x\"", true}}},
      // A negation over an acyclic definition beside the cycle.
      {R"({"D0": {"allOf": [{"$ref": "#/$defs/D1"}, {"not": {"$ref": "#/$defs/D2"}}]},
           "D1": {"anyOf": [{"$ref": "#/$defs/D0"}]},
           "D2": {"type": "integer"}})",
       {{"\"x\"", true}, {"3", false}}},
      // Cycles that descend: lists of integers, and objects whose "a" alternates.
      {R"({"D0": {"anyOf": [{"type": "integer"},
                            {"type": "array", "items": {"$ref": "#/$defs/D0"}}]}})",
       {{"[1, [2, []], []]", true}, {"[1, [2, \"x\"]]", false}}},
      {R"({"D0": {"properties": {"a": {"not": {"$ref": "#/$defs/D0"}}}}})",
       {{R"({"a": 1})", false}, {R"({"a": {"a": 1}})", true}, {"{}", true}}},
  };
  Generator gen(Family::kAcyclic, 7);
  Disagreements found;
  int checked = 0;
  for (const Row& row : rows) {
    const std::vector<Schema> defs = definitions_of(row.defs);
    std::vector<Val> values;
    Reference reference(defs);
    for (const auto& [text, valid] : row.values) {
      values.push_back(val_of(parse(text)));
      EXPECT_EQ(reference.verdict(0, values.back()), valid) << row.defs << " with " << text;
    }
    EXPECT_FALSE(reference.fault()) << row.defs;
    for (bool with_invalid : {false, true}) check_schema(defs, values, gen, with_invalid, found);
    checked += 2 * static_cast<int>(values.size());
  }
  found.report("hand-picked", checked);
}

// Cycles through negations on one value: the reference gives the answers they are known to have.
TEST(FixpointDifferential, ReferenceAnswersCyclesThroughNegations) {
  struct Row {
    std::string defs;
    std::string value;
    std::vector<bool> verdicts;  // of each definition
  };
  const std::vector<Row> rows = {
      // Denies itself; two that deny each other.
      {R"({"D0": {"not": {"$ref": "#/$defs/D0"}}})", "1", {false}},
      {R"({"D0": {"not": {"$ref": "#/$defs/D1"}}, "D1": {"not": {"$ref": "#/$defs/D0"}}})", "1",
       {false, false}},
      // A base whose oneOf lists subtypes that extend it: one marker, then two.
      {R"({"D0": {"type": "object", "oneOf": [{"$ref": "#/$defs/D1"}, {"$ref": "#/$defs/D2"}]},
           "D1": {"allOf": [{"$ref": "#/$defs/D0"}], "required": ["a"]},
           "D2": {"allOf": [{"$ref": "#/$defs/D0"}], "required": ["b"]}})",
       R"({"a": 1})", {true, true, false}},
      {R"({"D0": {"type": "object", "oneOf": [{"$ref": "#/$defs/D1"}, {"$ref": "#/$defs/D2"}]},
           "D1": {"allOf": [{"$ref": "#/$defs/D0"}], "required": ["a"]},
           "D2": {"allOf": [{"$ref": "#/$defs/D0"}], "required": ["b"]}})",
       R"({"a": 1, "b": 2})", {false, false, false}},
      // The negation of a member that fails on its own holds.
      {R"({"D0": {"not": {"$ref": "#/$defs/D1"}}, "D1": {"allOf": [{"$ref": "#/$defs/D0"}],
           "type": "string"}})", "1", {true, false}},
  };
  Generator gen(Family::kAcyclic, 7);
  Disagreements found;
  int checked = 0;
  for (const Row& row : rows) {
    const std::vector<Schema> defs = definitions_of(row.defs);
    Reference reference(defs);
    const Val value = val_of(parse(row.value));
    for (std::size_t k = 0; k < row.verdicts.size(); ++k) {
      EXPECT_EQ(reference.verdict(static_cast<int>(k), value), row.verdicts[k])
          << row.defs << " D" << k;
    }
    EXPECT_FALSE(reference.fault()) << row.defs;
    for (bool with_invalid : {false, true}) check_schema(defs, {value}, gen, with_invalid, found);
    checked += 2;
  }
  found.report("hand-picked negations", checked);
}

TEST(FixpointDifferential, AcyclicDefinitions) {
  check_family({Family::kAcyclic, 0x5eed0001u, 100, 8});
}

TEST(FixpointDifferential, CyclesThatDescendIntoTheValue) {
  check_family({Family::kDescending, 0x5eed0002u, 100, 8});
}

TEST(FixpointDifferential, MonotoneCyclesOnOneValue) {
  check_family({Family::kMonotone, 0x5eed0003u, 100, 8});
}

TEST(FixpointDifferential, CyclesOnOneValueThroughNegations) {
  check_family({Family::kNonMonotone, 0x5eed0004u, 150, 8});
}

}  // namespace
}  // namespace quorvela::tessaly
