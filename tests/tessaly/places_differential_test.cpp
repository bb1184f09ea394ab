// Random small schemas whose places reach one another beside unevaluated keywords, checked against
// a reference written here: under every root (each definition, and an anyOf of two in both
// orders) every operation must give the reference's verdict, and trace must count each value once
// per keyword, on the same side whichever root reached the keyword.
//
// The reference, written plainly and apart from the validator's worklists:
//  - Places. A definition, and every schema object a reference names by a pointer into a
//    definition ("#/$defs/d1/allOf/0"), is a vertex, one however the value reaches it: through the
//    reference, or in place inside its parent. The edges of a vertex are the vertices its body
//    reaches on the same value: by references and by standing in place, through allOf, anyOf,
//    oneOf, not, if, then, else and dependentSchemas; the condition of an if with neither then nor
//    else is an edge like the others. A set is a strongly connected part with a cycle (a vertex
//    whose body refers to itself is a set of one); every other vertex is decided once per value.
//  - Verdicts in a set: rounds, each the greatest answer in which every positive reading of a
//    member reads the answer being found and every negative one (under not, a oneOf's other
//    branches, an if's condition for its else) reads the round's assumption; the first round
//    assumes that every member holds and evaluates everything, each next one the answer before,
//    until the answers repeat; a member holds when the harsh (odd) round of the settled pair says
//    so.
//  - Annotations in a set. A member's state is what the naming keywords (properties, prefixItems,
//    items) evaluate in its passing subschemas applied in place, joined over the members its
//    passing subschemas reach (a walk that enters each member once, so that nothing vouches for
//    itself), with what places outside the set give. The unevaluated keywords of a set's members
//    give nothing on that value; their own subschemas still apply to what is left. States take part
//    in the rounds as verdicts do: each round starts from "everything", and a reading under a
//    negation reads the assumption's state.
//  - Annotations anywhere: only what holds gives anything. A reference or a place whose target
//    refuses gives nothing; a oneOf gives its one holding branch (the branch that holds while the
//    others, read negatively, fail); an if gives its condition where the condition holds (then
//    or no then), then where both hold and else where the condition fails and else holds (a
//    boolean condition gives only its branch); not gives nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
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

// A subschema over the keywords the reference knows. Single subschemas (items, the unevaluated
// keywords, not, if, then, else) are vectors of zero or one.
struct Schema {
  std::optional<bool> boolean;
  std::string type;
  std::vector<std::string> required;
  std::vector<std::string> property_names;
  std::vector<Schema> property_schemas;
  std::vector<Schema> prefix_items, items, unevaluated_properties, unevaluated_items;
  std::vector<Schema> all_of, any_of, one_of, not_, if_, then_, else_;
  std::vector<std::string> dependent_names;
  std::vector<Schema> dependent_schemas;
  // The place named, below "#/$defs/": "d1", or a branch of one, "d1/allOf/0".
  std::string ref;
};

struct Definitions {
  std::vector<std::string> names;
  std::vector<Schema> schemas;
};

std::string text_of(const Schema& s) {
  if (s.boolean) return *s.boolean ? "true" : "false";
  std::vector<std::string> parts;
  const auto list = [](const std::vector<Schema>& subs) {
    std::string out = "[";
    for (std::size_t k = 0; k < subs.size(); ++k) out += (k ? ", " : "") + text_of(subs[k]);
    return out + "]";
  };
  const auto map = [](const std::vector<std::string>& names, const std::vector<Schema>& subs) {
    std::string out = "{";
    for (std::size_t k = 0; k < names.size(); ++k) {
      out += (k ? ", \"" : "\"") + names[k] + "\": " + text_of(subs[k]);
    }
    return out + "}";
  };
  if (!s.type.empty()) parts.push_back("\"type\": \"" + s.type + "\"");
  if (!s.required.empty()) {
    std::string out = "\"required\": [";
    for (std::size_t k = 0; k < s.required.size(); ++k) {
      out += (k ? ", \"" : "\"") + s.required[k] + "\"";
    }
    parts.push_back(out + "]");
  }
  if (!s.property_names.empty()) {
    parts.push_back("\"properties\": " + map(s.property_names, s.property_schemas));
  }
  if (!s.prefix_items.empty()) parts.push_back("\"prefixItems\": " + list(s.prefix_items));
  if (!s.items.empty()) parts.push_back("\"items\": " + text_of(s.items[0]));
  if (!s.dependent_names.empty()) {
    parts.push_back("\"dependentSchemas\": " + map(s.dependent_names, s.dependent_schemas));
  }
  applicator_texts(s, parts, [](const Schema& sub) { return text_of(sub); }, list);
  if (!s.ref.empty()) parts.push_back("\"$ref\": \"#/$defs/" + s.ref + "\"");
  if (!s.unevaluated_properties.empty()) {
    parts.push_back("\"unevaluatedProperties\": " + text_of(s.unevaluated_properties[0]));
  }
  if (!s.unevaluated_items.empty()) {
    parts.push_back("\"unevaluatedItems\": " + text_of(s.unevaluated_items[0]));
  }
  std::string out = "{";
  for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? ", " : "") + parts[k];
  return out + "}";
}

