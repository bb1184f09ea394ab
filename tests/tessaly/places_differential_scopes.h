// Dynamic scopes for the places differential's reference, written plainly and apart from the
// validator. A reference whose initial (static) target declares a "$dynamicAnchor" of the name
// its fragment gives resolves to the place that declares that dynamic anchor in the outermost
// resource of the dynamic scope (the resources entered on the way to the reference, outermost
// first) that declares it, or to the initial target where no resource in scope declares it: the
// lookup of an anchor name is the same for "$ref" and "$dynamicRef", so a "$ref" to a dynamic
// anchor's name reads the scope too; any other "$dynamicRef" reads as a "$ref". The document is
// the first resource of every scope; a reference into another resource enters it.
//
// What a scope resolves is the resource that first declared each dynamic anchor name on the way,
// since a resource entered again changes no outermost declaration; so a scope is known by that
// map, and there are few. The document is unfolded into one with no dynamic reference: each
// definition stands once per scope it is read under (the clone "d1@0", "d1@1", ...), every
// reference names the clone its target is read in, and a "$dynamicRef" names the place its scope
// resolves it to. Clones are then merged place by place: a reference to a place names one clone
// for every scope under which what the place applies resolves alike, so that a place is two
// vertices only where what it reads differs. The reference then reads the unfolded
// document as any other: sets, verdicts, annotations and the vertices at negated positions of a
// member's body all apply through a "$dynamicRef" as through a "$ref". One place is one answer,
// whichever clone the unfolding made first: a place merged from clones has the edges of each
// (where a branch never applied reads them apart), and the copies of one place that stand in
// clones kept apart stand in a set where any of them does. What it answers about a
// location of the document is what it answers about that location in each clone: a keyword
// counts a value once per side it takes under the scopes that lead the value to it. A place that
// is a vertex in one clone (a reference names it, or it stands at a negated position of a set's
// member) is one in every clone, where it answers as it does in place, so that its line is one
// place's line under every scope; a copy alike to one that is a vertex already is that vertex,
// unless a branch never applied reads the two apart.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "places_differential_reference.h"
#include "places_differential_schemas.h"

namespace quorvela::tessaly::places_differential {

// A document unfolded by dynamic scope: no place in it holds a dynamic reference.
struct Unfolded {
  Definitions defs;
  std::vector<int> origin;       // each clone's definition in the document
  std::vector<int> root_clone;   // per definition: the clone {"$ref": "#/$defs/<def>"} reads
  std::map<std::string, std::vector<std::string>> clones;  // each definition's clones, by name
  Copies copies;  // what the merging knows of the copies of each place (none without scopes)
  std::string fault;
};

class Unfolding {
 public:
  explicit Unfolding(const Definitions& d) : d_(d) {
    out_.root_clone.resize(d.names.size());
    out_.fault.clear();
    if (!d.has_dynamic()) {
      out_.defs = d;
      for (std::size_t k = 0; k < d.names.size(); ++k) {
        out_.origin.push_back(static_cast<int>(k));
        out_.root_clone[k] = static_cast<int>(k);
        out_.clones[d.names[k]] = {d.names[k]};
      }
      return;
    }
    for (std::size_t k = 0; k < d.names.size(); ++k) {
      const auto walk = [&](auto& self, const Schema& s, const std::string& at) -> void {
        at_[at] = &s;
        each_placed(s, [&](const Schema& sub, const std::string& suffix) {
          self(self, sub, at + suffix);
        });
      };
      walk(walk, d.schemas[k], d.names[k]);
    }
    // A pointer past the document's places (a shrunk document may have lost the place another
    // part still names) names nothing: the document does not load, as the reference says of a
    // document with no dynamic scopes.
    for (std::size_t k = 0; k < d.names.size() && out_.fault.empty(); ++k) {
      const auto walk = [&](auto& self, const Schema& s) -> void {
        if (!s.ref_text.empty() && !at_.count(s.ref)) {
          out_.fault = "a reference to no place: " + s.ref_text;
        }
        each_placed(s, [&](const Schema& sub, const std::string&) { self(self, sub); });
      };
      walk(walk, d.schemas[k]);
    }
    if (!out_.fault.empty()) return;
    // A name declared twice in one resource names no place: the document does not load.
    std::set<std::pair<int, std::string>> declared;
    for (std::size_t k = 0; k < d.names.size(); ++k) {
      const auto walk = [&](auto& self, const Schema& s) -> void {
        if (!s.dynamic_anchor.empty() &&
            !declared.emplace(resource_of(static_cast<int>(k)), s.dynamic_anchor).second) {
          out_.fault = "the dynamic anchor " + s.dynamic_anchor + " twice in one resource";
        }
        each_placed(s, [&](const Schema& sub, const std::string&) { self(self, sub); });
      };
      walk(walk, d.schemas[k]);
    }
    if (!out_.fault.empty()) return;
    const Scope start = enter({}, -1);
    for (std::size_t k = 0; k < d.names.size() && out_.fault.empty(); ++k) {
      const int def = static_cast<int>(k);
      out_.root_clone[k] = clone(def, enter(start, resource_of(def)));
    }
    if (out_.fault.empty()) merge_alike();
  }

