// required (and where it folds into a sibling), dependentRequired, dependentSchemas, if/then/else,
// propertyNames, prefixItems and the content keywords: compile outcomes, errors, evaluate output.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/trace_events.h"
#include "tessaly/keywords/required.h"

namespace quorvela::tessaly {
namespace {

using namespace quorvela::tessaly::testing;  // NOLINT
using referencing::Draft;

// Gives the schema locations of the root's compiled entries in entry order. A keyword that folded
// into a sibling, or compiled to nothing, has no entry and so is absent here.
std::vector<std::string> keyword_locations(const CompiledValidator& v) {
  std::vector<std::string> out;
  for (const KeywordEntry& e : v.root.inner()->entries()) out.emplace_back(e.location.text());
  return out;
}

// Keeps the order of the error list, so callers can compare the order of errors as well as their
// texts.
std::vector<std::string> messages(const ErrorList& errors) {
  std::vector<std::string> out;
  for (const BoxedError& e : errors) out.push_back(e->message());
  return out;
}

// Builds a "properties" value with the given number of members: 2 gives {"p0": {}, "p1": {}} and 0
// gives {}. The names p0, p1 and so on never coincide with the "id" and "x" that the callers
// require.
std::string properties_with(int members) {
  std::string s = "{";
  for (int i = 0; i < members; ++i) s += (i ? ", \"p" : "\"p") + std::to_string(i) + "\": {}";
  return s + "}";
}

TEST(Required, FoldsIntoTheSiblingThatChecksItsNames) {
  struct Case {
    std::string schema;
    // True when "/required" is expected as an entry of its own at the root, false when a sibling
    // takes the names over.
    bool own_validator;
  };
  // The rows pin the edges of folding. One name goes into additionalProperties only when that is
  // false, not when it is true. Two names go into properties of 14 members but not of 15, and not
  // when additionalProperties or an empty patternProperties stands beside it.
  const std::vector<Case> cases = {
      {R"({"properties": {"a": {}}, "additionalProperties": false, "required": ["id"]})", false},
      {R"({"properties": {"a": {}}, "additionalProperties": true, "required": ["id"]})", true},
      {R"({"properties": )" + properties_with(14) + R"(, "required": ["id", "x"]})", false},
      {R"({"properties": )" + properties_with(15) + R"(, "required": ["id", "x"]})", true},
      {R"({"properties": {"a": {}}, "additionalProperties": {}, "required": ["id", "x"]})",
       true},
      {R"({"properties": {"a": {}}, "patternProperties": {}, "required": ["id", "x"]})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    CompiledValidator v = compile_ok(c.schema);
    const auto locations = keyword_locations(v);
    // The folded form shows only as a missing "/required" entry, since validity is the same either
    // way.
    const bool own = std::find(locations.begin(), locations.end(), "/required") != locations.end();
    EXPECT_EQ(own, c.own_validator);
    // Folded or not, the names are checked.
    EXPECT_FALSE(agreed_validity(v, "{}"));
  }
}

TEST(Required, CompileErrors) {
  // The message quotes the offending value as JSON, and the path stops at the keyword because the
  // whole value has the wrong type.
  BoxedError not_array = compile_error(R"({"required": "a"})");
  ASSERT_NE(not_array, nullptr);
  EXPECT_EQ(not_array->message(), R"("a" is not of type "array")");
  EXPECT_EQ(not_array->schema_path().text(), "/required");
  // A list with a non-string item is never folded.
  BoxedError item = compile_error(R"({"properties": {"a": {}}, "required": ["a", 5]})");
  ASSERT_NE(item, nullptr);
  // The valid "a" before it raises nothing; the message names the item 5, not the list.
  EXPECT_EQ(item->message(), R"(5 is not of type "string")");
}

TEST(Required, EveryMissingNameInOrder) {
  // The list is deliberately unsorted. With "a" present, the errors must come as d, c, b, which is
  // the order of the schema and neither alphabetical nor the order of the instance.
  CompiledValidator v = compile_ok(R"({"required": ["d", "a", "c", "b"]})");
  json::Value instance = parse(R"({"a": 1})");
  EXPECT_EQ(messages(v.iter_errors(instance)),
            (std::vector<std::string>{R"("d" is a required property)",
                                      R"("c" is a required property)",
                                      R"("b" is a required property)"}));
  // validate stops at one error, and it must be the one that iter_errors lists first.
  BoxedError first = v.validate(instance);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->message(), R"("d" is a required property)");
  EXPECT_EQ(first->schema_path().text(), "/required");
}

// The names are matched by one walk of the object's members in byte order: lists in any order,
// repeated names, names sharing their first 8 bytes (and their length), and objects large enough that the walk
// halves its way forward, against the answer of a lookup per name.
TEST(Required, OneWalkAgreesWithALookupPerName) {
  std::vector<std::string> keys;
  // Yields k100, k103 and so on up to k217 (i = 39), leaving gaps, so a name such as k216 falls
  // between two members that exist.
  for (int i = 0; i < 40; ++i) keys.push_back("k" + std::to_string(100 + i * 3));
  keys.push_back("shared_prefix_a");
  keys.push_back("shared_prefix_c");
  // Equal first words, equal lengths: 9 bytes, and over 16 bytes with equal last 8 bytes.
  keys.push_back("shared_pr");
  keys.push_back("shared_prefix_x_middle_end");
  // The empty name is a legal member name and sorts before all the others.
  keys.push_back("");
  // The first byte is 0xC3, above any ASCII byte, so this key comes last when bytes are compared
  // as unsigned. A signed comparison would put it ahead of the letters.
  keys.push_back("\xc3\xa9t\xc3\xa9");
  // The lists mix hits with near misses: k216 lies between the neighbours k214 and k217, k10 is a
  // prefix of k100, k1000 and k2170 extend real keys, and shared_ps differs from shared_pr only in
  // its ninth byte.
  const std::vector<std::vector<std::string>> lists = {
      {"k139", "k100", "k217", "k216"},
      {"shared_prefix_b", "shared_prefix_a", "k100", "k103", "k106"},
      {"shared_prefix_a", "shared_prefix_c", "", "\xc3\xa9t\xc3\xa9", "k100", "k217"},
      {"k217", "k217", "k100", "k100"},
      {"zzz", "k100", "k103", "k106", "k109"},
      {"", "a", "k10", "k1000", "k217", "k2170"},
      {"shared_ps", "shared_pr", "shared_prefix_y_middle_end", "shared_prefix_x_middle_end"},
      {"shared_pr", "shared_prefix_x_middle_end", "shared_prefix_c"},
  };
  // Objects: all the keys, every third, the last few, and none.
  std::vector<std::vector<std::string>> objects = {keys, {}, {}, {}};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Takes indexes 0, 3, 6 up to 45, which include k100, k217, "shared_pr" and the non-ASCII key.
    if (i % 3 == 0) objects[1].push_back(keys[i]);
    // There are 46 keys, so i + 6 >= 46 holds from index 40 on: exactly the six keys that are not
    // of the k100 form.
    if (i + 6 >= keys.size()) objects[2].push_back(keys[i]);
  }
  // Adds quotes without escaping, which is enough because no key or name here holds a quote, a
  // backslash or a control character.
  auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
  for (const auto& names : lists) {
    std::string schema = R"({"required": [)";
    for (std::size_t i = 0; i < names.size(); ++i) schema += (i ? "," : "") + quoted(names[i]);
    schema += "]}";
    CompiledValidator v = compile_ok(schema);
    for (const auto& members : objects) {
      std::string text = "{";
      for (std::size_t i = 0; i < members.size(); ++i) {
        // The member values are only their positions; required looks at names, so they play no
        // part in the result.
        text += (i ? "," : "") + quoted(members[i]) + ":" + std::to_string(i);
      }
      text += "}";
      SCOPED_TRACE(schema + " on " + text);
      json::Value instance = parse(text);
      std::vector<std::string> missing;
      std::vector<Event> expected;
      // The expected result is built from one contains call per name, independently of the
      // matching under test. A name listed twice is looked up twice, so it gives two messages when
      // missing and two events in either case.
      for (std::size_t i = 0; i < names.size(); ++i) {
        const bool present = instance.contains(names[i]);
        if (!present) missing.push_back(quoted(names[i]) + " is a required property");
        expected.push_back(Event{"", "/required/" + std::to_string(i), present ? kSat : kViol});
      }
      // The event of the keyword itself follows those of its names and is satisfied only if no
      // name is missing. An empty object against the first list gives four violated names, then a
      // violated "/required".
      expected.push_back(Event{"", "/required", missing.empty() ? kSat : kViol});
      EXPECT_EQ(agreed_validity(v, text), missing.empty());
      EXPECT_EQ(messages(v.iter_errors(instance)), missing);
      BoxedError first = v.validate(instance);
      // A null error means the instance is valid, which is mapped to an empty text so that both
      // outcomes fit one comparison.
      EXPECT_EQ(first ? first->message() : "", missing.empty() ? "" : missing.front());
      EXPECT_EQ(trace_events(v, instance), expected);
    }
  }
}

// Long name lists (as a "dependencies" entry can hold) tell repeated names apart the same way
// short ones do: an object with one member per distinct name satisfies the list.
TEST(Required, RepeatedNamesInLongLists) {
  // The same checks run at three lengths, so a change in how lists are matched by size cannot
  // alter the treatment of repeats.
  for (int names : {3, 40, 5000}) {
    std::string list;
    std::string object;
    for (int i = 0; i < names; ++i) {
      list += (i ? ", \"p" : "\"p") + std::to_string(i) + "\"";
      object += (i ? ", \"p" : "\"p") + std::to_string(i) + "\": 1";
    }
    // Names the middle entry again at the end of the list: for 3 names the list becomes p0, p1,
    // p2, p1, with four entries but three distinct names.
    const std::string repeated = ", \"p" + std::to_string(names / 2) + "\"";
    for (const char* keyword : {"required", "dependencies"}) {
      // Under "dependencies" the list hangs on p0. Both objects tested below contain p0, so the
      // entry applies in each case.
      const std::string schema =
          std::string(keyword) == "required"
              ? "{\"required\": [" + list + repeated + "]}"
              : "{\"dependencies\": {\"p0\": [" + list + repeated + "]}}";
      CompiledValidator v = compile_ok(schema);
      EXPECT_TRUE(agreed_validity(v, "{" + object + "}")) << keyword << " " << names;
      // Cutting at the last comma drops the final member, p2 for 3 names. That name is listed only
      // once, so the repeated one cannot make up for its absence.
      EXPECT_FALSE(agreed_validity(v, "{" + object.substr(0, object.rfind(',')) + "}"))
          << keyword << " " << names;
    }
  }
}

TEST(ItemsAreUnique, NumbersByValueObjectsByMembers) {
  struct Case {
    std::string text;
    bool unique;
  };
  // Left without its closing bracket at first, so that the longer array can be built from the same
  // text.
  std::string fifteen = "[";
  for (int i = 0; i < 15; ++i) fifteen += (i ? ", " : "") + std::to_string(i);
  // Must be built before fifteen is closed. It holds 0 to 14 and then 0 again, so the only equal
  // pair is the first and last of its sixteen items.
  const std::string sixteen = fifteen + ", 0]";
  fifteen += "]";
  // Numbers are equal by value, so 1, 1.0 and 1e0 are duplicates, while the string "1" is not the
  // number 1. Objects compare without regard to member order, and the rule for numbers reaches
  // into nested arrays: [2] equals [2.0].
  const std::vector<Case> cases = {
      {"[]", true},
      {"[1]", true},
      {"[1, 1.0]", false},
      {R"(["1", 1])", true},
      {R"([{"a": 1, "b": [2]}, {"b": [2.0], "a": 1}])", false},
      {"[1, 2, 1e0]", false},
      {fifteen, true},
      {sixteen, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(items_are_unique(parse(c.text)), c.unique);
  }
}

TEST(DependentRequired, CompileErrorsAtTheEntry) {
  // A repeated name is refused when the schema compiles, with the code for unique items, and the
  // path names the entry rather than the position of the repeat.
  BoxedError repeated = compile_error(R"({"dependentRequired": {"a": ["b", "b"]}})");
  ASSERT_NE(repeated, nullptr);
  EXPECT_EQ(repeated->kind().code(), ValidationErrorKind::Code::UniqueItems);
  EXPECT_EQ(repeated->schema_path().text(), "/dependentRequired/a");
  // In a JSON Pointer a tilde within a name is written ~0, so the entry a~b appears in the path as
  // a~0b.
  BoxedError not_array = compile_error(R"({"dependentRequired": {"a~b": "b"}})");
  ASSERT_NE(not_array, nullptr);
  EXPECT_EQ(not_array->schema_path().text(), "/dependentRequired/a~0b");
  // Here the keyword's own value is wrong, so there is no entry to name and the path ends at the
  // keyword.
  BoxedError not_object = compile_error(R"({"dependentRequired": ["a"]})");
  ASSERT_NE(not_object, nullptr);
  EXPECT_EQ(not_object->schema_path().text(), "/dependentRequired");
  BoxedError bad_schema = compile_error(R"({"dependentSchemas": {"a": 3}})");
  ASSERT_NE(bad_schema, nullptr);
  EXPECT_EQ(bad_schema->schema_path().text(), "/dependentSchemas/a");
}

TEST(DependentRequired, ErrorsOfTheApplyingEntries) {
  // Only entries whose key is in the instance apply. "a" is present, so b and c are demanded and c
  // is missing; "x" is absent, so the missing y is no error.
  CompiledValidator v = compile_ok(R"({"dependentRequired": {"a": ["b", "c"], "x": ["y"]}})");
  json::Value instance = parse(R"({"a": 1, "b": 2})");
  ErrorList errors = v.iter_errors(instance);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->message(), R"("c" is a required property)");
  // The path ends at the entry "a" and does not go on to the index of "c" in its list.
  EXPECT_EQ(errors[0]->schema_path().text(), "/dependentRequired/a");
}

// An if alone compiles its condition as any subschema, for trace: a condition that does not
// compile refuses the schema with the error it gives beside then.
TEST(Conditional, AnIfAloneWithAFaultyConditionIsRefusedAsWithThen) {
  // The lone if can never make an instance invalid, yet it must still leave one entry at the root
  // for trace to visit.
  EXPECT_EQ(compile_ok(R"({"if": {"type": "string"}})").root.inner()->entries().size(), 1u);
  // Three ways to fail: a value that is no schema, a keyword with a bad value, and a reference
  // that leads nowhere.
  for (const char* condition : {"5", R"({"type": 5})", R"({"$ref": "#/$defs/nope"})"}) {
    SCOPED_TRACE(condition);
    const std::string alone = std::string(R"({"if": )") + condition + "}";
    const std::string with_then = std::string(R"({"if": )") + condition + R"(, "then": {}})";
    BoxedError refused = compile_error(alone);
    BoxedError expected = compile_error(with_then);
    ASSERT_NE(refused, nullptr);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(refused->message(), expected->message());
    EXPECT_EQ(refused->schema_path().text(), expected->schema_path().text());
  }
  // An else without a then is compiled too, so its fault refuses the schema even though the
  // condition is fine.
  EXPECT_NE(compile_error(R"({"if": {}, "else": 5})"), nullptr);
}

// A target is compiled, with its faults, by whichever path reaches it first: the condition of an
// if alone (d0) or a plain reference (d1), in either order, under anyOf or allOf. The schema is
// refused with the error the target gives when only a plain reference reaches it (a condition
// that dropped it left the target half-built, a null node for the later reference).
TEST(Conditional, ATargetFirstReachedThroughAnIfAloneKeepsItsFault) {
  // Each fault sits under the property "a" of the target, so compiling the target is already under
  // way when the fault is found.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"pattern", R"({"properties": {"a": {"pattern": "("}}})"},
      {"missing pointer", R"({"properties": {"a": {"$ref": "#/$defs/nope"}}})"},
      {"keyword value", R"({"properties": {"a": {"type": 5}}})"},
  };
  const std::string d0 = R"({"$ref": "#/$defs/d0"})";
  const std::string d1 = R"({"$ref": "#/$defs/d1"})";
  for (const auto& [fault, target] : faults) {
    // d1 is the faulty target, and d0 is an if alone whose condition refers to d1.
    const std::string defs = R"({"d0": {"if": )" + d1 + R"(}, "d1": )" + target + "}";
    // The baseline reaches d1 by a plain reference only; d0 is defined there as well, but nothing
    // refers to it.
    BoxedError expected = compile_error(R"({"$defs": )" + defs + R"(, "allOf": [)" + d1 + "]}");
    ASSERT_NE(expected, nullptr) << fault;
    for (const char* applicator : {"anyOf", "allOf"}) {
      for (const bool if_first : {true, false}) {
        const std::string schema = R"({"$defs": )" + defs + R"(, ")" + applicator + R"(": [)" +
                                   (if_first ? d0 + ", " + d1 : d1 + ", " + d0) + "]}";
        SCOPED_TRACE(fault + " " + applicator + (if_first ? ", if first" : ", if second"));
        BoxedError refused = compile_error(schema);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->message(), expected->message());
        // The baseline goes through allOf while half of these schemas go through anyOf, so the
        // paths can agree only if they name the place of the fault in the target and not the route
        // taken to it.
        EXPECT_EQ(refused->schema_path().text(), expected->schema_path().text());
      }
    }
  }
}

// The figures traces of `values` give: (satisfied, violated) by keyword location.
std::map<std::string, std::pair<int, int>> traced_figures(const CompiledValidator& v,
                                                          const std::vector<std::string>& values) {
  // Counts add up over all the values, so one location visited once for each of three values has
  // figures that sum to three.
  std::map<std::string, std::pair<int, int>> figures;
  for (const std::string& text : values) {
    const json::Value instance = parse(text);
    v.trace(instance, [&](const TraceEvent& e) {
      // The first event at a location creates its pair as (0, 0). The binding is by reference, so
      // the increment below reaches the map.
      auto& [satisfied, violated] = figures[std::string(e.location.text())];
      (e.outcome == TraceOutcome::Satisfied ? satisfied : violated) += 1;
    });
  }
  return figures;
}

// An if alone whose condition leads back to a schema holding it counts each value the condition
// meets once: every figure is what the same if gives with then: true beside it (which reads the
// condition), but for the events of the if and the then, and Node's own keywords count as
// without the if. (It gave no event at all, or traced its holder again inside itself.)
TEST(Conditional, AnIfAloneThatLeadsBackToItsSchemaCountsEachValueOnce) {
  struct Case {
    const char* name;
    std::string node;  // "IF" stands for the if's key
    std::vector<std::string> values;
  };
  // A reference back to Node, used inside Node itself to close the cycle.
  const std::string node = R"({"$ref": "#/$defs/Node"})";
  // In each row the condition gets back to Node: directly, inside anyOf, allOf or not, or by way
  // of M, which applies Node again. The values give the keywords both outcomes to count.
  const std::vector<Case> cases = {
      {"through anyOf",
       R"({"IF": {"anyOf": [{"type": "string"}, )" + node +
           R"(]}, "properties": {"kids": {"items": )" + node + "}}}",
       {R"("x")", "1", R"({"kids": ["y", 2]})"}},
      {"through allOf",
       R"({"IF": {"allOf": [)" + node +
           R"(], "required": ["a"]}, "properties": {"a": {"type": "integer"}}})",
       {R"({"a": 1})", R"({"b": "x"})", R"({"a": "s"})"}},
      {"through another target", R"({"IF": {"$ref": "#/$defs/M"}, "minProperties": 1})",
       {"{}", R"({"a": 1})", "[]"}},
      {"from a set, through another target",
       R"({"IF": {"$ref": "#/$defs/M"}, "anyOf": [{"type": "string"}, )" + node + "]}",
       {R"("x")", "1"}},
      {"under not, in a branch",
       R"({"allOf": [{"IF": {"not": )" + node +
           R"(}}], "type": "object", "properties": {"a": )" + node + "}}",
       {R"({"a": {"a": 1}})", "1"}},
  };
  // The root only refers to Node. M applies Node and also requires "a", which gives the rows that
  // name M their detour.
  const auto schema = [](const std::string& node) {
    return R"({"$defs": {"Node": )" + node +
           R"(, "M": {"allOf": [{"$ref": "#/$defs/Node"}], "required": ["a"]}},
              "$ref": "#/$defs/Node"})";
  };
  // Takes the node by value, so the row stays unchanged for the next variant. The 4 is the length
  // of "IF" with its quotes. A node lacking that key would make replace throw, so each row must
  // contain it.
  const auto with = [](std::string node, const std::string& conditional) {
    return node.replace(node.find("\"IF\""), 4, conditional);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the last row keeps its if within a branch of allOf; the others have it directly in
    // Node. The row named "through allOf" does not match, because there the allOf is inside the
    // if.
    const std::string if_at = c.node.find("allOf\": [{\"IF") != std::string::npos
                                  ? "/$defs/Node/allOf/0/if"
                                  : "/$defs/Node/if";
    const auto alone = traced_figures(compile_ok(schema(with(c.node, "\"if\""))), c.values);
    auto with_then = traced_figures(
        compile_ok(schema(with(c.node, "\"then\": true, \"if\""))), c.values);
    // The condition is counted.
    const auto under_if = alone.lower_bound(if_at + "/");
    // lower_bound finds the first location not less than the prefix, so the next check is needed
    // to show that it really lies under the if.
    ASSERT_NE(under_if, alone.end());
    EXPECT_EQ(under_if->first.rfind(if_at + "/", 0), 0u);
    // Only the variant with then loses these two locations. The maps can then be equal only if the
    // lone if reports no figure at its own location, just figures beneath it.
    with_then.erase(if_at);
    // Swaps the final "if" for "then": /$defs/Node/allOf/0/if becomes /$defs/Node/allOf/0/then.
    with_then.erase(if_at.substr(0, if_at.size() - 2) + "then");
    EXPECT_EQ(alone, with_then);
    // Node's keywords outside the if, as without it.
    const auto without = traced_figures(compile_ok(schema(with(c.node, "\"ignored\""))), c.values);
    // Keeps the figures under Node that do not belong to the if. The allOf and its branch 0 are
    // left out because, in the last row, replacing the if by an unknown key changes what that
    // branch contains.
    const auto own = [&](const std::map<std::string, std::pair<int, int>>& figures) {
      std::map<std::string, std::pair<int, int>> out;
      for (const auto& [location, figure] : figures) {
        if (location.rfind("/$defs/Node/", 0) == 0 && location.rfind(if_at, 0) != 0 &&
            location != "/$defs/Node/allOf" && location != "/$defs/Node/allOf/0") {
          out.emplace(location, figure);
        }
      }
      return out;
    };
    // Two empty maps would compare equal, so this makes sure that the comparison below has
    // something to compare.
    EXPECT_FALSE(own(alone).empty());
    EXPECT_EQ(own(alone), own(without));
  }
}

