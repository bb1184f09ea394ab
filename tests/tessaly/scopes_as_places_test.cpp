// Resources read under two dynamic scopes inside sets, from the shared folder's documents: each
// holds definitions, roots over them and values, and every root runs every value through the
// five operations. What must hold of each document: the five operations agree; an anyOf of two
// roots answers the or of the two alone and an allOf the and, in both orders; each value counts
// at most once on each side of a line at each instance location; and what the document's own
// row asks beside that (a verdict, a line's figures, an event, a line that must not be there).
//
// Rows the validator does not answer yet are listed below with the reason; a listed row that
// starts to pass fails the test, so that the list is kept true.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "object_keywords_util.h"
#include "json/writer.h"
#include "support/shared_data.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

// What one document gives: verdicts by root label and value, and trace's figures.
struct RowRun {
  std::vector<std::string> labels;
  std::vector<json::Value> values;
  // verdicts[root][value]: the five operations, in verdicts_of's order.
  std::vector<std::vector<std::vector<bool>>> verdicts;
  // lines[root][value][line]: (instance location -> (satisfied, violated)).
  std::vector<std::vector<std::map<std::string, std::map<std::string, std::pair<int, int>>>>>
      lines;

  std::size_t root(const std::string& label) const {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (labels[i] == label) return i;
    }
    return labels.size();
  }
  // The one verdict of a root on a value (the operations' agreement is checked apart).
  bool accepts(std::size_t root, std::size_t value) const { return verdicts[root][value][0]; }
};

std::string verdict_text(const std::vector<bool>& five) {
  std::string out;
  for (bool v : five) out += v ? '1' : '0';
  return out;
}

// Compiles every root of `file` and runs every value; a compile error is a failure.
RowRun run(const json::Value& file, std::vector<std::string>& failures) {
  RowRun out;
  const std::string base(file.find("base")->as_string());
  const std::string defs = json::to_string(*file.find("defs"));
  const json::ValueRef values = *file.find("values");
  for (json::ValueRef value : values.items()) out.values.push_back(file.share(value));
  for (json::ValueRef pair : file.find("roots")->items()) {
    out.labels.emplace_back(pair[0].as_string());
    const std::string schema = R"({"$id": ")" + base + R"(", "$defs": )" + defs +
                               R"(, "allOf": [)" + json::to_string(pair[1]) + "]}";
    auto compiled = compile_document(draft_2020(), parse(schema));
    out.verdicts.emplace_back();
    out.lines.emplace_back();
    if (!compiled.ok()) {
      failures.push_back(out.labels.back() + ": compile error " + compiled.error()->message());
      out.verdicts.back().assign(out.values.size(), std::vector<bool>(5, false));
      out.lines.back().resize(out.values.size());
      continue;
    }
    for (const json::Value& value : out.values) {
      out.verdicts.back().push_back(verdicts_of(compiled.value(), value));
      auto& by_line = out.lines.back().emplace_back();
      compiled.value().trace(value, [&](const TraceEvent& e) {
        auto& side = by_line[std::string(e.location.text())]
                            [std::string(path_to_location(e.instance_path).text())];
        (e.outcome == TraceOutcome::Satisfied ? side.first : side.second) += 1;
      });
    }
  }
  return out;
}

// The checks every document gets: the operations agree, the laws hold, and no value counts
// twice on one side of a line at one instance location.
void check_laws(const RowRun& r, std::vector<std::string>& failures) {
  for (std::size_t i = 0; i < r.labels.size(); ++i) {
    for (std::size_t v = 0; v < r.values.size(); ++v) {
      const std::string at = r.labels[i] + " on " + json::to_string(r.values[v]);
      if (r.verdicts[i][v] != std::vector<bool>(5, r.verdicts[i][v][0])) {
        failures.push_back(at + ": operations disagree " + verdict_text(r.verdicts[i][v]));
      }
      for (const auto& [line, places] : r.lines[i][v]) {
        for (const auto& [instance, side] : places) {
          if (side.first > 1 || side.second > 1) {
            std::ostringstream s;
            s << at << ": " << line << " at '" << instance << "' (" << side.first << ", "
              << side.second << ")";
            failures.push_back(s.str());
          }
        }
      }
      // "anyOf X Y" and "allOf X Y" against X and Y alone.
      std::istringstream words(r.labels[i]);
      std::string op, x, y;
      if (!(words >> op >> x >> y) || (op != "anyOf" && op != "allOf")) continue;
      const std::size_t a = r.root(x), b = r.root(y);
      if (a == r.labels.size() || b == r.labels.size()) continue;
      const bool want = op == "anyOf" ? r.accepts(a, v) || r.accepts(b, v)
                                      : r.accepts(a, v) && r.accepts(b, v);
      if (r.accepts(i, v) != want) {
        failures.push_back(at + ": answers " + verdict_text(r.verdicts[i][v]) + " where " + x +
                           " and " + y + " alone give " + (r.accepts(a, v) ? "1" : "0") + " and " +
                           (r.accepts(b, v) ? "1" : "0"));
      }
    }
  }
}

