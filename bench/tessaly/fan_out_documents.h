// Schemas whose references fan out, and values for them: the benchmarks time them and the
// hostile-schema tests hold them to their answers, so both build them here.
#pragma once

#include <string>
#include <string_view>

namespace quorvela::bench {

// n definitions, each `combinator` of two references to the next; the last one the leaf. 2^n
// paths reach the leaf.
inline std::string fan_out_schema(std::string_view combinator, int n, std::string_view leaf) {
  std::string text = R"({"$ref": "#/definitions/d0", "definitions": {)";
  for (int i = 0; i < n; ++i) {
    const std::string next = "\"#/definitions/d" + std::to_string(i + 1) + "\"";
    text += "\"d" + std::to_string(i) + "\": {\"" + std::string(combinator) + "\": [{\"$ref\": " +
            next + "}, {\"$ref\": " + next + "}]},";
  }
  text += "\"d" + std::to_string(n) + "\": " + std::string(leaf) + "}}";
  return text;
}

// An array whose every item passes through a fanning reference to an object of two integers,
// and an array of `count` such objects (every fifth with a negative "b", which the schema refuses):
// more (target, instance) pairs than the first reference calls of a trace take.
inline constexpr std::string_view kFanOutItemsSchema = R"({
    "type": "array", "items": {"$ref": "#/definitions/d0"},
    "definitions": {
      "d0": {"allOf": [{"$ref": "#/definitions/d1"}, {"$ref": "#/definitions/d1"}]},
      "d1": {"anyOf": [{"$ref": "#/definitions/d2"}, {"$ref": "#/definitions/d2"}]},
      "d2": {"type": "object", "properties": {"a": {"$ref": "#/definitions/leaf"},
                                              "b": {"$ref": "#/definitions/leaf"}}},
      "leaf": {"type": "integer", "minimum": 0}}})";

inline std::string fan_out_items(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    text += std::string(i ? "," : "") + "{\"a\": " + std::to_string(i % 7) + ", \"b\": " +
            (i % 5 ? "1" : "-1") + "}";
  }
  return text + "]";
}

// An array whose every item passes through `levels` definitions, each an anyOf of two references
// to the next, to an object with one required non-negative integer: each item meets levels + 1
// (target, instance) pairs, and a call that forgot them would walk 2^(levels + 1) paths per item.
// With `shared`, each level's second branch reaches the next level through a definition of its
// own (s<i>), so that two bodies refer to every level and its verdicts are kept in the call's
// table; without, both references to a level lie in the level above.
inline std::string chain_items_schema(int levels, bool shared = false) {
  std::string text = R"({"type": "array", "items": {"$ref": "#/definitions/f0"}, "definitions": {)";
  for (int i = 0; i < levels; ++i) {
    const std::string next = "{\"$ref\": \"#/definitions/f" + std::to_string(i + 1) + "\"}";
    std::string second = next;
    if (shared) {
      second = "{\"$ref\": \"#/definitions/s" + std::to_string(i) + "\"}";
      text += "\"s" + std::to_string(i) + "\": " + next + ",";
    }
    text += "\"f" + std::to_string(i) + "\": {\"anyOf\": [" + next + ", " + second + "]},";
  }
  return text + "\"f" + std::to_string(levels) +
         R"(": {"type": "object", "required": ["a"],
                "properties": {"a": {"type": "integer", "minimum": 0}}}}})";
}

// `count` objects {"a": i % 7}, each valid under chain_items_schema.
inline std::string chain_items(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    text += std::string(i ? "," : "") + "{\"a\": " + std::to_string(i % 7) + "}";
  }
  return text + "]";
}

// An array whose every item is tried against an anyOf of `width` references to distinct
// definitions, each requiring a member the items lack: `width` pairs per item, all invalid, and
// every pair of one item shares its instance.
inline std::string wide_items_schema(int width) {
  std::string text = R"({"type": "array", "items": {"$ref": "#/definitions/w"}, "definitions": {)";
  std::string any_of;
  for (int i = 0; i < width; ++i) {
    const std::string name = "t" + std::to_string(i);
    any_of += std::string(i ? ", " : "") + "{\"$ref\": \"#/definitions/" + name + "\"}";
    text += "\"" + name + "\": {\"type\": \"object\", \"required\": [\"k" + std::to_string(i) +
            "\"]},";
  }
  return text + "\"w\": {\"anyOf\": [" + any_of + "]}}}";
}

// `count` objects {"a": i}.
inline std::string wide_items(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    text += std::string(i ? "," : "") + "{\"a\": " + std::to_string(i) + "}";
  }
  return text + "]";
}


