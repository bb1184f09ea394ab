// The places differential's known answers, each row with why its answer is what it is.
#include "places_differential_known_answers.h"

#include <string>
#include <utility>
#include <vector>

#include "places_differential_schemas.h"

namespace quorvela::tessaly::places_differential {

std::vector<KnownAnswer> known_answers() {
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
  // A then or an else with no if beside it, which a0 reaches by a pointer.
  const auto bare = [](const std::string& branch) {
    return KnownAnswer{
        branch == "then" ? "a then with no if beside it" : "an else with no if beside it",
        R"({"b0": {"anyOf": [{"$ref": "#/$defs/b0"}, true], ")" + branch +
            R"(": {"unevaluatedItems": {}}},
            "a0": {"$ref": "#/$defs/b0/)" + branch + R"(", "unevaluatedItems": false},
            "c0": {"allOf": [{"$ref": "#/$defs/a0"}, {"anyOf": [{"$ref": "#/$defs/b0"}, true]}]}})",
        "c0",
        {{"[false, 0, true]", true}},
        kKeywords | kPointers | kStrict};
  };
  return {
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
      // A oneOf that holds gives the annotations of its one holding branch, found under the
      // readings that decide it. In the lenient rounds d4's oneOf [d0, {}] holds by its empty
      // branch while d0, read positively, holds too: given that one branch, d4's
      // unevaluatedItems sees nothing evaluated and d4 refuses, so d3 (oneOf [d4, {}]) accepts;
      // given every branch that holds positively, d0's items would evaluate the item there, d4
      // would hold in the lenient answer and d3, reading it negatively, would refuse.
      {"a holding oneOf gives its one holding branch",
       R"({"d0": {"oneOf": [{"anyOf": [{"$ref": "#/$defs/d0"}]}, {"items": {}}],
                  "allOf": [{"if": {"$ref": "#/$defs/d1"}}]},
           "d1": {"oneOf": [{"$ref": "#/$defs/d2"}]},
           "d2": {"anyOf": [{"$ref": "#/$defs/d3"}]},
           "d3": {"oneOf": [{"$ref": "#/$defs/d4"}, {}]},
           "d4": {"unevaluatedItems": false, "oneOf": [{"$ref": "#/$defs/d0"}, {}]}})",
       "d3",
       {{"[1]", true}}},
      // Member names a pointer escapes or a URI percent-encodes, named by pointers spelled with
      // escapes and percent-encoded characters.
      {"escaped and percent-encoded pointers",
       R"({"d0": {"properties": {"x/y": {"type": "integer"}, "x~y": {"type": "string"},
                                 "x%y": {"type": "integer"}, "x y": false}},
           "d1": {"properties": {"a": {"$ref": "#/$defs/d0/properties/x~1y"},
                                 "b": {"$ref": "#/%24defs/d0/properties/x%7E0y"},
                                 "c": {"$ref": "#/$defs/d0/properties/x%25y"}},
                  "patternProperties": {"^x": {"$ref": "#/$defs/d0/properties/x%20y"}}}})",
       "d1",
       {{R"({"a": 1, "b": "s", "c": 2})", true}, {R"({"a": "s"})", false},
        {R"({"x/y": 1})", false}},
       kKeywords | kEscapes},
      // The rest hold the strict rules (the reference's former reading of places, without
      // strict, answers them otherwise); each row names the rule it shows.
      // Data is no reference, whatever it holds: d0/allOf/0 stands in d0's set, so its
      // unevaluatedProperties gives d0 nothing, as without the data.
      {"a {\"$ref\": ...} object held as data names no place",
       R"({"d0": {"allOf": [{"unevaluatedProperties": {}}], "$ref": "#/$defs/d1",
                  "unevaluatedProperties": false,
                  "examples": [{"$ref": "#/$defs/d0/allOf/0"}],
                  "default": {"$ref": "#/$defs/d0/allOf/0"},
                  "x-note": {"$ref": "#/$defs/d0/allOf/0"}, "extra": {"$ref": "#/$defs/d0/allOf/0"},
                  "not": {"const": {"$ref": "#/$defs/d0/allOf/0"}}},
           "d1": {"anyOf": [{"$ref": "#/$defs/d0"}]}})",
       "d0",
       {{R"({"c": 1})", false}, {"{}", true}},
       kData | kStrict},
      // A pointer no value follows (d2's, under a member no value has) changes nothing.
      {"a pointer that no value follows",
       R"({"d0": {"allOf": [{"unevaluatedProperties": {}}], "$ref": "#/$defs/d1",
                  "unevaluatedProperties": false},
           "d1": {"anyOf": [{"$ref": "#/$defs/d0"}]},
           "d2": {"properties": {"zz": {"$ref": "#/$defs/d0/allOf/0"}}}})",
       "d0",
       {{R"({"c": 1})", false}, {"{}", true}},
       kPointers | kStrict},
      // A place a followed pointer names still stands in its holder's set: d0 is a set of one,
      // and anyOf/2 stands in its body, so its unevaluatedProperties gives d0 nothing, whether
      // reached in place or through anyOf/0 (written true there, d0 refuses {"a": ""} today).
      {"a place named by a pointer stays in its holder's set",
       R"({"d0": {"anyOf": [{"$ref": "#/$defs/d0/anyOf/2"}, {"$ref": "#/$defs/d0"},
                            {"unevaluatedProperties": true}],
                  "unevaluatedProperties": {"type": "integer"}}})",
       "d0",
       {{R"({"a": ""})", false}, {R"({"a": 1})", true}, {"{}", true}},
       kStrict},
      // A then with no if beside it is never applied in place: reached by a pointer it is a
      // place of its own, in no set, so its unevaluatedItems evaluates every item for a0,
      // whether or not b0 is applied to the same value; and so is an else.
      bare("then"),
      bare("else"),
      // items {type: X} is a place like any other: the item reaches it in place and through the
      // pointer, and type counts it once.
      {"items with a type alone, named by a pointer",
       R"({"d0": {"items": {"type": "integer"},
                  "allOf": [{"items": {"$ref": "#/$defs/d0/items"}}]}})",
       "d0",
       {{"[1]", true}, {R"(["x"])", false}},
       kPointers | kStrict},
      // "to" reaches the place properties/from only through the pointer: counted there, at its
      // own line, once.
      {"a value that reaches a place only through a pointer",
       R"({"C": {"properties": {"from": {"$ref": "#/$defs/T"},
                                "to": {"$ref": "#/$defs/C/properties/from"}}},
           "T": {"type": "object"}})",
       "C",
       {{R"({"to": {}})", true}, {R"({"to": 1})", false}, {R"({"from": {}, "to": {}})", true}},
       kPointers | kStrict},
      // true and false are places: a value reaching one in place and through a pointer counts
      // once at its line.
      {"boolean places named by pointers",
       R"({"d0": {"allOf": [true], "not": {"anyOf": [false]}},
           "d1": {"anyOf": [{"$ref": "#/$defs/d0/allOf/0"}, {"$ref": "#/$defs/d0/not/anyOf/0"}]}})",
       "d1",
       {{"1", true}},
       kBooleans | kPointers | kStrict},
      // A resource's URI and a pointer through the document name one place: d0 refers to itself
      // through its URI, so its oneOf denies itself on {"c": ...}, as it does written
      // "#/$defs/d0"; d1's two spellings of one branch count its values once, at one location.
      {"places named through a resource's URI",
       R"({"d0": {"$id": "http://x.test/r0",
                  "oneOf": [{"dependentSchemas": {"c": {"$ref": "http://x.test/r0"}}},
                            {"required": ["c"]}]},
           "d1": {"anyOf": [{"$ref": "r0#/oneOf/1"}, {"$ref": "#/$defs/d0/oneOf/1"}]}})",
       "d0",
       {{R"({"c": "x"})", false}, {"{}", true}},
       kIds | kStrict},
      // A place's line counts values, each at its own path: properties reports member a's event
      // at /a, and D's pointer brings the object itself to the same place, at "".
      {"a member in place and its object through a pointer, on one line",
       R"({"C": {"properties": {"a": {"not": {"type": "string"}}}},
           "D": {"allOf": [{"$ref": "#/$defs/C"}, {"$ref": "#/$defs/C/properties/a"}]}})",
       "D",
       {{R"({"a": 1})", true}, {R"({"a": "x"})", false}},
       kPointers},
      // not's line is its subschema's place: the keyword's event is its negation, a pointer's
      // the subschema's own verdict, so under anyOf [d0, d1] the value counts on both sides.
      {"a not's line, reached by the keyword and a pointer",
       R"({"d0": {"not": {"type": "integer"}}, "d1": {"$ref": "#/$defs/d0/not"}})",
       "d0",
       {{"1", false}, {R"("x")", true}},
       kPointers},
      // A reference by the identifier of an embedded resource counts the value at the
      // resource's place, as a pointer to it does.
      {"a resource named by its identifier",
       R"({"d0": {"$id": "http://x.test/r0", "type": "integer"}, "d1": {"$ref": "r0"}})",
       "d1",
       {{"1", true}, {R"("x")", false}},
       kIds},
      // Inside a set, the reference's own event reads the set (under the not, the lenient
      // answer: satisfied) while A's own line counts A's verdict (refused), once, however many
      // references bring the value there.
      {"a reference's reading and its target's line in a set",
       R"({"A": {"not": {"$ref": "#/$defs/A"}}})",
       "A",
       {{"1", false}, {"{}", false}}},
      // A subschema at a negated position of a member's body that reaches the set again is a
      // vertex of the set, named or not, and answers as it would moved into a definition of its
      // own: negations in one body cross the rounds, never cancel inline, and a pointer to the
      // subschema reads that vertex. d0's not holds d0 back: the set has no answer that holds up
      // both ways, and every member refuses; d1's pointer reads the same vertex.
      {"a place a pointer names below a negation in its own set",
       R"({"d0": {"not": {"allOf": [{"$ref": "#/$defs/d0"}]}},
           "d1": {"$ref": "#/$defs/d0/not/allOf/0"}})",
       "d0",
       {{"1", false}},
       kPointers | kStrict},
      // d1's not and its oneOf's other branch are two readings of the set across the rounds:
      // d1 refuses {} with and without d2, and d2, which reads the not's subschema, too.
      {"a not of a oneOf that reads its holder",
       R"({"d1": {"not": {"oneOf": [true, {"$ref": "#/$defs/d1"}]}},
           "d2": {"allOf": [{"$ref": "#/$defs/d1/not"}]}})",
       "d2",
       {{"{}", false}},
       kPointers | kStrict},
      {"a not of a oneOf that reads its holder, alone",
       R"({"d1": {"not": {"oneOf": [true, {"$ref": "#/$defs/d1"}]}}})",
       "d1",
       {{"{}", false}},
       kStrict},
      // d3's then, beside "if": false, is never applied: no value follows its reference back to
      // d1, so d1 and d3 are in no set, d3's unevaluatedProperties evaluates "b", and d1's
      // finds nothing left. Read as closing a set, the then made d1 refuse {"b": "y"}, where d1
      // without it accepts.
      {"a then never applied that would close a set",
       R"({"d1": {"allOf": [{"$ref": "#/$defs/d3", "unevaluatedProperties": {"type": "integer"}}]},
           "d3": {"if": false, "then": {"$ref": "#/$defs/d1"}, "unevaluatedProperties": true}})",
       "d1",
       {{R"({"b": "y"})", true}, {R"({"b": 1})", true}},
       kPointers | kStrict},
      {"an else never applied that would close a set",
       R"({"d1": {"allOf": [{"$ref": "#/$defs/d3", "unevaluatedProperties": {"type": "integer"}}]},
           "d3": {"if": true, "else": {"$ref": "#/$defs/d1"}, "unevaluatedProperties": true}})",
       "d1",
       {{R"({"b": "y"})", true}},
       kPointers | kStrict},
      // d2's else has no if beside it: never applied, so d2 accepts; d1 refuses.
      {"a bare else reaching a negated vertex",
       R"({"d1": {"not": {"oneOf": [{"$ref": "#/$defs/d1"}, {}]}},
           "d2": {"else": {"items": {"oneOf": [{"$ref": "#/$defs/d1/not"}]}}},
           "d3": {"allOf": [{"$ref": "#/$defs/d1"}, {"$ref": "#/$defs/d2"}]},
           "d4": {"anyOf": [{"$ref": "#/$defs/d2"}, {"$ref": "#/$defs/d1"}]}})",
       "d4",
       {{"[]", true}},
       kPointers | kStrict},
      // Two negations in one body do not cancel: A is read negatively, and refuses every value.
      {"a not of a not",
       R"({"A": {"not": {"not": {"$ref": "#/$defs/A"}}}, "P": {"$ref": "#/$defs/A/not"}})",
       "P",
       {{"1", false}, {"{}", false}},
       kPointers | kStrict},
      {"a oneOf branch that denies its holder",
       R"({"d1": {"oneOf": [{"not": {"$ref": "#/$defs/d1"}}, {"type": "string"}]},
           "d2": {"$ref": "#/$defs/d1/oneOf/0"}})",
       "d1",
       {{"1", false}, {R"("s")", false}},
       kPointers | kStrict},
      {"an if whose condition denies its holder",
       R"({"d1": {"if": {"not": {"$ref": "#/$defs/d1"}}, "then": {"type": "string"}},
           "d2": {"$ref": "#/$defs/d1/if"}})",
       "d2",
       {{"1", false}, {R"("s")", false}},
       kPointers | kStrict},
      // Inside a resource whose relative identifier has a folder, a reference is read against
      // that resource once: "#" is d0 itself and "#/allOf/0" its branch, one place that counts
      // the value once (the folder once applied twice, "sub/sub/r.json", lost the place).
      {"references inside a resource in a folder",
       R"({"d0": {"$id": "sub/r.json", "allOf": [{"type": "object", "if": {"$ref": "#"}}],
                  "anyOf": [{"$ref": "#/allOf/0"}]}})",
       "d0",
       {{"{}", true}, {"1", false}},
       kIds | kPointers},
      // References out of a folder ("../root#...") into d2, whose not's subschema names d1 by
      // its URI: a positive cycle through a pointer, which nothing refuses.
      {"a ring out of a folder and back through a pointer",
       R"({"d1": {"$id": "sub/d1.json",
                  "allOf": [{"properties": {"t~x": {"$ref": "../root#/$defs/d2"}}},
                            {"$ref": "../root#/$defs/d2/unevaluatedProperties/%6Eot"}]},
           "d2": {"unevaluatedProperties": {"not": {"$ref": "http://x.test/sub/d1.json"}}}})",
       "d1",
       {{"{}", true}},
       kIds | kPointers | kEscapes},
      // An anchor names the place a pointer names too: one place, whichever names it.
      {"an anchor and a pointer naming one place",
       R"({"d0": {"allOf": [{"$anchor": "a0", "type": "integer"}],
                  "anyOf": [{"$ref": "#a0"}, {"$ref": "#/$defs/d0/allOf/00"}]}})",
       "d0",
       {{"1", true}, {R"("x")", false}},
       kIds | kPointers},
      // A pointer names d1's not, which is only its reference: a pointer reads it as d1, which
      // refuses, while in place, read under the not, the reference counts d1's lenient answer.
      // The reference's own line counts that one answer whichever root brought the value.
      {"a pointer into the not of a schema that denies itself",
       R"({"d0": {"if": {"$ref": "#/$defs/d1/not"}}, "d1": {"not": {"$ref": "#/$defs/d1"}}})",
       "d0",
       {{"{}", true}, {"1", true}},
       kPointers | kStrict},
      // What the validator is known not to meet (kKnownDeviations), each in its smallest form.
      // A false subschema that its keyword folds, reached by the keyword and by a pointer on one
      // value: listed twice.
      {"false folded into unevaluatedItems, reached by a pointer too",
       R"({"d0": {"$ref": "#/$defs/d0/unevaluatedItems", "unevaluatedItems": false}})",
       "d0",
       {{"[3]", false}},
       kPointers},
      {"false folded into additionalProperties beside properties, reached by a pointer too",
       R"({"d0": {"properties": {"a": {}}, "additionalProperties": false,
                  "allOf": [{"$ref": "#/$defs/d0/additionalProperties"}]}})",
       "d0",
       {{R"({"c": 1})", false}, {R"({"a": 1})", false}},
       kKeywords | kPointers},
      // additionalProperties holds on {"b": 2} (its member is no object) and so does its
      // subschema, which d1's pointer applies to the object itself: one object, one side.
      {"additionalProperties and a pointer to its subschema on one object",
       R"({"d0": {"additionalProperties": {"required": ["b"]}},
           "d1": {"$ref": "#/$defs/d0/additionalProperties"}})",
       "d0",
       {{R"({"b": 2})", true}},
       kKeywords | kPointers},
  };
}