  Unfolded take() { return std::move(out_); }

 private:
  // Each dynamic anchor name in scope, with the resource that first declared it (-1: the
  // document's own).
  using Scope = std::map<std::string, int>;

  int resource_of(int def) const { return d_.schemas[def].id.empty() ? -1 : def; }

  // The scope once `resource` is entered: the names it declares that no outer resource did.
  Scope enter(Scope scope, int resource) const {
    for (std::size_t k = 0; k < d_.schemas.size(); ++k) {
      if (resource_of(static_cast<int>(k)) != resource) continue;
      const auto walk = [&](auto& self, const Schema& s) -> void {
        if (!s.dynamic_anchor.empty()) scope.emplace(s.dynamic_anchor, resource);
        each_placed(s, [&](const Schema& sub, const std::string&) { self(self, sub); });
      };
      walk(walk, d_.schemas[k]);
    }
    return scope;
  }

  // The clone of definition `def` read under `scope` (which has entered its resource).
  int clone(int def, const Scope& scope) {
    const auto key = std::make_pair(def, scope);
    if (const auto it = made_.find(key); it != made_.end()) return it->second;
    const int index = static_cast<int>(out_.defs.names.size());
    // Far past what the documents here need: each definition per map of a few names.
    if (index > 400) {
      out_.fault = "too many dynamic scopes";
      return 0;
    }
    made_[key] = index;
    std::vector<std::string>& named = out_.clones[d_.names[def]];
    out_.defs.names.push_back(d_.names[def] + "@" + std::to_string(named.size()));
    named.push_back(out_.defs.names.back());
    out_.defs.schemas.emplace_back();
    out_.origin.push_back(def);
    Schema body = d_.schemas[def];
    rewrite(body, scope);
    out_.defs.schemas[index] = std::move(body);
    return index;
  }

  // Points every reference of s (at every depth) at the clone its target is read in.
  void rewrite(Schema& s, const Scope& scope) {
    if (!s.ref_text.empty() && out_.fault.empty()) {
      std::string place = s.ref;
      const std::size_t hash = s.ref_text.find('#');
      const std::string anchor = hash == std::string::npos ? "" : s.ref_text.substr(hash + 1);
      const auto initial = at_.find(place);
      // Dynamic only where the initial target declares that name as a dynamic anchor.
      if (!anchor.empty() && anchor[0] != '/' && initial != at_.end() &&
          initial->second->dynamic_anchor == anchor) {
        const auto bound = scope.find(anchor);
        if (bound != scope.end()) {
          const std::optional<std::string> outermost =
              anchor_place(anchor, bound->second, d_, true);
          if (!outermost) {
            out_.fault = "no place declares the dynamic anchor of " + s.ref_text;
            return;
          }
          place = *outermost;
        }
      }
      const std::size_t slash = place.find('/');
      const std::string name = place.substr(0, slash);
      const std::string rest = slash == std::string::npos ? "" : place.substr(slash);
      const auto it = std::find(d_.names.begin(), d_.names.end(), name);
      if (it == d_.names.end()) {
        out_.fault = "a reference to no definition: " + s.ref_text;
        return;
      }
      const int target = static_cast<int>(it - d_.names.begin());
      const int c = clone(target, enter(scope, resource_of(target)));
      s.ref = out_.defs.names[c] + rest;
    }
    each_placed(s, [&](Schema& sub, const std::string&) { rewrite(sub, scope); });
  }

