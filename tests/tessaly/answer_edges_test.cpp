// Schemas at the edges of one answer (the shared answer-edges files, one {"schema", "instances"}
// per line): the five operations give one verdict, an invalid value has an error in every
// operation that lists errors, evaluate lists what iter_errors lists, and validate's first error
// is iter_errors' first, at a keyword that holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "object_keywords_util.h"
#include "support/shared_data.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

std::string compact(json::ValueRef value) {
  std::string text;
  write_compact_json(value, text);
  return text;
}

// The value a JSON pointer (or a URI whose fragment is one) names inside `root`, if any.
std::optional<json::ValueRef> at_pointer(json::ValueRef root, std::string_view pointer) {
  if (const std::size_t hash = pointer.find('#'); hash != std::string_view::npos) {
    pointer.remove_prefix(hash + 1);
  }
  json::ValueRef at = root;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return std::nullopt;
    pointer.remove_prefix(1);
    const std::size_t end = std::min(pointer.find('/'), pointer.size());
    std::string token;
    for (std::size_t i = 0; i < end; ++i) {
      if (pointer[i] == '~' && i + 1 < end) {
        token += pointer[++i] == '1' ? '/' : '~';
      } else {
        token += pointer[i];
      }
    }
    pointer.remove_prefix(end);
    if (at.is_object()) {
      std::optional<json::ValueRef> member = at.find(token);
      if (!member) return std::nullopt;
      at = *member;
    } else if (at.is_array() && !token.empty() &&
               std::all_of(token.begin(), token.end(),
                           [](char c) { return c >= '0' && c <= '9'; }) &&
               std::stoul(token) < at.size()) {
      at = at[std::stoul(token)];
    } else {
      return std::nullopt;
    }
  }
  return at;
}

// An error as its keyword and the location of the keyword that holds it (evaluate words some
// messages its own way).
using Described = std::pair<std::string, std::string>;

std::map<Described, int> evaluation_errors(const CompiledValidator& v, const json::Value& value) {
  const EvaluationResult result = v.evaluate(value);
  std::map<Described, int> errors;
  const auto gather = [&](const auto& self, const std::vector<EvaluationNode>& nodes) -> void {
    for (const EvaluationNode& node : nodes) {
      for (const ErrorDescription& e : node.errors) {
        ++errors[{e.keyword, std::string(node.schema_location.text())}];
      }
      self(self, node.children);
    }
  };
  for (const ErrorDescription& e : result.errors) ++errors[{e.keyword, ""}];
  gather(gather, result.children);
  return errors;
}

// What is wrong with the five operations' answers on one value, or nothing.
std::vector<std::string> faults_of(const CompiledValidator& v, json::ValueRef schema,
                                   const json::Value& value) {
  std::vector<std::string> faults;
  const std::vector<bool> verdicts = verdicts_of(v, value);
  for (std::size_t op = 1; op < verdicts.size(); ++op) {
    if (verdicts[op] != verdicts[0]) {
      faults.push_back(std::string(kOperations[op]) + (verdicts[op] ? " valid" : " invalid") +
                       ", is_valid " + (verdicts[0] ? "valid" : "invalid"));
    }
  }
  std::vector<BoxedError> listed = v.iter_errors(value);
  const BoxedError first = v.validate(value);
  const std::map<Described, int> evaluated = evaluation_errors(v, value);
  if (!verdicts[0]) {
    if (!first) faults.push_back("validate gives no error");
    if (listed.empty()) faults.push_back("iter_errors lists no error");
    if (evaluated.empty()) faults.push_back("evaluate lists no error");
  }
  std::map<Described, int> iterated;
  for (const BoxedError& e : listed) {
    ++iterated[{std::string(e->kind().keyword()), std::string(e->schema_path().text())}];
  }
  for (const auto& [error, count] : iterated) {
    const auto found = evaluated.find(error);
    if (found == evaluated.end() || found->second < count) {
      faults.push_back("evaluate drops " + error.first + " at " + error.second);
    }
  }
  if (first && !listed.empty() && describe(*first) != describe(*listed.front())) {
    faults.push_back("validate's first error " + describe(*first) + ", iter_errors' " +
                     describe(*listed.front()));
  }
  for (const BoxedError& e : listed) {
    // The failing keyword is the last step of its location; a false schema is the value there.
    const std::string_view location = e->schema_path().text();
    const std::optional<json::ValueRef> held = at_pointer(schema, location);
    const bool false_schema = e->message().rfind("False schema", 0) == 0;
    const bool holds = false_schema
                           ? held && held->is_bool() && !held->as_bool()
                           : location.size() >= e->kind().keyword().size() &&
                                 location.substr(location.size() - e->kind().keyword().size()) ==
                                     e->kind().keyword();
    if (!holds) {
      faults.push_back("no keyword at " + std::string(location) + " holds " + describe(*e));
    }
  }
  return faults;
}