// Documents whose resources are read under several dynamic scopes inside sets, each showing a
// fault of the validator's reading of scopes (a known deviation of the differential while it
// stands).
const std::string kTwoScopesLaws = R"({
    "d0": {"$id": "sub/r1.json", "$dynamicAnchor": "t",
           "anyOf": [{"$ref": "http://x.test/root#/$defs/d4/anyOf/1"}, {"$ref": "r2.json"}]},
    "d1": {"$id": "sub/r2.json",
           "allOf": [{"$anchor": "a2", "$ref": "r1.json"}, {"$dynamicRef": "#t"}],
           "not": {"$dynamicAnchor": "t"}},
    "d4": {"anyOf": [{"$ref": "sub/r2.json#a2"},
                     {"oneOf": [{"$ref": "#/$defs/d4", "unevaluatedItems": false},
                                {"$ref": "sub/r1.json"}]}]}})";
const std::string kAllOfReused = R"({
    "d0": {"$id": "./sub/r1.json", "allOf": [{"$dynamicRef": "#t"}], "if": true,
           "then": {"unevaluatedProperties": {}}, "$defs": {"nt": {"$dynamicAnchor": "t"}}},
    "d2": {"$id": "http://x.test/sub/r3.json", "$dynamicAnchor": "t",
           "anyOf": [{"$ref": "http://x.test/root#/$defs/d0"}], "unevaluatedProperties": false}})";