// The shapes that cost a verdict table that forgets, or takes back, what it needs again. Each
// schema's root is definition "top"; draft-agnostic (every reference stands alone).
namespace shapes {

inline std::string ref_to(std::string_view name) {
  return "{\"$ref\": \"#/definitions/" + std::string(name) + "\"}";
}

inline std::string document(const std::string& definitions) {
  return "{\"$ref\": \"#/definitions/top\", \"definitions\": {" + definitions + "}}";
}

// Valid values, no cycle: d_i = allOf [d_(i+1), {items: L_i}, d_(i+1)] on an array of empty
// objects, so that between the two uses of (d_(i+1), body) each level meets one new pair per item.
inline std::string restart(int levels) {
  std::string d;
  for (int i = 0; i < levels; ++i) {
    const std::string n = std::to_string(i);
    d += "\"d" + n + "\": {\"allOf\": [" + ref_to("d" + std::to_string(i + 1)) +
         ", {\"type\": \"array\", \"items\": " + ref_to("L" + n) + "}, " +
         ref_to("d" + std::to_string(i + 1)) + "]}, \"L" + n + "\": {\"type\": \"object\"},";
  }
  d += "\"d" + std::to_string(levels) + "\": {\"type\": \"array\", \"items\": " + ref_to("L") +
       "}, \"L\": {\"type\": \"object\"}, \"top\": " + ref_to("d0");
  return document(d);
}

inline std::string empty_objects(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += i ? ",{}" : "{}";
  return text + "]";
}

// Two interleaved cycles on one value: m_k_i = allOf [m_k_(i+1), m_(1-k)_(i+1)], and
// m_k_levels = allOf [m_(1-k)_0, {minimum: 0}], which -1 fails.
inline std::string mesh(int levels) {
  std::string d;
  for (int k = 0; k < 2; ++k) {
    const std::string m = "m" + std::to_string(k) + "_";
    const std::string o = "m" + std::to_string(1 - k) + "_";
    for (int i = 0; i < levels; ++i) {
      const std::string next = std::to_string(i + 1);
      d += "\"" + m + std::to_string(i) + "\": {\"allOf\": [" + ref_to(m + next) + ", " +
           ref_to(o + next) + "]},";
    }
    d += "\"" + m + std::to_string(levels) + "\": {\"allOf\": [" + ref_to(o + "0") +
         ", {\"type\": \"integer\", \"minimum\": 0}]},";
  }
  return document(d + "\"top\": " + ref_to("m0_0"));
}

// The body's schema reaches itself again on the body (root -> mid -> root), in front of eleven
// fanning levels on the body; each item goes through `levels` fanning definitions that end in a
// reference back to the first, on the item.
inline std::string loop(int levels) {
  std::string d = "\"top\": {\"allOf\": [" + ref_to("f0") + ", " + ref_to("mid") +
                  ", {\"items\": " + ref_to("p0") + "}]}, \"mid\": {\"allOf\": [" + ref_to("top") +
                  "]},";
  for (int i = 0; i < 11; ++i) {
    const std::string next = ref_to("f" + std::to_string(i + 1));
    d += "\"f" + std::to_string(i) + "\": {\"allOf\": [" + next + ", " + next + "]},";
  }
  d += "\"f11\": {},";
  for (int i = 0; i < levels; ++i) {
    const std::string next = ref_to("p" + std::to_string(i + 1));
    d += "\"p" + std::to_string(i) + "\": {\"allOf\": [" + next + ", " + next + "]},";
  }
  d += "\"p" + std::to_string(levels) + "\": {\"allOf\": [" + ref_to("p0") +
       "], \"type\": \"integer\"}";
  return document(d);
}

inline std::string integers(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(i);
  return text + "]";
}

// An ordinary recursive schema composed with allOf, both parts declaring "children".
inline std::string tree() {
  const std::string children = "{\"type\": \"array\", \"items\": " + ref_to("top") + "}";
  return document("\"top\": {\"allOf\": [" + ref_to("base") +
                  ", {\"type\": \"object\", \"properties\": {\"children\": " + children +
                  "}}]}, \"base\": {\"type\": \"object\", \"required\": [\"id\"], "
                  "\"properties\": {\"id\": {\"type\": \"integer\"}, \"children\": " +
                  children + "}}");
}

// A complete binary tree of the given height: 2^(height + 1) - 1 nodes.
inline std::string binary_tree(int height) {
  if (height == 0) return "{\"id\": 0}";
  const std::string child = binary_tree(height - 1);
  return "{\"id\": " + std::to_string(height) + ", \"children\": [" + child + ", " + child +
         "]}";
}

// A cycle on one value below `levels` fanning definitions of the given family ("allOf",
// "anyOf", "oneOf", "not", "if"): the last definition refers back to the first and requires an
// integer, so a string is invalid and every pair is inside the open cycle.
inline std::string cycle_fan(std::string_view family, int levels) {
  std::string d;
  for (int i = 0; i < levels; ++i) {
    const std::string next = ref_to("d" + std::to_string(i + 1));
    std::string body;
    if (family == "not") {
      body = "{\"allOf\": [{\"not\": {\"not\": " + next + "}}, {\"not\": {\"not\": " +
             next + "}}]}";
    } else if (family == "if") {
      body = "{\"if\": " + next + ", \"then\": " + next + ", \"else\": " + next + "}";
    } else {
      body = "{\"" + std::string(family) + "\": [" + next + ", " + next + "]}";
    }
    d += "\"d" + std::to_string(i) + "\": " + body + ",";
  }
  d += "\"d" + std::to_string(levels) + "\": {\"allOf\": [" + ref_to("d0") +
       "], \"type\": \"integer\"}, \"top\": " + ref_to("d0");
  return document(d);
}

}  // namespace shapes