struct FileCase {
  const char* file;
  // The verdict every operation gives on each instance of the file's first line, when the file
  // names one (the greatest answer).
  std::vector<bool> verdicts;
};

TEST(AnswerEdges, EveryOperationGivesOneAnswerWithItsErrors) {
  const std::filesystem::path dir = quorvela::testing::shared_dir() / "repro/answer-edges";
  const std::vector<FileCase> files = {
      {"evaluate-drops-an-error.jsonl", {}},
      {"evaluate-drops-an-error-more.jsonl", {}},
      {"evaluate-no-error-unevaluated.jsonl", {}},
      {"iter-errors-none.jsonl", {}},
      // {"c": true} is refused: d1's allOf branch holds unevaluatedProperties: false, and no
      // keyword names "c" (d1's own keyword {} gives no annotations inside its set). The file's
      // README gives the answer of the rule that let that keyword vouch for the branch: valid.
      {"is-valid-disagrees.jsonl", {false, true, true}},
      {"dynamic-root-counts-twice.jsonl", {}},
  };
  for (const FileCase& file : files) {
    SCOPED_TRACE(file.file);
    std::string text;
    if (!quorvela::testing::read_file(dir / file.file, text)) {
      GTEST_SKIP() << "shared data absent: " << dir / file.file
                   << " (the shared folder beside the project)";
    }
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
      if (line.empty()) continue;
      SCOPED_TRACE("line " + std::to_string(number));
      const json::Value entry = parse(line);
      const json::ValueRef schema = *entry.find("schema");
      const CompiledValidator v = compile_ok(compact(schema), draft_2020());
      const json::ValueRef instances = *entry.find("instances");
      for (std::size_t i = 0; i < instances.size(); ++i) {
        const std::string instance = compact(instances[i]);
        SCOPED_TRACE("instance " + instance);
        const json::Value value = parse(instance);
        EXPECT_EQ(faults_of(v, schema, value), std::vector<std::string>());
        if (number == 1 && i < file.verdicts.size()) {
          EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, file.verdicts[i]));
        }
      }
    }
  }
}

// The smallest shapes of the files' faults, held here as well: an unevaluated keyword asked
// inside another's walk (is_valid alone refused, the others accepted), a set read through a oneOf beside
// unevaluatedItems (iter_errors and evaluate listed nothing), and an if whose condition reads its
// own set (evaluate listed nothing, the others a false schema's error at the if).
TEST(AnswerEdges, SmallestShapes) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"$defs": {"d1": {"allOf": [{"allOf": [{"$ref": "#/$defs/d1"}],
                                       "unevaluatedProperties": false}],
                            "unevaluatedProperties": {}}},
           "$ref": "#/$defs/d1", "unevaluatedProperties": false})",
       R"({"c": true})"},
      {R"({"$defs": {"d0": {"oneOf": [{"$ref": "#/$defs/d2"}, {"$ref": "#/$defs/d0"}],
                            "unevaluatedItems": {"type": "string"}},
                     "d2": {"unevaluatedItems": {}}},
           "$ref": "#/$defs/d0"})",
       "[true]"},
      {R"({"$defs": {"d3": {"if": {"oneOf": [{"$ref": "#/$defs/d3"}]},
                            "then": {"$ref": "#/$defs/d2"}},
                     "d2": {"not": {"$ref": "#/$defs/d2"},
                            "additionalProperties": {"$ref": "#/$defs/d3"}}},
           "allOf": [{"$ref": "#/$defs/d2"}, {}]})",
       R"({"c": true})"},
  };
  for (const auto& [text, instance] : rows) {
    SCOPED_TRACE(text + " on " + instance);
    const CompiledValidator v = compile_ok(text, draft_2020());
    const json::Value schema = parse(text);
    EXPECT_EQ(faults_of(v, schema, parse(instance)), std::vector<std::string>());
  }
  // Refused by d1's branch, as the file's first line (no keyword names "c").
  EXPECT_EQ(verdicts_of(compile_ok(rows[0].first, draft_2020()), parse(rows[0].second)),
            std::vector<bool>(5, false));
}