const std::string kUnappliedAnchors = R"({
    "d0": {"$id": "sub/r1.json", "allOf": [{"if": true, "else": {"$dynamicRef": "#t"}}],
           "$defs": {"nt": {"$dynamicAnchor": "t"}}},
    "d1": {"$id": "./sub/r2.json", "anyOf": [{"$ref": "http://x.test/root#/%24%64efs/d%33"}],
           "$defs": {"nt": {"$dynamicAnchor": "t"}}},
    "d2": {"$anchor": "t", "contains": {"not": {"$ref": "sub/r1.json"}},
           "allOf": [{"$ref": "#/$d%65fs/d3", "unevaluatedProperties": false}]},
    "d3": {"allOf": [{"not": {"$ref": "#t"}}], "anyOf": [{"$ref": "#/$defs/d1"}]}})";
// The same, with a then beside "if": false.
const std::string kUnappliedThenAnchors = [] {
  std::string text = kUnappliedAnchors;
  const std::string branch = R"("if": true, "else")";
  return text.replace(text.find(branch), branch.size(), R"("if": false, "then")");
}();
// d3's else, which "if": true never applies, refers to r1, whose "#u" reads the scope. d3 is read
// alone and through r3, which declares "u", and the two readings would differ only in what r1
// looks up: the branch applies nothing, so they are one place, and r1's set is none of d3's.
const std::string kUnappliedTargetAnchors = R"({
    "d0": {"$id": "http://x.test/sub/r1.json", "$dynamicAnchor": "u",
           "allOf": [{"not": {"$ref": "#u"}}],
           "anyOf": [{"properties": {"x/y": {"$dynamicAnchor": "t"}}}]},
    "d2": {"$id": "r3.json", "$dynamicAnchor": "u", "allOf": [{"$ref": "http://x.test/r4.json"}]},
    "d3": {"$id": "r4.json", "$dynamicAnchor": "t",
           "allOf": [{"not": {"$ref": "sub/r1.json#t", "unevaluatedProperties": true}}],
           "anyOf": [{"$ref": "r3.json"}],
           "if": true, "else": {"$ref": "http://x.test/sub/r1.json"}}})";