  // Clones that resolve alike are one, place by place: scopes that differ only in names nothing
  // a place applies on its way reads as a dynamic anchor are one scope there. (Two copies of one
  // reading would stand in two sets where the document has one, and a negation between them
  // would read a final verdict where it reads the set's other answer.) A place's reading is its
  // own reference's target and the places it applies in place, on its value or on its members
  // and items: a $defs entry, a then or else with no if beside it and the branch a boolean
  // condition never takes apply nothing where they stand, so a clone differing there alone
  // reads alike (a declaration that only such a branch reads changes nothing). The coarsest split
  // of the (clone, place) pairs of each place in which pairs of one part have the same reference
  // target's part and the same parts below; a reference names the first clone of its target's
  // part, and the clones no reference names then (nor a root) are dropped. What the first clone
  // cannot say for the others is kept beside the merged document (Copies): each kept place's
  // part, and the targets the merged clones' references have where the kept clone's differ.
  void merge_alike() {
    const std::size_t n = out_.defs.names.size();
    // Every (clone, place): its place below the clone's root, its reference's target, and the
    // places it applies.
    struct Pair {
      int clone;
      std::string place;
      int target = -1;  // a pair
      std::vector<int> applied;
    };
    std::vector<Pair> pairs;
    std::map<std::pair<int, std::string>, int> index;
    std::map<std::pair<int, std::string>, const Schema*> placed;
    for (std::size_t c = 0; c < n; ++c) {
      const auto walk = [&](auto& self, const Schema& s, const std::string& at) -> int {
        const int k = static_cast<int>(pairs.size());
        pairs.push_back(Pair{static_cast<int>(c), at, -1, {}});
        index[{static_cast<int>(c), at}] = k;
        placed[{static_cast<int>(c), at}] = &s;
        each_placed(s, [&](const Schema& sub, const std::string& suffix) {
          const int child = self(self, sub, at + suffix);
          const bool unapplied = (suffix == "/then" && never_applied(s, s.then_)) ||
                                 (suffix == "/else" && never_applied(s, s.else_));
          if (!unapplied && !suffix.starts_with("/$defs/")) pairs[k].applied.push_back(child);
        });
        return k;
      };
      walk(walk, out_.defs.schemas[c], "");
    }
    const auto named = [&](const std::string& ref) {
      const std::size_t slash = ref.find('/');
      const auto it = std::find(out_.defs.names.begin(), out_.defs.names.end(),
                                ref.substr(0, slash));
      return std::make_pair(static_cast<int>(it - out_.defs.names.begin()),
                            slash == std::string::npos ? std::string() : ref.substr(slash));
    };
    for (std::size_t c = 0; c < n; ++c) {
      const auto walk = [&](auto& self, const Schema& s, const std::string& at) -> void {
        if (!s.ref_text.empty()) pairs[index.at({static_cast<int>(c), at})].target =
            index.at(named(s.ref));
        each_placed(s, [&](const Schema& sub, const std::string& suffix) {
          self(self, sub, at + suffix);
        });
      };
      walk(walk, out_.defs.schemas[c], "");
    }
    std::vector<int> part(pairs.size());
    {
      std::map<std::pair<int, std::string>, int> first;
      for (std::size_t k = 0; k < pairs.size(); ++k) {
        part[k] = first.try_emplace({out_.origin[pairs[k].clone], pairs[k].place},
                                    static_cast<int>(first.size()))
                      .first->second;
      }
    }
    for (std::size_t count = 0;;) {
      std::map<std::tuple<int, int, std::vector<int>>, int> parts;
      std::vector<int> next(pairs.size());
      for (std::size_t k = 0; k < pairs.size(); ++k) {
        std::vector<int> below;
        for (const int child : pairs[k].applied) below.push_back(part[child]);
        const int target = pairs[k].target < 0 ? -1 : part[pairs[k].target];
        next[k] = parts.try_emplace({part[k], target, std::move(below)},
                                    static_cast<int>(parts.size()))
                      .first->second;
      }
      part = std::move(next);
      if (parts.size() == count) break;
      count = parts.size();
    }
    // Each part is its first clone's pair.
    std::map<int, int> first;
    for (std::size_t k = 0; k < pairs.size(); ++k) first.try_emplace(part[k], pairs[k].clone);
    const auto to = [&](int clone, const std::string& place) {
      return first.at(part[index.at({clone, place})]);
    };
    std::set<int> kept;
    std::vector<int> roots;
    for (const int c : out_.root_clone) {
      roots.push_back(to(c, ""));
      kept.insert(roots.back());
    }
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      if (pairs[k].target >= 0) kept.insert(first.at(part[pairs[k].target]));
    }
    Unfolded merged;
    std::map<int, int> renumbered;
    for (const int c : kept) {
      renumbered[c] = static_cast<int>(merged.defs.names.size());
      merged.defs.names.push_back(out_.defs.names[c]);
      merged.defs.schemas.push_back(out_.defs.schemas[c]);
      merged.origin.push_back(out_.origin[c]);
      merged.clones[d_.names[out_.origin[c]]].push_back(out_.defs.names[c]);
    }
    for (Schema& s : merged.defs.schemas) {
      const auto walk = [&](auto& self, Schema& at) -> void {
        if (!at.ref_text.empty()) {
          const auto [clone, place] = named(at.ref);
          at.ref = out_.defs.names[to(clone, place)] + place;
        }
        each_placed(at, [&](Schema& sub, const std::string&) { self(self, sub); });
      };
      walk(walk, s);
    }
    for (const int c : roots) merged.root_clone.push_back(renumbered.at(c));
    // The copies of one part are one place: each kept copy knows its part.
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      if (kept.count(pairs[k].clone)) {
        merged.copies.alike[out_.defs.names[pairs[k].clone] + pairs[k].place] = part[k];
      }
    }
    // A clone merged into another is read as that one wherever a reference enters it (or a root
    // does), and so is everything it holds in place below the entry: where what it holds differs
    // from what stands there in the kept clone (a branch never applied reads apart under the two
    // scopes), the kept place has the edges of both, so that it stands in a set where any reading
    // merged into it does, whichever of them was cloned first.
    std::map<int, std::set<std::string>> entries;
    for (const int c : out_.root_clone) entries[c].insert("");
    for (const Pair& p : pairs) {
      if (p.target >= 0) entries[pairs[p.target].clone].insert(pairs[p.target].place);
    }
    const auto merged_target = [&](const Pair& p) {
      const Pair& t = pairs[p.target];
      return out_.defs.names[to(t.clone, t.place)] + t.place;
    };
    for (const auto& [c, places] : entries) {
      for (const std::string& entry : places) {
        const int kept_clone = to(c, entry);
        if (kept_clone == c) continue;
        const auto walk = [&](auto& self, const Schema& s, const std::string& at) -> void {
          const Pair& mine = pairs[index.at({c, at})];
          if (mine.target >= 0) {
            const std::string target = merged_target(mine);
            if (target != merged_target(pairs[index.at({kept_clone, at})])) {
              merged.copies.more_targets[out_.defs.names[kept_clone] + at].insert(target);
            }
          }
          each_placed(s, [&](const Schema& sub, const std::string& suffix) {
            if (!suffix.starts_with("/$defs/")) self(self, sub, at + suffix);
          });
        };
        walk(walk, *placed.at({c, entry}), entry);
      }
    }
    out_ = std::move(merged);
  }

  const Definitions& d_;
  std::map<std::string, const Schema*> at_;
  std::map<std::pair<int, Scope>, int> made_;
  Unfolded out_;
};