// Pets: a base object whose oneOf lists `subtypes` subtypes S0, S1, ..., each allOf [the base,
// required its own marker m<i>], so that the base and its subtypes reach one another on every
// pet (one set of schemas). `root` asks one of them: "base", "S<i>", or "oneOf", "anyOf" or
// "oneOf-reversed" of all subtypes; with `items`, it asks it of every item of an array. With
// `cycle` false the subtypes extend a base without the oneOf: the same keywords, no cycle.
inline std::string pets_schema(int subtypes, std::string_view root, bool items = false,
                               bool cycle = true) {
  std::string list;
  std::string reversed;
  std::string defs;
  for (int i = 0; i < subtypes; ++i) {
    const std::string name = "S" + std::to_string(i);
    const std::string ref = "{\"$ref\": \"#/$defs/" + name + "\"}";
    list += (i ? ", " : "") + ref;
    reversed = ref + (i ? ", " : "") + reversed;
    defs += ", \"" + name + "\": {\"allOf\": [{\"$ref\": \"#/$defs/" +
            std::string(cycle ? "base" : "plain") + "\"}, {\"required\": [\"m" +
            std::to_string(i) + "\"]}]}";
  }
  std::string asked;
  if (root == "oneOf" || root == "anyOf") {
    asked = "{\"" + std::string(root) + "\": [" + list + "]}";
  } else if (root == "oneOf-reversed") {
    asked = "{\"oneOf\": [" + reversed + "]}";
  } else {
    asked = "{\"$ref\": \"#/$defs/" + std::string(root) + "\"}";
  }
  const std::string top = items ? "\"type\": \"array\", \"items\": " + asked
                                : "\"allOf\": [" + asked + "]";
  return "{" + top + ", \"$defs\": {\"base\": {\"type\": \"object\", \"oneOf\": [" + list +
         "]}, \"plain\": {\"type\": \"object\"}" + defs + "}}";
}

// A pet carrying the markers m0 .. m<markers - 1>, and an array of `count` of them.
inline std::string pet(int markers) {
  std::string text = "{\"name\": \"rex\"";
  for (int i = 0; i < markers; ++i) text += ", \"m" + std::to_string(i) + "\": 1";
  return text + "}";
}
inline std::string pets(int count, int markers) {
  std::string one = pet(markers);
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + one;
  return text + "]";
}

// p1 .. pN on one value, p_i: allOf [anyOf [p_(i+1), q], minimum 0], and q: anyOf [pN .. p1]:
// one set of N + 1 schemas, each of which refuses -1.
inline std::string cascade_schema(int n) {
  std::string defs;
  std::string q;
  for (int i = 1; i <= n; ++i) {
    const std::string next = i < n ? "{\"$ref\": \"#/$defs/p" + std::to_string(i + 1) + "\"}, " : "";
    defs += "\"p" + std::to_string(i) + "\": {\"allOf\": [{\"anyOf\": [" + next +
            "{\"$ref\": \"#/$defs/q\"}]}, {\"minimum\": 0}]}, ";
    q = "{\"$ref\": \"#/$defs/p" + std::to_string(i) + "\"}" + (i > 1 ? ", " : "") + q;
  }
  return "{\"$ref\": \"#/$defs/p1\", \"$defs\": {" + defs + "\"q\": {\"anyOf\": [" + q + "]}}}";
}