// d3's allOf/0, a place r2 names, holds a then that "if": false never applies and whose "#u"
// would lead back to d3: the branch applies nothing, so whichever reading of d3 holds the place
// (t answered by r1, by r2, or not yet), it closes no set, and d3 read from the root reads r2's
// place as the set that r2's "not not" closes settles it.
const std::string kUnappliedHolderReadings = R"({
    "d0": {"$id": "./sub/r1.json", "oneOf": [{"$ref": "http://x.test/sub/r2.json"}],
           "$defs": {"nt": {"$dynamicAnchor": "t"}}},
    "d1": {"$id": "sub/r2.json",
           "allOf": [{"$ref": "../root#/$defs/d3/allOf/0"}, true,
                     {"not": {"not": {"$ref": "http://x.test/sub/r1.json#t"}}}],
           "$defs": {"nt": {"$dynamicAnchor": "t", "oneOf": [{"$ref": "../root#/$defs/d1"}]}}},
    "d3": {"$anchor": "u", "allOf": [{"if": false, "then": {"$ref": "#u"}}],
           "anyOf": [{"$ref": "#/$defs/d0"}],
           "not": {"$ref": "http://x.test/sub/r2.json#/allOf/2/not"}}})";
// d4 names d2's allOf/0, whose else ("if": true never applies it) leads to d3 (r4), whose "#t"
// would read r2 (d1) under the scope by which d1 reaches d4, and r4's own leaf under a scope
// without r2: through that branch the set of d1 and d4 would close under one scope only. The
// branch applies nothing, so it closes the set under none: d4 reads only itself, negatively, a
// set d1 reads from outside, and d1, whose then is true, accepts 1 whoever reaches it.
const std::string kUnappliedBranchClosesSet = R"({
    "d1": {"$id": "./sub/r2.json", "$dynamicAnchor": "t",
           "allOf": [{"if": {"not": {"$ref": "../root#/$defs/d4"}}, "then": true}]},
    "d2": {"allOf": [{"if": true, "else": {"$ref": "http://x.test/root#/$defs/d3"}}]},
    "d3": {"$id": "http://x.test/sub/r4.json", "allOf": [{"if": true, "then": {"$ref": "#t"}}],
           "anyOf": [{"$dynamicAnchor": "t"}]},
    "d4": {"$anchor": "t", "allOf": [{"$ref": "#/$defs/d2/allOf/0"}, {"not": {"$ref": "#t"}}]}})";
const std::string kUnreachableTarget = R"({
    "d0": {"allOf": [true, {"not": {"oneOf": [{"$dynamicRef": "#u"}]}}],
           "$defs": {"nu": {"$dynamicAnchor": "u"}}},
    "d1": {"$id": "sub/r2.json", "$dynamicAnchor": "t",
           "$defs": {"nu": {"$dynamicAnchor": "u", "oneOf": [true, true]}}},
    "d2": {"$id": "./sub/r3.json", "$dynamicAnchor": "t",
           "allOf": [{"$dynamicRef": "r2.json#t"}], "anyOf": [{"$ref": "../root#/$defs/d4"}]},
    "d4": {"anyOf": [{"$ref": "#/$defs/d0/allOf/%31"}]}})";
// A place that reads nothing of the scope (P below), named by a pointer from d1, in a holder (H)
// that is a set's member under one scope and none under another: one place, in the set, whichever
// reading of the holder is unfolded first, which follows the order of the definitions' names (H
// named d2, after R, or d0, before it).
// In holder_apart the holder reads "#t" apart under the two scopes in what it applies (through
// R, whose "t" closes the set back to R; alone, its own u); in holder_alike only an else that
// "if": true never takes would read it (alone, H itself, a set of one; through R, R's nt), and
// that branch applies nothing: the two readings are one place, in no set, whose P evaluates
// the member d1's unevaluatedProperties then leaves alone.
std::string with_names(std::string text, bool holder_first) {
  const std::pair<std::string, std::string> roles[] = {{"<R>", holder_first ? "d2" : "d0"},
                                                       {"<H>", holder_first ? "d0" : "d2"}};
  for (const auto& [role, name] : roles) {
    for (std::size_t at = text.find(role); at != std::string::npos; at = text.find(role)) {
      text.replace(at, role.size(), name);
    }
  }
  return text;
}
std::string holder_apart(bool holder_first) {
  return with_names(R"({
      "<R>": {"$id": "sub/r1.json", "oneOf": [{"$ref": "../r3.json"}],
              "$defs": {"nt": {"$dynamicAnchor": "t", "allOf": [{"$ref": "../root#/$defs/<R>"}]}}},
      "d1": {"allOf": [{"$ref": "r3.json#/allOf/1", "unevaluatedProperties": {"type": "integer"}}]},
      "<H>": {"$id": "r3.json", "$defs": {"u": {"$dynamicAnchor": "t"}},
              "allOf": [{"$dynamicRef": "#t"}, {"unevaluatedProperties": true}]}})",
                    holder_first);
}
std::string holder_alike(bool holder_first) {
  return with_names(R"({
      "<R>": {"$id": "sub/r1.json", "oneOf": [{"$ref": "../r2.json"}],
              "$defs": {"nt": {"$dynamicAnchor": "t"}}},
      "d1": {"$id": "r2.json", "allOf": [{"$ref": "sub/r3.json#/oneOf/0",
                                          "unevaluatedProperties": {"type": "integer"}}]},
      "<H>": {"$id": "sub/r3.json", "$dynamicAnchor": "t",
              "allOf": [{"if": true, "else": {"$ref": "r1.json#t"}}],
              "oneOf": [{"unevaluatedProperties": true}]}})",
                    holder_first);
}
const std::string kReadingApart = R"({
    "d0": {"$id": "sub/r1.json", "oneOf": [{"$ref": "../r3.json"}],
           "$defs": {"nt": {"$dynamicAnchor": "t", "allOf": [{"$ref": "../root#/$defs/d0"}]}}},
    "d2": {"$id": "r3.json", "$defs": {"u": {"$dynamicAnchor": "t"}},
           "allOf": [{"$dynamicRef": "#t", "unevaluatedProperties": true}],
           "unevaluatedProperties": false}})";
const std::string kPatternPlace = R"({
    "d0": {"$id": "http://x.test/sub/r1.json",
           "anyOf": [{"$ref": "http://x.test/sub/r2.json#/any%4Ff/1"}]},
    "d1": {"$id": "sub/r2.json", "additionalProperties": {"$ref": "r3.json"},
           "anyOf": [true, {"$ref": "r2.json"}], "oneOf": [{"$dynamicRef": "#u"}],
           "$defs": {"nu": {"$dynamicAnchor": "u"}}},
    "d2": {"$id": "./sub/r3.json", "patternProperties": {"b": {"$dynamicAnchor": "u"}},
           "allOf": [{"$ref": "http://x.test/root#a2"}]},
    "d3": {"$anchor": "t", "allOf": [{"$anchor": "a2", "$ref": "sub/r1.json"}]}})";