// A line's figures summed over instance locations, for one root and value.
std::pair<int, int> line_total(const RowRun& r, std::size_t root, std::size_t value,
                               const std::string& line) {
  std::pair<int, int> total{0, 0};
  const auto found = r.lines[root][value].find(line);
  if (found == r.lines[root][value].end()) return total;
  for (const auto& [instance, side] : found->second) {
    total.first += side.first;
    total.second += side.second;
  }
  return total;
}

void expect_verdicts(const RowRun& r, const std::string& label, const std::string& want,
                     std::vector<std::string>& failures) {
  const std::size_t i = r.root(label);
  ASSERT_LT(i, r.labels.size()) << label;
  std::string got;
  for (std::size_t v = 0; v < r.values.size(); ++v) got += r.accepts(i, v) ? '1' : '0';
  if (got != want) failures.push_back(label + " answers " + got + ", should " + want);
}

void expect_line(const RowRun& r, const std::string& label, const std::string& line,
                 std::pair<int, int> want, std::vector<std::string>& failures) {
  const std::size_t i = r.root(label);
  ASSERT_LT(i, r.labels.size()) << label;
  const auto got = line_total(r, i, 0, line);
  if (got != want) {
    std::ostringstream s;
    s << label << ": " << line << " (" << got.first << ", " << got.second << "), should ("
      << want.first << ", " << want.second << ")";
    failures.push_back(s.str());
  }
}

struct Row {
  const char* file;
  // What the row asks beyond the laws.
  std::function<void(const RowRun&, std::vector<std::string>&)> asks;
  // Why the validator does not answer it yet; empty where it does.
  const char* deviation;
};

const Row kRows[] = {
    // The laws over d0 and d4 alone say that d4 answers alike under every root. (d4 accepts []
    // and {}, which d0 refuses: the root reads d4 under a scope that declares no `t`, and there
    // d4/anyOf/1's second branch leads to d0 under r1's `t`, which never leads back, so d4 and
    // that branch form a set of their own in which d4 holds by itself.)
    {"laws-two-scopes",
     [](const RowRun& r, std::vector<std::string>& failures) {
       expect_verdicts(r, "d0", "1010", failures);
     },
     ""},
    {"allof-reading-reused",
     [](const RowRun& r, std::vector<std::string>& failures) {
       expect_verdicts(r, "allOf d0 d2", "0", failures);
       expect_verdicts(r, "allOf d2 d0", "0", failures);
       for (const char* label :
            {"d2", "anyOf d0 d2", "anyOf d2 d0", "allOf d0 d2", "allOf d2 d0"}) {
         expect_line(r, label, "/$defs/d2/unevaluatedProperties", {0, 1}, failures);
       }
     },
     ""},
    {"unapplied-anchors",
     [](const RowRun& r, std::vector<std::string>& failures) {
       expect_verdicts(r, "d3", "110", failures);
       expect_verdicts(r, "d1", "110", failures);
       expect_verdicts(r, "anyOf d0 d3", "111", failures);
       expect_verdicts(r, "anyOf d3 d0", "111", failures);
     },
     ""},
    {"unreachable-target",
     [](const RowRun& r, std::vector<std::string>& failures) {
       for (const char* label : {"d2", "d4", "d0"}) {
         expect_line(r, label, "/$defs/d0/allOf/1", {0, 1}, failures);
         expect_line(r, label, "/$defs/d0/allOf/1/not", {0, 1}, failures);
         expect_line(r, label, "/$defs/d1/$defs/nu", {0, 0}, failures);
       }
     },
     ""},
    {"pattern-place-event",
     [](const RowRun& r, std::vector<std::string>& failures) {
       // The member 1 reached in place counts at its own path, /c/b; the object {"b": 1} the
       // dynamic reference brings counts at /c, once.
       const std::size_t d2 = r.root("d2");
       ASSERT_LT(d2, r.labels.size());
       const auto& line = r.lines[d2][0];
       const auto found = line.find("/$defs/d2/patternProperties/b");
       const auto at = [&](const char* instance) {
         if (found == line.end()) return std::pair(0, 0);
         const auto side = found->second.find(instance);
         return side == found->second.end() ? std::pair(0, 0) : side->second;
       };
       for (const char* instance : {"/c/b", "/c"}) {
         if (at(instance) != std::pair(1, 0)) {
           failures.push_back(std::string("d2: ") + instance + " (" +
                              std::to_string(at(instance).first) + ", " +
                              std::to_string(at(instance).second) + "), should (1, 0)");
         }
       }
     },
     ""},
};