// The reference over a document with dynamic scopes: the reference of its unfolding, asked and
// answering by the document's own locations.
class ScopedReference {
 public:
  ScopedReference(const Definitions& d, bool strict = true) : unfolded_(Unfolding(d).take()) {
    inner_.emplace(unfolded_.defs, strict, std::set<std::string>{}, unfolded_.copies);
    // Every clone's vertices in every clone; a vertex added may make others, at negated
    // positions of a set's member: to a fixed point, which the few clones reach in steps.
    std::set<std::string> also;
    for (bool more = d.has_dynamic(); more && !inner_->fault();) {
      more = false;
      for (const std::string& place : inner_->vertex_places()) {
        for (const std::string& l : clones_of(original("/$defs/" + place))) {
          more = also.insert(l.substr(7)).second || more;
        }
      }
      if (more) inner_.emplace(unfolded_.defs, strict, also, unfolded_.copies);
    }
  }
  ScopedReference(const ScopedReference&) = delete;
  ScopedReference& operator=(const ScopedReference&) = delete;

  bool fault() const { return !unfolded_.fault.empty() || inner_->fault(); }
  std::string fault_text() const {
    return unfolded_.fault.empty() ? inner_->fault_text() : unfolded_.fault;
  }
  const Unfolded& unfolded() const { return unfolded_; }