// d2 and d3 close a set through d3's "#t" under d2 alone (r3 declares "t" outermost). d3's
// anyOf/0 reaches d1's allOf/1 by pointers, through d0; its "#u" could name r2 (d1), which
// reaches "#t" again; but the document declares "u" (d4's unevaluatedProperties), and the
// document is the outermost resource of every scope: "#u" always names that leaf, so d3's
// anyOf/0 looks up no "t" under any scope and is one place in the set, whichever root compiles
// d2.
const std::string kLookupNoScopeMakes = R"({
    "d0": {"$id": "sub/r1.json", "anyOf": [{"$ref": "http://x.test/sub/r2.json#/a%6ClOf/1"}]},
    "d1": {"$id": "sub/r2.json", "$dynamicAnchor": "u", "allOf": [true, {"$ref": "#u"}],
           "anyOf": [{"$ref": "http://x.test/r3.json"}],
           "unevaluatedProperties": {"type": "integer"}, "$defs": {"nt": {"$dynamicAnchor": "t"}}},
    "d2": {"$id": "r3.json", "$dynamicAnchor": "t", "allOf": [{"$ref": "root#/$defs/d3"}]},
    "d3": {"$id": "http://x.test/sub/r4.json", "allOf": [{"not": {"not": {"$ref": "#t"}}}],
           "anyOf": [{"$ref": "r1.json#/anyOf/0", "unevaluatedProperties": true}],
           "$defs": {"nt": {"$dynamicAnchor": "t"}}},
    "d4": {"unevaluatedProperties": {"$dynamicAnchor": "u"}}})";

// d1's allOf/1/if refers to itself under a not: a set of one, whose settled harsh answer
// refuses, so the else (false) applies. d1 is read under two scopes (alone, and through d0's
// pointer under r1, which declares "t"), which read r3's "#t" apart; the if reads alike under
// both, one place, whose reference names its first copy.
const std::string kSelfConditionTwoScopes = R"({
    "d0": {"$id": "sub/r1.json",
           "items": {"properties": {"x~y": {"unevaluatedProperties": {"$dynamicAnchor": "t"}}}},
           "allOf": [{"else": {"$ref": "http://x.test/sub/r2.json#/all%4Ff/%31/else"}}]},
    "d1": {"$id": "http://x.test/sub/r2.json",
           "allOf": [true, {"if": {"not": {"$ref": "http://x.test/root#/$defs/d1/all%4Ff/1/i%66"}},
                            "else": false}],
           "anyOf": [{"$ref": "r3.json"}]},
    "d2": {"$id": "sub/r3.json", "allOf": [{"not": {"oneOf": [{"$ref": "#t"}]}}],
           "$defs": {"nt": {"$dynamicAnchor": "t", "type": "string"}}}})";
// d4's allOf/0 stands in d4's body, and d4 is in a set only where r2 declares "t" further out
// than r1 (d1, d3's allOf/0, d4, r1's "#t" read as r2's d1): the place makes the lookup that
// closes the set.
const std::string kLookupInMemberBody = R"({
    "d0": {"$id": "sub/r1.json", "allOf": [{"$ref": "#t"}],
           "$defs": {"nt": {"$dynamicAnchor": "t"}}},
    "d1": {"$id": "sub/r2.json", "$dynamicAnchor": "t",
           "allOf": [{"$ref": "../root#/$defs/d3/allOf/0"}]},
    "d3": {"allOf": [{"$ref": "#/$defs/d4"}]},
    "d4": {"allOf": [{"$ref": "sub/r1.json", "unevaluatedProperties": true}],
           "unevaluatedProperties": false}})";
// d4's allOf/0 reads r3's "t" (d2, a set of one through its own allOf/0) whether d4 is read alone
// or through d3, and d3 reads it back through its condition: one place, a member of the set
// {d3, d4/allOf/0}, under both. Where d2's allOf/0 holds, the then's oneOf has two branches that
// hold, so the member reads its own refusal as its condition and settles refusing. d4 alone
// differs from d4 read through d3 only in its anyOf (r1, read under r1's "t").
const std::string kCopyInKeptClone = R"({
    "d0": {"$id": "sub/r1.json", "$dynamicAnchor": "t", "anyOf": [{"$ref": "r2.json#a2"}]},
    "d1": {"$id": "sub/r2.json", "anyOf": [{"$anchor": "a2", "$ref": "../root#/$defs/d2"}]},
    "d2": {"$id": "sub/r3.json", "$dynamicAnchor": "t", "allOf": [{"$ref": "r1.json#t"}],
           "oneOf": [{"$ref": "../root#/$defs/d3/unevaluatedItems"}]},
    "d3": {"$anchor": "u", "allOf": [{"$ref": "#/$defs/d4/allOf/0"}], "unevaluatedItems": true},
    "d4": {"allOf": [{"if": {"$ref": "#u"},
                      "then": {"oneOf": [true, {"$ref": "#/$defs/d2/allOf/0"}]}}],
           "anyOf": [{"$ref": "sub/r1.json"}]}})";
// r2's allOf/0 is a set of one that refuses every value (its first branch is itself, read
// against the second). r2 is read under r4's "t" and under r2's own, which its anyOf (through
// r4) reads apart; the allOf/0 reads nothing of either and is one place under both.
const std::string kSelfOneOfUnderTwoScopes = R"({
    "d0": {"$id": "http://x.test/sub/r1.json", "unevaluatedItems": {"$dynamicAnchor": "t"}},
    "d1": {"$id": "http://x.test/sub/r2.json", "$dynamicAnchor": "t",
           "allOf": [{"oneOf": [{"$ref": "#/allOf/0"}, true]}],
           "anyOf": [{"$ref": "../root#/$defs/d3"}]},
    "d2": {"$id": "http://x.test/sub/r3.json",
           "allOf": [{"anyOf": [{"$ref": "http://x.test/sub/r2.json"}]}],
           "anyOf": [{"$ref": "r3.json#/allOf/0/anyOf/0"}],
           "oneOf": [{"$ref": "http://x.test/root#/$defs/d4"}]},
    "d3": {"$id": "r4.json", "anyOf": [{"$ref": "http://x.test/sub/r1.json#t"}],
           "oneOf": [{"$ref": "sub/r3.json#/oneOf/0"}], "$defs": {"nt": {"$dynamicAnchor": "t"}}},
    "d4": {"anyOf": [{"$ref": "sub/r3.json#/anyOf/0"}]}})";