// A lookup through a dynamic anchor enters the resource its text names before it goes on to the
// target the scope gives. Here `r2.json#t` enters r2 and comes back to r3 (the outermost `t`), and
// r2 declares `u` too: the root, which every scope holds first, still answers `#u` below (the
// empty `nu` of d0), so the scope d2 is compiled under must keep the root, though every way from
// d2 to the lookup of `u` enters the root again. Dropped, r2 answered `#u` with its own `nu`, a
// target no scope can reach, which refused "x" and turned the negation around.
TEST(ScopesAsPlaces, AResourceALookupEntersOnTheWayKeepsTheOutermostDeclaration) {
  const CompiledValidator v = compile_ok(R"({"$id": "http://x.test/root",
      "allOf": [{"$ref": "#/$defs/d2"}], "$defs": {
      "d0": {"allOf": [true, {"not": {"oneOf": [{"$ref": "#u"}]}}],
             "$defs": {"nu": {"$dynamicAnchor": "u"}}},
      "d1": {"$id": "sub/r2.json", "$dynamicAnchor": "t",
             "$defs": {"nu": {"$dynamicAnchor": "u", "type": "integer"}}},
      "d2": {"$id": "./sub/r3.json", "$dynamicAnchor": "t", "allOf": [{"$ref": "r2.json#t"}],
             "anyOf": [{"$ref": "../root#/$defs/d4"}]},
      "d4": {"anyOf": [{"$ref": "#/$defs/d0/allOf/%31"}]}}})",
                                         draft_2020());
  const json::Value value = parse(R"("x")");
  EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, false));
  const auto sides = sides_of(v, value);
  EXPECT_FALSE(sides.contains("/$defs/d1/$defs/nu"));
  EXPECT_EQ(sides.at("/$defs/d0/allOf/1/not"), std::make_pair(0, 1));
}

// A "$ref" whose fragment names a dynamic anchor reads the scope as "$dynamicRef" does: d2's
// `not` enters r1, whose `#t` goes to the outermost `t`, d2 itself (its resource r3 is entered
// first), not to r1's `nt`. Read from the root, d1's `items` lookup of `u` finds r2's `u` (d1);
// read again through r1, the scope has entered r1 before r2, so that lookup finds r1's `u` (d0):
// two places. The inner one denies itself (it holds only where it does not), so it refuses, and
// the outer `not` holds. Where the two readings answer alike (no `u` on d1, or no lookup of
// `u` at all) they are one place that denies itself and refuses; where `t` is a plain anchor, or
// d2 declares none, `#t` is `nt`, which accepts, and the `not` fails.
//
// A lookup that only names r1 (`r1.json#t` written in d2) and goes on to d2's own `t` does not
// enter r1: the declaration is read under the scope the lookup was made in, as one place with
// d2 read from the root, which then denies itself.
TEST(ScopesAsPlaces, AReferenceToADynamicAnchorReadsTheScopeItIsReadUnder) {
  struct Case {
    const char* what;
    const char* nt;   // d0's nested definition
    const char* d1;   // d1's members beside its identifier
    const char* d2;   // d2's members beside its identifier and allOf
    bool accepts;
  };
  const Case cases[] = {
      {"two readings of d2", R"({"$dynamicAnchor": "t"})",
       R"("$dynamicAnchor": "u", "items": {"$ref": "r1.json#u"})",
       R"("$dynamicAnchor": "t", "not": {"$ref": "r1.json"})", true},
      {"anyOf in place of not", R"({"$dynamicAnchor": "t"})",
       R"("$dynamicAnchor": "u", "items": {"$ref": "r1.json#u"})",
       R"("$dynamicAnchor": "t", "anyOf": [{"$ref": "r1.json"}])", true},
      {"d1 declares no u", R"({"$dynamicAnchor": "t"})", R"("items": {"$ref": "r1.json#u"})",
       R"("$dynamicAnchor": "t", "not": {"$ref": "r1.json"})", false},
      {"no lookup of u", R"({"$dynamicAnchor": "t"})", R"("$dynamicAnchor": "u")",
       R"("$dynamicAnchor": "t", "not": {"$ref": "r1.json"})", false},
      {"a plain anchor t", R"({"$anchor": "t"})",
       R"("$dynamicAnchor": "u", "items": {"$ref": "r1.json#u"})",
       R"("$dynamicAnchor": "t", "not": {"$ref": "r1.json"})", false},
      {"d2 declares no t", R"({"$dynamicAnchor": "t"})",
       R"("$dynamicAnchor": "u", "items": {"$ref": "r1.json#u"})",
       R"("not": {"$ref": "r1.json"})", false},
      {"a lookup that only names r1", R"({"$dynamicAnchor": "t"})",
       R"("$dynamicAnchor": "u", "items": {"$ref": "r1.json#u"})",
       R"("$dynamicAnchor": "t", "not": {"$ref": "r1.json#t"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CompiledValidator v = compile_ok(
        std::string(R"({"$id": "http://x.test/root", "$ref": "#/$defs/d2", "$defs": {
            "d0": {"$id": "sub/r1.json", "$dynamicAnchor": "u", "allOf": [{"$ref": "#t"}],
                   "$defs": {"nt": )") +
            c.nt + R"(}},
            "d1": {"$id": "sub/r2.json", )" + c.d1 + R"(},
            "d2": {"$id": "./sub/r3.json", "allOf": [{"$ref": "r2.json"}], )" + c.d2 + "}}}",
        draft_2020());
    EXPECT_EQ(verdicts_of(v, parse("{}")), std::vector<bool>(5, c.accepts));
  }
}