  bool verdict(int def, const Val& value) {
    return inner_->verdict(unfolded_.root_clone[def], value);
  }
  bool in_a_set(int def) const { return inner_->in_a_set(unfolded_.root_clone[def]); }

  // How many scopes the definition holding `location` is read under (1 outside $defs).
  int scopes_of(const std::string& location) const {
    return static_cast<int>(clones_of(location).size());
  }

  // What each location is, asked once per location (the checks ask it of every figure).
  bool schema_location(const std::string& location) const {
    return remembered(location, 0, [&](const std::string& l) { return inner_->schema_location(l); });
  }
  bool known_location(const std::string& location) const {
    return remembered(location, 1, [&](const std::string& l) { return inner_->known_location(l); });
  }
  bool vertex_location(const std::string& location) const {
    return remembered(location, 2, [&](const std::string& l) { return inner_->vertex_location(l); });
  }
  bool pointer_place(const std::string& location) const {
    return remembered(location, 3, [&](const std::string& l) { return inner_->pointer_place(l); });
  }
  // The place's form is the same in every clone.
  bool false_place(const std::string& location) const {
    return inner_->false_place(clones_of(location).front());
  }
  bool folded_false(const std::string& location) const {
    return inner_->folded_false(clones_of(location).front());
  }
  static bool keyword_line(const std::string& location) {
    return Reference::keyword_line(location);
  }

  // The values each place's own line counts under the root over `defs`, by the document's
  // locations: one value may come under several scopes, each with the place's verdict there.
  Reference::Lines place_lines(const std::vector<int>& defs, const Val& value) {
    std::vector<int> clones;
    for (const int def : defs) clones.push_back(unfolded_.root_clone[def]);
    Reference::Lines out;
    keyword_scopes_.clear();
    for (auto& [location, values] : inner_->place_lines(clones, value)) {
      auto& line = out[original(location)];
      line.insert(line.end(), values.begin(), values.end());
      std::set<std::string> cells;
      for (const Reference::LineValue& v : values) {
        if (v.keyword) cells.insert(v.cell);
      }
      for (const std::string& cell : cells) ++keyword_scopes_[{original(location), cell}];
    }
    return out;
  }
  // Under how many scopes the last place_lines reached the keyword whose line is its
  // subschema's place at `location`, on the value at `cell`: under two, it may take both sides.
  int keyword_scopes(const std::string& location, const std::string& cell) const {
    const auto it = keyword_scopes_.find({location, cell});
    return it == keyword_scopes_.end() ? 0 : it->second;
  }