// d3's "#u" (in r2, through d0 and d1) finds r2's nu under every scope that reads d3: from the
// root nothing declares "u", and through d2 (r3, which declares "u" too) r2 was entered first.
// r3's items, which d0 names by a pointer, lead to no lookup of "u" where the document answers
// "t", so both readings of d3 are one place, which refuses [] as its negation of itself does. Kept
// apart, the reading from the root read the other from outside, negatively, and accepted [].
const std::string kDeclarationLeadsNowhere = R"({
    "d0": {"$id": "r1.json", "anyOf": [{"$ref": "root#/$%64efs/%64%31"}],
           "oneOf": [{"properties": {"b": {"$ref": "r3.json#/items"}}}]},
    "d1": {"$id": "sub/r2.json", "allOf": [{"not": {"oneOf": [{"$ref": "#u"}]}}],
           "oneOf": [{"$ref": "http://x.test/r3.json"}],
           "$defs": {"nu": {"$dynamicAnchor": "u", "type": "integer"}}},
    "d2": {"$id": "r3.json", "$dynamicAnchor": "t", "items": {"$ref": "#t"},
           "allOf": [{"if": false, "else": {"$ref": "root#/$defs/d3"}}],
           "$defs": {"nu": {"$dynamicAnchor": "u"}}},
    "d3": {"oneOf": [true, {"$ref": "../r1.json"}], "unevaluatedItems": {"$dynamicAnchor": "t"}}})";
// d3 names d0's allOf/0 by a pointer; its else, which "if": true never takes, would lead back to
// d3. d0's "#t" reads the document's leaf under every scope that reaches d0, so d0 is in no set and
// its then's unevaluatedProperties evaluates "a". When the evaluation trees still built the branch,
// d3 was compiled under the part of the scope that place reads (none), and d0 under it, where
// "#t" is d0's own: d0 stood in a set, its then gave nothing, and d0's unevaluatedProperties
// counted "a" under allOf [d3, d0] but not under either alone.
const std::string kUnappliedInHolder = R"({
    "d0": {"$id": "./sub/r1.json", "$dynamicAnchor": "t",
           "allOf": [{"if": true, "else": {"$ref": "../root#/$defs/d3"}},
                     {"if": true, "then": {"unevaluatedProperties": true}}],
           "anyOf": [{"$ref": "#t"}], "unevaluatedProperties": {"type": "integer"}},
    "d3": {"$id": "./sub/r4.json",
           "allOf": [{"$ref": "http://x.test/sub/r1.json#/allOf/0", "unevaluatedProperties": false},
                     {"not": {"$ref": "#t"}}],
           "$defs": {"nt": {"$dynamicAnchor": "t"}}},
    "d4": {"$dynamicAnchor": "t"}})";

// d3 is read from the root and, inside r1's condition, under r1's scope: r1's "#u" finds r1 both
// ways, so d3 is one place, a vertex of the set {d3, r1}, and refuses. Its unknown keyword holds
// {"$ref": r2} as data: were it followed, r2's own "u" and lookup of it would keep r1's declaration
// in d3's scope, and d3 read from the root, apart and outside the set, would accept.
const std::string kDataReferenceNoReach = R"({
    "d3": {"not": {"$ref": "sub/r1.json"}, "extra": {"$ref": "sub/r2.json"}},
    "d0": {"$id": "./sub/r1.json",
           "allOf": [{"if": {"allOf": [{"$ref": "../root#/$defs/d3"}]},
                      "then": {"$dynamicRef": "#u"}}],
           "$defs": {"nu": {"$dynamicAnchor": "u"}}},
    "d4": {"$id": "sub/r2.json", "$dynamicAnchor": "u", "allOf": [{"$dynamicRef": "#u"}]}})";
// p0's "not", whose "$dynamicRef" names r1's "t", reads r1 under the root's scope (which declares
// no "t") and under r1's alike: one place, a vertex of r1's set (r1, p0 and that "not" read r1
// through two negations), which has no answer that holds up both ways and refuses. p0 read from
// the root is another place (its anyOf reaches p0 again through r0, whose "t" is then the
// outermost and names r0's empty leaf, where that reading of p0 and r0 accept): it stands outside
// r1's set, and its "not" reads the vertex's refusal and holds, so p0 accepts. Were p0's "not"
// copied apart under the root's scope, it would read r1's refusal through two negations and p0
// would refuse.
const std::string kOuterScope = R"({
    "r0": {"$id": "r0.json", "unevaluatedProperties": {"not": {"$dynamicAnchor": "t"}},
           "allOf": [{"$ref": "x/r1.json"}]},
    "r1": {"$id": "http://x.test/x/r1.json", "$dynamicAnchor": "t",
           "allOf": [{"$ref": "http://x.test/root#/$defs/p0"}]},
    "p0": {"not": {"not": {"$dynamicRef": "http://x.test/x/r1.json#t"}},
           "anyOf": [{"$ref": "r0.json"}]}})";