// The else of `if: true` is never applied: the anchors only the dynamic reference it holds can
// reach (the two `nt` below) may tell d0's readings apart, but nothing of what they tell apart
// is run, so d3 (not d2, and d1, which is d3 again on the same value) answers as d1 does,
// whatever declares `t`. When those readings stood in different sets, d3 refused all three
// values, and anyOf [d0, d3] split the operations.
TEST(ScopesAsPlaces, AnAnchorOnlyAnUnappliedBranchReachesChangesNoScope) {
  const std::string defs = R"({
      "d0": {"$id": "sub/r1.json", "allOf": [{"if": true, "else": {"$dynamicRef": "#t"}}],
             "$defs": {"nt": {"$dynamicAnchor": "t"}}},
      "d1": {"$id": "./sub/r2.json", "anyOf": [{"$ref": "http://x.test/root#/$defs/d3"}],
             "$defs": {"nt": {"$dynamicAnchor": "t"}}},
      "d2": {"$anchor": "t", "contains": {"not": {"$ref": "sub/r1.json"}},
             "allOf": [{"$ref": "#/$defs/d3", "unevaluatedProperties": false}]},
      "d3": {"allOf": [{"not": {"$ref": "#t"}}], "anyOf": [{"$ref": "#/$defs/d1"}]}})";
  for (const char* root : {R"({"$ref": "#/$defs/d3"})", R"({"$ref": "#/$defs/d1"})",
                           R"({"anyOf": [{"$ref": "#/$defs/d3"}, {"$ref": "#/$defs/d0"}]})"}) {
    SCOPED_TRACE(root);
    const bool any = std::string_view(root).starts_with(R"({"anyOf")");
    const CompiledValidator v = compile_ok(
        R"({"$id": "http://x.test/root", "$defs": )" + defs + R"(, "allOf": [)" + root + "]}",
        draft_2020());
    EXPECT_EQ(verdicts_of(v, parse(R"({"c": -1})")), std::vector<bool>(5, true));
    EXPECT_EQ(verdicts_of(v, parse(R"({"c": "s"})")), std::vector<bool>(5, true));
    EXPECT_EQ(verdicts_of(v, parse("{}")), std::vector<bool>(5, any));
  }
}