std::string defs_text(const Definitions& d) {
  std::string out = "\"$defs\": {";
  for (std::size_t k = 0; k < d.names.size(); ++k) {
    out += (k ? ", \"" : "\"") + d.names[k] + "\": " + text_of(d.schemas[k]);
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
  const auto subs = [](json::ValueRef list) {
    std::vector<Schema> out;
    for (json::ValueRef item : list.items()) out.push_back(schema_of(item));
    return out;
  };
  for (json::ValueRef::MemberRef m : j.members()) {
    const std::string_view key = m.key();
    const json::ValueRef value = m.value();
    if (key == "type") {
      s.type = value.as_string();
    } else if (key == "required") {
      for (json::ValueRef name : value.items()) s.required.emplace_back(name.as_string());
    } else if (key == "properties" || key == "dependentSchemas") {
      for (json::ValueRef::MemberRef p : value.members()) {
        (key == "properties" ? s.property_names : s.dependent_names).emplace_back(p.key());
        (key == "properties" ? s.property_schemas : s.dependent_schemas)
            .push_back(schema_of(p.value()));
      }
    } else if (key == "prefixItems") {
      s.prefix_items = subs(value);
    } else if (key == "items") {
      s.items = {schema_of(value)};
    } else if (key == "unevaluatedProperties") {
      s.unevaluated_properties = {schema_of(value)};
    } else if (key == "unevaluatedItems") {
      s.unevaluated_items = {schema_of(value)};
    } else if (read_applicator(key, value, s, schema_of)) {
    } else if (key == "$ref" && value.as_string().starts_with("#/$defs/")) {
      s.ref = value.as_string().substr(8);
    } else {
      ADD_FAILURE() << "a keyword the reference does not know: " << key;
    }
  }
  return s;
}

// The definitions of a hand-written {"name": schema, ...}, in order.
Definitions definitions_of(const std::string& text) {
  const json::Value d = parse(text);
  Definitions out;
  for (json::ValueRef::MemberRef m : d.members()) {
    out.names.emplace_back(m.key());
    out.schemas.push_back(schema_of(m.value()));
  }
  return out;
}

// ---------------------------------------------------------------- the reference

// What a passing place evaluates of one value: bits of its members (in the value's order) and of
// its items.
struct Marks {
  std::uint32_t names = 0;
  std::uint32_t items = 0;
  Marks& operator|=(const Marks& o) {
    names |= o.names;
    items |= o.items;
    return *this;
  }
  friend bool operator==(const Marks&, const Marks&) = default;
};

Marks everything(const Val& v) {
  Marks m;
  if (v.kind == Val::Kind::kObj) m.names = (1u << v.names.size()) - 1;
  if (v.kind == Val::Kind::kArr) m.items = (1u << v.items.size()) - 1;
  return m;
}

class Reference {
 public:
  explicit Reference(const Definitions& defs) : defs_(defs) {
    for (std::size_t k = 0; k < defs.names.size(); ++k) {
      locate(defs.schemas[k], defs.names[k]);
      add_vertex(&defs.schemas[k], defs.names[k]);
    }
    for (std::size_t k = 0; k < defs.names.size(); ++k) name_targets(defs.schemas[k]);
    if (fault_) return;
    const std::size_t n = vertices_.size();
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
    for (std::size_t k = 0; k < n; ++k) {
      std::set<int> out;
      edges(*vertices_[k], true, out);
      for (int t : out) reach[k][t] = true;
    }
    close_reach(reach);
    set_of_.assign(n, -1);
    index_in_set_.assign(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
      if (set_of_[k] >= 0) continue;
      set_of_[k] = static_cast<int>(sets_.size());
      sets_.push_back({static_cast<int>(k)});
      cyclic_.push_back(reach[k][k]);
      for (std::size_t l = k + 1; l < n; ++l) {
        if (reach[k][l] && reach[l][k]) {
          set_of_[l] = set_of_[k];
          index_in_set_[l] = static_cast<int>(sets_.back().size());
          sets_.back().push_back(static_cast<int>(l));
        }
      }
    }
    for (const Schema& s : defs.schemas) mark_in_set(s, -1, false);
  }

  // The verdict of the root {"$ref": "#/$defs/<def>"} on `value`, solved afresh (values are known
  // by address, and a later value may lie where an earlier one did).
  bool verdict(int def, const Val& value) {
    finals_.clear();
    return final_of(vertex_of(&defs_.schemas[def]), value).verdict;
  }
  bool fault() const { return fault_; }
  const std::string& fault_text() const { return fault_text_; }
  // Whether a location below $defs is a schema's own (where whatever applies it reports it), not a
  // keyword's.
  bool schema_location(const std::string& location) const {
    return schema_locations_.count(location) > 0;
  }
  // What the unevaluated keyword of the schema at `at` (below "#/$defs/") applies its subschema
  // to on v: member names (`properties`) or item indices. None where the keyword's subschema has
  // no keyword of its own to show where it was applied, or where the schema stands in a set below
  // a negative reading or a oneOf's branch (read both ways there, it may apply to more than one
  // answer).
  std::optional<std::set<std::string>> unevaluated_of(const std::string& at, bool properties,
                                                      const Val& v) {
    const auto it = at_.find(at);
    if (it == at_.end()) return std::nullopt;
    const Schema& s = *it->second;
    const std::vector<Schema>& keyword =
        properties ? s.unevaluated_properties : s.unevaluated_items;
    if (keyword.empty() || keyword[0].type.empty()) return std::nullopt;
    finals_.clear();
    settled_.clear();
    Marks seen;
    if (!in_set_.count(&s)) {
      seen = gives(s, v, nullptr, false, nullptr, false);
    } else {
      // Read as the settled set is walked for its figures: positive readings of members read
      // the harsh answer, negative ones the lenient answer.
      if (!positive_.count(&s)) return std::nullopt;
      const int owner = owner_.at(&s);
      final_of(owner, v);
      const auto& [harsh, lenient] = settled_.at({set_of_[owner], &v});
      const Solve solve{set_of_[owner], &v, &harsh, &lenient};
      seen = gives(s, v, &solve, false, nullptr, false);
    }
    std::set<std::string> out;
    if (properties && v.kind == Val::Kind::kObj) {
      for (std::size_t k = 0; k < v.names.size(); ++k) {
        if (!(seen.names >> k & 1)) out.insert(v.names[k]);
      }
    }
    if (!properties && v.kind == Val::Kind::kArr) {
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (!(seen.items >> k & 1)) out.insert(std::to_string(k));
      }
    }
    return out;
  }
  // Whether a location below $defs is a place that a reference names by a pointer.
  bool pointer_place(const std::string& location) const {
    if (!location.starts_with("/$defs/")) return false;
    const auto it = at_.find(location.substr(7));
    return it != at_.end() && vertex_.count(it->second) > 0 &&
           location.find('/', 7) != std::string::npos;
  }
  // Whether definition `def` is a member of a set.
  bool in_a_set(int def) const { return cyclic_[set_of_[vertex_of(&defs_.schemas[def])]]; }

 private:
  struct State {
    std::vector<bool> verdicts;
    std::vector<Marks> marks;
    friend bool operator==(const State&, const State&) = default;
  };
  // The set being decided on one value, in one round.
  struct Solve {
    int set;
    const Val* value;
    const State* current;
    const State* assumed;
  };
  // The members a walk for a member's state has entered.
  struct Walk {
    std::vector<bool> entered;
  };
  struct Final {
    bool verdict = false;
    Marks marks;
  };

  void fail(const std::string& why) {
    if (!fault_) fault_text_ = why;
    fault_ = true;
  }

  // Every object subschema by its place below "#/$defs/".
  void locate(const Schema& s, const std::string& at) {
    schema_locations_.insert("/$defs/" + at);
    if (s.boolean) return;
    at_[at] = &s;
    const auto each = [&](const std::vector<Schema>& subs, const std::string& key, bool listed) {
      for (std::size_t k = 0; k < subs.size(); ++k) {
        locate(subs[k], at + "/" + key + (listed ? "/" + std::to_string(k) : ""));
      }
    };
    for (std::size_t k = 0; k < s.property_names.size(); ++k) {
      locate(s.property_schemas[k], at + "/properties/" + s.property_names[k]);
    }
    for (std::size_t k = 0; k < s.dependent_names.size(); ++k) {
      locate(s.dependent_schemas[k], at + "/dependentSchemas/" + s.dependent_names[k]);
    }
    each(s.prefix_items, "prefixItems", true);
    each(s.items, "items", false);
    each(s.unevaluated_properties, "unevaluatedProperties", false);
    each(s.unevaluated_items, "unevaluatedItems", false);
    each(s.all_of, "allOf", true);
    each(s.any_of, "anyOf", true);
    each(s.one_of, "oneOf", true);
    each(s.not_, "not", false);
    each(s.if_, "if", false);
    each(s.then_, "then", false);
    each(s.else_, "else", false);
  }

  void add_vertex(const Schema* s, const std::string& at) {
    if (vertex_.count(s)) return;
    vertex_[s] = static_cast<int>(vertices_.size());
    vertices_.push_back(s);
    vertex_names_.push_back(at);
  }

  // Calls `f` on each subschema applied to the value itself.
  template <typename F>
  static void each_in_place(const Schema& s, F&& f) {
    for (const auto* subs : {&s.all_of, &s.any_of, &s.one_of, &s.not_, &s.if_, &s.then_, &s.else_,
                             &s.dependent_schemas}) {
      for (const Schema& sub : *subs) f(sub);
    }
  }
  // ... and each subschema applied to a member or an item.
  template <typename F>
  static void each_below(const Schema& s, F&& f) {
    for (const auto* subs : {&s.property_schemas, &s.prefix_items, &s.items,
                             &s.unevaluated_properties, &s.unevaluated_items}) {
      for (const Schema& sub : *subs) f(sub);
    }
  }

  void name_targets(const Schema& s) {
    if (!s.ref.empty()) {
      const auto it = at_.find(s.ref);
      if (it == at_.end()) {
        fail("a reference to no place: " + s.ref);
      } else {
        add_vertex(it->second, s.ref);
      }
    }
    each_in_place(s, [&](const Schema& sub) { name_targets(sub); });
    each_below(s, [&](const Schema& sub) { name_targets(sub); });
  }

  int vertex_of(const Schema* s) const {
    const auto it = vertex_.find(s);
    return it == vertex_.end() ? -1 : it->second;
  }
  int target_of(const Schema& s) const { return vertex_of(at_.at(s.ref)); }

  void edges(const Schema& s, bool top, std::set<int>& out) const {
    if (!top) {
      if (const int k = vertex_of(&s); k >= 0) {
        out.insert(k);
        return;
      }
    }
    if (!s.ref.empty()) out.insert(target_of(s));
    each_in_place(s, [&](const Schema& sub) { edges(sub, false, out); });
  }

  // A place stands in a set where the vertex whose body holds it in place is a member of one.
  // Also notes, for each place in a set, its vertex, and whether only positive readings lie
  // between them (allOf, anyOf, then, else, dependentSchemas).
  void mark_in_set(const Schema& s, int owner, bool positive) {
    if (const int k = vertex_of(&s); k >= 0) owner = k, positive = true;
    if (owner >= 0 && cyclic_[set_of_[owner]]) {
      in_set_.insert(&s);
      owner_[&s] = owner;
      if (positive) positive_.insert(&s);
    }
    for (const auto* subs : {&s.all_of, &s.any_of, &s.then_, &s.else_, &s.dependent_schemas}) {
      for (const Schema& sub : *subs) mark_in_set(sub, owner, positive);
    }
    for (const auto* subs : {&s.one_of, &s.not_, &s.if_}) {
      for (const Schema& sub : *subs) mark_in_set(sub, owner, false);
    }
    each_below(s, [&](const Schema& sub) { mark_in_set(sub, -1, false); });
  }

  bool same_solve(int k, const Val& v, const Solve* solve) const {
    return solve != nullptr && solve->value == &v && set_of_[k] == solve->set;
  }

  bool read_verdict(int k, const Val& v, const Solve* solve, bool negated) {
    if (same_solve(k, v, solve)) {
      return (negated ? solve->assumed : solve->current)->verdicts[index_in_set_[k]];
    }
    return final_of(k, v).verdict;
  }

  // What vertex k gives its readers on v. In a walk for a member's state, a member of the set is
  // entered (once) instead of read.
  Marks vertex_gives(int k, const Val& v, const Solve* solve, bool negated, Walk* walk) {
    if (same_solve(k, v, solve)) {
      if (walk != nullptr) {
        if (walk->entered[index_in_set_[k]]) return {};
        walk->entered[index_in_set_[k]] = true;
        return gives(*vertices_[k], v, solve, negated, walk, true);
      }
      return (negated ? solve->assumed : solve->current)->marks[index_in_set_[k]];
    }
    return final_of(k, v).marks;
  }

  Final final_of(int k, const Val& v) {
    const auto key = std::make_pair(k, &v);
    if (const auto it = finals_.find(key); it != finals_.end()) return it->second;
    if (!cyclic_[set_of_[k]]) {
      if (!deciding_.insert(key).second) {
        fail("a vertex on no cycle asked itself: " + vertex_names_[k]);
        return {};
      }
      Final f;
      f.verdict = body(*vertices_[k], v, nullptr, false);
      if (f.verdict) f.marks = gives(*vertices_[k], v, nullptr, false, nullptr, true);
      deciding_.erase(key);
      return finals_[key] = f;
    }
    solve_set(set_of_[k], v);
    return finals_.at(key);
  }

  void solve_set(int g, const Val& v) {
    const std::vector<int>& members = sets_[g];
    const std::size_t n = members.size();
    const State top{std::vector<bool>(n, true), std::vector<Marks>(n, everything(v))};
    State assumed = top;
    std::vector<State> rounds = {assumed};
    // Far past what any set of these sizes needs: reaching it is a fault, not an answer.
    const int limit =
        8 * static_cast<int>(n) * (2 + static_cast<int>(v.names.size() + v.items.size())) + 8;
    for (int r = 1;; ++r) {
      State current = top;
      for (int step = 0;; ++step) {
        const Solve solve{g, &v, &current, &assumed};
        State next;
        for (int k : members) next.verdicts.push_back(body(*vertices_[k], v, &solve, false));
        for (std::size_t i = 0; i < n; ++i) {
          Walk walk{std::vector<bool>(n, false)};
          walk.entered[i] = true;
          next.marks.push_back(gives(*vertices_[members[i]], v, &solve, false, &walk, true));
        }
        if (next == current) break;
        current = std::move(next);
        if (step > limit) {
          fail("a round did not settle");
          break;
        }
      }
      rounds.push_back(current);
      if ((r >= 2 && current == rounds[r - 2]) || r > limit || fault_) {
        if (r > limit) fail("the rounds did not settle");
        const State& harsh = r % 2 == 1 ? current : rounds[r - 1];
        const State& lenient = r % 2 == 1 ? rounds[r - 1] : current;
        settled_[{g, &v}] = {harsh, lenient};
        for (std::size_t i = 0; i < n; ++i) {
          finals_[{members[i], &v}] =
              Final{harsh.verdicts[i], harsh.verdicts[i] ? harsh.marks[i] : Marks{}};
        }
        return;
      }
      assumed = current;
    }
  }

  // Whether the subschema s, standing in place, holds on v.
  bool holds(const Schema& s, const Val& v, const Solve* solve, bool negated) {
    if (const int k = vertex_of(&s); k >= 0) return read_verdict(k, v, solve, negated);
    return body(s, v, solve, negated);
  }

  // What the subschema s, standing in place and holding, gives on v.
  Marks gives_in_place(const Schema& s, const Val& v, const Solve* solve, bool negated,
                       Walk* walk) {
    if (const int k = vertex_of(&s); k >= 0) return vertex_gives(k, v, solve, negated, walk);
    return gives(s, v, solve, negated, walk, true);
  }

  // The branches of a oneOf that hold while the others, read negatively, fail.
  std::vector<bool> chosen(const Schema& s, const Val& v, const Solve* solve, bool negated) {
    std::vector<bool> out;
    for (std::size_t i = 0; i < s.one_of.size(); ++i) {
      bool one = holds(s.one_of[i], v, solve, negated);
      for (std::size_t j = 0; j < s.one_of.size() && one; ++j) {
        if (j != i && holds(s.one_of[j], v, solve, !negated)) one = false;
      }
      out.push_back(one);
    }
    return out;
  }

  bool branch_holds(const std::vector<Schema>& branch, const Val& v, const Solve* solve,
                    bool negated) {
    return branch.empty() || holds(branch[0], v, solve, negated);
  }

  // What the keywords of s evaluate of v where their subschemas hold, the unevaluated keywords of
  // s itself included when `own_unevaluated` (they give everything, outside sets).
  Marks gives(const Schema& s, const Val& v, const Solve* solve, bool negated, Walk* walk,
              bool own_unevaluated) {
    Marks m;
    if (s.boolean) return m;
    if (v.kind == Val::Kind::kObj) {
      for (std::size_t k = 0; k < v.names.size(); ++k) {
        if (std::find(s.property_names.begin(), s.property_names.end(), v.names[k]) !=
            s.property_names.end()) {
          m.names |= 1u << k;
        }
      }
      if (own_unevaluated && !s.unevaluated_properties.empty() && !in_set_.count(&s)) {
        m |= everything(v);
      }
      for (std::size_t k = 0; k < s.dependent_names.size(); ++k) {
        if (v.member(s.dependent_names[k]) != nullptr &&
            holds(s.dependent_schemas[k], v, solve, negated)) {
          m |= gives_in_place(s.dependent_schemas[k], v, solve, negated, walk);
        }
      }
    }
    if (v.kind == Val::Kind::kArr) {
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (k < s.prefix_items.size() || !s.items.empty()) m.items |= 1u << k;
      }
      if (own_unevaluated && !s.unevaluated_items.empty() && !in_set_.count(&s)) {
        m |= everything(v);
      }
    }
    for (const auto* subs : {&s.all_of, &s.any_of}) {
      for (const Schema& sub : *subs) {
        if (holds(sub, v, solve, negated)) m |= gives_in_place(sub, v, solve, negated, walk);
      }
    }
    const std::vector<bool> one = chosen(s, v, solve, negated);
    for (std::size_t i = 0; i < one.size(); ++i) {
      if (one[i]) m |= gives_in_place(s.one_of[i], v, solve, negated, walk);
    }
    if (!s.if_.empty()) {
      const Schema& condition = s.if_[0];
      if (holds(condition, v, solve, negated)) {
        m |= gives_in_place(condition, v, solve, negated, walk);
        if (!s.then_.empty() && holds(s.then_[0], v, solve, negated)) {
          m |= gives_in_place(s.then_[0], v, solve, negated, walk);
        }
      }
      if (!s.else_.empty() && !holds(condition, v, solve, !negated) &&
          holds(s.else_[0], v, solve, negated)) {
        m |= gives_in_place(s.else_[0], v, solve, negated, walk);
      }
    }
    if (!s.ref.empty()) {
      const int k = target_of(s);
      if (read_verdict(k, v, solve, negated)) m |= vertex_gives(k, v, solve, negated, walk);
    }
    return m;
  }

  // The verdict of the keywords of s on v.
  bool body(const Schema& s, const Val& v, const Solve* solve, bool negated) {
    if (s.boolean) return *s.boolean;
    bool ok = true;
    if (!s.type.empty()) {
      ok &= (s.type == "integer" && v.kind == Val::Kind::kInt) ||
            (s.type == "string" && v.kind == Val::Kind::kStr) ||
            (s.type == "array" && v.kind == Val::Kind::kArr) ||
            (s.type == "object" && v.kind == Val::Kind::kObj) ||
            (s.type == "null" && v.kind == Val::Kind::kNull);
    }
    if (v.kind == Val::Kind::kObj) {
      for (const std::string& name : s.required) ok &= v.member(name) != nullptr;
      for (std::size_t k = 0; k < s.property_names.size(); ++k) {
        if (const Val* m = v.member(s.property_names[k])) {
          ok &= holds(s.property_schemas[k], *m, solve, negated);
        }
      }
      for (std::size_t k = 0; k < s.dependent_names.size(); ++k) {
        if (v.member(s.dependent_names[k]) != nullptr) {
          ok &= holds(s.dependent_schemas[k], v, solve, negated);
        }
      }
      if (!s.unevaluated_properties.empty()) {
        const Marks seen = gives(s, v, solve, negated, nullptr, false);
        for (std::size_t k = 0; k < v.names.size(); ++k) {
          if (!(seen.names >> k & 1)) {
            ok &= holds(s.unevaluated_properties[0], v.members[k], solve, negated);
          }
        }
      }
    }
    if (v.kind == Val::Kind::kArr) {
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (k < s.prefix_items.size()) {
          ok &= holds(s.prefix_items[k], v.items[k], solve, negated);
        } else if (!s.items.empty()) {
          ok &= holds(s.items[0], v.items[k], solve, negated);
        }
      }
      if (!s.unevaluated_items.empty()) {
        const Marks seen = gives(s, v, solve, negated, nullptr, false);
        for (std::size_t k = 0; k < v.items.size(); ++k) {
          if (!(seen.items >> k & 1)) {
            ok &= holds(s.unevaluated_items[0], v.items[k], solve, negated);
          }
        }
      }
    }
    for (const Schema& sub : s.all_of) ok &= holds(sub, v, solve, negated);
    if (!s.any_of.empty()) {
      bool any = false;
      for (const Schema& sub : s.any_of) any |= holds(sub, v, solve, negated);
      ok &= any;
    }
    if (!s.one_of.empty()) {
      const std::vector<bool> one = chosen(s, v, solve, negated);
      ok &= std::find(one.begin(), one.end(), true) != one.end();
    }
    for (const Schema& sub : s.not_) ok &= !holds(sub, v, solve, !negated);
    // An if with neither then nor else applies nothing here: its condition only gives.
    if (!s.if_.empty() && (!s.then_.empty() || !s.else_.empty())) {
      const Schema& condition = s.if_[0];
      ok &= (holds(condition, v, solve, negated) && branch_holds(s.then_, v, solve, negated)) ||
            (!holds(condition, v, solve, !negated) && branch_holds(s.else_, v, solve, negated));
    }
    if (!s.ref.empty()) ok &= read_verdict(target_of(s), v, solve, negated);
    return ok;
  }

  const Definitions& defs_;
  std::map<std::string, const Schema*> at_;
  std::set<std::string> schema_locations_;
  std::map<const Schema*, int> vertex_;
  std::vector<const Schema*> vertices_;
  std::vector<std::string> vertex_names_;
  std::vector<int> set_of_, index_in_set_;
  std::vector<std::vector<int>> sets_;
  std::vector<bool> cyclic_;
  std::set<const Schema*> in_set_;
  std::map<const Schema*, int> owner_;
  std::set<const Schema*> positive_;
  // The settled harsh answer of a set on a value, and the lenient answer it read negatively.
  std::map<std::pair<int, const Val*>, std::pair<State, State>> settled_;
  std::map<std::pair<int, const Val*>, Final> finals_;
  std::set<std::pair<int, const Val*>> deciding_;
  bool fault_ = false;
  std::string fault_text_;
};

