// The places differential's reference, written plainly and apart from the validator's worklists:
//  - Places. Every subschema at a schema position is a place, an object, true or false, known by
//    where it stands in the document whatever a reference calls it: "#/$defs/d1/allOf/0",
//    "#/%24defs/d1/allOf/0" and, where d1 is the resource "http://x.test/r1", "r1#/allOf/0" name
//    one place. Only $ref (and $dynamicRef, once a document's dynamic scopes are unfolded by
//    places_differential_scopes.h) names places: a {"$ref": ...} object under const, enum, examples,
//    default, an extension member or an unknown keyword is data. A definition, and every place a
//    reference names, is a vertex, one however the value reaches it: through the reference, or in
//    place inside its parent. The edges of a vertex are the vertices its body reaches on the same
//    value: by references and by standing in place, through allOf, anyOf, oneOf, not, if, a then
//    or else beside an if, and dependentSchemas; the condition of an if with neither then nor else
//    is an edge like the others. A then or else with no if beside it and a $defs entry are never
//    applied in place. A set is a strongly connected part with a cycle (a vertex whose body refers
//    to itself is a set of one); every other vertex is decided once per value. A place that
//    stands in place in the body of a set's member belongs to that set, whether or not a
//    reference also names it; read under several dynamic scopes, a place that is one place under
//    them (Copies) belongs to a set where any of its readings does. A subschema at a negated
//    position of a member's body (under not, a oneOf's branch, an if's condition beside then or
//    else), at any depth on its value, that reaches the set again and is more than a reference
//    (annotations aside) is a vertex of the set, named or not: it answers as it would moved into
//    a definition of its own.
//  - Verdicts in a set: rounds, each the greatest answer in which every positive reading of a
//    member reads the answer being found and every negative one (under not, a oneOf's other
//    branches, an if's condition for its else) reads the round's assumption; the first round
//    assumes that every member holds and evaluates everything, each next one the answer before,
//    until the answers repeat; a member holds when the harsh (odd) round of the settled pair says
//    so.
//  - Annotations in a set. A member's state is what the naming keywords (properties,
//    patternProperties, additionalProperties, prefixItems, items, contains) evaluate in its
//    passing subschemas applied in place, joined over the members its passing subschemas reach (a
//    walk that enters each member once, so that nothing vouches for itself), with what places
//    outside the set give. The unevaluated keywords of a set's places give nothing on that value;
//    their own subschemas still apply to what is left. States take part in the rounds as verdicts
//    do: each round starts from "everything", and a reading under a negation reads the
//    assumption's state.
//  - Annotations anywhere: only what holds gives anything. A reference or a place whose target
//    refuses gives nothing; a oneOf gives its one holding branch (the branch that holds while the
//    others, read negatively, fail); an if gives its condition where the condition holds (then
//    or no then), then where both hold and else where the condition fails and else holds (a
//    boolean condition gives only its branch); not gives nothing. contains evaluates the items
//    its subschema holds on; the other naming keywords evaluate what they name, held or not.
//  - Trace. Every location reported is a place's or a keyword's of the document, and a keyword
//    counts each value once, on one side, the same under every root and order. A place's own
//    line (a definition's, or a place's that a reference names) counts values, not paths: a walk
//    of what trace applies finds which values reach each such place and where each is reported
//    (properties, patternProperties and prefixItems report a member's or an item's event at its
//    own path, as a reference reports the value it brought at that value's own), so a value
//    that comes both ways is at one path there. Each value counts once, on the place's
//    verdict (inside a set too, where the reference's own event reads the set instead), and a
//    value a reference brought is counted. Where a keyword's line is its subschema's place (not,
//    items, contains, additionalProperties, the unevaluated keywords), the keyword's event on
//    the value it holds and a reference's on the value it brought count once per value and
//    side: one value may count on both sides, and what the line counts follows which of them
//    reached it, so these lines, alone, are not compared between roots and orders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "places_differential_schemas.h"

