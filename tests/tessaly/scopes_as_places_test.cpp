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
    {"laws-two-scopes", [](const RowRun&, std::vector<std::string>&) {},
     "d4 reads d0's resource under a second scope inside its set, and the answers kept for one "
     "scope answer for the other: anyOf [d4, d0] refuses [0], which d0 accepts alone"},
    {"allof-reading-reused",
     [](const RowRun& r, std::vector<std::string>& failures) {
       expect_verdicts(r, "allOf d0 d2", "0", failures);
       expect_verdicts(r, "allOf d2 d0", "0", failures);
       for (const char* label : {"d2", "anyOf d0 d2", "anyOf d2 d0", "allOf d0 d2", "allOf d2 d0"}) {
         expect_line(r, label, "/$defs/d2/unevaluatedProperties", {0, 1}, failures);
       }
     },
     "what d0 gave under the root's scope answers under d2's scope, where d0 stands in a set with "
     "d2: allOf [d0, d2] accepts {\"c\": 4}"},
    {"unapplied-anchors",
     [](const RowRun& r, std::vector<std::string>& failures) {
       expect_verdicts(r, "d3", "110", failures);
       expect_verdicts(r, "d1", "110", failures);
       expect_verdicts(r, "anyOf d0 d3", "111", failures);
       expect_verdicts(r, "anyOf d3 d0", "111", failures);
     },
     "anchor declarations that only a dynamic reference in an else under if: true reaches "
     "still split d3's scopes: d3 refuses all three values"},
    {"unreachable-target",
     [](const RowRun& r, std::vector<std::string>& failures) {
       for (const char* label : {"d2", "d4", "d0"}) {
         expect_line(r, label, "/$defs/d0/allOf/1", {0, 1}, failures);
         expect_line(r, label, "/$defs/d0/allOf/1/not", {0, 1}, failures);
         expect_line(r, label, "/$defs/d1/$defs/nu", {0, 0}, failures);
       }
     },
     "under root d2 a target no scope can reach (r2's nu) is compiled and counted, and d0's "
     "negation counts the one value on both sides"},
    {"pattern-place-event",
     [](const RowRun& r, std::vector<std::string>& failures) {
       const std::size_t d2 = r.root("d2");
       ASSERT_LT(d2, r.labels.size());
       const auto& line = r.lines[d2][0];
       const auto found = line.find("/$defs/d2/patternProperties/b");
       const auto at = [&](const char* instance) {
         if (found == line.end()) return std::pair(0, 0);
         const auto side = found->second.find(instance);
         return side == found->second.end() ? std::pair(0, 0) : side->second;
       };
       if (at("/c/b") == std::pair(0, 0)) failures.push_back("d2: no event at /c/b");
       if (at("/c") != std::pair(1, 0)) {
         failures.push_back("d2: /c (" + std::to_string(at("/c").first) + ", " +
                            std::to_string(at("/c").second) + "), should (1, 0)");
       }
     },
     "the place d2/patternProperties/b, reached in place and by a dynamic reference, counts /c "
     "twice and has no event of its own at /c/b"},
};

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