// ---------------------------------------------------------------- generation

// Definitions d0 ... d(n-1) that reach one another in place: a ring most of the time, references
// by name and by pointer into a definition's allOf, anyOf or oneOf branch, references to the
// schema that holds them, ifs alone and with boolean conditions, targets that refuse what others
// accept (types, required members), and unevaluated keywords beside the references.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  int pick(int n) { return testing::pick(rng_, n); }
  bool chance(int percent) { return testing::chance(rng_, percent); }
  Val value() { return random_value(rng_, 0); }

  Definitions definitions() {
    const int n = 2 + pick(3);
    // Half the schemas are tied into a ring; in the others, places outside sets are common.
    const bool ring = chance(50);
    // Some of the others are dense: each definition lists every other beside unevaluated
    // keywords, with a way of its own.
    const bool dense = !ring && chance(40);
    Definitions d;
    for (int k = 0; k < n; ++k) {
      d.names.push_back("d" + std::to_string(k));
      Schema body;
      for (int i = 1 + pick(3); i > 0; --i) keyword(body, 0);
      // What the definition's unevaluated keyword reads is what most checks turn on.
      if (body.unevaluated_properties.empty() && body.unevaluated_items.empty() && chance(40)) {
        beside(body);
      }
      if (ring && chance(80)) {
        // The ring: the next definition, or a branch of it, applied in place.
        Schema link;
        link.ref = kNext;
        if (chance(50)) beside(link);
        switch (pick(4)) {
          case 0:
            body.all_of.push_back(std::move(link));
            break;
          case 1:
            body.any_of.push_back(std::move(link));
            break;
          case 2:
            body.one_of.push_back(std::move(link));
            break;
          default:
            if (body.ref.empty()) {
              body.ref = kNext;
            } else {
              body.all_of.push_back(std::move(link));
            }
        }
      }
      if (dense) {
        std::vector<Schema>& list = chance(60) ? body.any_of : body.one_of;
        for (int j = 0; j < n; ++j) {
          if (j == k) continue;
          Schema other;
          other.ref = "?=" + std::to_string(j);
          if (chance(70)) beside(other);
          list.push_back(std::move(other));
        }
        Schema own;
        own.required = {std::string(1, static_cast<char>('a' + pick(3)))};
        list.push_back(std::move(own));
      }
      d.schemas.push_back(std::move(body));
    }
    for (int k = 0; k < n; ++k) fill(d.schemas[k], d, k);
    return d;
  }

 private:
  static constexpr const char* kAny = "?";
  static constexpr const char* kNext = "?next";
  static constexpr const char* kTargeted = "?=";

  // The places a reference may name: each definition, and each object branch of the lists of a
  // definition's own.
  static std::vector<std::string> branches(const Definitions& d, int k) {
    std::vector<std::string> out;
    const Schema& s = d.schemas[k];
    const auto list = [&](const std::vector<Schema>& subs, const char* key) {
      for (std::size_t i = 0; i < subs.size(); ++i) {
        if (!subs[i].boolean) out.push_back(d.names[k] + "/" + key + "/" + std::to_string(i));
      }
    };
    list(s.all_of, "allOf");
    list(s.any_of, "anyOf");
    list(s.one_of, "oneOf");
    return out;
  }

  void fill(Schema& s, const Definitions& d, int def) {
    const int n = static_cast<int>(d.names.size());
    if (s.ref.starts_with("?")) {
      // "?next": the next definition; "?=k": definition k; "?": any.
      int target = s.ref == kNext                 ? (def + 1) % n
                   : s.ref.starts_with(kTargeted) ? std::stoi(s.ref.substr(2))
                                                  : pick(n);
      if (s.ref == kAny && chance(20)) target = def;
      const std::vector<std::string> inside = branches(d, target);
      s.ref = !inside.empty() && chance(35) ? inside[pick(static_cast<int>(inside.size()))]
                                            : d.names[target];
    }
    for (auto* subs : {&s.all_of, &s.any_of, &s.one_of, &s.not_, &s.if_, &s.then_, &s.else_,
                       &s.dependent_schemas, &s.property_schemas, &s.prefix_items, &s.items}) {
      for (Schema& sub : *subs) fill(sub, d, def);
    }
  }

  Schema unevaluated() {
    Schema s;
    switch (pick(3)) {
      case 0:
        s.boolean = false;
        break;
      case 1:
        break;
      default:
        s.type = "integer";
    }
    return s;
  }

  // An unevaluated keyword beside a reference, most of the time.
  void beside(Schema& s) {
    if (chance(70)) {
      s.unevaluated_properties = {unevaluated()};
    } else {
      s.unevaluated_items = {unevaluated()};
    }
  }

  // A branch: a reference with an unevaluated keyword beside it, or a small subschema.
  Schema branch(int depth) {
    if (chance(45)) {
      Schema s;
      s.ref = kAny;
      if (chance(60)) beside(s);
      if (chance(25)) name_one(s);
      return s;
    }
    Schema s = subschema(depth);
    if (!s.boolean && chance(25)) name_one(s);
    return s;
  }

  // A member or the first item named, so that a branch evaluates something.
  void name_one(Schema& s) {
    static const char* const kNames[] = {"a", "b", "c"};
    if (chance(75)) {
      const std::string name = kNames[pick(3)];
      if (std::find(s.property_names.begin(), s.property_names.end(), name) ==
          s.property_names.end()) {
        s.property_names.push_back(name);
        s.property_schemas.push_back(Schema{});
      }
    } else if (s.prefix_items.empty()) {
      s.prefix_items = {Schema{}};
    }
  }

  Schema subschema(int depth) {
    Schema s;
    if (depth > 0 && chance(8)) {
      s.boolean = chance(60);
      return s;
    }
    for (int i = depth == 0 ? 1 + pick(2) : 1 + chance(30); i > 0; --i) keyword(s, depth);
    return s;
  }

  void keyword(Schema& s, int depth) {
    static const char* const kTypes[] = {"object", "array", "integer", "string"};
    static const char* const kNames[] = {"a", "b", "c"};
    // Applicators only in the first two levels, so every schema stays small.
    const int nest = depth < 2 ? 1 : 0;
    const int weights[] = {3,        3,        2 * nest, nest,     nest, 3 * nest, 3 * nest,
                           3 * nest, 2 * nest, 4 * nest, 2 * nest, 5,    3,        2};
    int total = 0;
    for (int w : weights) total += w;
    int r = pick(total);
    int kind = 0;
    while (r >= weights[kind]) r -= weights[kind++];
    switch (kind) {
      case 0:
        s.type = kTypes[pick(4)];
        break;
      case 1:
        s.required = {kNames[pick(3)]};
        break;
      case 2: {
        const std::string name = kNames[pick(3)];
        if (std::find(s.property_names.begin(), s.property_names.end(), name) ==
            s.property_names.end()) {
          s.property_names.push_back(name);
          s.property_schemas.push_back(chance(40) ? Schema{} : branch(depth + 1));
        }
        break;
      }
      case 3:
        s.prefix_items.clear();
        for (int k = 1 + pick(2); k > 0; --k) {
          s.prefix_items.push_back(chance(40) ? Schema{} : branch(depth + 1));
        }
        break;
      case 4:
        s.items = {chance(30) ? Schema{} : branch(depth + 1)};
        break;
      case 5:
        for (int k = 1 + pick(2); k > 0; --k) s.all_of.push_back(branch(depth + 1));
        break;
      case 6:
        for (int k = 1 + pick(3); k > 0; --k) s.any_of.push_back(branch(depth + 1));
        break;
      case 7:
        s.one_of.clear();
        for (int k = 2; k > 0; --k) s.one_of.push_back(branch(depth + 1));
        break;
      case 8:
        s.not_ = {branch(depth + 1)};
        break;
      case 9: {
        s.then_.clear();
        s.else_.clear();
        const int form = pick(10);
        if (form < 2) {
          // A boolean condition: only its branch applies.
          Schema condition;
          condition.boolean = chance(50);
          s.if_ = {condition};
        } else {
          s.if_ = {branch(depth + 1)};
        }
        // Forms 2 to 4 stand alone.
        if (form < 2 || form > 4) {
          if (chance(75)) s.then_ = {branch(depth + 1)};
          if (s.then_.empty() || chance(40)) s.else_ = {branch(depth + 1)};
          // A branch that names a member beside a keyword that reads it.
          for (auto* branch : {&s.then_, &s.else_}) {
            if (!branch->empty() && !(*branch)[0].boolean && chance(50)) name_one((*branch)[0]);
          }
        }
        if (s.unevaluated_properties.empty() && s.unevaluated_items.empty() && chance(50)) {
          beside(s);
        }
        break;
      }
      case 10: {
        s.dependent_names = {kNames[pick(3)]};
        s.dependent_schemas = {branch(depth + 1)};
        break;
      }
      case 11:
        if (s.ref.empty()) {
          s.ref = kAny;
        } else {
          Schema wrapped;
          wrapped.ref = kAny;
          s.all_of.push_back(std::move(wrapped));
        }
        if (chance(50)) beside(s);
        break;
      case 12:
        s.unevaluated_properties = {unevaluated()};
        break;
      default:
        s.unevaluated_items = {unevaluated()};
        break;
    }
  }

  std::mt19937 rng_;
};