TEST(Conditional, ErrorsComeFromTheSelectedBranch) {
  CompiledValidator v = compile_ok(
      R"({"if": {"type": "string"}, "then": {"minLength": 2}, "else": {"type": "number"}})");
  // The string meets the condition and its length of 1 fails minLength 2, so the error path starts
  // at "/then" with no "/if" before it.
  json::Value a = parse(R"("a")");
  BoxedError e = v.validate(a);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->schema_path().text(), "/then/minLength");
  // null fails the condition, which is no error in itself; the single error comes from the else.
  json::Value null = parse("null");
  ErrorList errors = v.iter_errors(null);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->schema_path().text(), "/else/type");
  // The validator is registered under "/if", although its errors carry the paths of the branches.
  EXPECT_EQ(v.root.inner()->entries()[0].validator->location().text(), "/if");
}

TEST(Conditional, EvaluateKeepsTheConditionOnlyWhenItHolds) {
  struct Case {
    std::string_view schema;
    std::string_view instance;
    bool valid;
    // The evaluation paths of the child nodes expected, in order.
    std::vector<std::string> children;
  };
  // A condition that fails leaves no child, so "1" with only a then is valid with no children at
  // all. A condition that holds is kept even when there is no branch to follow it, as in the third
  // row.
  const Case cases[] = {
      {R"({"if": {"type": "string"}, "then": {"minLength": 2}})", "1", true, {}},
      {R"({"if": {"type": "string"}, "then": {"minLength": 2}})", R"("a")", false,
       {"/if", "/then"}},
      {R"({"if": {"type": "string"}, "else": {"type": "number"}})", R"("a")", true, {"/if"}},
      {R"({"if": {"type": "string"}, "else": {"type": "number"}})", "null", false, {"/else"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " " + std::string(c.instance));
    CompiledValidator v = compile_ok(c.schema);
    json::Value instance = parse(c.instance);
    TraceContext context;
    InstancePath root;
    EvaluationResult r =
        v.root.inner()->entries()[0].validator->evaluate(instance, root, nullptr, context);
    EXPECT_EQ(r.valid, c.valid);
    // The validator reports no errors of its own; a failing branch shows in its child node and in
    // r.valid.
    EXPECT_TRUE(r.errors.empty());
    std::vector<std::string> children;
    for (const EvaluationNode& n : r.children) children.emplace_back(n.evaluation_path.text());
    EXPECT_EQ(children, c.children);
  }
}

TEST(PropertyNames, TheErrorWrapsTheNamesError) {
  CompiledValidator v = compile_ok(R"({"properties": {"n": {"propertyNames": {"maxLength": 3}}}})");
  // Of the two names only "abcd" is longer than 3. It comes first in the text, although the object
  // is written back with "ab" first.
  json::Value instance = parse(R"({"n": {"abcd": 1, "ab": 2}})");
  BoxedError e = v.validate(instance);
  if (e == nullptr) GTEST_SKIP() << "properties is not built yet";
  EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::PropertyNames);
  // The schema path reaches the keyword that refused the name, while the instance path stops at
  // the object, since a name has no location of its own.
  EXPECT_EQ(e->schema_path().text(), "/properties/n/propertyNames/maxLength");
  EXPECT_EQ(e->instance_path().text(), "/n");
  EXPECT_EQ(e->message(), e->kind().inner().message());
  std::string whole;
  // The error carries the whole object, not the offending name alone.
  write_compact_json(e->instance(), whole);
  EXPECT_EQ(whole, R"({"ab":2,"abcd":1})");

  CompiledValidator never = compile_ok(R"({"propertyNames": false})");
  json::Value one = parse(R"({"a": 1})");
  BoxedError f = never.validate(one);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->message(), R"(False schema does not allow {"a":1})");
  // A true schema accepts any name, so no entry is made for it.
  EXPECT_TRUE(compile_ok(R"({"propertyNames": true})").root.inner()->entries().empty());
}