// An if with neither then nor else whose annotations an unevaluated keyword reads: its condition
// is read positively, as an allOf branch is, so A and B reach each other and hold together, and
// adding `then: true` changes nothing. Whichever is asked first, every operation accepts, and
// the anyOf and the condition's reference count the value once, satisfied.
TEST(AnswerEdges, AnIfReadForItsAnnotationsIsAnEdge) {
  for (const char* root : {"A", "B"}) {
    for (const char* then : {"", R"("then": true, )"}) {
      SCOPED_TRACE(std::string(root) + (*then ? " with then" : " without then"));
      const CompiledValidator v = compile_ok(
          std::string(R"({"$defs": {"A": {)") + then +
              R"("if": {"$ref": "#/$defs/B"}, "unevaluatedProperties": false},
                 "B": {"allOf": [{"$ref": "#/$defs/A"}], "properties": {"p": true}}},
              "anyOf": [{"$ref": "#/$defs/)" + root + R"("}, {"type": "string"}]})",
          draft_2020());
      const json::Value value = parse(R"({"p": 1})");
      EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, true));
      std::map<std::string, std::pair<int, int>> sides;
      v.trace(value, [&](const TraceEvent& e) {
        auto& side = sides[std::string(e.location.text())];
        if (e.outcome == TraceOutcome::Satisfied) ++side.first;
        if (e.outcome == TraceOutcome::Violated) ++side.second;
      });
      EXPECT_EQ(sides["/anyOf"], std::make_pair(1, 0));
      EXPECT_EQ(sides["/anyOf/0/$ref"], std::make_pair(1, 0));
      // The condition is traced, with or without then: its set answers B once on the value.
      EXPECT_EQ(sides["/$defs/A/if/$ref"], std::make_pair(1, 0));
    }
  }
}

// A dependent schema that refuses the value gives no annotations, as a failing allOf branch
// gives none: unevaluatedProperties applies to both members, in every operation, and where it is
// false every operation that lists errors names both. One that accepts gives its own.
TEST(AnswerEdges, ARefusingDependentSchemaGivesNoAnnotations) {
  const std::string branch = R"({"properties": {"b": {"type": "string"}}})";
  for (const std::string& applies :
       {R"("dependentSchemas": {"a": )" + branch + "}", R"("allOf": [)" + branch + "]"}) {
    for (const char* unevaluated : {R"({"type": "integer"})", "false"}) {
      const std::string text =
          "{" + applies + R"(, "unevaluatedProperties": )" + unevaluated + "}";
      SCOPED_TRACE(text);
      const CompiledValidator v = compile_ok(text, draft_2020());
      const json::Value schema = parse(text);
      for (const auto& [instance, unexpected] :
           {std::pair{R"({"a": 1, "b": 2})", "'a', 'b'"},
            std::pair{R"({"a": 1, "b": "x"})", "'a'"}}) {
        SCOPED_TRACE(instance);
        const json::Value value = parse(instance);
        EXPECT_EQ(faults_of(v, schema, value), std::vector<std::string>());
        // The branch refuses {"a": 1, "b": 2}; beside it only 'a' is left to the keyword.
        const bool refused = std::string_view(unexpected).size() > 3;
        const bool strict = std::string_view(unevaluated) == "false";
        EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, !refused && !strict));
        if (!strict) {
          // Both members are integers: where the branch refuses, unevaluatedProperties sees both.
          const std::pair<int, int> seen = refused ? std::pair{2, 0} : std::pair{1, 0};
          EXPECT_EQ(sides_of(v, value)["/unevaluatedProperties/type"], seen);
          continue;
        }
        const std::string message = std::string("(") + unexpected + " were unexpected)";
        const std::string message_one = std::string("(") + unexpected + " was unexpected)";
        const auto names = [&](std::string_view text) {
          return text.find(message) != std::string_view::npos ||
                 text.find(message_one) != std::string_view::npos;
        };
        int listed = 0;
        for (const BoxedError& e : v.iter_errors(value)) {
          if (e->kind().keyword() == "unevaluatedProperties") listed += names(e->message());
        }
        EXPECT_EQ(listed, 1);
        int evaluated = 0;
        const auto gather = [&](const auto& self,
                                const std::vector<EvaluationNode>& nodes) -> void {
          for (const EvaluationNode& node : nodes) {
            for (const ErrorDescription& e : node.errors) {
              if (e.keyword == "unevaluatedProperties") evaluated += names(e.message);
            }
            self(self, node.children);
          }
        };
        gather(gather, v.evaluate(value).children);
        EXPECT_EQ(evaluated, 1);
      }
    }
  }
}