// ---------------------------------------------------------------- checking one schema

// A keyword's figures on one value: (location, instance path) to (satisfied, violated).
using Figures = std::map<std::pair<std::string, std::string>, std::pair<int, int>>;

Figures figures_of(const CompiledValidator& v, const json::Value& instance) {
  Figures out;
  v.trace(instance, [&](const TraceEvent& e) {
    auto& side = out[{std::string(e.location.text()),
                      std::string(path_to_location(e.instance_path).text())}];
    if (e.outcome == TraceOutcome::Satisfied) ++side.first;
    if (e.outcome == TraceOutcome::Violated) ++side.second;
  });
  return out;
}

// The sub-value at an instance path ("/a/0").
const Val* value_at(const Val& root, const std::string& path) {
  const Val* v = &root;
  std::size_t from = 0;
  while (v != nullptr && from < path.size()) {
    const std::size_t end = std::min(path.find('/', from + 1), path.size());
    const std::string step = path.substr(from + 1, end - from - 1);
    if (v->kind == Val::Kind::kObj) {
      v = v->member(step);
    } else if (v->kind == Val::Kind::kArr && std::stoul(step) < v->items.size()) {
      v = &v->items[std::stoul(step)];
    } else {
      v = nullptr;
    }
    from = end;
  }
  return v;
}

