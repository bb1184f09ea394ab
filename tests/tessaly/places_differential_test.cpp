// Random small schemas whose places reach one another beside unevaluated keywords, checked against
// the reference in places_differential_reference.h: under every root (each definition, and an
// anyOf and an allOf of two in both orders) every operation must give the reference's verdict,
// trace must count each value once per keyword, on the same side whichever root reached the
// keyword, and an anyOf of two must answer the or of the two alone, an allOf the and.
//
// Beside the reference, the validator is checked against itself: the same document with its
// reference-shaped data made plainly data, with every reference spelled "#/$defs/..." and no
// resource of its own, or with pointers added that no value follows, must answer alike.
//
// Two families of random documents: every shape but dynamic scopes (RandomSchemas), and
// resources read through "$dynamicRef"s under several dynamic scopes (DynamicScopes). The
// default run checks a few fixed seeds of each; RunSettings lists the variables that ask for
// other seeds, sizes and shapes, and for shrinking what disagrees. A sweep of many random seeds
// per family, outside the default run (its tests skip unless asked), from the checkout's root:
//
//   QV_PLACES_SWEEP=200 ctest --test-dir build/py -R PlacesDifferential.Sweep -V
//
// prints per family the seeds run and failing and the disagreements by kind of check, and
// (with QV_PLACES_FINDINGS, an existing folder) writes the shrunk first disagreement of each
// kind there as JSON with a line in findings.md; QV_PLACES_SIZE, QV_PLACES_JOBS and
// QV_PLACES_SWEEP_FROM set the schemas per seed (30, and 10 with dynamic scopes), the threads (3)
// and the first of the sweep's seeds (0). It fails as the default run does, on every kind of
// check that no listed deviation names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "differential_util.h"
#include "object_keywords_util.h"
#include "places_differential_generator.h"
#include "places_differential_known_answers.h"
#include "places_differential_reference.h"
#include "places_differential_schemas.h"
#include "places_differential_scopes.h"