std::vector<KnownAnswer> dynamic_known_answers() {
  // inner's "#t" names its own leaf, a dynamic anchor: read from the document (whose resource
  // declares no "t") it is the integer leaf; read through B, which declares "t" further out, it
  // is B itself, which reaches inner again below a not and a oneOf's branch.
  const std::string two_scopes =
      R"({"inner": {"$id": "inner.json",
                    "$defs": {"leaf": {"$dynamicAnchor": "t", "type": "integer"}},
                    "not": {"oneOf": [true, {"$dynamicRef": "#t"}]}},
          "B": {"$id": "b.json", "$dynamicAnchor": "t", "$ref": "inner.json"}})";
  // A dynamic reference inside a resource whose identifier is relative, with a folder or not:
  // "#t" is read in the resource itself, and names it.
  const auto folder = [](const char* name, const char* id) {
    return KnownAnswer{name,
                       std::string(R"({"r1": {"$id": ")") + id +
                           R"(", "$dynamicAnchor": "t", "type": "object",
                                  "properties": {"a": {"$dynamicRef": "#t"}}}})",
                       "r1",
                       {{R"({"a": {"a": {}}})", true}, {R"({"a": 1})", false}},
                       kIds | kDynamic};
  };
  // A definition of the document's own resource that declares the dynamic anchor it reads: the
  // dynamic reference names it as a "$ref" would, and the negations it stands under are
  // vertices of A's set all the same (A refuses every value). `pointer`: with Q, which names
  // the negated position by a pointer that no root but its own follows.
  const auto negation = [](const char* name, const std::string& body, const char* pointer,
                           std::vector<std::pair<std::string, bool>> values) {
    std::string defs = R"({"A": {"$dynamicAnchor": "node", )" + body + "}";
    if (pointer != nullptr) defs += R"(, "Q": {"$ref": "#/$defs/A/)" + std::string(pointer) + "\"}";
    return KnownAnswer{name, defs + "}", "A", std::move(values),
                       kDynamic | kStrict | (pointer != nullptr ? kPointers : 0u)};
  };
  const std::string not_oneof = R"("not": {"oneOf": [true, {"$dynamicRef": "#node"}]})";
  const std::string double_not = R"("not": {"not": {"$dynamicRef": "#node"}})";
  const std::string if_not =
      R"("if": {"not": {"$dynamicRef": "#node"}}, "then": {"type": "string"})";
  const std::string oneof_not =
      R"("oneOf": [{"not": {"$dynamicRef": "#node"}}, {"type": "string"}])";
  return {
      {"one resource under two dynamic scopes, read from the document",
       two_scopes,
       "inner",
       {{"1", true}, {"{}", false}, {R"("s")", false}},
       kIds | kDynamic | kStrict},
      {"one resource under two dynamic scopes, read through the resource that declares the "
       "anchor further out",
       two_scopes,
       "B",
       {{"1", false}, {"{}", false}, {R"("s")", false}},
       kIds | kDynamic | kStrict},
      folder("a dynamic reference in a resource in a folder", "sub/r1.json"),
      folder("a dynamic reference in a resource in a folder spelled with ./", "./sub/r1.json"),
      folder("a dynamic reference in a resource beside the document", "r1.json"),
      negation("a not of a oneOf closed through a dynamic reference", not_oneof, nullptr,
               {{"{}", false}}),
      negation("a not of a oneOf closed through a dynamic reference, named by a pointer",
               not_oneof, "not", {{"{}", false}}),
      negation("a not of a not closed through a dynamic reference", double_not, nullptr,
               {{"1", false}}),
      negation("a not of a not closed through a dynamic reference, named by a pointer",
               double_not, "not", {{"1", false}}),
      negation("an if's condition closed through a dynamic reference", if_not, nullptr,
               {{"1", false}, {R"("s")", false}}),
      negation("an if's condition closed through a dynamic reference, named by a pointer",
               if_not, "if", {{"1", false}, {R"("s")", false}}),
      negation("a oneOf's branch closed through a dynamic reference", oneof_not, nullptr,
               {{"1", false}, {R"("s")", false}}),
      negation("a oneOf's branch closed through a dynamic reference, named by a pointer",
               oneof_not, "oneOf/0", {{"1", false}, {R"("s")", false}}),
      // d3 reaches d0's allOf/1 (true) by a pointer, under the document's scope and, through
      // r3, under r3's "t": d0 reads "t" apart under the two (its allOf/0 leads to r2, whose
      // then with no if reads "#t"), but what the pointer names reads nothing of either, so d3
      // is one place, in the set its own not and r3's reference close, and refuses.
      {"a pointer into a definition whose other parts read two scopes apart",
       R"({"d0": {"$id": "sub/r1.json", "allOf": [{"$ref": "r2.json#/$defs/nt"}, true]},
           "d1": {"$id": "sub/r2.json", "allOf": [{"then": {"$dynamicRef": "#t"}}],
                  "$defs": {"nt": {"$dynamicAnchor": "t"}}},
           "d2": {"$id": "sub/r3.json", "oneOf": [{"$ref": "http://x.test/root#/$defs/d3"}],
                  "$defs": {"nt": {"$dynamicAnchor": "t"}}},
           "d3": {"allOf": [{"not": {"$ref": "#/$defs/d3"}}],
                  "anyOf": [{"$ref": "#/$defs/d0/allOf/1"}],
                  "oneOf": [{"$ref": "sub/r3.json#/oneOf/0"}],
                  "if": {"$ref": "#/$defs/d3/allOf/0"}}})",
       "d3",
       {{"[]", false}, {"1", false}},
       kIds | kPointers | kDynamic | kStrict},
      // r2 alone reads "#t" as its own integer leaf; through r1 (which declares "t" further
      // out, and names r2 relative to its folder), as r1, which wants an object.
      {"a resource read alone and through another that declares its anchor",
       R"({"r1": {"$id": "sub/r1.json", "$dynamicAnchor": "t", "type": "object",
                  "properties": {"a": {"$ref": "r2.json"}}},
           "r2": {"$id": "./sub/r2.json",
                  "$defs": {"t": {"$dynamicAnchor": "t", "type": "integer"}},
                  "properties": {"b": {"$dynamicRef": "#t"}}},
           "d0": {"$ref": "sub/r2.json"}})",
       "r1",
       {{R"({"a": {"b": {}}})", true}, {R"({"a": {"b": 1}})", false}, {R"({"b": 1})", true}},
       kIds | kDynamic},
      // d1 never holds (its not holds an empty schema). Read from r1, d0 and d4's oneOf read one
      // another through that oneOf, so the set's settled harsh answer refuses [] and {}. Read
      // from the document, d4 reaches d0 under r2's scope through the anchor a2 and under r1's
      // through its oneOf: "#t" in r2 answers apart under the two, so each is a place of its
      // own, outside d4's set, and d4's oneOf is left a positive loop through its first branch
      // where the second refuses: d4 accepts every value, under every root.
      {"one resource under two scopes in a set closed through a oneOf, read from the resource",
       kTwoScopesLaws, "d0",
       {{"[0]", true}, {"[]", false}, {"[1, 2]", true}, {"{}", false}},
       kIds | kPointers | kDynamic | kStrict},
      {"one resource under two scopes in a set closed through a oneOf, read from the document",
       kTwoScopesLaws, "d4",
       {{"[0]", true}, {"[]", true}, {"[1, 2]", true}, {"{}", true}},
       kIds | kPointers | kDynamic | kStrict},
      // Under d2, which declares "t" further out, d0's "#t" reads d2, so d0 stands in d2's set
      // and its then's unevaluatedProperties gives nothing: d2's own refuses "c". Alone, d0
      // reads its own leaf.
      {"a reading of a place in a set not reused under another scope", kAllOfReused, "d2",
       {{R"({"c": 4})", false}, {"{}", true}}, kIds | kDynamic | kStrict},
      {"a reading of a place in a set not reused under another scope, read alone", kAllOfReused,
       "d0", {{R"({"c": 4})", true}, {"{}", true}}, kIds | kDynamic | kStrict},
      // d0's "#t" stands in an else that "if": true never applies: the two declarations of "t"
      // it would read change nothing. d3 = not d2 and d1, d1 = d3 (a positive loop), and d2 =
      // d3 with unevaluatedProperties: false, which refuses "c".
      {"anchors declared in resources that only a branch never applied reads", kUnappliedAnchors,
       "d3", {{R"({"c": -1})", true}, {R"({"c": "s"})", true}, {"{}", false}},
       kIds | kDynamic | kStrict},
      {"anchors declared in resources that only a branch never applied reads, through d1",
       kUnappliedAnchors, "d1", {{R"({"c": -1})", true}, {R"({"c": "s"})", true}, {"{}", false}},
       kIds | kDynamic | kStrict},
      {"anchors declared in resources that only a branch never applied reads, the branch's own",
       kUnappliedAnchors, "d0", {{R"({"c": -1})", true}, {"{}", true}},
       kIds | kDynamic | kStrict},
      {"anchors declared in resources that only a then beside \"if\": false reads",
       kUnappliedThenAnchors, "d3",
       {{R"({"c": -1})", true}, {R"({"c": "s"})", true}, {"{}", false}}, kIds | kDynamic | kStrict},
      {"anchors that only the target of a branch never applied looks up", kUnappliedTargetAnchors,
       "d3", {{R"("")", false}}, kIds | kDynamic | kStrict},
      {"a place whose branch never applied leads back to its holder, one copy per reading",
       kUnappliedHolderReadings, "d3", {{"1", true}}, kIds | kPointers | kDynamic | kStrict},
      {"a branch never applied that would close a set under the scope that reached its definition",
       kUnappliedBranchClosesSet, "d1", {{"1", true}}, kIds | kPointers | kDynamic | kStrict},
      // The document declares "u" (d0's nu), and the document is the outermost resource of every
      // scope: every "#u" reads d0's nu, which holds, and r2's nu, whose oneOf of two trues never
      // holds, is a target no scope reaches.
      {"a dynamic target no scope reaches", kUnreachableTarget, "d2", {{R"("x")", false}},
       kIds | kPointers | kDynamic | kStrict},
      {"a dynamic target no scope reaches, read from the document", kUnreachableTarget, "d4",
       {{R"("x")", false}}, kIds | kPointers | kDynamic | kStrict},
      // d2's patternProperties/b declares "u": reached in place at /c/b and, through d1's
      // "#u" (r1 leads into r2, which r3 reaches through d3's anchor), by the dynamic reference.
      {"a place that declares a dynamic anchor, reached in place and through it",
       kPatternPlace, "d2", {{R"({"c": {"b": 1}})", true}, {R"({"b": 1})", true}},
       kIds | kPointers | kDynamic | kStrict},
      // Alone, d2's "#t" names its own u, and d2 stands in no set: its allOf's
      // unevaluatedProperties evaluates "c", and d2's own false finds nothing left. Through d0
      // (r1), "#t" names r1's nt, which closes a set back to d0 through d2: that reading of d2 is
      // another place, whose allOf's unevaluatedProperties gives nothing, and it refuses "c".
      {"a reading of a schema outside the set another reading of it stands in", kReadingApart,
       "d2", {{R"({"c": 2})", true}, {"{}", true}}, kIds | kDynamic | kStrict},
      {"a reading of a schema outside the set another reading of it stands in, the other",
       kReadingApart, "d0", {{R"({"c": 2})", false}, {"{}", true}}, kIds | kDynamic | kStrict},
      // d1's unevaluatedProperties sees the member evaluated by nothing: what d1's pointer names
      // stands in a set, so its own unevaluatedProperties gives nothing, whichever reading of
      // its holder comes first.
      {"a place in a holder that is a member under one scope only", holder_apart(false), "d1",
       {{R"({"c": 1})", true}, {R"({"c": "s"})", false}, {"{}", true}},
       kIds | kPointers | kDynamic | kStrict},
      {"a place in a holder that is a member under one scope only, the holder first",
       holder_apart(true), "d1", {{R"({"c": 1})", true}, {R"({"c": "s"})", false}, {"{}", true}},
       kIds | kPointers | kDynamic | kStrict},
      {"a place in a holder whose readings differ only where it never applies",
       holder_alike(false), "d1", {{R"({"a": 1})", true}, {R"({"a": "s"})", true}},
       kIds | kPointers | kDynamic | kStrict},
      {"a place in a holder whose readings differ only where it never applies, the holder first",
       holder_alike(true), "d1", {{R"({"a": 1})", true}, {R"({"a": "s"})", true}},
       kIds | kPointers | kDynamic | kStrict},
      // Read from d1, no scope closes d2's set (r2 declares "t" further out), but d3's anyOf/0
      // stands in it all the same: its unevaluatedProperties gives nothing, and d1's own finds
      // "b" unevaluated.
      {"a place in a set closed through a lookup it only seems to make", kLookupNoScopeMakes,
       "d1", {{R"({"b": 3})", true}, {R"({"b": "s"})", false}},
       kIds | kPointers | kDynamic | kStrict},
      // Read alone, d1 holds the copy of the if that the unfolding made second: it is the one
      // place all the same, in its set, not a negation of the first copy read from outside.
      {"a condition that refers to itself, in a resource read under two scopes",
       kSelfConditionTwoScopes, "d1", {{"4", false}, {R"("s")", false}},
       kIds | kPointers | kDynamic | kStrict},
      // Read from d3, nothing declares "t" further out than r1, whose own nt "#t" names: no
      // set, and the place's unevaluatedProperties evaluates "a" for d4. Read from d1, the set
      // closes, the place's unevaluatedProperties gives nothing there, and d4's false refuses.
      {"a place in a member's body that makes the lookup closing the set, where nothing closes "
       "it", kLookupInMemberBody, "d3", {{R"({"a": -1})", true}, {"{}", true}},
       kIds | kPointers | kDynamic | kStrict},
      {"a place in a member's body that makes the lookup closing the set, where it closes",
       kLookupInMemberBody, "d1", {{R"({"a": -1})", false}, {"{}", true}},
       kIds | kPointers | kDynamic | kStrict},
      {"one place in place in two readings of its holder, a member through the other",
       kCopyInKeptClone, "d4", {{R"("")", false}}, kIds | kPointers | kDynamic | kStrict},
      {"a set of one in a resource read under two scopes", kSelfOneOfUnderTwoScopes, "d3",
       {{"1", false}}, kIds | kPointers | kDynamic | kStrict},
      {"a set of one in a resource read under two scopes, read from the resource",
       kSelfOneOfUnderTwoScopes, "d1", {{"1", false}, {"[]", false}},
       kIds | kPointers | kDynamic | kStrict},
      {"a declaration on the way that leads to no lookup of its name", kDeclarationLeadsNowhere,
       "d3", {{"[]", false}}, kIds | kPointers | kDynamic | kStrict},
      {"a branch never applied in the holder of a place a pointer names", kUnappliedInHolder,
       "d0", {{R"({"a": 4})", true}, {R"({"a": "s"})", true}}, kIds | kPointers | kDynamic | kStrict},
      {"a {\"$ref\": ...} under an unknown keyword brings no lookup into reach",
       kDataReferenceNoReach, "d3", {{"null", false}, {"1", false}},
       kIds | kData | kDynamic | kStrict},
      {"a subschema whose lookup a scope without the name answers alike, read from the root",
       kOuterScope, "p0", {{R"("s")", true}, {"1", true}, {"{}", true}},
       kIds | kDynamic | kStrict},
      {"a subschema whose lookup a scope without the name answers alike, the set's", kOuterScope,
       "r1", {{R"("s")", false}, {"1", false}, {"{}", false}}, kIds | kDynamic | kStrict},
      {"a subschema whose lookup a scope without the name answers alike, the other scope's",
       kOuterScope, "r0", {{R"("s")", true}, {"1", true}, {"{}", true}},
       kIds | kDynamic | kStrict},
  };
}

}  // namespace quorvela::tessaly::places_differential