std::string figure_text(const std::pair<int, int>& f) {
  return "(" + std::to_string(f.first) + ", " + std::to_string(f.second) + ")";
}

struct Counts {
  int schemas = 0;
  int pairs = 0;  // (root, value) pairs, each checked in five operations
  int valid = 0;
  int in_sets = 0;      // schemas with a definition in a set
  int unevaluated = 0;  // applications of unevaluated keywords checked
  int errors = 0;       // errors of iter_errors checked
};

// One root over the definitions: its text, and what the reference answers for it.
struct Root {
  std::string name;
  std::string text;
  std::vector<int> defs;  // {k}: "$ref" to defs[k]; {i, j}: anyOf of both, in that order
};

std::vector<Root> roots_of(const Definitions& d) {
  std::vector<Root> out;
  const std::string defs = defs_text(d);
  const auto ref = [&](int k) { return "{\"$ref\": \"#/$defs/" + d.names[k] + "\"}"; };
  for (std::size_t k = 0; k < d.names.size(); ++k) {
    out.push_back({d.names[k],
                   "{" + defs + ", \"$ref\": \"#/$defs/" + d.names[k] + "\"}",
                   {static_cast<int>(k)}});
  }
  for (int i = 0; i < static_cast<int>(d.names.size()); ++i) {
    for (int j = 0; j < static_cast<int>(d.names.size()); ++j) {
      if (i == j) continue;
      out.push_back({"anyOf [" + d.names[i] + ", " + d.names[j] + "]",
                     "{" + defs + ", \"anyOf\": [" + ref(i) + ", " + ref(j) + "]}",
                     {i, j}});
    }
  }
  return out;
}