// How the resources of dynamic_levels_schema find the schema their leaves apply.
enum class DynamicLevels {
  // 2020-12: "$dynamicRef": "#node"; a1 and b1 are the outermost to declare "node".
  kTwoAnswers,
  // The same under a root that declares "node" too: the root answers every lookup.
  kRootDeclares,
  // 2019-09: "$recursiveRef": "#" and "$recursiveAnchor": true; the walk ends at a1 or b1.
  kRecursive,
};

// k levels of two resources, a<i> and b<i>, each with its own "$id" and the same dynamic (or
// recursive) anchor, each applying both resources of the next level to its value; the last
// level's resources apply the anchor's schema to their items. Each path from the root enters its
// own list of resources, so the dynamic scopes a level is reached under double with every level,
// while the schema the leaves apply is one of two at most. a1 accepts at most one item and b1 at
// least two, except under a root that declares the anchor: there the root asks for an array of at
// most two items, and a1 and b1 ask nothing.
inline std::string dynamic_levels_schema(int k, DynamicLevels form) {
  const bool root_declares = form == DynamicLevels::kRootDeclares;
  const bool recursive = form == DynamicLevels::kRecursive;
  const std::string anchor =
      recursive ? R"("$recursiveAnchor": true)" : R"("$dynamicAnchor": "node")";
  const std::string lookup =
      recursive ? R"({"$recursiveRef": "#"})" : R"({"$dynamicRef": "#node"})";
  const auto resource = [&](char side, int i) {
    const std::string n = std::to_string(i);
    std::string s =
        "\"" + std::string(1, side) + n + "\": {\"$id\": \"" + side + n + "\", " + anchor;
    if (i == 1 && !root_declares) s += side == 'a' ? ", \"maxItems\": 1" : ", \"minItems\": 2";
    if (i < k) {
      const std::string next = std::to_string(i + 1);
      s += ", \"allOf\": [{\"$ref\": \"a" + next + "\"}, {\"$ref\": \"b" + next + "\"}]";
    } else {
      s += ", \"items\": " + lookup;
    }
    return s + "}";
  };
  std::string s = R"({"$id": "https://example.test/root", )";
  if (recursive) s += R"("$schema": "https://json-schema.org/draft/2019-09/schema", )";
  s += root_declares ? R"("$dynamicAnchor": "node", "type": "array", "maxItems": 2, "allOf")"
                     : R"("anyOf")";
  s += R"(: [{"$ref": "a1"}, {"$ref": "b1"}], "$defs": {)";
  for (int i = 1; i <= k; ++i) {
    if (i > 1) s += ", ";
    s += resource('a', i) + ", " + resource('b', i);
  }
  return s + "}}";
}

// k levels of two resources, a<i> and b<i>, each declaring its own dynamic anchor n<i> and
// applying both resources of the next level to its value (b<i> with a keyword that asks nothing,
// so that the two differ); the two leaves a<k> and b<k> declare every n<i> themselves and apply
// "#n<i>" to their member c<i>. Which of a<i> and b<i> answers n<i> is a two-way choice made by
// the path through level i, independent of every other level's: 2^k combinations of answers.
inline std::string anchors_per_level_schema(int k) {
  std::string s = R"({"$schema": "https://json-schema.org/draft/2020-12/schema", )"
                  R"("$id": "https://bench.test/root", "anyOf": [{"$ref": "a0"}, {"$ref": "b0"}], )"
                  R"("$defs": {)";
  for (int i = 0; i <= k; ++i) {
    for (char side : {'a', 'b'}) {
      const std::string n = std::to_string(i);
      if (i > 0 || side == 'b') s += ", ";
      s += "\"" + std::string(1, side) + n + "\": {\"$id\": \"https://bench.test/" + side + n + "\", ";
      if (i < k) {
        const std::string next = std::to_string(i + 1);
        s += "\"$dynamicAnchor\": \"n" + n + "\", \"anyOf\": [{\"$ref\": \"a" + next +
             "\"}, {\"$ref\": \"b" + next + "\"}]";
        if (side == 'b') s += ", \"minProperties\": 0";
      } else {
        s += "\"type\": \"object\", \"$defs\": {";
        for (int j = 0; j < k; ++j) {
          const std::string m = std::to_string(j);
          if (j > 0) s += ", ";
          s += "\"d" + m + "\": {\"$dynamicAnchor\": \"n" + m + "\", \"type\": \"object\"}";
        }
        s += "}, \"properties\": {";
        for (int j = 0; j < k; ++j) {
          const std::string m = std::to_string(j);
          if (j > 0) s += ", ";
          s += "\"c" + m + "\": {\"$dynamicRef\": \"#n" + m + "\"}";
        }
        s += "}";
      }
      s += "}";
    }
  }
  return s + "}}";
}

}  // namespace quorvela::bench