  // The locations below $defs (the document's) that the roots over `defs` can reach at all, on
  // any value: every place applied where it stands (on its value, a member or an item; never a
  // $defs entry nor a branch that is never applied), every reference's target as the scope
  // reading it resolves it, and the keywords of each. Nothing else is compiled for these roots,
  // so trace counts nothing elsewhere: not at a dynamic target no scope reaches, nor at a
  // declaration that only a branch never applied would read.
  std::set<std::string> reachable(const std::vector<int>& defs) const {
    std::map<std::string, const Schema*>& at = unfolded_at_;
    const bool known = !at.empty();
    for (std::size_t k = 0; !known && k < unfolded_.defs.names.size(); ++k) {
      const auto walk = [&](auto& self, const Schema& s, const std::string& place) -> void {
        at[place] = &s;
        each_placed(s, [&](const Schema& sub, const std::string& suffix) {
          self(self, sub, place + suffix);
        });
      };
      walk(walk, unfolded_.defs.schemas[k], unfolded_.defs.names[k]);
    }
    std::set<std::string> out, seen;
    std::vector<std::string> todo;
    for (const int def : defs) todo.push_back(unfolded_.defs.names[unfolded_.root_clone[def]]);
    while (!todo.empty()) {
      const std::string place = std::move(todo.back());
      todo.pop_back();
      const auto it = at.find(place);
      if (it == at.end() || !seen.insert(place).second) continue;
      const Schema& s = *it->second;
      const std::string location = original("/$defs/" + place);
      out.insert(location);
      if (s.boolean) continue;
      for (const std::string& keyword : keywords_of(s)) out.insert(location + "/" + keyword);
      if (!s.ref_text.empty()) todo.push_back(s.ref);
      each_placed(s, [&](const Schema& sub, const std::string& suffix) {
        const bool unapplied = (suffix == "/then" && never_applied(s, s.then_)) ||
                               (suffix == "/else" && never_applied(s, s.else_));
        if (!unapplied && !suffix.starts_with("/$defs/")) todo.push_back(place + suffix);
      });
    }
    return out;
  }

  // What the unevaluated keyword at `at` applies its subschema to, where every scope it is read
  // under answers alike.
  std::optional<std::set<std::string>> unevaluated_of(const std::string& at, bool properties,
                                                      const Val& v) {
    const auto key = std::make_tuple(at, properties, &v);
    if (const auto it = unevaluated_.find(key); it != unevaluated_.end()) return it->second;
    return unevaluated_[key] = unevaluated_once(at, properties, v);
  }

 private:
  std::optional<std::set<std::string>> unevaluated_once(const std::string& at, bool properties,
                                                        const Val& v) {
    std::optional<std::set<std::string>> out;
    for (const std::string& l : clones_of("/$defs/" + at)) {
      const auto one = inner_->unevaluated_of(l.substr(7), properties, v);
      if (!one || (out && *out != *one)) return std::nullopt;
      out = one;
    }
    return out;
  }

 private:
  // The location in each clone of the definition that holds `location` (itself outside $defs).
  std::vector<std::string> clones_of(const std::string& location) const {
    if (!location.starts_with("/$defs/")) return {location};
    const std::size_t end = std::min(location.find('/', 7), location.size());
    const auto it = unfolded_.clones.find(location.substr(7, end - 7));
    if (it == unfolded_.clones.end()) return {location};
    std::vector<std::string> out;
    for (const std::string& name : it->second) out.push_back("/$defs/" + name + location.substr(end));
    return out;
  }
  template <typename F>
  bool any_clone(const std::string& location, F&& f) const {
    const std::vector<std::string> all = clones_of(location);
    return std::any_of(all.begin(), all.end(), f);
  }
  template <typename F>
  bool remembered(const std::string& location, int question, F&& f) const {
    auto& answers = answers_[question];
    if (const auto it = answers.find(location); it != answers.end()) return it->second;
    return answers[location] = any_clone(location, f);
  }
  // A clone's location as the document's.
  static std::string original(const std::string& location) {
    if (!location.starts_with("/$defs/")) return location;
    const std::size_t end = std::min(location.find('/', 7), location.size());
    const std::size_t at = location.find('@', 7);
    if (at == std::string::npos || at > end) return location;
    return location.substr(0, at) + location.substr(end);
  }

  Unfolded unfolded_;
  std::optional<Reference> inner_;
  mutable std::unordered_map<std::string, bool> answers_[4];
  // Every place of the unfolding by its name there, once reachable asks.
  mutable std::map<std::string, const Schema*> unfolded_at_;
  // What unevaluated_of answered, by (place, properties, value): the values a reference is asked
  // about stay where they are while it lives.
  std::map<std::tuple<std::string, bool, const Val*>, std::optional<std::set<std::string>>>
      unevaluated_;
  std::map<std::pair<std::string, std::string>, int> keyword_scopes_;
};

}  // namespace quorvela::tessaly::places_differential