// What a trace location is: a keyword's slot, a place's own slot where a reference names the place
// by a pointer, or another schema's own slot (the root's, an anyOf branch of the root's, a
// definition, a branch below one).
std::string slot_kind(const Reference& reference, const std::string& location) {
  if (reference.pointer_place(location)) return "a pointer's place";
  if (location.empty() || location.starts_with("/anyOf/") || reference.schema_location(location)) {
    return "a schema";
  }
  return "a keyword";
}

void check_schema(const Definitions& d, const std::vector<Val>& values, Disagreements& found,
                  Counts& counts) {
  Reference reference(d);
  const std::string defs = defs_text(d);
  if (reference.fault()) {
    ADD_FAILURE() << "the reference cannot read " << defs << ": " << reference.fault_text();
    return;
  }
  ++counts.schemas;
  for (std::size_t k = 0; k < d.names.size(); ++k) {
    if (reference.in_a_set(static_cast<int>(k))) {
      ++counts.in_sets;
      break;
    }
  }
  const std::vector<Root> roots = roots_of(d);
  std::vector<CompiledValidator> compiled;
  for (const Root& root : roots) compiled.push_back(compile_ok(root.text, draft_2020()));
  for (const Val& value : values) {
    const std::string text = text_of(value);
    const json::Value instance = parse(text);
    std::vector<bool> by_def;
    for (std::size_t k = 0; k < d.names.size(); ++k) {
      by_def.push_back(reference.verdict(static_cast<int>(k), value));
    }
    if (reference.fault()) {
      ADD_FAILURE() << "the reference did not settle on " << defs << " with " << text << ": "
                    << reference.fault_text();
      return;
    }
    // Each (location, instance path) below $defs: its figures under each root that counted it.
    std::map<std::pair<std::string, std::string>, std::pair<std::pair<int, int>, std::size_t>> seen;
    std::map<std::pair<int, int>, std::pair<Figures, std::size_t>> by_pair;
    for (std::size_t r = 0; r < roots.size(); ++r) {
      const Root& root = roots[r];
      bool want = false;
      for (int k : root.defs) want |= by_def[k];
      const std::vector<bool> got = verdicts_of(compiled[r], instance);
      ++counts.pairs;
      counts.valid += want;
      const char* kind = root.defs.size() == 1 ? "a definition" : "an anyOf of two";
      for (int op = 0; op < 5; ++op) {
        if (got[op] != want) {
          found.add(std::string("verdict under ") + kind + ", " + kOperations[op],
                    "{" + defs + "} under " + root.name, text,
                    "expected " + verdict_text(want) + ", got " + verdict_text(!want));
        }
      }
      // The errors list each failing keyword once per value, and only keywords that trace
      // counts as violated there.
      const Figures figures = figures_of(compiled[r], instance);
      // The schema false under properties, items or prefixItems is listed at the member or
      // item it refuses, while trace counts its keyword on the holder: read there.
      std::map<std::pair<std::string, std::string>, int> errors;
      std::set<std::pair<std::string, std::string>> false_schemas;
      for (const BoxedError& e : compiled[r].iter_errors(instance)) {
        const std::pair<std::string, std::string> at{std::string(e->schema_path().text()),
                                                     std::string(e->instance_path().text())};
        ++errors[at];
        if (e->kind().code() == ValidationErrorKind::Code::FalseSchema) false_schemas.insert(at);
      }
      for (const auto& [at, count] : errors) {
        ++counts.errors;
        auto figure = figures.find(at);
        if ((figure == figures.end() || figure->second.second == 0) && false_schemas.count(at) &&
            !at.second.empty()) {
          figure = figures.find({at.first, at.second.substr(0, at.second.rfind('/'))});
        }
        if (count > 1 || figure == figures.end() || figure->second.second == 0) {
          found.add(
              "iter_errors: an error listed more than once or where trace counts no violation",
              "{" + defs + "} under " + root.name, text,
              at.first + " at \"" + at.second + "\" listed " + std::to_string(count) +
                  " times, trace counts " +
                  figure_text(figure == figures.end() ? std::make_pair(0, 0) : figure->second));
        }
      }
      // Each unevaluated keyword applies its subschema to what the reference leaves unevaluated
      // there, and to nothing else.
      for (const auto& [at, side] : figures) {
        const std::string& location = at.first;
        const bool properties = location.ends_with("/unevaluatedProperties");
        if (!location.starts_with("/$defs/") ||
            (!properties && !location.ends_with("/unevaluatedItems")) ||
            side == std::make_pair(0, 0)) {
          continue;
        }
        const std::string place = location.substr(7, location.rfind('/') - 7);
        const Val* sub = value_at(value, at.second);
        if (sub == nullptr) continue;
        const std::optional<std::set<std::string>> expected =
            reference.unevaluated_of(place, properties, *sub);
        if (!expected) continue;
        std::set<std::string> applied;
        const std::string below = location + "/type";
        for (auto it = figures.lower_bound({below, ""});
             it != figures.end() && it->first.first == below; ++it) {
          const std::string& path = it->first.second;
          if (path.size() > at.second.size() && path.starts_with(at.second + "/") &&
              path.find('/', at.second.size() + 1) == std::string::npos &&
              it->second != std::make_pair(0, 0)) {
            applied.insert(path.substr(at.second.size() + 1));
          }
        }
        ++counts.unevaluated;
        if (applied != *expected) {
          const auto list = [](const std::set<std::string>& names) {
            std::string out = "[";
            for (const std::string& n : names) out += (out.size() > 1 ? ", " : "") + n;
            return out + "]";
          };
          found.add("trace: an unevaluated keyword applies its subschema elsewhere",
                    "{" + defs + "} under " + root.name, text,
                    location + " at \"" + at.second + "\" applies its subschema to " +
                        list(applied) + ", expected " + list(*expected));
        }
      }
      for (const auto& [at, side] : figures) {
        // A schema's own slot (the root's, an anyOf branch of the root's, a place below $defs)
        // or a keyword's.
        const std::string what = slot_kind(reference, at.first);
        if (side.first + side.second > 1) {
          found.add("trace: " + what + " counts one value more than once",
                    "{" + defs + "} under " + root.name, text,
                    at.first + " at \"" + at.second + "\" counts " + figure_text(side));
        }
        if (!at.first.starts_with("/$defs/") || side == std::make_pair(0, 0)) continue;
        const auto [it, first] = seen.try_emplace(at, side, r);
        if (!first && it->second.first != side) {
          found.add("trace: " + what + " below $defs counts by the root that reached it",
                    "{" + defs + "} under " + roots[it->second.second].name + " and " + root.name,
                    text,
                    at.first + " at \"" + at.second + "\" counts " + figure_text(it->second.first) +
                        " and " + figure_text(side));
        }
      }
      // The anyOf of two definitions in both orders: the same figures everywhere below $defs.
      if (root.defs.size() == 2) {
        Figures below;
        for (const auto& [at, side] : figures) {
          if (at.first.starts_with("/$defs/")) below[at] = side;
        }
        const auto pair = std::minmax(root.defs[0], root.defs[1]);
        const auto [other, first] = by_pair.try_emplace(pair, below, r);
        if (!first && other->second.first != below) {
          // The first location whose figures differ, and whether any keyword's do.
          std::string shown, what;
          Figures both = below;
          both.insert(other->second.first.begin(), other->second.first.end());
          for (const auto& [at, unused] : both) {
            const auto a = other->second.first.find(at), b = below.find(at);
            const std::pair<int, int> none{0, 0};
            const auto& fa = a == other->second.first.end() ? none : a->second;
            const auto& fb = b == below.end() ? none : b->second;
            if (fa == fb) continue;
            // The first difference of the most telling kind: a keyword's, a schema's, a
            // pointer's place's.
            const std::string kind = slot_kind(reference, at.first);
            const auto rank = [](const std::string& k) {
              return k == "a keyword" ? 2 : k == "a schema" ? 1 : 0;
            };
            if (shown.empty() || rank(kind) > rank(what)) {
              what = kind;
              shown = at.first + " at \"" + at.second + "\" counts " + figure_text(fa) + " and " +
                      figure_text(fb);
            }
          }
          found.add(
              "trace: " + what + " below $defs counts by the order of an anyOf's branches",
              "{" + defs + "} under " + roots[other->second.second].name + " and " + root.name,
              text, shown);
        }
      }
    }
  }
}