// An if with neither then nor else: its condition's keywords count every value that reaches it,
// on either side, while every operation answers, lists and counts everything else as without it.
TEST(AnswerEdges, AnIfAloneCountsItsConditionAndChangesNothingElse) {
  const std::string others = R"("type": "object", "properties": {"a": {"minimum": 0}})";
  const CompiledValidator with = compile_ok(
      "{" + others + R"(, "if": {"required": ["a"], "properties": {"a": {"type": "integer"}}}})",
      draft_2020());
  const CompiledValidator without = compile_ok("{" + others + "}", draft_2020());
  struct Row {
    const char* instance;
    std::map<std::string, std::pair<int, int>> counted;
  };
  const std::vector<Row> rows = {
      {R"({"a": 1})", {{"/if/required", {1, 0}}, {"/if/properties/a/type", {1, 0}}}},
      {R"({"b": 2})", {{"/if/required", {0, 1}}, {"/if/properties/a/type", {0, 0}}}},
      {R"({"a": -1.5})", {{"/if/required", {1, 0}}, {"/if/properties/a/type", {0, 1}}}},
      {R"({"a": "x"})", {{"/if/required", {1, 0}}, {"/if/properties/a/type", {0, 1}}}},
      {"5", {{"/if/required", {0, 0}}}},
  };
  const auto without_if = [](const CompiledValidator& v, const json::Value& value) {
    std::vector<std::string> events;
    v.trace(value, [&](const TraceEvent& e) {
      const std::string location(e.location.text());
      if (location.rfind("/if", 0) != 0) {
        events.push_back(std::string(path_to_location(e.instance_path).text()) + " " + location +
                         " " + std::to_string(static_cast<int>(e.outcome)));
      }
    });
    return events;
  };
  const auto listed = [](const ErrorList& errors) {
    std::vector<std::string> out;
    for (const BoxedError& e : errors) out.push_back(describe(*e));
    return out;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.instance);
    const json::Value value = parse(row.instance);
    EXPECT_EQ(verdicts_of(with, value), verdicts_of(without, value));
    EXPECT_EQ(listed(with.iter_errors(value)), listed(without.iter_errors(value)));
    EXPECT_EQ(evaluation_errors(with, value), evaluation_errors(without, value));
    EXPECT_EQ(without_if(with, value), without_if(without, value));
    const auto sides = sides_of(with, value);
    EXPECT_EQ(sides.count("/if"), 0u);
    for (const auto& [location, side] : row.counted) {
      const auto found = sides.find(location);
      EXPECT_EQ((found == sides.end() ? std::pair<int, int>{} : found->second), side) << location;
    }
  }
}

}  // namespace
}  // namespace quorvela::tessaly