// The branch a boolean `if` never takes is compiled to nothing. d0's `else` would lead to b,
// whose lookup of `t` through d3 finds the root's `nt` wherever a value reaches it (the root
// resource declares `t`): b is in no set. When the branch was compiled under d0's scope with that
// lookup left out, it read b under a scope without the root, where `t` is b's own: b stood in a
// set, and so did b's `anyOf/0`, a place that reads nothing of the scope; d1's
// `unevaluatedProperties` then found "a" unevaluated whenever d0 was compiled beside it.
TEST(ScopesAsPlaces, ABranchNeverTakenReadsWhatItLooksUp) {
  const std::string defs = R"({
      "d0": {"$id": "sub/r1.json", "allOf": [{"if": true,
             "else": {"$ref": "http://x.test/root#/$defs/d2/properties/b"}}]},
      "d1": {"$id": "sub/r2.json", "anyOf": [{"$ref": "r3.json#/properties/b"}],
             "unevaluatedProperties": {"type": "integer"}},
      "d2": {"$id": "http://x.test/sub/r3.json", "properties": {"b": {"$dynamicAnchor": "t",
             "anyOf": [{"unevaluatedProperties": true}, {"$ref": "r4.json#/anyOf/1"}]}}},
      "d3": {"$id": "sub/r4.json", "anyOf": [true, {"$ref": "#t"}],
             "unevaluatedProperties": {"$dynamicAnchor": "t"}},
      "d4": {"$defs": {"nt": {"$dynamicAnchor": "t"}}}})";
  const json::Value value = parse(R"({"a": 0})");
  for (const char* root : {R"({"$ref": "#/$defs/d1"})",
                           R"({"allOf": [{"$ref": "#/$defs/d0"}, {"$ref": "#/$defs/d1"}]})",
                           R"({"allOf": [{"$ref": "#/$defs/d1"}, {"$ref": "#/$defs/d0"}]})"}) {
    SCOPED_TRACE(root);
    const CompiledValidator v = compile_ok(
        R"({"$id": "http://x.test/root", "$defs": )" + defs + R"(, "allOf": [)" + root + "]}",
        draft_2020());
    EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, true));
    EXPECT_FALSE(sides_of(v, value).contains("/$defs/d1/unevaluatedProperties/type"));
  }
}

// d0's `then` reads nothing of the scope, so it is one place under every scope; read under d2's
// scope, where d2 declares the `t` that d0 looks up, d0 stands in a set with d2, and so does the
// `then` in its body: its unevaluated keyword gives nothing there, and d2 refuses "c". When the
// tree of that `then` was known by the first scope that built it (d0's own, outside any set),
// reading d0 first made allOf [d0, d2] accept, and the line of d2's keyword count "c" evaluated.
TEST(ScopesAsPlaces, APlaceStandsInTheSetItsBodyStandsInWhicheverScopeReadItFirst) {
  const std::string defs = R"({
      "d0": {"$id": "./sub/r1.json", "allOf": [{"$dynamicRef": "#t"}], "if": true,
             "then": {"unevaluatedProperties": {}}, "$defs": {"nt": {"$dynamicAnchor": "t"}}},
      "d2": {"$id": "http://x.test/sub/r3.json", "$dynamicAnchor": "t",
             "anyOf": [{"$ref": "http://x.test/root#/$defs/d0"}], "unevaluatedProperties": false}})";
  const json::Value value = parse(R"({"c": 4})");
  for (const char* root : {R"({"allOf": [{"$ref": "#/$defs/d0"}, {"$ref": "#/$defs/d2"}]})",
                           R"({"allOf": [{"$ref": "#/$defs/d2"}, {"$ref": "#/$defs/d0"}]})",
                           R"({"anyOf": [{"$ref": "#/$defs/d0"}, {"$ref": "#/$defs/d2"}]})",
                           R"({"$ref": "#/$defs/d2"})"}) {
    SCOPED_TRACE(root);
    const bool any = std::string_view(root).starts_with(R"({"anyOf")");
    const CompiledValidator v = compile_ok(
        R"({"$id": "http://x.test/root", "$defs": )" + defs + R"(, "allOf": [)" + root + "]}",
        draft_2020());
    EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, any));
    EXPECT_EQ(sides_of(v, value).at("/$defs/d2/unevaluatedProperties"), std::make_pair(0, 1));
  }
}

TEST(ScopesAsPlaces, SharedRowsAnswerAsTheyShould) {
  const std::filesystem::path dir = quorvela::testing::shared_dir() / "repro/scopes-as-places";
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.file);
    std::string text;
    if (!quorvela::testing::read_file(dir / (std::string(row.file) + ".json"), text)) {
      GTEST_SKIP() << "shared data absent: " << dir << " (the shared folder beside the project)";
    }
    const json::Value file = parse(text);
    std::vector<std::string> failures;
    const RowRun r = run(file, failures);
    check_laws(r, failures);
    row.asks(r, failures);
    std::string listed;
    for (const std::string& f : failures) listed += "\n  " + f;
    if (*row.deviation == '\0') {
      EXPECT_TRUE(failures.empty()) << listed;
    } else {
      EXPECT_FALSE(failures.empty()) << "listed as not answered yet, but it now holds: drop its "
                                        "deviation";
      if (!failures.empty()) {
        std::cout << "[ known deviation ] " << row.file << ": " << row.deviation << listed
                  << "\n";
      }
    }
  }
}

}  // namespace
}  // namespace quorvela::tessaly