// Known deviations of the validator from the reference, by kind of check, with the reason: each
// is reported (never hidden) and fails the test once it no longer occurs, so that it is taken off.
struct Deviation {
  const char* check;
  const char* reason;
};

void report(const char* what, const Disagreements& found, const Counts& counts,
            const std::vector<Deviation>& known) {
  std::cout << what << ": " << counts.schemas << " schemas (" << counts.in_sets << " with a set), "
            << counts.pairs << " (root, value) pairs in five operations, " << counts.valid
            << " valid, " << counts.unevaluated << " applications of unevaluated keywords checked, "
            << counts.errors << " errors\n";
  std::map<std::string, int> left = found.counts();
  for (const Deviation& deviation : known) {
    const auto it = left.find(deviation.check);
    if (it == left.end()) {
      ADD_FAILURE() << what << ": the listed deviation \"" << deviation.check
                    << "\" no longer occurs: take it off the list";
      continue;
    }
    std::cout << what << ", known deviation, " << it->first << ": " << it->second
              << " disagreements (" << deviation.reason << "); the shortest:\n  "
              << found.example(it->first) << "\n";
    left.erase(it);
  }
  for (const auto& [check, count] : left) {
    ADD_FAILURE() << what << ", " << check << ": " << count << " disagreements over "
                  << counts.pairs << " (root, value) pairs; the shortest:\n  "
                  << found.example(check);
  }
}

// ---------------------------------------------------------------- the tests