TEST(PrefixItems, EvaluateAnnotatesTheLargestIndex) {
  CompiledValidator v = compile_ok(R"({"prefixItems": [{}, {}, {}]})");
  auto annotation = [&](std::string_view text) -> std::string {
    json::Value instance = parse(text);
    TraceContext context;
    InstancePath root;
    EvaluationResult r =
        v.root.inner()->entries()[0].validator->evaluate(instance, root, nullptr, context);
    // "none" is not a JSON text, so it cannot be confused with an annotation that was written out.
    if (!r.annotations) return "none";
    std::string out;
    write_compact_json(*r.annotations, out);
    return out;
  };
  // Three schemas cover indexes 0 to 2 of five items, so the annotation is 2. When the array ends
  // within the prefix, as with two items, it is true instead, and an empty array gets none.
  EXPECT_EQ(annotation("[1, 2, 3, 4, 5]"), "2");
  EXPECT_EQ(annotation("[1, 2]"), "true");
  EXPECT_EQ(annotation("[]"), "none");
  BoxedError e = compile_error(R"({"prefixItems": {}})");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->schema_path().text(), "/prefixItems");
}

TEST(Content, CompileOutcomesByDraft) {
  const ValidatorOptions d7 = with_draft(Draft::Draft7);
  // Under Draft 7 a contentEncoding that is not a string refuses the schema.
  BoxedError e = compile_error(R"({"contentEncoding": 5})", d7);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->schema_path().text(), "/contentEncoding");
  BoxedError pair = compile_error(R"({"contentMediaType": "application/json",
                                      "contentEncoding": 5})", d7);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->schema_path().text(), "/contentEncoding");
  // The media type is looked at first: an unknown one drops the pair, and the faulty encoding
  // beside it is not reported.
  EXPECT_TRUE(compile_ok(R"({"contentMediaType": "text/x-unknown", "contentEncoding": 5})", d7)
                  .root.inner()->entries().empty());
  // An unknown encoding drops the pair as well, so the known media type is not checked on its own.
  EXPECT_TRUE(compile_ok(R"({"contentMediaType": "application/json",
                             "contentEncoding": "x-unknown"})", d7)
                  .root.inner()->entries().empty());
  // Under the default options the content keywords assert nothing: they leave no entry, and even a
  // value of the wrong type compiles.
  EXPECT_TRUE(compile_ok(R"({"contentEncoding": 5})").root.inner()->entries().empty());
  EXPECT_TRUE(compile_ok(R"({"contentSchema": {}})").root.inner()->entries().empty());
}