namespace quorvela::tessaly::places_differential {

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

inline Marks everything(const Val& v) {
  Marks m;
  if (v.kind == Val::Kind::kObj) m.names = (1u << v.names.size()) - 1;
  if (v.kind == Val::Kind::kArr) m.items = (1u << v.items.size()) - 1;
  return m;
}

// The value const and enum read in {"$ref": <text>} (or the plainer member).
inline Val data_value(const DataRef& d) {
  Val text;
  text.kind = Val::Kind::kStr;
  text.s = d.text;
  Val v;
  v.kind = Val::Kind::kObj;
  v.names = {d.member};
  v.members = {text};
  return v;
}

// What the unfolding of a document's dynamic scopes (places_differential_scopes.h) knows of the
// copies it made of each place, by place below "#/$defs/" as the unfolding names it.
struct Copies {
  // Each copy's class: the copies of one class resolve alike and are one place of the document,
  // so what is known of one (that it stands in a set) is known of each.
  std::map<std::string, int> alike;
  // A reference's targets in the readings merged into its copy, beside its own: edges all the
  // same.
  std::map<std::string, std::set<std::string>> more_targets;
};

class Reference {
 public:
  // `strict`: as the rules say; otherwise a place a reference names stands apart from the set of
  // the member whose body holds it in place, as the validator reads it today. `also`: places
  // (below "#/$defs/") that are vertices too, as a place read under another dynamic scope is
  // (places_differential_scopes.h); a vertex on no cycle answers as the place does in place.
  // `copies`: what the unfolding knows of the copies of each place.
  explicit Reference(const Definitions& defs, bool strict = true,
                     const std::set<std::string>& also = {}, const Copies& copies = {})
      : defs_(defs), strict_(strict), alike_(copies.alike) {
    for (std::size_t k = 0; k < defs.names.size(); ++k) {
      locate(defs.schemas[k], escaped(defs.names[k]));
      add_vertex(&defs.schemas[k], defs.names[k]);
    }
    for (std::size_t k = 0; k < defs.names.size(); ++k) name_targets(defs.schemas[k]);
    // Each reference's target vertex, looked up once (a target is a vertex from here on).
    if (!fault_) {
      const auto walk = [&](auto& self, const Schema& s) -> void {
        if (!s.ref_text.empty()) targets_[&s] = vertex_of(at_.at(s.ref));
        each_placed(s, [&](const Schema& sub, const std::string&) { self(self, sub); });
      };
      for (const Schema& s : defs.schemas) walk(walk, s);
      for (const auto& [place, targets] : copies.more_targets) {
        const Schema* s = at_.at(place);
        for (const std::string& target : targets) {
          add_vertex(at_.at(target), target);
          more_targets_[s].push_back(vertex_of(at_.at(target)));
        }
      }
    }
    for (const std::string& place : also) {
      if (const auto it = at_.find(place); it != at_.end()) add_vertex(it->second, place);
    }
    if (fault_) return;
    find_sets();
    // A subschema at a negated position of a member's body (under not, a oneOf's branch, an if's
    // condition beside then or else), at any depth of the body on its own value, that reaches
    // the set again and is more than a reference, is a vertex of the set: it answers as it
    // would moved into a definition of its own and referenced.
    if (strict_) {
      std::vector<const Schema*> negated;
      for (std::size_t k = 0; k < vertices_.size(); ++k) {
        if (cyclic_[set_of_[k]]) negated_vertices(*vertices_[k], set_of_[k], true, false, negated);
      }
      if (!negated.empty()) {
        for (const Schema* s : negated) add_vertex(s, location_of_.at(s).substr(7));
        find_sets();
      }
    }
    for (const Schema& s : defs.schemas) mark_in_set(s, -1, false);
    share_sets(copies.alike);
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
  // Whether a location below $defs is a place's or a keyword's of the definitions.
  bool known_location(const std::string& location) const {
    return locations_.count(location) > 0;
  }
  // A value that a place's own line (a definition's, or a place a reference names) may count
  // under one root, and where trace reports it: a place's line counts values, not paths, and
  // a value counts there once per side however it came.
  struct LineValue {
    const Val* value;
    // The instance path of its event: the value's own (a member's or an item's where
    // properties, patternProperties or prefixItems apply the place in place), or the holder's
    // for a keyword's own event (keyword_line).
    std::string cell;
    // The keyword's own event on the value it holds, where the keyword's line is its
    // subschema's place (keyword_line): any side.
    bool keyword;
    // Brought by a reference, which reports it at the place: trace must count it there.
    bool pointer;
    // Reached under every reading of the set the walk is in (else only under some).
    bool certain;
    // The place's final verdict on the value: the side its line counts it on (not a keyword's).
    bool verdict;
  };
  using Lines = std::map<std::string, std::vector<LineValue>>;

  // The values that trace under the root over `defs` (one: {"$ref": <def>}; two: an anyOf of
  // both) reaches on `value` at the own line of each place, by a walk of what trace applies:
  // every branch of allOf, anyOf and oneOf, not, an if's condition, then where the condition
  // holds and else where it fails, dependent schemas whose member is there, and the keywords of
  // members and items (an unevaluated keyword on what it finds unevaluated). Inside a set on its
  // value, each member is walked on its settled harsh answer: where a decision reads the set
  // below a negative reading (not, a oneOf's branch, an if's condition), or its harsh and
  // lenient readings differ, what it applies is reached only maybe.
  Lines place_lines(const std::vector<int>& defs, const Val& value) {
    finals_.clear();
    settled_.clear();
    walked_.clear();
    Lines lines;
    for (const int def : defs) {
      const int k = vertex_of(&defs_.schemas[def]);
      arrive(lines, k, value, "", false, true, true);
      walk_vertex(lines, k, value, "", true);
    }
    return lines;
  }
  // Whether a location below $defs is a place's own line that place_lines reports: a
  // definition's, or a place's that a reference names.
  bool vertex_location(const std::string& location) const {
    return vertex_locations_.count(location) > 0;
  }
  // Whether a place's line is also its keyword's (not, items, contains, additionalProperties,
  // unevaluatedProperties, unevaluatedItems): the keyword's event there is its verdict on the
  // value that holds the subschema, a reference's is the subschema's own verdict on the value it
  // brought, and the line counts each (value, side) once.
  static bool keyword_line(const std::string& location) {
    static const std::set<std::string> kKeywords = {
        "not", "items", "contains", "additionalProperties", "unevaluatedProperties",
        "unevaluatedItems"};
    return location.starts_with("/$defs/") && kKeywords.count(position_of(location.substr(7)));
  }
  // Whether the place at `location` (below $defs) is the schema false.
  bool false_place(const std::string& location) const {
    const auto it = location.starts_with("/$defs/") ? at_.find(location.substr(7)) : at_.end();
    return it != at_.end() && it->second->boolean == false;
  }
  // Whether the place at `location` is the schema false under a keyword that folds it into
  // itself and so compiles no node of it for a reference's event to be known by:
  // unevaluatedProperties, unevaluatedItems, and additionalProperties beside properties or
  // patternProperties.
  bool folded_false(const std::string& location) const {
    if (!location.starts_with("/$defs/")) return false;
    const std::string place = location.substr(7);
    const auto it = at_.find(place);
    if (it == at_.end() || it->second->boolean != false) return false;
    const std::string position = position_of(place);
    if (position == "unevaluatedProperties" || position == "unevaluatedItems") return true;
    if (position != "additionalProperties") return false;
    const Schema& holder = *at_.at(place.substr(0, place.rfind('/')));
    return !holder.property_names.empty() || !holder.pattern_names.empty();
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
  // Every vertex, by its place below "#/$defs/".
  const std::vector<std::string>& vertex_places() const { return vertex_names_; }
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

  // Every subschema by its place below "#/$defs/", with the locations of its keywords and where
  // its reference leads.
  void locate(const Schema& s, const std::string& at) {
    const std::string location = "/$defs/" + at;
    schema_locations_.insert(location);
    locations_.insert(location);
    at_[at] = &s;
    location_of_[&s] = location;
    if (s.boolean) return;
    for (const std::string& keyword : keywords_of(s)) locations_.insert(location + "/" + keyword);
    each_placed(s, [&](const Schema& sub, const std::string& suffix) { locate(sub, at + suffix); });
  }

  // The copies of one place (Copies::alike) are one vertex, whichever clone holds each: a copy
  // that a kept clone holds in place reads the vertex as a reference to it would, else one place
  // would answer apart on and off its cycle. Copies whose branches never applied read apart stay
  // vertices of their own, each with the edges of its own reading.
  void add_vertex(const Schema* s, const std::string& at) {
    if (vertex_.count(s)) return;
    vertex_locations_.insert("/$defs/" + at);
    if (const auto part = alike_.find(at); part != alike_.end()) {
      std::vector<int>& same_part = part_vertices_[part->second];
      for (const int k : same_part) {
        if (read_alike(*s, at, vertex_names_[k])) {
          vertex_[s] = k;
          copies_[k].push_back(s);
          return;
        }
      }
      same_part.push_back(static_cast<int>(vertices_.size()));
    }
    vertex_[s] = static_cast<int>(vertices_.size());
    vertices_.push_back(s);
    copies_.push_back({s});
    vertex_names_.push_back(at);
  }

  // Whether every place at and below the copy `s` at `at` (but its $defs) is of the part of the
  // place at the same steps below `other`: a branch never applied included.
  bool read_alike(const Schema& s, const std::string& at, const std::string& other) const {
    bool alike = true;
    const auto walk = [&](auto& self, const Schema& sub, const std::string& steps) -> void {
      const auto mine = alike_.find(at + steps), theirs = alike_.find(other + steps);
      if (mine == alike_.end() || theirs == alike_.end() || mine->second != theirs->second) {
        alike = false;
        return;
      }
      each_placed(sub, [&](const Schema& below, const std::string& step) {
        if (alike && !step.starts_with("/$defs/")) self(self, below, steps + step);
      });
    };
    walk(walk, s, "");
    return alike;
  }

  // Calls `f` on each subschema applied to the value itself: a then or else only beside an if
  // that may take it (a branch never applied closes no set).
  template <typename F>
  static void each_in_place(const Schema& s, F&& f) {
    for (const auto* subs : {&s.all_of, &s.any_of, &s.one_of, &s.not_, &s.if_, &s.then_, &s.else_,
                             &s.dependent_schemas}) {
      if (never_applied(s, *subs)) continue;
      for (const Schema& sub : *subs) f(sub);
    }
  }
  // ... and each subschema applied to a member or an item.
  template <typename F>
  static void each_below(const Schema& s, F&& f) {
    for (const auto* subs :
         {&s.property_schemas, &s.pattern_schemas, &s.additional_properties, &s.prefix_items,
          &s.items, &s.contains, &s.unevaluated_properties, &s.unevaluated_items}) {
      for (const Schema& sub : *subs) f(sub);
    }
  }

  // Every reference names its place, wherever it stands (applied or not): data names nothing.
  void name_targets(const Schema& s) {
    if (!s.ref_text.empty()) {
      const auto it = at_.find(s.ref);
      if (s.ref.empty() || it == at_.end()) {
        fail("a reference to no place: " + s.ref_text);
      } else {
        add_vertex(it->second, s.ref);
      }
    }
    each_placed(s, [&](const Schema& sub, const std::string&) { name_targets(sub); });
  }

  // The sets: the strongly connected parts of the vertices' edges, each vertex's index in its own.
  void find_sets() {
    const std::size_t n = vertices_.size();
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
    for (std::size_t k = 0; k < n; ++k) {
      std::set<int> out;
      for (const Schema* copy : copies_[k]) edges(*copy, true, out);
      for (int t : out) reach[k][t] = true;
    }
    close_reach(reach);
    set_of_.assign(n, -1);
    index_in_set_.assign(n, 0);
    sets_.clear();
    cyclic_.clear();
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
  }

  // Whether s is a reference and nothing more, annotations aside (examples, default, an
  // extension member): read as its target wherever it stands.
  static bool only_a_reference(const Schema& s) {
    if (s.ref_text.empty() || s.boolean || !s.id.empty()) return false;
    Schema bare;
    bare.ref_text = s.ref_text;
    bare.ref = s.ref;
    bare.dynamic = s.dynamic;
    for (const DataRef& d : s.data) {
      if (d.keyword == "examples" || d.keyword == "default" || d.keyword == "x-note") {
        bare.data.push_back(d);
      }
    }
    return text_of(bare) == text_of(s);
  }

  // The subschemas of s (in place on its value, not entering other vertices) at negated
  // positions that reach set `set` and are more than a reference.
  void negated_vertices(const Schema& s, int set, bool top, bool negated,
                        std::vector<const Schema*>& out) const {
    if (!top && vertex_of(&s) >= 0) return;
    if (negated && !only_a_reference(s)) {
      std::set<int> reached;
      edges(s, true, reached);
      if (std::any_of(reached.begin(), reached.end(), [&](int t) { return set_of_[t] == set; })) {
        out.push_back(&s);
      }
    }
    const bool conditional = !s.then_.empty() || !s.else_.empty();
    for (const auto* subs : {&s.all_of, &s.any_of, &s.dependent_schemas}) {
      for (const Schema& sub : *subs) negated_vertices(sub, set, false, false, out);
    }
    for (const auto* subs : {&s.one_of, &s.not_}) {
      for (const Schema& sub : *subs) negated_vertices(sub, set, false, true, out);
    }
    for (const Schema& sub : s.if_) negated_vertices(sub, set, false, conditional, out);
    for (const auto* subs : {&s.then_, &s.else_}) {
      if (never_applied(s, *subs)) continue;
      for (const Schema& sub : *subs) negated_vertices(sub, set, false, false, out);
    }
  }

  int vertex_of(const Schema* s) const {
    const auto it = vertex_.find(s);
    return it == vertex_.end() ? -1 : it->second;
  }
  int target_of(const Schema& s) const { return targets_.at(&s); }

  void edges(const Schema& s, bool top, std::set<int>& out) const {
    if (!top) {
      if (const int k = vertex_of(&s); k >= 0) {
        out.insert(k);
        return;
      }
    }
    if (!s.ref_text.empty()) out.insert(target_of(s));
    if (const auto it = more_targets_.find(&s); it != more_targets_.end()) {
      out.insert(it->second.begin(), it->second.end());
    }
    each_in_place(s, [&](const Schema& sub) { edges(sub, false, out); });
  }

  // A place stands in a set where the vertex whose body holds it in place is a member of one: a
  // place that a reference names but that reaches no member back still stands in the member's
  // body. Also notes, for each place in a set, its vertex, and whether only positive readings
  // lie between them (allOf, anyOf, then, else, dependentSchemas).
  void mark_in_set(const Schema& s, int owner, bool positive) {
    if (const int k = vertex_of(&s);
        k >= 0 && (!strict_ || owner < 0 || !cyclic_[set_of_[owner]] || cyclic_[set_of_[k]])) {
      owner = k;
      positive = true;
    }
    if (owner >= 0 && cyclic_[set_of_[owner]]) {
      in_set_.insert(&s);
      owner_[&s] = owner;
      if (positive) positive_.insert(&s);
    }
    for (const auto* subs : {&s.all_of, &s.any_of, &s.then_, &s.else_, &s.dependent_schemas}) {
      const bool applied = !never_applied(s, *subs);
      for (const Schema& sub : *subs) {
        mark_in_set(sub, applied ? owner : -1, applied && positive);
      }
    }
    for (const auto* subs : {&s.one_of, &s.not_, &s.if_}) {
      for (const Schema& sub : *subs) mark_in_set(sub, owner, false);
    }
    each_below(s, [&](const Schema& sub) { mark_in_set(sub, -1, false); });
    for (const Schema& sub : s.def_schemas) mark_in_set(sub, -1, false);
  }

  // One place, one answer: a copy of a place stands in a set where any copy of its class does
  // (each reading of the schema that holds it in place makes a copy, and one reading may be a
  // set's member where another is none), whichever copy the unfolding made first. A copy that
  // stands in no set's body reads the set from outside, so the owner it takes is only where
  // unevaluated_of finds the set's settled answers: any member's serves, as each reads the same
  // set on the value. Copies in two sets' bodies have no one owner to read: unevaluated_of does
  // not answer for them (none of their copies reads only positively then).
  void share_sets(const std::map<std::string, int>& alike) {
    std::map<int, std::vector<const Schema*>> classes;
    for (const auto& [place, part] : alike) {
      if (const auto it = at_.find(place); it != at_.end()) classes[part].push_back(it->second);
    }
    for (const auto& [part, copies] : classes) {
      std::set<int> sets;
      bool positive = true;
      int owner = -1;
      for (const Schema* copy : copies) {
        if (!in_set_.count(copy)) continue;
        const int o = owner_.at(copy);
        sets.insert(set_of_[o]);
        positive = positive && positive_.count(copy) > 0;
        if (owner < 0 || vertex_names_[o] < vertex_names_[owner]) owner = o;
      }
      if (sets.empty()) continue;
      for (const Schema* copy : copies) {
        if (!in_set_.count(copy)) {
          in_set_.insert(copy);
          owner_[copy] = owner;
        }
        if (positive && sets.size() == 1) {
          positive_.insert(copy);
        } else {
          positive_.erase(copy);
        }
      }
    }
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

  bool matches(const std::string& pattern, const std::string& name) {
    auto it = patterns_.find(pattern);
    if (it == patterns_.end()) it = patterns_.emplace(pattern, std::regex(pattern)).first;
    return std::regex_search(name, it->second);
  }

  // What properties and patternProperties name of the members of an object, by bit.
  Marks named_members(const Schema& s, const Val& v) {
    Marks m;
    for (std::size_t k = 0; k < v.names.size(); ++k) {
      const std::string& name = v.names[k];
      bool named = std::find(s.property_names.begin(), s.property_names.end(), name) !=
                   s.property_names.end();
      for (const std::string& pattern : s.pattern_names) named = named || matches(pattern, name);
      if (named) m.names |= 1u << k;
    }
    return m;
  }

  // What the keywords of s evaluate of v where their subschemas hold, the unevaluated keywords of
  // s itself included when `own_unevaluated` (they give everything, outside sets).
  Marks gives(const Schema& s, const Val& v, const Solve* solve, bool negated, Walk* walk,
              bool own_unevaluated) {
    Marks m;
    if (s.boolean) return m;
    if (v.kind == Val::Kind::kObj) {
      m = named_members(s, v);
      if (!s.additional_properties.empty()) m |= everything(v);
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
        if (!s.contains.empty() && holds(s.contains[0], v.items[k], solve, negated)) {
          m.items |= 1u << k;
        }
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
    if (!s.ref_text.empty()) {
      const int k = target_of(s);
      if (read_verdict(k, v, solve, negated)) m |= vertex_gives(k, v, solve, negated, walk);
    }
    return m;
  }

  // ---- the walk of place_lines

  void arrive(Lines& lines, int k, const Val& w, const std::string& cell, bool keyword,
              bool pointer, bool certain) {
    lines["/$defs/" + vertex_names_[k]].push_back(
        {&w, cell, keyword, pointer, certain, final_of(k, w).verdict});
  }

  void walk_vertex(Lines& lines, int k, const Val& w, const std::string& path, bool certain) {
    const auto [it, fresh] = walked_.try_emplace({k, &w}, certain);
    if (!fresh) {
      if (it->second || !certain) return;
      it->second = true;
    }
    if (!cyclic_[set_of_[k]]) {
      walk_body(lines, *vertices_[k], w, path, nullptr, false, certain);
      return;
    }
    final_of(k, w);
    const auto& [harsh, lenient] = settled_.at({set_of_[k], &w});
    const Solve solve{set_of_[k], &w, &harsh, &lenient};
    walk_body(lines, *vertices_[k], w, path, &solve, false, certain);
  }

  // The subschema `sub` applied to w in place; `cell`: where its line reports w, if anywhere.
  void walk_in_place(Lines& lines, const Schema& sub, const Val& w, const std::string& path,
                     const std::optional<std::string>& cell, const Solve* solve, bool ambiguous,
                     bool certain) {
    if (const int k = vertex_of(&sub); k >= 0) {
      if (cell) arrive(lines, k, w, *cell, false, false, certain);
      walk_vertex(lines, k, w, path, certain);
    } else {
      walk_body(lines, sub, w, path, solve, ambiguous, certain);
    }
  }

  // The keyword at s's `key`, whose line is its subschema's place, gives its own event on v.
  void keyword_event(Lines& lines, const Schema& s, const char* key, const Val& v,
                     const std::string& path, bool certain) {
    const std::string location = location_of_.at(&s) + "/" + key;
    if (!vertex_locations_.count(location)) return;
    lines[location].push_back({&v, path, true, false, certain, false});
  }

  // `ambiguous`: the walk is below a negative reading of the set it is deciding on v (or a
  // oneOf's branch, or an if's condition), where a decision may read either answer.
  void walk_body(Lines& lines, const Schema& s, const Val& v, const std::string& path,
                 const Solve* solve, bool ambiguous, bool certain) {
    if (s.boolean) return;
    const bool here = solve != nullptr && solve->value == &v;
    const Solve* reading = here ? solve : nullptr;
    // Whether trace applies what a decision guards: 2 surely, 1 maybe, 0 not. Inside the set,
    // read harshly and leniently; where the two differ, maybe.
    const auto decide = [&](auto&& holds_when) -> int {
      const bool harsh = holds_when(false);
      const bool lenient = here ? holds_when(true) : harsh;
      return harsh && lenient ? 2 : harsh || lenient ? 1 : 0;
    };
    const auto in_place = [&](const Schema& sub, int how, bool below_negation) {
      if (how == 0) return;
      walk_in_place(lines, sub, v, path, path, solve, ambiguous || (here && below_negation),
                    certain && how == 2);
    };
    if (!s.ref_text.empty()) {
      const int k = target_of(s);
      arrive(lines, k, v, path, false, true, certain);
      walk_vertex(lines, k, v, path, certain);
    }
    for (const Schema& sub : s.all_of) in_place(sub, 2, false);
    for (const Schema& sub : s.any_of) in_place(sub, 2, false);
    for (const Schema& sub : s.one_of) in_place(sub, 2, true);
    if (!s.not_.empty()) {
      keyword_event(lines, s, "not", v, path, certain);
      walk_in_place(lines, s.not_[0], v, path, std::nullopt, solve, ambiguous || here, certain);
    }
    if (!s.if_.empty()) {
      const Schema& condition = s.if_[0];
      in_place(condition, 2, true);
      const int holds_now =
          decide([&](bool negated) { return holds(condition, v, reading, negated); });
      if (!s.then_.empty()) in_place(s.then_[0], holds_now, false);
      if (!s.else_.empty()) in_place(s.else_[0], 2 - holds_now, false);
    }
    if (v.kind == Val::Kind::kObj) {
      for (std::size_t k = 0; k < s.dependent_names.size(); ++k) {
        if (v.member(s.dependent_names[k]) != nullptr) in_place(s.dependent_schemas[k], 2, false);
      }
      // A declared or pattern member reports its place's event at its own path.
      const bool additional = !s.additional_properties.empty();
      const Marks named = named_members(s, v);
      for (std::size_t m = 0; m < v.names.size(); ++m) {
        const std::string& name = v.names[m];
        const std::string member_path = path + "/" + escaped(name);
        for (std::size_t k = 0; k < s.property_names.size(); ++k) {
          if (s.property_names[k] == name) {
            walk_in_place(lines, s.property_schemas[k], v.members[m], member_path, member_path,
                          solve, false, certain);
          }
        }
        for (std::size_t k = 0; k < s.pattern_names.size(); ++k) {
          if (matches(s.pattern_names[k], name)) {
            walk_in_place(lines, s.pattern_schemas[k], v.members[m], member_path, member_path,
                          solve, false, certain);
          }
        }
        if (additional && !(named.names >> m & 1)) {
          walk_in_place(lines, s.additional_properties[0], v.members[m], member_path,
                        std::nullopt, solve, false, certain);
        }
      }
      if (additional) keyword_event(lines, s, "additionalProperties", v, path, certain);
      if (!s.unevaluated_properties.empty()) {
        keyword_event(lines, s, "unevaluatedProperties", v, path, certain);
        const auto [surely, maybe] = unevaluated_here(s, v, solve, here && ambiguous);
        for (std::size_t m = 0; m < v.names.size(); ++m) {
          if (maybe.names >> m & 1) {
            walk_in_place(lines, s.unevaluated_properties[0], v.members[m],
                          path + "/" + escaped(v.names[m]), std::nullopt, solve, false,
                          certain && (surely.names >> m & 1));
          }
        }
      }
    }
    if (v.kind == Val::Kind::kArr) {
      if (!s.items.empty()) keyword_event(lines, s, "items", v, path, certain);
      if (!s.contains.empty()) keyword_event(lines, s, "contains", v, path, certain);
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        const std::string item_path = path + "/" + std::to_string(i);
        if (i < s.prefix_items.size()) {
          walk_in_place(lines, s.prefix_items[i], v.items[i], item_path, item_path, solve, false,
                        certain);
        } else if (!s.items.empty()) {
          walk_in_place(lines, s.items[0], v.items[i], item_path, std::nullopt, solve, false,
                        certain);
        }
        if (!s.contains.empty()) {
          walk_in_place(lines, s.contains[0], v.items[i], item_path, std::nullopt, solve, false,
                        certain);
        }
      }
      if (!s.unevaluated_items.empty()) {
        keyword_event(lines, s, "unevaluatedItems", v, path, certain);
        const auto [surely, maybe] = unevaluated_here(s, v, solve, here && ambiguous);
        for (std::size_t i = 0; i < v.items.size(); ++i) {
          if (maybe.items >> i & 1) {
            walk_in_place(lines, s.unevaluated_items[0], v.items[i],
                          path + "/" + std::to_string(i), std::nullopt, solve, false,
                          certain && (surely.items >> i & 1));
          }
        }
      }
    }
  }

  // What s's unevaluated keywords apply their subschemas to on v: surely, and maybe (read both
  // ways where `both`).
  std::pair<Marks, Marks> unevaluated_here(const Schema& s, const Val& v, const Solve* solve,
                                           bool both) {
    const Marks all = everything(v);
    const auto left = [&](bool negated) {
      const Marks seen = gives(s, v, solve, negated, nullptr, false);
      return Marks{all.names & ~seen.names, all.items & ~seen.items};
    };
    const Marks harsh = left(false);
    if (!both) return {harsh, harsh};
    const Marks lenient = left(true);
    return {Marks{harsh.names & lenient.names, harsh.items & lenient.items},
            Marks{harsh.names | lenient.names, harsh.items | lenient.items}};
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
    for (const DataRef& d : s.data) {
      if (d.keyword == "const" || d.keyword == "enum") ok &= equal(v, data_value(d));
    }
    if (v.kind == Val::Kind::kObj) {
      for (const std::string& name : s.required) ok &= v.member(name) != nullptr;
      for (std::size_t k = 0; k < s.property_names.size(); ++k) {
        if (const Val* m = v.member(s.property_names[k])) {
          ok &= holds(s.property_schemas[k], *m, solve, negated);
        }
      }
      for (std::size_t k = 0; k < v.names.size(); ++k) {
        for (std::size_t p = 0; p < s.pattern_names.size(); ++p) {
          if (matches(s.pattern_names[p], v.names[k])) {
            ok &= holds(s.pattern_schemas[p], v.members[k], solve, negated);
          }
        }
      }
      if (!s.additional_properties.empty()) {
        const Marks named = named_members(s, v);
        for (std::size_t k = 0; k < v.names.size(); ++k) {
          if (!(named.names >> k & 1)) {
            ok &= holds(s.additional_properties[0], v.members[k], solve, negated);
          }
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
      bool contained = false;
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (k < s.prefix_items.size()) {
          ok &= holds(s.prefix_items[k], v.items[k], solve, negated);
        } else if (!s.items.empty()) {
          ok &= holds(s.items[0], v.items[k], solve, negated);
        }
        if (!s.contains.empty()) contained |= holds(s.contains[0], v.items[k], solve, negated);
      }
      if (!s.contains.empty()) ok &= contained;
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
    // An if with neither then nor else applies nothing here: its condition only gives. A then or
    // else with no if beside it is never applied.
    if (!s.if_.empty() && (!s.then_.empty() || !s.else_.empty())) {
      const Schema& condition = s.if_[0];
      ok &= (holds(condition, v, solve, negated) && branch_holds(s.then_, v, solve, negated)) ||
            (!holds(condition, v, solve, !negated) && branch_holds(s.else_, v, solve, negated));
    }
    if (!s.ref_text.empty()) ok &= read_verdict(target_of(s), v, solve, negated);
    return ok;
  }

  const Definitions& defs_;
  const bool strict_;
  std::map<std::string, const Schema*> at_;
  std::set<std::string> schema_locations_, locations_;
  std::map<const Schema*, std::string> location_of_;
  std::set<std::string> vertex_locations_;
  // The vertices place_lines has walked on a value, and whether under every reading.
  std::map<std::pair<int, const Val*>, bool> walked_;
  std::unordered_map<const Schema*, int> vertex_;
  std::unordered_map<const Schema*, int> targets_;
  std::unordered_map<const Schema*, std::vector<int>> more_targets_;
  std::vector<const Schema*> vertices_;
  // Each vertex's copies (its own schema first), and the vertices of each part of copies.
  std::vector<std::vector<const Schema*>> copies_;
  std::map<std::string, int> alike_;
  std::map<int, std::vector<int>> part_vertices_;
  std::vector<std::string> vertex_names_;
  std::vector<int> set_of_, index_in_set_;
  std::vector<std::vector<int>> sets_;
  std::vector<bool> cyclic_;
  std::set<const Schema*> in_set_;
  std::map<const Schema*, int> owner_;
  std::set<const Schema*> positive_;
  std::map<std::string, std::regex> patterns_;
  // The settled harsh answer of a set on a value, and the lenient answer it read negatively.
  std::map<std::pair<int, const Val*>, std::pair<State, State>> settled_;
  std::map<std::pair<int, const Val*>, Final> finals_;
  std::set<std::pair<int, const Val*>> deciding_;
  bool fault_ = false;
  std::string fault_text_;
};

}  // namespace quorvela::tessaly::places_differential