// Examples whose answers are known: the reference must give each as written, and the validator
// the reference's answers under every root.
TEST(PlacesDifferential, KnownAnswers) {
  struct Row {
    const char* name;
    std::string defs;  // {"name": schema, ...}
    const char* asked;
    std::vector<std::pair<std::string, bool>> values;
  };
  const auto ring = [](int n) {
    std::string d = "{";
    for (int i = 0; i < n; ++i) {
      d += (i ? ", \"d" : "\"d") + std::to_string(i) + R"(": {"oneOf": [{"$ref": "#/$defs/d)" +
           std::to_string((i + 1) % n) +
           R"(", "unevaluatedProperties": false}, {"$ref": "#/$defs/d)" +
           std::to_string((i + 2) % n) + R"(", "unevaluatedProperties": {}}]})";
    }
    return d + "}";
  };
  const std::vector<Row> rows = {
      {"a cycle closing at the target",
       R"({"A": {"$ref": "#/$defs/B", "unevaluatedProperties": {"type": "integer"}},
           "B": {"allOf": [{"$ref": "#/$defs/A"}]}})",
       "A",
       {{R"({"x": "s"})", false}, {R"({"x": 1})", true}}},
      {"a cycle closing inside a branch",
       R"({"A": {"allOf": [{"$ref": "#/$defs/B", "unevaluatedProperties": {"type": "integer"}}]},
           "B": {"allOf": [{"$ref": "#/$defs/A"}]}})",
       "A",
       {{R"({"x": "s"})", false}, {R"({"x": 1})", true}}},
      {"false at the target",
       R"({"A": {"$ref": "#/$defs/B", "unevaluatedProperties": false},
           "B": {"allOf": [{"$ref": "#/$defs/A"}]}})",
       "A",
       {{R"({"x": 1})", false}, {"{}", true}}},
      {"two keywords that would vouch for each other",
       R"({"d0": {"oneOf": [{"$ref": "#/$defs/d3", "unevaluatedProperties": {}}]},
           "d3": {"allOf": [{"$ref": "#/$defs/d0", "unevaluatedProperties": false}]}})",
       "d0",
       {{R"({"c": 1})", false}}},
      {"a keyword of a set of one",
       R"({"d1": {"allOf": [{"$ref": "#/$defs/d1", "unevaluatedProperties": {}}],
                  "unevaluatedProperties": false}})",
       "d1",
       {{R"({"c": 1})", false}, {"{}", true}}},
      {"a ring of 2", ring(2), "d0", {{R"({"c": 1})", true}}},
      {"a ring of 3", ring(3), "d0", {{R"({"c": 1})", true}}},
      {"a ring of 5", ring(5), "d0", {{R"({"c": 1})", true}}},
      {"a ring of integers",
       R"({"S0": {"oneOf": [{"$ref": "#/$defs/S1", "unevaluatedProperties": {"type": "integer"}},
                            {"required": ["s0"]}]},
           "S1": {"oneOf": [{"$ref": "#/$defs/S2", "unevaluatedProperties": {"type": "integer"}},
                            {"required": ["s1"]}]},
           "S2": {"oneOf": [{"$ref": "#/$defs/S0", "unevaluatedProperties": {"type": "integer"}},
                            {"required": ["s2"]}]}})",
       "S0",
       {{R"({"note": 1})", true}, {R"({"note": "x"})", false}}},
      {"a strict hierarchy",
       R"({"Cat": {"allOf": [{"$ref": "#/$defs/Pet"}], "properties": {"meow": {}},
                   "required": ["meow"], "unevaluatedProperties": false},
           "Pet": {"oneOf": [{"$ref": "#/$defs/Cat"}, {"$ref": "#/$defs/Dog"}],
                   "properties": {"name": {}}},
           "Dog": {"allOf": [{"$ref": "#/$defs/Pet"}], "properties": {"bark": {}},
                   "required": ["bark"], "unevaluatedProperties": false}})",
       "Cat",
       {{R"({"name": "x", "meow": 1})", true},
        {R"({"name": "x", "meow": 1, "purr": 2})", false},
        {R"({"name": "x", "meow": 1, "bark": 2})", false}}},
      {"a reference to itself beside an unevaluated keyword",
       R"({"d2": {"allOf": [{"unevaluatedProperties": {}}], "$ref": "#/$defs/d2",
                  "unevaluatedProperties": false}})",
       "d2",
       {{R"({"c": 1})", false}, {"{}", true}}},
      {"a then that refuses gives nothing",
       R"({"d0": {"if": {"$ref": "#/$defs/d1", "unevaluatedItems": false},
                  "then": {"items": {"type": "string"}}},
           "d1": {"anyOf": [{"$ref": "#/$defs/d0"}]}})",
       "d0",
       {{"[[true]]", true}}},
      {"pointers into definitions, asked in both orders",
       R"({"d2": {"allOf": [{"if": {"$ref": "#/$defs/d0"}, "unevaluatedProperties": false}]},
           "d1": {"allOf": [{"if": {"$ref": "#/$defs/d1"}}],
                  "anyOf": [{"$ref": "#/$defs/d2/allOf/0"}]},
           "d0": {"oneOf": [{"$ref": "#/$defs/d1/allOf/0"}]}})",
       "d2",
       {{R"({"z": 1})", false}, {"{}", true}}},
      {"a pointer to a place of the definition itself",
       R"({"d0": {"allOf": [{"if": {"$ref": "#/$defs/d0"}, "type": "object"}],
                  "anyOf": [{"$ref": "#/$defs/d0/allOf/0"}]}})",
       "d0",
       {{"{}", true}, {"1", false}}},
      {"a boolean condition gives its branch",
       R"({"d0": {"if": true, "then": {"properties": {"b": {}}}, "unevaluatedProperties": false},
           "d1": {"if": false, "else": {"properties": {"b": {}}},
                  "unevaluatedProperties": false}})",
       "d0",
       {{R"({"b": 1})", true}, {R"({"c": 1})", false}}},
      {"a target that refuses gives nothing",
       R"({"U": {"$ref": "#/$defs/T", "unevaluatedProperties": {"type": "string"}},
           "T": {"properties": {"a": true}, "required": ["b"]}})",
       "U",
       {{R"({"a": 1})", false}, {R"({"a": 1, "b": "x"})", true}}},
      {"a dependent schema that refuses gives nothing",
       R"({"d0": {"dependentSchemas": {"a": {"properties": {"b": {"type": "string"}}}},
                  "unevaluatedProperties": {"type": "integer"}}})",
       "d0",
       {{R"({"a": 1, "b": 2})", false}, {R"({"a": 1, "b": "x"})", true}}},
      // A lone if's condition makes the set (b0 to b4) under every root: the condition's
      // unevaluated keyword applies its type to "c" whoever asks, a0 from outside included.
      {"a set made by a lone if",
       R"({"a0": {"not": {"$ref": "#/$defs/b4", "unevaluatedItems": false}},
           "b0": {"allOf": [{"$ref": "#/$defs/b1"}], "unevaluatedProperties": {}},
           "b1": {"dependentSchemas": {"a": {"$ref": "#/$defs/b2"}}},
           "b2": {"allOf": [{"$ref": "#/$defs/b3"}]},
           "b3": {"not": {"$ref": "#/$defs/b4"}},
           "b4": {"if": {"$ref": "#/$defs/b0", "unevaluatedProperties": {"type": "integer"}}}})",
       "a0",
       {{R"({"c": null})", false}, {"[]", false}, {"[1]", true}}},
      {"pointers both ways between two definitions",
       R"({"d0": {"allOf": [{"if": {"$ref": "#/$defs/d0"}}],
                  "anyOf": [{"$ref": "#/$defs/d1/allOf/0"}]},
           "d1": {"allOf": [{"if": {"$ref": "#/$defs/d1"}}],
                  "oneOf": [{"$ref": "#/$defs/d0/allOf/0", "unevaluatedProperties": {}}]}})",
       "d0",
       {{"{}", true}, {R"({"c": 1})", true}}},
  };
  Disagreements found;
  Counts counts;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Definitions defs = definitions_of(row.defs);
    Reference reference(defs);
    ASSERT_FALSE(reference.fault()) << reference.fault_text();
    const int asked = static_cast<int>(std::find(defs.names.begin(), defs.names.end(), row.asked) -
                                       defs.names.begin());
    ASSERT_LT(asked, static_cast<int>(defs.names.size()));
    std::vector<Val> values;
    for (const auto& [text, valid] : row.values) {
      values.push_back(val_of(parse(text)));
      EXPECT_EQ(reference.verdict(asked, values.back()), valid) << row.asked << " on " << text;
    }
    check_schema(defs, values, found, counts);
  }
  report("known answers", found, counts, {});
}

TEST(PlacesDifferential, RandomSchemas) {
  Generator gen(0x91ace5u);
  Disagreements found;
  Counts counts;
  for (int n = 0; n < 500; ++n) {
    const Definitions defs = gen.definitions();
    std::vector<Val> values;
    for (int m = 0; m < 6; ++m) values.push_back(gen.value());
    check_schema(defs, values, found, counts);
    if (::testing::Test::HasFatalFailure()) return;
  }
  report("random schemas", found, counts, {});
  // Both verdicts are common, or the comparison says little.
  EXPECT_GT(counts.valid, counts.pairs / 10);
  EXPECT_GT(counts.pairs - counts.valid, counts.pairs / 10);
  EXPECT_GT(counts.in_sets, counts.schemas / 3);
}

}  // namespace
}  // namespace quorvela::tessaly