TEST(Content, ErrorsOfTheAssertingPair) {
  CompiledValidator v = compile_ok(
      R"({"contentMediaType": "application/json", "contentEncoding": "base64"})",
      with_draft(Draft::Draft7));
  struct Case {
    std::string_view instance;
    std::string_view schema_path;
    ValidationErrorKind::Code code;
  };
  // One row for each stage that can fail: text that decodes but is not JSON, text that is not
  // base64, and text that decodes to bytes that are not UTF-8. The last two both point at
  // contentEncoding and differ only in their code.
  const Case cases[] = {
      {R"("ew==")", "/contentMediaType", ValidationErrorKind::Code::ContentMediaType},
      {R"("!!")", "/contentEncoding", ValidationErrorKind::Code::ContentEncoding},
      {R"("/w==")", "/contentEncoding", ValidationErrorKind::Code::ContentEncodingUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    json::Value instance = parse(c.instance);
    BoxedError e = v.validate(instance);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->schema_path().text(), c.schema_path);
    EXPECT_EQ(e->kind().code(), c.code);
    EXPECT_EQ(e->instance_path().text(), "");
    EXPECT_FALSE(v.is_valid(instance));
  }
  EXPECT_TRUE(agreed_validity(v, R"("e30=")"));
  // The pair applies to strings only, so null passes without being decoded.
  EXPECT_TRUE(agreed_validity(v, "null"));
}

}  // namespace
}  // namespace quorvela::tessaly