namespace quorvela::tessaly::places_differential {
namespace {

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

// The sub-value at an instance path ("/a/0", "/x~1y").
const Val* value_at(const Val& root, const std::string& path) {
  const Val* v = &root;
  std::size_t from = 0;
  while (v != nullptr && from < path.size()) {
    const std::size_t end = std::min(path.find('/', from + 1), path.size());
    const std::string step = unescaped(path.substr(from + 1, end - from - 1));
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
  int in_sets = 0;       // schemas with a definition in a set
  int unevaluated = 0;   // applications of unevaluated keywords checked
  int errors = 0;        // errors of iter_errors checked
  int place_values = 0;  // values the reference brings to places' own lines, checked per value
  int two_scopes = 0;    // schemas with a definition read under two dynamic scopes
  int three_scopes = 0;  // ... and under three
  Counts& operator+=(const Counts& o) {
    schemas += o.schemas;
    pairs += o.pairs;
    valid += o.valid;
    in_sets += o.in_sets;
    unevaluated += o.unevaluated;
    errors += o.errors;
    place_values += o.place_values;
    two_scopes += o.two_scopes;
    three_scopes += o.three_scopes;
    return *this;
  }
};

// One root over the definitions: its text, what the reference answers for it, and the locations
// of its own keywords, with the definitions its references name.
struct Root {
  std::string name;
  std::string text;
  std::vector<int> defs;  // {k}: "$ref" to defs[k]; {i, j}: anyOf (or allOf) of both, in order
  std::set<std::string> locations;
  bool all = false;  // an allOf of two
};

// The roots over the first `count` definitions (all by default) of the document d.
std::vector<Root> roots_of(const Definitions& d, std::size_t count = SIZE_MAX) {
  std::vector<Root> out;
  const std::string document = document_text(d);
  count = std::min(count, d.names.size());
  const auto ref = [&](int k) { return "{\"$ref\": \"#/$defs/" + d.names[k] + "\"}"; };
  for (std::size_t k = 0; k < count; ++k) {
    const int def_k = static_cast<int>(k);
    out.push_back({d.names[k],
                   "{" + document + ", \"$ref\": \"#/$defs/" + d.names[k] + "\"}",
                   {def_k},
                   {"", "/$ref"}});
  }
  for (const std::string op : {"anyOf", "allOf"}) {
    for (int i = 0; i < static_cast<int>(count); ++i) {
      for (int j = 0; j < static_cast<int>(count); ++j) {
        if (i == j) continue;
        out.push_back({op + " [" + d.names[i] + ", " + d.names[j] + "]",
                       "{" + document + ", \"" + op + "\": [" + ref(i) + ", " + ref(j) + "]}",
                       {i, j},
                       {"", "/" + op, "/" + op + "/0", "/" + op + "/0/$ref", "/" + op + "/1",
                        "/" + op + "/1/$ref"},
                       op == "allOf"});
      }
    }
  }
  return out;
}

// What a trace location is: a place's own line (a definition's, or a place's that a reference
// names), told apart by how the place is reached in place; another schema's own slot (the root's,
// an anyOf branch of the root's, a branch below a definition); or a keyword's.
std::string slot_kind(const ScopedReference& reference, const std::string& location) {
  if (reference.vertex_location(location)) {
    if (location.find('/', 7) == std::string::npos) return "a definition";
    return ScopedReference::keyword_line(location) ? "a place its keyword also reports"
                                             : "a pointer's place";
  }
  if (location.empty() || location.starts_with("/anyOf/") || reference.schema_location(location)) {
    return "a schema";
  }
  return "a keyword";
}

// Whether each of `left` things can be given a distinct one of `right` things that it `fits`
// (augmenting paths: the sizes here are a few events and values).
template <typename Fits>
bool match_all(std::size_t left, std::size_t right, Fits&& fits) {
  std::vector<int> owner(right, -1);
  for (std::size_t l = 0; l < left; ++l) {
    std::vector<bool> tried(right, false);
    const auto augment = [&](auto& self, std::size_t at) -> bool {
      for (std::size_t r = 0; r < right; ++r) {
        if (tried[r] || !fits(at, r)) continue;
        tried[r] = true;
        if (owner[r] < 0 || self(self, static_cast<std::size_t>(owner[r]))) {
          owner[r] = static_cast<int>(at);
          return true;
        }
      }
      return false;
    };
    if (!augment(augment, l)) return false;
  }
  return true;
}

const std::string kNoEventCheck =
    "trace: a place named by a pointer has no event of its own for a value that came through "
    "the pointer";
const std::string kFoldedFalseCheck =
    "trace: a false subschema of an unevaluated keyword counts a value twice that a pointer "
    "brings too";
const std::string kAdditionalTwiceErrorsCheck =
    "iter_errors: additionalProperties: false with nothing beside it lists an object twice that "
    "a pointer to its subschema brings too";
const std::string kAdditionalTwiceCheck =
    "trace: additionalProperties counts an object twice on one side that its keyword and a "
    "pointer to its subschema both reach";
const std::string kFoldedFalseErrorsCheck =
    "iter_errors: an unevaluated keyword and its false subschema, which a pointer brings the same "
    "value to, each list an error at one location";

// The own lines of places under one root on one value, checked per value: each value the
// reference's walk brings to a place counts there once, on the place's verdict (inside a set
// too: a reference's own event reads the set, the place's line its final verdict), and a value
// a reference brought counts there. Every value is reported at its own instance path (a member
// that properties applies in place at the member's, as a pointer bringing the member would), so
// a value that comes both ways has one path. On a line that is also its keyword's, the
// keyword's event on the value it holds and a reference's on the same value count once per
// side: on both sides where they differ. Per value, the side is fixed by the reference for every root and order, so these
// lines are not compared between roots; the lines that are also their keywords' could not be
// (what they count on a value depends on which of the keyword and the reference reached it).
void check_place_lines(const ScopedReference& reference, const Reference::Lines& lines,
                       const Figures& figures, Disagreements& found, Counts& counts,
                       const std::string& schema, const std::string& instance) {
  struct Event {
    std::string cell;
    bool satisfied;
  };
  std::map<std::string, std::vector<Event>> events;
  for (const auto& [at, side] : figures) {
    if (!reference.vertex_location(at.first)) continue;
    for (int n = 0; n < side.first; ++n) events[at.first].push_back({at.second, true});
    for (int n = 0; n < side.second; ++n) events[at.first].push_back({at.second, false});
  }
  std::set<std::string> places;
  for (const auto& [location, unused] : events) places.insert(location);
  for (const auto& [location, unused] : lines) places.insert(location);
  const std::vector<Reference::LineValue> none;
  for (const std::string& location : places) {
    const auto lit = lines.find(location);
    const std::vector<Reference::LineValue>& reached = lit == lines.end() ? none : lit->second;
    std::set<const Val*> distinct;
    for (const Reference::LineValue& r : reached) distinct.insert(r.value);
    counts.place_values += static_cast<int>(distinct.size());
    const auto eit = events.find(location);
    const std::vector<Event> no_events;
    const std::vector<Event>& counted = eit == events.end() ? no_events : eit->second;
    const std::string what = slot_kind(reference, location);
    const auto figure_at = [&](const std::string& cell) {
      const auto it = figures.find({location, cell});
      return it == figures.end() ? std::make_pair(0, 0) : it->second;
    };
    const auto add = [&](const std::string& check, const std::string& cell,
                         const std::string& more = "") {
      found.add(check, schema, instance,
                location + " at \"" + cell + "\" counts " + figure_text(figure_at(cell)) + more);
    };
    // Every instance path the line counts at, with the values that reached it there.
    const auto shown = [&](const std::string& check) {
      std::string detail;
      for (const auto& [at, side] : figures) {
        if (at.first != location || side == std::make_pair(0, 0)) continue;
        detail += std::string(detail.empty() ? "" : ", ") + "at \"" + at.second + "\" " +
                  figure_text(side);
      }
      std::string came;
      for (const Reference::LineValue& r : reached) {
        came += std::string(came.empty() ? "" : ", ") + text_of(*r.value) + " at \"" + r.cell +
                "\" " + (r.pointer ? "by a reference" : r.keyword ? "by its keyword" : "in place") +
                (r.certain ? "" : " maybe") + (r.verdict ? ", valid" : ", invalid");
      }
      found.add(check, schema, instance,
                location + " counts " + detail + "; reached by " + (came.empty() ? "none" : came));
    };
    // Every event stands for a value that reached the place there.
    bool placed = true;
    for (const Event& e : counted) {
      if (std::none_of(reached.begin(), reached.end(),
                       [&](const Reference::LineValue& r) { return r.cell == e.cell; })) {
        shown("trace: " + what + " counts a value where none reached it");
        placed = false;
        break;
      }
    }
    if (!placed) continue;
    if (ScopedReference::keyword_line(location)) {
      // One value per instance path here: the keyword's holder, or what a reference brought.
      std::map<std::string, std::pair<int, int>> cells;
      for (const Event& e : counted) ++(e.satisfied ? cells[e.cell].first : cells[e.cell].second);
      for (const auto& [cell, side] : cells) {
        bool by_keyword = false, by_pointer = false, pointed_side = false;
        // Under two dynamic scopes, a reference may bring the value on both sides.
        std::set<bool> pointed_sides;
        for (const Reference::LineValue& r : reached) {
          if (r.cell != cell) continue;
          by_keyword |= r.keyword;
          if (r.pointer) {
            by_pointer = true;
            pointed_side = r.verdict;
            pointed_sides.insert(r.verdict);
          }
        }
        if (side.first > 1 || side.second > 1) {
          std::string check = "trace: " + what + " counts one value more than once";
          if (by_keyword && by_pointer && reference.folded_false(location)) {
            check = kFoldedFalseCheck;
          } else if (by_keyword && by_pointer && location.ends_with("/additionalProperties")) {
            check = kAdditionalTwiceCheck;
          }
          add(check, cell);
        } else if (pointed_sides.size() > 1 || reference.keyword_scopes(location, cell) > 1) {
          continue;
        } else if (side.first && side.second && !(by_keyword && by_pointer)) {
          add("trace: " + what + " counts one value on both sides", cell);
        } else if (!by_keyword && (side.first ? !pointed_side : pointed_side)) {
          add("trace: " + what + " counts a value on a side other than the place's verdict", cell);
        }
      }
      for (const Reference::LineValue& r : reached) {
        if (!r.pointer || !r.certain) continue;
        const std::pair<int, int> side = figure_at(r.cell);
        if ((r.verdict ? side.first : side.second) == 0) {
          add(kNoEventCheck, r.cell, ", a value brought there counts " +
                                         std::string(r.verdict ? "satisfied" : "violated"));
          break;
        }
      }
      continue;
    }
    // Elsewhere a value counts once per side it takes, at one of the paths it came by: one side
    // but where two dynamic scopes give the place opposite verdicts on it.
    std::vector<const Val*> values;
    std::map<const Val*, std::pair<std::set<std::string>, std::set<bool>>> by_value;
    for (const Reference::LineValue& r : reached) {
      auto [it, fresh] = by_value.try_emplace(r.value);
      if (fresh) values.push_back(r.value);
      it->second.first.insert(r.cell);
      it->second.second.insert(r.verdict);
    }
    const auto at = [&](std::size_t e, std::size_t v) {
      return by_value.at(values[v]).first.count(counted[e].cell) > 0;
    };
    const std::size_t n = values.size();
    // (value, side) for each side a value takes.
    std::vector<std::pair<std::size_t, bool>> sides;
    for (std::size_t v = 0; v < n; ++v) {
      for (const bool side : by_value.at(values[v]).second) sides.emplace_back(v, side);
    }
    if (!match_all(counted.size(), 2 * n, [&](std::size_t e, std::size_t slot) {
          return at(e, slot % n) && counted[e].satisfied == (slot < n);
        })) {
      shown("trace: " + what + " counts one value more than once");
    } else if (!match_all(counted.size(), sides.size(), [&](std::size_t e, std::size_t slot) {
                 return at(e, sides[slot].first);
               })) {
      shown("trace: " + what + " counts one value on both sides");
    } else if (!match_all(counted.size(), sides.size(), [&](std::size_t e, std::size_t slot) {
                 return at(e, sides[slot].first) && counted[e].satisfied == sides[slot].second;
               })) {
      shown("trace: " + what + " counts a value on a side other than the place's verdict");
    } else {
      // Each value a reference surely brought has an event of its own, on each side it brought
      // it on.
      std::vector<std::pair<std::size_t, bool>> brought;
      for (std::size_t v = 0; v < n; ++v) {
        for (const bool side : {false, true}) {
          const bool pointed = std::any_of(reached.begin(), reached.end(), [&](const auto& r) {
            return r.value == values[v] && r.pointer && r.certain && r.verdict == side;
          });
          if (pointed) brought.emplace_back(v, side);
        }
      }
      const auto fits = [&](std::size_t b, std::size_t e) {
        const std::set<std::string>& cells = by_value.at(values[brought[b].first]).first;
        return cells.count(counted[e].cell) > 0 && counted[e].satisfied == brought[b].second;
      };
      if (!match_all(brought.size(), counted.size(), fits)) {
        shown(kNoEventCheck);
      }
    }
  }
}

const std::string kCompileCheck = "compile: a root the reference reads does not compile";

// The root compiled, or none where it does not compile (check_schema reports that).
std::optional<CompiledValidator> compiled_or_none(const std::string& text) {
  auto r = compile_document(draft_2020(), parse(text));
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

const std::string kUnreachableCheck =
    "trace: a location that no root's walk can reach counts a value";

// Checks the validator against the reference on d under every root. False, having checked
// nothing more, where the reference cannot read d or settle on a value: a failure of the calling
// test where `faults_fail`, as a generated document must always be read (a shrunk one need not).
// `only`: the roots to run, by name (all by default).
bool check_schema(const Definitions& d, const std::vector<Val>& values, Disagreements& found,
                  Counts& counts, bool strict, bool faults_fail = true,
                  const std::set<std::string>* only = nullptr) {
  ScopedReference reference(d, strict);
  const std::string defs = document_text(d);
  if (reference.fault()) {
    if (faults_fail) {
      ADD_FAILURE() << "the reference cannot read " << defs << ": " << reference.fault_text();
    }
    return false;
  }
  ++counts.schemas;
  for (std::size_t k = 0; k < d.names.size(); ++k) {
    if (reference.in_a_set(static_cast<int>(k))) {
      ++counts.in_sets;
      break;
    }
  }
  const bool dynamic = d.has_dynamic();
  if (reference.unfolded().defs.names.size() > d.names.size()) ++counts.two_scopes;
  for (const auto& [name, clones] : reference.unfolded().clones) {
    if (clones.size() < 3) continue;
    ++counts.three_scopes;
    break;
  }
  std::vector<Root> roots = roots_of(d);
  if (only != nullptr) {
    std::erase_if(roots, [&](const Root& root) { return !only->count(root.name); });
  }
  // A root that does not compile is a disagreement of its own, and is not run.
  std::vector<std::optional<CompiledValidator>> compiled;
  for (const Root& root : roots) {
    auto r = compile_document(draft_2020(), parse(root.text));
    if (r.ok()) {
      compiled.emplace_back(std::move(r).value());
    } else {
      compiled.emplace_back();
      found.add(kCompileCheck, "{" + defs + "} under " + root.name, "(any)",
                std::string(r.error()->message()));
    }
  }
  for (const Val& value : values) {
    const std::string text = text_of(value);
    const json::Value instance = parse(text);
    std::vector<bool> by_def;
    for (std::size_t k = 0; k < d.names.size(); ++k) {
      by_def.push_back(reference.verdict(static_cast<int>(k), value));
    }
    if (reference.fault()) {
      if (faults_fail) {
        ADD_FAILURE() << "the reference did not settle on " << defs << " with " << text << ": "
                      << reference.fault_text();
      }
      return false;
    }
    // Each (location, instance path) below $defs: its figures under each root that counted it.
    std::map<std::pair<std::string, std::string>, std::pair<std::pair<int, int>, std::size_t>> seen;
    std::map<std::tuple<int, int, bool>, std::pair<Figures, std::size_t>> by_pair;
    // The validator's verdict and figures under each definition alone.
    std::map<int, bool> alone;
    std::map<int, Figures> alone_figures;
    std::vector<std::set<std::string>> reachable;
    for (const Root& root : roots) reachable.push_back(reference.reachable(root.defs));
    for (std::size_t r = 0; r < roots.size(); ++r) {
      const Root& root = roots[r];
      if (!compiled[r]) continue;
      const CompiledValidator& validator = *compiled[r];
      bool want = root.all;
      for (int k : root.defs) want = root.all ? want && by_def[k] : want || by_def[k];
      const std::vector<bool> got = verdicts_of(validator, instance);
      ++counts.pairs;
      counts.valid += want;
      const char* kind = root.defs.size() == 1 ? "a definition"
                         : root.all              ? "an allOf of two"
                                                 : "an anyOf of two";
      const Reference::Lines lines = reference.place_lines(root.defs, value);
      for (int op = 0; op < 5; ++op) {
        if (got[op] != want) {
          found.add(std::string("verdict under ") + kind + ", " + kOperations[op],
                    "{" + defs + "} under " + root.name, text,
                    "expected " + verdict_text(want) + ", got " + verdict_text(!want));
        }
      }
      // An anyOf of two answers the or of the two alone, and an allOf the and, by the
      // validator's own answers whatever the reference says (the roots of one definition come
      // first).
      if (root.defs.size() == 1) {
        alone[root.defs[0]] = got[0];
      } else if (alone.count(root.defs[0]) && alone.count(root.defs[1])) {
        const bool a = alone.at(root.defs[0]), b = alone.at(root.defs[1]);
        if (got[0] != (root.all ? a && b : a || b)) {
          found.add(root.all ? "law: an allOf of two answers other than the and of the two alone"
                             : "law: an anyOf of two answers other than the or of the two alone",
                    "{" + defs + "} under " + root.name, text,
                    "alone " + verdict_text(a) + " and " + verdict_text(b) + ", together " +
                        verdict_text(got[0]));
        }
      }
      // Whatever the right answer, the operations give one.
      if (std::count(got.begin(), got.end(), got[0]) != 5) {
        std::string each;
        for (int op = 0; op < 5; ++op) {
          each += std::string(op ? ", " : "") + kOperations[op] + " " + verdict_text(got[op]);
        }
        found.add("operations: the five give different verdicts",
                  "{" + defs + "} under " + root.name, text, each);
      }
      // The errors list each failing keyword once per value, and only keywords that trace
      // counts as violated there.
      const Figures figures = figures_of(validator, instance);
      // The schema false under properties, items or prefixItems is listed at the member or
      // item it refuses, while trace counts its keyword on the holder: read there.
      std::map<std::pair<std::string, std::string>, int> errors;
      std::set<std::pair<std::string, std::string>> false_schemas;
      for (const BoxedError& e : validator.iter_errors(instance)) {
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
        if (count == 2 && reference.folded_false(at.first) && figure != figures.end() &&
            figure->second.second > 0) {
          found.add(kFoldedFalseErrorsCheck, "{" + defs + "} under " + root.name, text,
                    at.first + " at \"" + at.second + "\" listed twice, trace counts " +
                        figure_text(figure->second));
        } else if (count == 2 && at.first.ends_with("/additionalProperties") &&
                   reference.false_place(at.first) && figure != figures.end() &&
                   figure->second.second > 0) {
          found.add(kAdditionalTwiceErrorsCheck, "{" + defs + "} under " + root.name, text,
                    at.first + " at \"" + at.second + "\" listed twice, trace counts " +
                        figure_text(figure->second));
        } else if (count > 1 || figure == figures.end() || figure->second.second == 0) {
          found.add(
              "iter_errors: an error listed more than once or where trace counts no violation",
              "{" + defs + "} under " + root.name, text,
              at.first + " at \"" + at.second + "\" listed " + std::to_string(count) +
                  " times, trace counts " +
                  figure_text(figure == figures.end() ? std::make_pair(0, 0) : figure->second));
        }
      }
      check_place_lines(reference, lines, figures, found, counts,
                        "{" + defs + "} under " + root.name, text);
      // Each unevaluated keyword applies its subschema to what the reference leaves unevaluated
      // there, and to nothing else. Where a pointer names the keyword's subschema, the
      // location's events may be the place's own for the value the pointer brought: not read.
      for (const auto& [at, side] : figures) {
        const std::string& location = at.first;
        const bool properties = location.ends_with("/unevaluatedProperties");
        if (!location.starts_with("/$defs/") ||
            (!properties && !location.ends_with("/unevaluatedItems")) ||
            side == std::make_pair(0, 0) || reference.pointer_place(location)) {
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
            applied.insert(unescaped(path.substr(at.second.size() + 1)));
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
        // Every location is a place's or a keyword's of the document: one place has one, however
        // a reference spelled it and whichever resource the reference was read in.
        if (!root.locations.count(at.first) && !reference.known_location(at.first)) {
          found.add("trace: a location that is no place's or keyword's of the document",
                    "{" + defs + "} under " + root.name, text,
                    at.first + " at \"" + at.second + "\" counts " + figure_text(side));
        } else if (at.first.starts_with("/$defs/") && !reachable[r].count(at.first) &&
                   side != std::make_pair(0, 0)) {
          // A target no scope of this root reaches (another scope's declaration answers every
          // lookup of its name), or what only a branch never applied would reach: no line.
          found.add(kUnreachableCheck, "{" + defs + "} under " + root.name, text,
                    at.first + " at \"" + at.second + "\" counts " + figure_text(side));
        }
        // A place's own line counts values, whose paths follow the route that brought them:
        // checked per value (check_place_lines), where each value's side is the place's verdict
        // under every root and order. The lines that are also their keywords' (not, items,
        // contains, additionalProperties, the unevaluated keywords) are exempt from comparing
        // sides between roots and orders by design: the keyword's event on the value it holds
        // and a reference's on the same value may take opposite sides, and what such a line
        // counts on a value depends on which of them reached it.
        if (reference.vertex_location(at.first)) continue;
        // A schema's own slot (the root's, an anyOf branch of the root's, a place below $defs)
        // or a keyword's.
        const std::string what = slot_kind(reference, at.first);
        // Read under two dynamic scopes, a keyword may take opposite sides on one value: it
        // counts the value once on each.
        const int scopes = reference.scopes_of(at.first);
        if (side.first > 1 || side.second > 1 || (side.first && side.second && scopes < 2)) {
          found.add("trace: " + what +
                        (side.first && side.second ? " counts one value on both sides"
                                                   : " counts one value more than once"),
                    "{" + defs + "} under " + root.name, text,
                    at.first + " at \"" + at.second + "\" counts " + figure_text(side));
        }
        // Its sides follow the scopes that reached it, which the root chooses: the law below
        // reads them.
        if (scopes > 1) continue;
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
      if (root.defs.size() == 1) alone_figures[root.defs[0]] = figures;
      // With dynamic scopes, trace applies both branches of an anyOf (or an allOf) of two, each
      // under the scopes it reads alone: every keyword below $defs counts on a side where one of
      // the two alone counts on it.
      if (dynamic && root.defs.size() == 2 && alone_figures.count(root.defs[0]) &&
          alone_figures.count(root.defs[1])) {
        const Figures& a = alone_figures.at(root.defs[0]);
        const Figures& b = alone_figures.at(root.defs[1]);
        std::set<std::pair<std::string, std::string>> at_all;
        for (const Figures* f : {&a, &b, &figures}) {
          for (const auto& [at, unused] : *f) {
            if (at.first.starts_with("/$defs/") && !reference.vertex_location(at.first)) {
              at_all.insert(at);
            }
          }
        }
        const auto sides = [](const Figures& f, const std::pair<std::string, std::string>& at) {
          const auto it = f.find(at);
          return it == f.end() ? std::make_pair(false, false)
                               : std::make_pair(it->second.first > 0, it->second.second > 0);
        };
        for (const auto& at : at_all) {
          const auto x = sides(a, at), y = sides(b, at), both = sides(figures, at);
          if (both == std::make_pair(x.first || y.first, x.second || y.second)) continue;
          const auto it = figures.find(at);
          found.add(std::string("law: a keyword under ") +
                        (root.all ? "an allOf" : "an anyOf") +
                        " of two counts other than the two alone together",
                    "{" + defs + "} under " + root.name, text,
                    at.first + " at \"" + at.second + "\" counts " +
                        figure_text(it == figures.end() ? std::make_pair(0, 0) : it->second) +
                        ", alone " + figure_text({x.first, x.second}) + " and " +
                        figure_text({y.first, y.second}));
          break;
        }
      }
      // An anyOf (or an allOf) of two definitions in both orders: the same figures everywhere
      // below $defs.
      if (root.defs.size() == 2) {
        Figures below;
        for (const auto& [at, side] : figures) {
          if (at.first.starts_with("/$defs/") && !reference.vertex_location(at.first)) {
            below[at] = side;
          }
        }
        const auto pair = std::minmax(root.defs[0], root.defs[1]);
        const auto [other, first] =
            by_pair.try_emplace(std::tuple(pair.first, pair.second, root.all), below, r);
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
          found.add("trace: " + what + " below $defs counts by the order of an anyOf's branches",
              "{" + defs + "} under " + roots[other->second.second].name + " and " + root.name,
              text, shown);
        }
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------- documents that answer alike

// Kinds of check that compare the validator with itself on two writings of one document: they
// need no reference, so what they find is the validator's own.
const std::string kDataCheck =
    "alike: {\"$ref\": ...} objects held as data change what the validator answers";
const std::string kSpellingCheck =
    "alike: the same places named by other spellings change what the validator answers";
const std::string kUnusedCheck =
    "alike: pointers that no value follows change what the validator answers";

bool has_data(const Definitions& d) {
  bool found = false;
  const auto walk = [&](auto& self, const Schema& s) -> void {
    found = found || !s.data.empty();
    each_placed(s, [&](const Schema& sub, const std::string&) { self(self, sub); });
  };
  for (const Schema& s : d.schemas) walk(walk, s);
  return found;
}

// The document with every datum written under a member that is plainly no reference.
Definitions data_defused(Definitions d) {
  const auto walk = [](auto& self, Schema& s) -> void {
    for (DataRef& data : s.data) data.member = "note";
    each_placed(s, [&](Schema& sub, const std::string&) { self(self, sub); });
  };
  for (Schema& s : d.schemas) walk(walk, s);
  return d;
}

// The document with no resource of its own below the root and every reference (and datum)
// written "#/$defs/<place>", percent-encoding only what a fragment may not hold.
Definitions plainly_spelled(Definitions d) {
  const auto plain = [](const std::string& place) {
    return "#" + fragment_of("/$defs/" + place, [](char) { return false; });
  };
  const auto walk = [&](auto& self, Schema& s) -> void {
    if (!s.ref_text.empty()) s.ref_text = plain(s.ref);
    for (DataRef& data : s.data) data.text = plain(data.place);
    each_placed(s, [&](Schema& sub, const std::string&) { self(self, sub); });
  };
  for (Schema& s : d.schemas) {
    s.id.clear();
    walk(walk, s);
  }
  return d;
}

// Adds to `found` under `check` each definition of d as the root and each value on which the
// document `other` (d written otherwise, perhaps with more definitions) answers otherwise: a
// verdict of the five operations, or trace's figures. (The anyOf roots would add little here and
// double the time.)
void check_alike(const Definitions& d, const Definitions& other, const std::vector<Val>& values,
                 const std::string& check, Disagreements& found,
                 const std::set<std::string>* only = nullptr) {
  const std::vector<Root> roots = roots_of(d), others = roots_of(other, d.names.size());
  for (std::size_t r = 0; r < roots.size(); ++r) {
    if (roots[r].defs.size() != 1 || (only != nullptr && !only->count(roots[r].name))) continue;
    const std::optional<CompiledValidator> one_or_none = compiled_or_none(roots[r].text);
    const std::optional<CompiledValidator> two_or_none = compiled_or_none(others[r].text);
    if (!one_or_none || !two_or_none) {
      if (one_or_none.has_value() != two_or_none.has_value()) {
        found.add(check, "{" + document_text(d) + "} under " + roots[r].name, "(any)",
                  std::string("compiles ") + (one_or_none ? "yes" : "no") +
                      ", written otherwise " + (two_or_none ? "yes" : "no") +
                      "\n  written otherwise {" + document_text(other) + "}");
      }
      continue;
    }
    const CompiledValidator& one = *one_or_none;
    const CompiledValidator& two = *two_or_none;
    for (const Val& value : values) {
      const std::string text = text_of(value);
      const json::Value instance = parse(text);
      const std::vector<bool> a = verdicts_of(one, instance), b = verdicts_of(two, instance);
      std::string detail;
      for (int op = 0; op < 5 && detail.empty(); ++op) {
        if (a[op] != b[op]) {
          detail = std::string(kOperations[op]) + " " + verdict_text(a[op]) +
                   ", written otherwise " + verdict_text(b[op]);
        }
      }
      if (detail.empty()) {
        const Figures fa = figures_of(one, instance), fb = figures_of(two, instance);
        Figures both = fa;
        both.insert(fb.begin(), fb.end());
        for (const auto& [at, unused] : both) {
          const auto x = fa.find(at), y = fb.find(at);
          const std::pair<int, int> none{0, 0};
          const auto& sx = x == fa.end() ? none : x->second;
          const auto& sy = y == fb.end() ? none : y->second;
          if (sx != sy) {
            detail = at.first + " at \"" + at.second + "\" counts " + figure_text(sx) +
                     ", written otherwise " + figure_text(sy);
            break;
          }
        }
      }
      if (!detail.empty()) {
        found.add(check, "{" + document_text(d) + "} under " + roots[r].name, text,
                  detail + "\n  written otherwise {" + document_text(other) + "}");
      }
    }
  }
}

// The checks of one random schema: against the reference, and against the same document written
// otherwise where it holds data or spellings other than the plainest, and (with pointers) with
// pointers added that no value follows. `unused` receives that last document.
void check_random(Generator& gen, const Definitions& d, const std::vector<Val>& values,
                  Disagreements& found, Counts& counts, bool strict,
                  std::optional<Definitions>& unused) {
  check_schema(d, values, found, counts, strict);
  if (has_data(d)) check_alike(d, data_defused(d), values, kDataCheck, found);
  // Dynamic anchors read the resources a document's "$id"s make: written plainly, with none,
  // the document would mean something else.
  if (const Definitions plain = plainly_spelled(d);
      !d.has_dynamic() && document_text(plain) != document_text(d)) {
    check_alike(d, plain, values, kSpellingCheck, found);
  }
  unused = gen.with_unused_pointers(d);
  if (unused) check_alike(d, *unused, values, kUnusedCheck, found);
}

// ---------------------------------------------------------------- shrinking

// Removes the k-th of the parts the definitions hold, counted in one fixed walk: a definition, a
// keyword, an entry of a list or a map, or a subschema made true. False where there are fewer.
bool remove_part(Definitions& d, int k) {
  int seen = 0;
  const auto take = [&] { return seen++ == k; };
  for (std::size_t j = 0; j < d.schemas.size(); ++j) {
    if (take()) {
      d.names.erase(d.names.begin() + static_cast<std::ptrdiff_t>(j));
      d.schemas.erase(d.schemas.begin() + static_cast<std::ptrdiff_t>(j));
      return true;
    }
  }
  bool done = false;
  const auto walk = [&](auto& self, Schema& s) -> void {
    if (done || s.boolean) return;
    const auto clear = [&](auto& field) {
      if (!field.empty() && take()) {
        field.clear();
        done = true;
      }
    };
    const auto erase_each = [&](auto& list) {
      for (std::size_t i = 0; i < list.size() && !done; ++i) {
        if (take()) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
          done = true;
        }
      }
    };
    const auto erase_named = [&](auto& names, auto& subs) {
      for (std::size_t i = 0; i < names.size() && !done; ++i) {
        if (take()) {
          names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
          subs.erase(subs.begin() + static_cast<std::ptrdiff_t>(i));
          done = true;
        }
      }
    };
    for (std::string* field : {&s.id, &s.type, &s.ref_text, &s.dynamic_anchor, &s.anchor}) {
      clear(*field);
    }
    // A dynamic reference read as a plain one: whether the disagreement needs a scope at all.
    if (!done && s.dynamic && take()) {
      s.dynamic = false;
      done = true;
    }
    clear(s.required);
    erase_named(s.property_names, s.property_schemas);
    erase_named(s.pattern_names, s.pattern_schemas);
    erase_named(s.dependent_names, s.dependent_schemas);
    erase_named(s.def_names, s.def_schemas);
    for (std::vector<Schema>* list :
         {&s.additional_properties, &s.contains, &s.prefix_items, &s.items,
          &s.unevaluated_properties, &s.unevaluated_items, &s.all_of, &s.any_of, &s.one_of,
          &s.not_, &s.if_, &s.then_, &s.else_}) {
      erase_each(*list);
    }
    erase_each(s.data);
    each_placed(s, [&](Schema& sub, const std::string&) {
      if (done) return;
      if (!sub.boolean && take()) {
        sub = Schema{};
        sub.boolean = true;
        done = true;
        return;
      }
      self(self, sub);
    });
  };
  for (Schema& s : d.schemas) walk(walk, s);
  return done;
}

// Removes the k-th member or item of a value, or makes the k-th object or array in it 0.
bool remove_part(Val& v, int k) {
  int seen = 0;
  const auto walk = [&](auto& self, Val& at) -> bool {
    for (std::size_t i = 0; i < at.names.size(); ++i) {
      if (seen++ == k) {
        at.names.erase(at.names.begin() + static_cast<std::ptrdiff_t>(i));
        at.members.erase(at.members.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    for (std::size_t i = 0; i < at.items.size(); ++i) {
      if (seen++ == k) {
        at.items.erase(at.items.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    for (auto* subs : {&at.members, &at.items}) {
      for (Val& sub : *subs) {
        if ((sub.kind == Val::Kind::kObj || sub.kind == Val::Kind::kArr) && seen++ == k) {
          sub = Val{};
          sub.kind = Val::Kind::kInt;
          return true;
        }
        if (self(self, sub)) return true;
      }
    }
    return false;
  };
  return walk(walk, v);
}

// The disagreement of `check` on the definitions and the value (read afresh from their texts),
// as Disagreements shows it; none where they agree, or where the definitions are no document the
// reference reads (a shrunk document may have lost a place that another part still names).
// Pointers that no value follows are those of the last definition, "zz", where it is left.
// `list`: how many disagreements of each kind to print.
std::optional<std::string> disagreement(Definitions d, const Val& value, const std::string& check,
                                        bool strict, const std::set<std::string>* only = nullptr,
                                        int list = 0) {
  const auto forget = [](auto& self, Schema& s) -> void {
    if (!s.ref_text.empty()) s.ref.clear();
    for (DataRef& data : s.data) data.place.clear();
    each_placed(s, [&](Schema& sub, const std::string&) { self(self, sub); });
  };
  for (Schema& s : d.schemas) forget(forget, s);
  if (d.schemas.empty() || !resolve_references(d).empty() || declares_a_name_twice(d)) {
    return std::nullopt;
  }
  Disagreements found;
  found.list_each(list);
  if (check == kDataCheck || check == kSpellingCheck || check == kUnusedCheck) {
    if (ScopedReference(d).fault()) return std::nullopt;
  }
  if (check == kDataCheck) {
    if (!has_data(d)) return std::nullopt;
    check_alike(d, data_defused(d), {value}, check, found, only);
  } else if (check == kSpellingCheck) {
    if (d.has_dynamic()) return std::nullopt;
    const Definitions plain = plainly_spelled(d);
    if (document_text(plain) == document_text(d)) return std::nullopt;
    check_alike(d, plain, {value}, check, found, only);
  } else if (check == kUnusedCheck) {
    if (d.names.size() < 2 || d.names.back() != "zz") return std::nullopt;
    Definitions base = d;
    base.names.pop_back();
    base.schemas.pop_back();
    check_alike(base, d, {value}, check, found, only);
  } else {
    Counts counts;
    if (!check_schema(d, {value}, found, counts, strict, false, only)) return std::nullopt;
  }
  if (!found.counts().count(check)) return std::nullopt;
  return found.example(check);
}

// The kind of a check, for shrinking and sweeping: the five operations' verdicts under one kind
// of root are one kind (one fault shows in several of them at once).
std::string kind_of(const std::string& check) {
  if (!check.starts_with("verdict under ")) return check;
  return check.substr(0, check.find(", "));
}

// What shrinking left of one disagreement: the smallest definitions and value found, by removing
// parts one at a time, on which the check still disagrees, and how it disagrees there.
struct Shrunk {
  std::string check;
  Definitions defs;
  Val value;
  std::string example;
};

// The roots an example of a disagreement names ("under anyOf [d0, d4]", "under d0 and d2"),
// with each definition they hold alone, which the laws read: shrinking runs those alone.
std::set<std::string> roots_named(const std::string& example) {
  std::set<std::string> out;
  const std::size_t end = example.find("\n  instance ");
  const std::size_t at = example.rfind("} under ", end);
  if (end == std::string::npos || at == std::string::npos) return out;
  std::string names = example.substr(at + 8, end - at - 8);
  for (std::size_t cut; (cut = names.find(" and ")) != std::string::npos;) {
    out.insert(names.substr(0, cut));
    names = names.substr(cut + 5);
  }
  out.insert(names);
  for (const std::string& root : std::set<std::string>(out)) {
    const std::size_t open = root.find(" [");
    if (open == std::string::npos) continue;
    const std::size_t comma = root.find(", ", open);
    out.insert(root.substr(open + 2, comma - open - 2));
    out.insert(root.substr(comma + 2, root.size() - comma - 3));
  }
  return out;
}

// `example`: the disagreement as first found (its roots and value are where shrinking starts).
std::optional<Shrunk> shrunk(Definitions d, const std::vector<Val>& values,
                             const std::string& check, bool strict,
                             const std::string& example = "") {
  const std::set<std::string> named = roots_named(example);
  const std::set<std::string>* only = named.empty() ? nullptr : &named;
  std::optional<Val> value;
  const std::size_t instance = example.find("\n  instance ");
  for (const Val& v : values) {
    if (value) break;
    if (instance != std::string::npos &&
        !example.substr(instance + 12).starts_with(text_of(v) + "\n")) {
      continue;
    }
    if (disagreement(d, v, check, strict, only)) value = v;
  }
  if (!value) {
    only = nullptr;
    for (const Val& v : values) {
      if (!value && disagreement(d, v, check, strict)) value = v;
    }
  }
  if (!value) return std::nullopt;
  for (bool progress = true; progress;) {
    progress = false;
    for (int k = 0;;) {
      Definitions smaller = d;
      if (!remove_part(smaller, k)) break;
      if (disagreement(smaller, *value, check, strict, only)) {
        d = std::move(smaller);
        progress = true;
      } else {
        ++k;
      }
    }
    for (int k = 0;;) {
      Val smaller = *value;
      if (!remove_part(smaller, k)) break;
      if (disagreement(d, smaller, check, strict, only)) {
        value = std::move(smaller);
        progress = true;
      } else {
        ++k;
      }
    }
  }
  // The references as the reference reads them, for whoever writes the definitions out.
  const auto forget = [](auto& self, Schema& s) -> void {
    if (!s.ref_text.empty()) s.ref.clear();
    for (DataRef& data : s.data) data.place.clear();
    each_placed(s, [&](Schema& sub, const std::string&) { self(self, sub); });
  };
  for (Schema& s : d.schemas) forget(forget, s);
  resolve_references(d);
  std::optional<std::string> found = disagreement(d, *value, check, strict, only);
  if (!found) return std::nullopt;
  return Shrunk{check, std::move(d), std::move(*value), std::move(*found)};
}

// Prints what shrinking leaves of the first random schema of a kind of check.
void shrink(const Definitions& d, const std::vector<Val>& values, const std::string& check,
            bool strict, const std::string& example = "") {
  const std::optional<Shrunk> small = shrunk(d, values, check, strict, example);
  if (!small) {
    std::cout << "not shrunk (the disagreement did not show again on one value), " << check
              << "\n";
    return;
  }
  std::cout << "shrunk, " << check << ":\n  " << small->example << "\n";
}

// A JSON string's text.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A shrunk disagreement as a reproducer for the validator alone: {"check", "detail", "base",
// "defs", "roots": [[label, root], ...], "values"}, where the schema for a root is {"$id":
// base, "$defs": defs, ...root}, as the shared reproducers hold them; the roots are every root
// the differential asks (each definition, an anyOf and an allOf of two in both orders).
std::string reproducer_json(const Shrunk& s) {
  std::string defs = "{";
  for (std::size_t k = 0; k < s.defs.names.size(); ++k) {
    defs += (k ? ", " : "") + quoted(s.defs.names[k]) + ": " + text_of(s.defs.schemas[k]);
  }
  defs += "}";
  std::string roots = "[";
  const std::vector<Root> all = roots_of(s.defs);
  for (std::size_t r = 0; r < all.size(); ++r) {
    const Root& root = all[r];
    const auto ref = [&](int k) { return "{\"$ref\": \"#/$defs/" + s.defs.names[k] + "\"}"; };
    std::string body = root.defs.size() == 1
                           ? ref(root.defs[0])
                           : std::string("{\"") + (root.all ? "allOf" : "anyOf") + "\": [" +
                                 ref(root.defs[0]) + ", " + ref(root.defs[1]) + "]}";
    roots += std::string(r ? ", " : "") + "[" + quoted(root.name) + ", " + body + "]";
  }
  roots += "]";
  return "{\"check\": " + quoted(s.check) + ", \"detail\": " + quoted(s.example) +
         ", \"base\": " + quoted(std::string(kRootUri)) + ", \"defs\": " + defs +
         ", \"roots\": " + roots + ", \"values\": [" + text_of(s.value) + "]}\n";
}

// Known deviations of the validator from the reference on random documents, each with the kinds
// of check it shows as and the reason: each is reported (never hidden), and the default run fails
// once none of its kinds occurs, so that it is taken off. No deviation covers a known answer.
struct Deviation {
  std::vector<std::string> checks;
  const char* reason;
};

// What the validator is known not to meet, under the strict rules: nothing now.
const std::vector<Deviation> kKnownDeviations = {};

// What the validator is known not to meet where one resource is read under several dynamic
// scopes, which random documents of that family show (the last of its default seeds does), in
// these kinds of check among others.
// Kinds of check shared by the faults below.
std::vector<std::string> verdict_checks() {
  std::vector<std::string> out;
  for (const char* root : {"a definition", "an anyOf of two", "an allOf of two"}) {
    for (const char* op : kOperations) out.push_back(std::string("verdict under ") + root + ", " + op);
  }
  return out;
}
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<std::string> trace_checks(const std::vector<std::string>& kinds,
                                      const std::vector<const char*>& whats) {
  std::vector<std::string> out;
  for (const char* what : whats) {
    for (const std::string& kind : kinds) out.push_back(std::string("trace: ") + what + kind);
  }
  return out;
}
const std::vector<const char*> kSlots = {"a definition", "a keyword", "a schema",
                                         "a pointer's place", "a place its keyword also reports"};

const std::vector<Deviation> kKnownDynamicDeviations = {
    {joined(verdict_checks(),
            joined(trace_checks({" counts a value on a side other than the place's verdict",
                                 " counts one value on both sides"},
                                kSlots),
                   {kNoEventCheck,
                    "trace: an unevaluated keyword applies its subschema elsewhere"})),
     "where a dynamic target closes a set, the validator knows what stands in its members' "
     "bodies from a reading of the document that takes every target a dynamic reference can "
     "have at once (so it also finds cycles that no one scope closes): a place there that makes "
     "none of the lookups closing the set is taken to stand in it under every scope, one that "
     "makes them only where the compilation finds the set itself; where the reference's "
     "unfolding reads the place's holder otherwise, unevaluated keywords, verdicts and sides "
     "follow (the same under every root, so the laws hold)"},
};

// Prints what was checked and each listed deviation that occurred, and fails the calling test
// with every other kind of check that disagreed. The indices of the deviations that occurred.
std::set<std::size_t> report(const std::string& what, const Disagreements& found,
                             const Counts& counts, const std::vector<Deviation>& known,
                             const std::string& hint = "") {
  std::cout << what << ": " << counts.schemas << " schemas (" << counts.in_sets << " with a set), "
            << counts.pairs << " (root, value) pairs in five operations, " << counts.valid
            << " valid, " << counts.unevaluated << " applications of unevaluated keywords checked, "
            << counts.place_values << " values on places' own lines, " << counts.errors
            << " errors";
  if (counts.two_scopes > 0) {
    std::cout << ", " << counts.two_scopes << " schemas read under two dynamic scopes or more ("
              << counts.three_scopes << " under three or more)";
  }
  std::cout << "\n";
  std::map<std::string, int> left = found.counts();
  std::set<std::size_t> occurred;
  for (std::size_t k = 0; k < known.size(); ++k) {
    for (const std::string& check : known[k].checks) {
      const auto it = left.find(check);
      if (it == left.end()) continue;
      occurred.insert(k);
      std::cout << what << ", known deviation, " << it->first << ": " << it->second
                << " disagreements (" << known[k].reason << "); the shortest:\n  "
                << found.example(it->first) << "\n";
      left.erase(it);
    }
  }
  for (const auto& [check, count] : left) {
    ADD_FAILURE() << what << ", " << check << ": " << count << " disagreements over "
                  << counts.pairs << " (root, value) pairs; the shortest:\n  "
                  << found.example(check) << hint;
  }
  return occurred;
}

// Fails the calling test for each listed deviation that no longer occurs.
void expect_each_occurs(const std::vector<Deviation>& known,
                        const std::set<std::size_t>& occurred) {
  for (std::size_t k = 0; k < known.size(); ++k) {
    if (!occurred.count(k)) {
      ADD_FAILURE() << "the listed deviation \"" << known[k].checks.front()
                    << "\" no longer occurs: take it off the list";
    }
  }
}

// ---------------------------------------------------------------- runs

// Every shape, under the strict rules, unless QV_PLACES_FEATURES asks for others: the dynamic
// family has a test of its own.
constexpr unsigned kDefaultFeatures = kAllFeatures & ~kDynamic;

// What a run checks. By default three fixed seeds of 300 schemas each with kDefaultFeatures
// (the dynamic family: three seeds of 30, every feature); by hand:
//   QV_PLACES_SEEDS     seeds, joined by "," (decimal or 0x hexadecimal);
//   QV_PLACES_SIZE      schemas per seed;
//   QV_PLACES_FEATURES  "all", "none", or feature names joined by "," (keywords, pointers,
//                       booleans, ids, escapes, data, strict, dynamic): the random schemas'
//                       shapes and the rules, and the known answers that need them compared with
//                       the validator; "all" is everything (the dynamic family's test always
//                       adds dynamic, and with dynamic RandomSchemas generates that family too);
//   QV_PLACES_LIST      how many disagreements of each kind to print as they are found;
//   QV_PLACES_SHRINK    "1": shrink the first random schema of each kind of disagreement, per
//                       seed (the five operations' verdicts under one kind of root are one
//                       kind), and print what is left, running only the roots the disagreement
//                       names; with the known answers, each row's disagreements;
//   QV_PLACES_SWEEP     and the others the file's header names: the sweep's tests.
// Without strict, the reference reads a place that a pointer names as a place of its own even
// where it stands in place in the body of a set's member, as the validator once did: the
// validator no longer answers so, and disagrees.
struct RunSettings {
  std::vector<std::uint32_t> seeds = {0x91ace5u, 0x3c1d77u, 0xe4a20bu};
  int size = 300;
  unsigned features = kDefaultFeatures;
  int list = 0;
  bool shrink = false;
  // What the run checks when nothing asks otherwise.
  std::vector<std::uint32_t> default_seeds = seeds;
  int default_size = size;
  unsigned default_features = features;

  // Whether the run checks what it checks by default (so that every listed deviation must show).
  bool by_default() const {
    return seeds == default_seeds && size == default_size && features == default_features;
  }
  std::string hint() const {
    if (features & kStrict) return "";
    return "\n  (without strict, the reference reads places as the validator once did)";
  }
  // The listed deviations: with dynamic scopes, the dynamic family's after the others'.
  const std::vector<Deviation>& known() const {
    static const std::vector<Deviation> dynamic = [] {
      std::vector<Deviation> all = kKnownDeviations;
      all.insert(all.end(), kKnownDynamicDeviations.begin(), kKnownDynamicDeviations.end());
      return all;
    }();
    return (features & kDynamic) ? dynamic : kKnownDeviations;
  }
};

// The dynamic family's defaults: fewer schemas, as each has more definitions (up to six, with a
// fan of resources), and so roots; the last seed shows its listed deviation.
RunSettings dynamic_defaults() {
  RunSettings run;
  run.seeds = run.default_seeds = {0xd1a5c0u, 0x5c09e7u, 0xf0579de6u};
  run.size = run.default_size = 30;
  run.features = run.default_features = kAllFeatures;
  return run;
}

RunSettings run_of_environment(RunSettings run = RunSettings()) {
  const auto split = [](const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) {
      if (!part.empty()) out.push_back(part);
    }
    return out;
  };
  if (const char* seeds = std::getenv("QV_PLACES_SEEDS"); seeds && *seeds) {
    run.seeds.clear();
    for (const std::string& seed : split(seeds)) {
      run.seeds.push_back(static_cast<std::uint32_t>(std::stoul(seed, nullptr, 0)));
    }
  }
  if (const char* size = std::getenv("QV_PLACES_SIZE"); size && *size) run.size = std::stoi(size);
  if (const char* list = std::getenv("QV_PLACES_LIST"); list && *list) run.list = std::stoi(list);
  if (const char* shrink = std::getenv("QV_PLACES_SHRINK"); shrink && *shrink) {
    run.shrink = std::string(shrink) != "0";
  }
  if (const char* features = std::getenv("QV_PLACES_FEATURES"); features && *features) {
    const bool dynamic = (run.default_features & kDynamic) != 0;
    run.features = dynamic ? unsigned{kDynamic} : 0u;
    for (const std::string& name : split(features)) {
      if (name == "all") {
        run.features = kAllFeatures;
        continue;
      }
      if (name == "none") continue;
      const auto it = std::find_if(std::begin(kFeatureNames), std::end(kFeatureNames),
                                   [&](const FeatureName& f) { return name == f.name; });
      if (it == std::end(kFeatureNames)) {
        ADD_FAILURE() << "QV_PLACES_FEATURES: no feature \"" << name << "\"";
        continue;
      }
      run.features |= it->feature;
    }
  }
  return run;
}

// What one seed found: the disagreements, what was checked, and the first random schema of each
// kind of check that disagreed, with its values (for shrinking).
struct SeedResult {
  Disagreements found;
  Counts counts;
  struct First {
    std::string check;
    Definitions defs;
    std::vector<Val> values;
    std::string example;  // as first found, on these definitions
  };
  std::map<std::string, First> first;  // by kind_of(check)
};

SeedResult run_seed(std::uint32_t seed, const RunSettings& run) {
  SeedResult out;
  Generator gen(seed, run.features);
  const bool strict = (run.features & kStrict) != 0;
  out.found.list_each(run.list);
  for (int n = 0; n < run.size; ++n) {
    const Definitions defs = gen.definitions();
    std::vector<Val> values;
    for (int m = 0; m < 6; ++m) values.push_back(gen.value());
    const std::map<std::string, int> before = out.found.counts();
    std::optional<Definitions> unused;
    check_random(gen, defs, values, out.found, out.counts, strict, unused);
    for (const auto& [check, count] : out.found.counts()) {
      if (before.count(check)) continue;
      out.first.try_emplace(kind_of(check),
                            SeedResult::First{check, check == kUnusedCheck ? *unused : defs,
                                              values, out.found.example(check)});
    }
  }
  return out;
}

// Runs `work(k)` for k in [0, count) on `jobs` threads.
template <typename Work>
void on_threads(std::size_t count, int jobs, Work&& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int j = 0; j < std::max(1, jobs); ++j) {
    threads.emplace_back([&] {
      for (std::size_t k; (k = next++) < count;) work(k);
    });
  }
  for (std::thread& t : threads) t.join();
}

// ---------------------------------------------------------------- the tests

// The rows' reference answers must be as written, and the validator must give the reference's
// answers under every root, where the run generates the shapes a row needs. A known answer is
// exact: every disagreement fails, whatever deviation the random documents have listed.
void check_known_answers(const std::vector<KnownAnswer>& rows, const RunSettings& run,
                         const std::string& what) {
  Disagreements found;
  found.list_each(run.list);
  Counts counts;
  for (const KnownAnswer& row : rows) {
    SCOPED_TRACE(row.name);
    const Definitions defs = definitions_of(row.defs);
    ScopedReference reference(defs);
    ASSERT_FALSE(reference.fault()) << reference.fault_text();
    const int asked = static_cast<int>(std::find(defs.names.begin(), defs.names.end(), row.asked) -
                                       defs.names.begin());
    ASSERT_LT(asked, static_cast<int>(defs.names.size()));
    std::vector<Val> values;
    for (const auto& [text, valid] : row.values) {
      values.push_back(val_of(parse(text)));
      EXPECT_EQ(reference.verdict(asked, values.back()), valid) << row.asked << " on " << text;
    }
    if ((row.needs & run.features) != row.needs) {
      std::cout << what << ": \"" << row.name << "\" not compared with the validator ("
                << features_text(row.needs & ~run.features) << " not asked for)\n";
      continue;
    }
    const std::map<std::string, int> before = found.counts();
    check_schema(defs, values, found, counts, (run.features & kStrict) != 0);
    // Which rows show which kinds of check.
    for (const auto& [check, count] : found.counts()) {
      const auto it = before.find(check);
      const int here = count - (it == before.end() ? 0 : it->second);
      if (here == 0) continue;
      std::cout << what << ", \"" << row.name << "\": " << check << " (" << here << ")\n";
      if (run.shrink) shrink(defs, values, check, (run.features & kStrict) != 0);
    }
  }
  report(what, found, counts, {}, run.hint());
}

// Examples whose answers are known.
TEST(PlacesDifferential, KnownAnswers) {
  check_known_answers(known_answers(), run_of_environment(), "known answers");
}

// Examples whose answers are known, read through dynamic scopes.
TEST(PlacesDifferential, DynamicKnownAnswers) {
  check_known_answers(dynamic_known_answers(), run_of_environment(dynamic_defaults()),
                      "known answers with dynamic scopes");
}

// The reference's reading of dynamic scopes, on its own: scopes that answer every lookup a place
// can make alike are one place, a declaration only a branch never applied would read splits
// none, a target no scope reaches is no place any root reaches, and a place read under two
// scopes that answer apart counts one value once on each side.
TEST(PlacesDifferential, ReferenceReadsScopesAsPlaces) {
  const auto reference_of = [](const std::string& text, std::optional<Definitions>& defs) {
    defs = definitions_of(text);
    return std::make_unique<ScopedReference>(*defs);
  };
  const auto index = [](const Definitions& d, const std::string& name) {
    return static_cast<int>(std::find(d.names.begin(), d.names.end(), name) - d.names.begin());
  };
  // r2 is read alone (its own "t") and through r1 (r1's "t"): as two places where its "#t" is
  // applied, as one where only an else that "if": true never takes holds it.
  for (const bool applied : {false, true}) {
    SCOPED_TRACE(applied ? "applied" : "never applied");
    std::optional<Definitions> d;
    const auto reference = reference_of(
        std::string(R"({"r1": {"$id": "r1.json", "$dynamicAnchor": "t", "type": "object",
                               "properties": {"a": {"$ref": "r2.json"}}},
                        "r2": {"$id": "r2.json",
                               "$defs": {"nt": {"$dynamicAnchor": "t", "type": "integer"}},
                               "allOf": [{"if": )") +
            (applied ? "false" : "true") + R"(, "else": {"$dynamicRef": "#t"}}]}})",
        d);
    ASSERT_FALSE(reference->fault()) << reference->fault_text();
    EXPECT_EQ(reference->unfolded().clones.at("r2").size(), applied ? 2u : 1u);
    const Val one = val_of(parse(R"({"a": 1})")), object = val_of(parse(R"({"a": {}})"));
    EXPECT_EQ(reference->verdict(index(*d, "r1"), one), !applied);
    EXPECT_TRUE(reference->verdict(index(*d, "r1"), object));
    EXPECT_EQ(reference->verdict(index(*d, "r2"), val_of(parse("1"))), true);
  }
  // The document declares "u", and is the outermost resource of every scope: r1's own "u" is a
  // target no scope reaches, on no line and counted nowhere.
  {
    std::optional<Definitions> d;
    const auto reference = reference_of(
        R"({"d0": {"$defs": {"nu": {"$dynamicAnchor": "u"}}, "allOf": [{"$ref": "r1.json"}]},
            "r1": {"$id": "r1.json", "$defs": {"nu": {"$dynamicAnchor": "u", "type": "string"}},
                   "allOf": [{"$dynamicRef": "#u"}]}})",
        d);
    ASSERT_FALSE(reference->fault()) << reference->fault_text();
    for (const char* root : {"d0", "r1"}) {
      const std::set<std::string> reachable = reference->reachable({index(*d, root)});
      EXPECT_TRUE(reachable.count("/$defs/d0/$defs/nu")) << root;
      EXPECT_FALSE(reachable.count("/$defs/r1/$defs/nu")) << root;
      const Val value = val_of(parse("1"));
      EXPECT_TRUE(reference->verdict(index(*d, root), value)) << root;
      EXPECT_FALSE(reference->place_lines({index(*d, root)}, value).count("/$defs/r1/$defs/nu"));
    }
  }
  // inner's "#t" reads its own integer leaf from the document and B through B: on 1, inner holds
  // under the first and refuses under the second, so under an anyOf of both its line has 1 on
  // each side, once.
  {
    std::optional<Definitions> d;
    const auto reference = reference_of(
        R"({"inner": {"$id": "inner.json",
                      "$defs": {"leaf": {"$dynamicAnchor": "t", "type": "integer"}},
                      "not": {"oneOf": [true, {"$dynamicRef": "#t"}]}},
            "B": {"$id": "b.json", "$dynamicAnchor": "t", "$ref": "inner.json"}})",
        d);
    ASSERT_FALSE(reference->fault()) << reference->fault_text();
    const Val value = val_of(parse("1"));
    const Reference::Lines lines =
        reference->place_lines({index(*d, "inner"), index(*d, "B")}, value);
    ASSERT_TRUE(lines.count("/$defs/inner"));
    std::map<bool, int> sides;
    for (const Reference::LineValue& v : lines.at("/$defs/inner")) ++sides[v.verdict];
    EXPECT_GE(sides[true], 1);
    EXPECT_GE(sides[false], 1);
    EXPECT_EQ(reference->scopes_of("/$defs/inner"), 2);
  }
}

void run_random(const RunSettings& run, const std::string& family) {
  std::set<std::size_t> occurred;
  for (const std::uint32_t seed : run.seeds) {
    std::ostringstream what;
    what << family << ", seed 0x" << std::hex << seed << std::dec << ", features "
         << features_text(run.features);
    SCOPED_TRACE(what.str());
    const SeedResult result = run_seed(seed, run);
    if (::testing::Test::HasFatalFailure()) return;
    if (run.shrink) {
      for (const auto& [kind, first] : result.first) {
        shrink(first.defs, first.values, first.check, (run.features & kStrict) != 0,
               first.example);
      }
    }
    const std::set<std::size_t> here =
        report(what.str(), result.found, result.counts, run.known(), run.hint());
    occurred.insert(here.begin(), here.end());
    const Counts& counts = result.counts;
    // Both verdicts are common, or the comparison says little.
    EXPECT_GT(counts.valid, counts.pairs / 10);
    EXPECT_GT(counts.pairs - counts.valid, counts.pairs / 10);
    EXPECT_GT(counts.in_sets, counts.schemas / 3);
    // The dynamic family reads places under two scopes, and under three now and then, or it
    // checks little of them.
    if (run.features & kDynamic) {
      EXPECT_GT(counts.two_scopes, counts.schemas / 3);
      EXPECT_GT(counts.three_scopes, counts.schemas / 20);
    }
  }
  if (!run.by_default()) return;
  expect_each_occurs(run.known(), occurred);
}

TEST(PlacesDifferential, RandomSchemas) {
  run_random(run_of_environment(), "random schemas");
}

// Resources that declare dynamic anchors, read through dynamic references under several scopes.
TEST(PlacesDifferential, DynamicScopes) {
  run_random(run_of_environment(dynamic_defaults()), "random schemas with dynamic scopes");
}

// ---------------------------------------------------------------- the sweep

// The k-th seed of a sweep: spread over the seeds' range, the same in every run.
std::uint32_t sweep_seed(std::uint32_t k) {
  std::uint32_t z = k * 0x9e3779b9u + 0x7f4a7c15u;
  z = (z ^ (z >> 16)) * 0x85ebca6bu;
  z = (z ^ (z >> 13)) * 0xc2b2ae35u;
  return z ^ (z >> 16);
}

int environment_int(const char* name, int otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::stoi(text) : otherwise;
}

// QV_PLACES_SWEEP=<n> runs n seeds of a family (`size` schemas per seed, or QV_PLACES_SIZE) on QV_PLACES_JOBS threads (3), from the QV_PLACES_SWEEP_FROM-th seed of the
// sweep (0), and prints, per kind of check, the disagreements and the seeds that show it. With
// QV_PLACES_FINDINGS=<folder>, the first random schema of each kind is shrunk and written there
// as <family>-<n>.json (a reproducer for the validator alone: its definitions, every root over
// them and the value), with a line in findings.md (added to) saying what disagrees. Fails as the
// default run does, on every kind of check that is not a listed deviation.
void sweep(RunSettings run, int size, const std::string& family, const std::string& file_name) {
  run.size = environment_int("QV_PLACES_SIZE", size);
  const int count = environment_int("QV_PLACES_SWEEP", 0);
  if (count <= 0) {
    GTEST_SKIP() << "a sweep of random seeds: QV_PLACES_SWEEP=<seeds per family> runs one";
  }
  const auto from = static_cast<std::uint32_t>(environment_int("QV_PLACES_SWEEP_FROM", 0));
  const int jobs = environment_int("QV_PLACES_JOBS", 3);
  run.seeds.clear();
  for (int k = 0; k < count; ++k) run.seeds.push_back(sweep_seed(from + static_cast<std::uint32_t>(k)));
  std::vector<SeedResult> results(run.seeds.size());
  const auto started = std::chrono::steady_clock::now();
  on_threads(run.seeds.size(), jobs, [&](std::size_t k) { results[k] = run_seed(run.seeds[k], run); });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Per kind of check: disagreements, and the seeds that show it.
  std::map<std::string, std::pair<int, std::vector<std::uint32_t>>> kinds;
  Counts counts;
  int failing = 0, failing_unlisted = 0;
  std::ostringstream failing_seeds;
  std::set<std::string> listed;
  for (const Deviation& d : run.known()) listed.insert(d.checks.begin(), d.checks.end());
  for (std::size_t k = 0; k < results.size(); ++k) {
    counts += results[k].counts;
    const std::map<std::string, int> found = results[k].found.counts();
    failing += !found.empty();
    if (!found.empty()) {
      failing_seeds << (failing > 1 ? ", " : "") << "0x" << std::hex << run.seeds[k] << std::dec;
    }
    failing_unlisted += std::any_of(found.begin(), found.end(),
                                    [&](const auto& f) { return !listed.count(f.first); });
    for (const auto& [check, n] : found) {
      kinds[check].first += n;
      kinds[check].second.push_back(run.seeds[k]);
    }
  }
  std::ostringstream text;
  text << family << ": " << run.seeds.size() << " seeds of " << run.size << " schemas (sweep seeds "
       << from << " to " << from + run.seeds.size() - 1 << "), " << failing << " failing ("
       << failing_unlisted << " with a kind of check not listed as a known deviation), "
       << std::fixed << std::setprecision(1) << seconds << " s on " << jobs << " threads\n";
  text << "  " << counts.schemas << " schemas, " << counts.pairs << " (root, value) pairs, "
       << counts.two_scopes << " read under two dynamic scopes or more, " << counts.three_scopes
       << " under three or more\n";
  if (failing > 0) text << "  failing seeds: " << failing_seeds.str() << "\n";
  for (const auto& [check, what] : kinds) {
    text << "  " << check << (listed.count(check) ? " (listed)" : "") << ": " << what.first
         << " disagreements in " << what.second.size() << " seeds (first 0x" << std::hex
         << what.second.front() << std::dec << ")\n";
  }
  std::cout << text.str();
  // Each kind's first random schema, shrunk.
  if (const char* folder = std::getenv("QV_PLACES_FINDINGS"); folder && *folder) {
    std::vector<std::pair<std::uint32_t, SeedResult::First>> firsts;
    std::set<std::string> taken;
    for (std::size_t k = 0; k < results.size(); ++k) {
      for (const auto& [kind, first] : results[k].first) {
        if (taken.insert(kind).second) firsts.emplace_back(run.seeds[k], first);
      }
    }
    std::vector<std::optional<Shrunk>> small(firsts.size());
    on_threads(firsts.size(), jobs, [&](std::size_t k) {
      const SeedResult::First& first = firsts[k].second;
      small[k] = shrunk(first.defs, first.values, first.check, (run.features & kStrict) != 0,
                        first.example);
    });
    std::ofstream notes(std::string(folder) + "/findings.md", std::ios::app);
    notes << "# " << family << "\n\n" << text.str() << "\n";
    for (std::size_t k = 0; k < firsts.size(); ++k) {
      const std::string name = file_name + "-" + std::to_string(k + 1) + ".json";
      std::ostringstream seed;
      seed << "0x" << std::hex << firsts[k].first;
      if (!small[k]) {
        notes << "- (not shrunk) seed " << seed.str() << ": " << firsts[k].second.check << "\n";
        continue;
      }
      std::ofstream(std::string(folder) + "/" + name) << reproducer_json(*small[k]);
      notes << "- `" << name << "` (seed " << seed.str() << "): " << small[k]->check << ". "
            << small[k]->example.substr(small[k]->example.rfind('\n') + 1) << "\n";
    }
  }
  for (const auto& [check, what] : kinds) {
    if (listed.count(check)) continue;
    ADD_FAILURE() << family << ", " << check << ": " << what.first << " disagreements in "
                  << what.second.size() << " seeds";
  }
}

TEST(PlacesDifferential, SweepRandomSchemas) {
  sweep(run_of_environment(), 30, "random schemas", "random");
}

TEST(PlacesDifferential, SweepDynamicScopes) {
  sweep(run_of_environment(dynamic_defaults()), 10, "random schemas with dynamic scopes",
        "dynamic");
}

}  // namespace
}  // namespace quorvela::tessaly::places_differential
