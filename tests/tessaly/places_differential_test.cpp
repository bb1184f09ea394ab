// Random small schemas whose places reach one another beside unevaluated keywords, checked against
// a reference written here: under every root (each definition, and an anyOf of two in both
// orders) every operation must give the reference's verdict, and trace must count each value once
// per keyword, on the same side whichever root reached the keyword.
//
// The reference, written plainly and apart from the validator's worklists:
//  - Places. Every subschema at a schema position is a place, an object, true or false, known by
//    where it stands in the document whatever a reference calls it: "#/$defs/d1/allOf/0",
//    "#/%24defs/d1/allOf/0" and, where d1 is the resource "http://x.test/r1", "r1#/allOf/0" name
//    one place. Only $ref names places: a {"$ref": ...} object under const, enum, examples,
//    default, an extension member or an unknown keyword is data. A definition, and every place a
//    reference names, is a vertex, one however the value reaches it: through the reference, or in
//    place inside its parent. The edges of a vertex are the vertices its body reaches on the same
//    value: by references and by standing in place, through allOf, anyOf, oneOf, not, if, a then
//    or else beside an if, and dependentSchemas; the condition of an if with neither then nor else
//    is an edge like the others. A then or else with no if beside it and a $defs entry are never
//    applied in place. A set is a strongly connected part with a cycle (a vertex whose body refers
//    to itself is a set of one); every other vertex is decided once per value. A place that
//    stands in place in the body of a set's member belongs to that set, whether or not a
//    reference also names it.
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
//    (properties, patternProperties and prefixItems report a member's or an item's event at the
//    holder's path, beside additionalProperties a member's at its own, a reference the value at
//    its own), so two values may share a path there. Each value counts once, on the place's
//    verdict (inside a set too, where the reference's own event reads the set instead), and a
//    value a reference brought is counted. Where a keyword's line is its subschema's place (not,
//    items, contains, additionalProperties, the unevaluated keywords), the keyword's event on
//    the value it holds and a reference's on the value it brought count once per value and
//    side: one value may count on both sides, and what the line counts follows which of them
//    reached it, so these lines, alone, are not compared between roots and orders.
// Beside the reference, the validator is checked against itself: the same document with its
// reference-shaped data made plainly data, with every reference spelled "#/$defs/..." and no
// resource of its own, or with pointers added that no value follows, must answer alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "differential_util.h"
#include "object_keywords_util.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

// ---------------------------------------------------------------- what a run generates

// The shapes a run generates beyond references into the branches of allOf, anyOf and oneOf
// among type, required, properties, prefixItems, items, dependentSchemas, not, if, then, else
// and the unevaluated keywords.
enum Feature : unsigned {
  // patternProperties, additionalProperties, contains, a then or else with no if beside it, and
  // $defs entries inside a definition.
  kKeywords = 1u << 0,
  // References into every schema position, not only the branches of allOf, anyOf and oneOf.
  kPointers = 1u << 1,
  // true and false at every schema position, more often than the branches get them otherwise.
  kBooleans = 1u << 2,
  // Definitions that are resources of their own ("$id"), named through their URIs too.
  kIds = 1u << 3,
  // Member names holding "/", "~", "%" and a space, and pointers with escaped and
  // percent-encoded segments.
  kEscapes = 1u << 4,
  // const, enum, examples, default, an extension member and an unknown keyword holding
  // {"$ref": <a real place>}.
  kData = 1u << 5,
  // Not a shape: every rule as the validator must meet it. Without it the reference reads places
  // as the validator does today where it is known not to meet a rule, and the report lists each
  // kind of check the validator is known to fail (kKnownDeviations).
  kStrict = 1u << 6,
};
constexpr unsigned kAllFeatures = (1u << 7) - 1;

struct FeatureName {
  unsigned feature;
  const char* name;
};
constexpr FeatureName kFeatureNames[] = {{kKeywords, "keywords"}, {kPointers, "pointers"},
                                         {kBooleans, "booleans"}, {kIds, "ids"},
                                         {kEscapes, "escapes"},   {kData, "data"},
                                         {kStrict, "strict"}};

std::string features_text(unsigned features) {
  std::string out;
  for (const FeatureName& f : kFeatureNames) {
    if (features & f.feature) out += (out.empty() ? "" : ",") + std::string(f.name);
  }
  return out.empty() ? "none" : out;
}

// ---------------------------------------------------------------- pointers and URIs

// A member name as a JSON pointer segment ("~" as "~0", "/" as "~1"), and back.
std::string escaped(std::string_view name) {
  std::string out;
  for (char c : name) out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
  return out;
}

std::string unescaped(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '~' && i + 1 < segment.size()) {
      out += segment[++i] == '1' ? '/' : '~';
    } else {
      out += segment[i];
    }
  }
  return out;
}

// A JSON pointer as a URI fragment: what a fragment may not hold as it is, percent-encoded, and
// what `also` picks too (another spelling of the same pointer).
template <typename Also>
std::string fragment_of(std::string_view pointer, Also&& also) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?";
  std::string out;
  for (char c : pointer) {
    const auto u = static_cast<unsigned char>(c);
    if ((std::isalnum(u) || kAllowed.find(c) != std::string_view::npos) && !also(c)) {
      out += c;
    } else {
      out += {'%', kHex[u >> 4], kHex[u & 15]};
    }
  }
  return out;
}

// Written here rather than taken from the validator's helper, so that a fault there shows.
std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The document's own URI, given it where a definition is a resource of its own.
constexpr std::string_view kRootUri = "http://x.test/root";

// ---------------------------------------------------------------- schemas

// {"$ref": <text>} held as data under `keyword`: const, enum, examples, default, x-note or extra
// (a keyword no vocabulary knows). const and enum read it as a value; nothing reads it as a
// reference.
struct DataRef {
  std::string keyword;
  std::string place;  // the place the text names, as the generator meant it
  std::string text;
  std::string member = "$ref";  // another name to write the same datum as plainly not a reference
};

// A subschema over the keywords the reference knows. Single subschemas (items, contains, the
// unevaluated keywords, additionalProperties, not, if, then, else) are vectors of zero or one.
struct Schema {
  std::optional<bool> boolean;
  std::string id;  // "$id", on definitions only
  std::string type;
  std::vector<std::string> required;
  std::vector<std::string> property_names;
  std::vector<Schema> property_schemas;
  std::vector<std::string> pattern_names;
  std::vector<Schema> pattern_schemas;
  std::vector<Schema> additional_properties, contains;
  std::vector<Schema> prefix_items, items, unevaluated_properties, unevaluated_items;
  std::vector<Schema> all_of, any_of, one_of, not_, if_, then_, else_;
  std::vector<std::string> dependent_names;
  std::vector<Schema> dependent_schemas;
  std::vector<std::string> def_names;  // $defs inside a definition
  std::vector<Schema> def_schemas;
  std::vector<DataRef> data;
  // The reference as written, and the place it names below "#/$defs/", its segments escaped as
  // in a JSON pointer ("d1", "d1/allOf/0", "d1/properties/x~1y"): set by resolve_references.
  std::string ref_text;
  std::string ref;
};

struct Definitions {
  std::vector<std::string> names;
  std::vector<Schema> schemas;

  bool has_ids() const {
    return std::any_of(schemas.begin(), schemas.end(), [](const Schema& s) {
      return !s.id.empty();
    });
  }
};

// Calls f(sub, suffix) on each subschema of s at a schema position, with the location suffix
// that leads to it from s ("/properties/x~1y", "/allOf/0").
template <typename S, typename F>
void each_placed(S& s, F&& f) {
  const auto named = [&](auto& names, auto& subs, const char* key) {
    for (std::size_t k = 0; k < subs.size(); ++k) {
      f(subs[k], std::string("/") + key + "/" + escaped(names[k]));
    }
  };
  const auto listed = [&](auto& subs, const char* key) {
    for (std::size_t k = 0; k < subs.size(); ++k) {
      f(subs[k], std::string("/") + key + "/" + std::to_string(k));
    }
  };
  const auto single = [&](auto& subs, const char* key) {
    for (auto& sub : subs) f(sub, std::string("/") + key);
  };
  named(s.property_names, s.property_schemas, "properties");
  named(s.pattern_names, s.pattern_schemas, "patternProperties");
  single(s.additional_properties, "additionalProperties");
  listed(s.prefix_items, "prefixItems");
  single(s.items, "items");
  single(s.contains, "contains");
  named(s.dependent_names, s.dependent_schemas, "dependentSchemas");
  listed(s.all_of, "allOf");
  listed(s.any_of, "anyOf");
  listed(s.one_of, "oneOf");
  single(s.not_, "not");
  single(s.if_, "if");
  single(s.then_, "then");
  single(s.else_, "else");
  single(s.unevaluated_properties, "unevaluatedProperties");
  single(s.unevaluated_items, "unevaluatedItems");
  named(s.def_names, s.def_schemas, "$defs");
}

// The keywords of s that trace may report at their own locations (a keyword's, not a
// subschema's: "properties", not "properties/a").
std::vector<std::string> keywords_of(const Schema& s) {
  std::vector<std::string> out;
  const auto add = [&](bool present, const char* key) {
    if (present) out.emplace_back(key);
  };
  add(!s.type.empty(), "type");
  add(!s.required.empty(), "required");
  for (std::size_t k = 0; k < s.required.size(); ++k) {
    out.push_back("required/" + std::to_string(k));
  }
  add(!s.property_names.empty(), "properties");
  add(!s.pattern_names.empty(), "patternProperties");
  add(!s.prefix_items.empty(), "prefixItems");
  add(!s.dependent_names.empty(), "dependentSchemas");
  add(!s.all_of.empty(), "allOf");
  add(!s.any_of.empty(), "anyOf");
  add(!s.one_of.empty(), "oneOf");
  add(!s.ref_text.empty(), "$ref");
  for (const DataRef& d : s.data) {
    if (d.keyword == "const" || d.keyword == "enum") out.push_back(d.keyword);
  }
  return out;
}

std::string data_text(const DataRef& d) {
  const std::string object = "{\"" + d.member + "\": \"" + d.text + "\"}";
  return "\"" + d.keyword + "\": " +
         (d.keyword == "enum" || d.keyword == "examples" ? "[" + object + "]" : object);
}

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
  const auto single = [&](const std::vector<Schema>& subs, const char* key) {
    if (!subs.empty()) parts.push_back(std::string("\"") + key + "\": " + text_of(subs[0]));
  };
  if (!s.id.empty()) parts.push_back("\"$id\": \"" + s.id + "\"");
  if (!s.type.empty()) parts.push_back("\"type\": \"" + s.type + "\"");
  if (!s.required.empty()) {
    std::string out = "\"required\": [";
    for (std::size_t k = 0; k < s.required.size(); ++k) {
      out += (k ? ", \"" : "\"") + s.required[k] + "\"";
    }
    parts.push_back(out + "]");
  }
  for (const DataRef& d : s.data) {
    if (d.keyword == "const" || d.keyword == "enum") parts.push_back(data_text(d));
  }
  if (!s.property_names.empty()) {
    parts.push_back("\"properties\": " + map(s.property_names, s.property_schemas));
  }
  if (!s.pattern_names.empty()) {
    parts.push_back("\"patternProperties\": " + map(s.pattern_names, s.pattern_schemas));
  }
  single(s.additional_properties, "additionalProperties");
  if (!s.prefix_items.empty()) parts.push_back("\"prefixItems\": " + list(s.prefix_items));
  single(s.items, "items");
  single(s.contains, "contains");
  if (!s.dependent_names.empty()) {
    parts.push_back("\"dependentSchemas\": " + map(s.dependent_names, s.dependent_schemas));
  }
  applicator_texts(s, parts, [](const Schema& sub) { return text_of(sub); }, list);
  if (!s.ref_text.empty()) parts.push_back("\"$ref\": \"" + s.ref_text + "\"");
  single(s.unevaluated_properties, "unevaluatedProperties");
  single(s.unevaluated_items, "unevaluatedItems");
  if (!s.def_names.empty()) parts.push_back("\"$defs\": " + map(s.def_names, s.def_schemas));
  for (const DataRef& d : s.data) {
    if (d.keyword != "const" && d.keyword != "enum") parts.push_back(data_text(d));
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

// The members every root document holds: its URI where a definition is a resource of its own
// (so that references inside that resource can name the document's places), and the $defs.
std::string document_text(const Definitions& d) {
  return (d.has_ids() ? "\"$id\": \"" + std::string(kRootUri) + "\", " : "") + defs_text(d);
}

// The place a reference's text names below "#/$defs/", read in the resource of definition `home`
// (-1: the document's own): the URI part resolved against the resource's URI, the fragment
// percent-decoded. Only the forms written here: "#<pointer>", "<uri>#<pointer>" and "<uri>",
// with <uri> absolute or one name beside the resource's ("root", "r1").
std::optional<std::string> place_named(std::string_view text, int home, const Definitions& d) {
  const std::size_t hash = text.find('#');
  const std::string uri(text.substr(0, hash));
  const std::string pointer =
      hash == std::string_view::npos ? "" : percent_decoded(text.substr(hash + 1));
  int resource = home;
  if (!uri.empty()) {
    if (!d.has_ids()) return std::nullopt;
    const std::string absolute = uri.starts_with("http://") ? uri : "http://x.test/" + uri;
    resource = -2;
    if (absolute == kRootUri) resource = -1;
    for (std::size_t k = 0; k < d.schemas.size(); ++k) {
      if (d.schemas[k].id == absolute) resource = static_cast<int>(k);
    }
    if (resource == -2) return std::nullopt;
  }
  if (pointer.empty()) {
    return resource < 0 ? std::nullopt : std::optional<std::string>(d.names[resource]);
  }
  if (pointer[0] != '/') return std::nullopt;
  if (resource >= 0) return d.names[resource] + pointer;
  if (!pointer.starts_with("/$defs/")) return std::nullopt;
  return pointer.substr(7);
}

// Sets each reference's place from its text. Where the generator meant a place (`ref` or a data
// reference's `place` already set), the text must name that one. The fault, if any.
std::string resolve_references(Definitions& d) {
  std::string fault;
  const auto check = [&](std::string& place, const std::string& text, int home) {
    const std::optional<std::string> named = place_named(text, home, d);
    if (!named) {
      fault = "a reference that names no place: " + text;
    } else if (!place.empty() && place != *named) {
      fault = "\"" + text + "\" names " + *named + ", written for " + place;
    } else {
      place = *named;
    }
  };
  for (std::size_t k = 0; k < d.schemas.size(); ++k) {
    const int home = d.schemas[k].id.empty() ? -1 : static_cast<int>(k);
    const auto walk = [&](auto& self, Schema& s) -> void {
      if (!s.ref_text.empty()) check(s.ref, s.ref_text, home);
      for (DataRef& data : s.data) check(data.place, data.text, home);
      each_placed(s, [&](Schema& sub, const std::string&) { self(self, sub); });
    };
    walk(walk, d.schemas[k]);
  }
  return fault;
}

// The keyword whose subschema stands at a place: "items" for "d0/items", "properties" for
// "d0/properties/a"; "" for a definition.
std::string position_of(const std::string& place) {
  static const std::set<std::string> kListed = {
      "properties", "patternProperties", "dependentSchemas", "prefixItems",
      "allOf",      "anyOf",             "oneOf",            "$defs"};
  const std::size_t last = place.rfind('/');
  if (last == std::string::npos) return "";
  const std::size_t before = place.rfind('/', last - 1);
  const std::size_t from = before == std::string::npos ? 0 : before + 1;
  const std::string parent = place.substr(from, last - from);
  return kListed.count(parent) ? parent : place.substr(last + 1);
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
  const auto data = [&](std::string_view key, json::ValueRef value) {
    const auto one = [&](json::ValueRef object) {
      const std::optional<json::ValueRef> ref =
          object.is_object() ? object.find("$ref") : std::nullopt;
      if (!ref) {
        ADD_FAILURE() << "data the reference does not know under " << key;
        return;
      }
      s.data.push_back({std::string(key), "", std::string(ref->as_string())});
    };
    if (value.is_array()) {
      for (json::ValueRef item : value.items()) one(item);
    } else {
      one(value);
    }
  };
  for (json::ValueRef::MemberRef m : j.members()) {
    const std::string_view key = m.key();
    const json::ValueRef value = m.value();
    if (key == "$id") {
      s.id = value.as_string();
    } else if (key == "type") {
      s.type = value.as_string();
    } else if (key == "required") {
      for (json::ValueRef name : value.items()) s.required.emplace_back(name.as_string());
    } else if (key == "properties" || key == "patternProperties" || key == "dependentSchemas" ||
               key == "$defs") {
      auto& names = key == "properties"          ? s.property_names
                    : key == "patternProperties" ? s.pattern_names
                    : key == "dependentSchemas"  ? s.dependent_names
                                                 : s.def_names;
      auto& schemas = key == "properties"          ? s.property_schemas
                      : key == "patternProperties" ? s.pattern_schemas
                      : key == "dependentSchemas"  ? s.dependent_schemas
                                                   : s.def_schemas;
      for (json::ValueRef::MemberRef p : value.members()) {
        names.emplace_back(p.key());
        schemas.push_back(schema_of(p.value()));
      }
    } else if (key == "prefixItems") {
      s.prefix_items = subs(value);
    } else if (key == "items") {
      s.items = {schema_of(value)};
    } else if (key == "contains") {
      s.contains = {schema_of(value)};
    } else if (key == "additionalProperties") {
      s.additional_properties = {schema_of(value)};
    } else if (key == "unevaluatedProperties") {
      s.unevaluated_properties = {schema_of(value)};
    } else if (key == "unevaluatedItems") {
      s.unevaluated_items = {schema_of(value)};
    } else if (read_applicator(key, value, s, schema_of)) {
    } else if (key == "$ref") {
      s.ref_text = value.as_string();
    } else if (key == "const" || key == "enum" || key == "examples" || key == "default" ||
               key == "x-note" || key == "extra") {
      data(key, value);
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
  const std::string fault = resolve_references(out);
  if (!fault.empty()) ADD_FAILURE() << text << ": " << fault;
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

// The value const and enum read in {"$ref": <text>} (or the plainer member).
Val data_value(const DataRef& d) {
  Val text;
  text.kind = Val::Kind::kStr;
  text.s = d.text;
  Val v;
  v.kind = Val::Kind::kObj;
  v.names = {d.member};
  v.members = {text};
  return v;
}

class Reference {
 public:
  // `strict`: as the rules say; otherwise a place a reference names stands apart from the set of
  // the member whose body holds it in place, as the validator reads it today.
  explicit Reference(const Definitions& defs, bool strict = true) : defs_(defs), strict_(strict) {
    for (std::size_t k = 0; k < defs.names.size(); ++k) {
      locate(defs.schemas[k], escaped(defs.names[k]));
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
  // Whether a location below $defs is a place's or a keyword's of the definitions.
  bool known_location(const std::string& location) const {
    return locations_.count(location) > 0;
  }
  // A value that a place's own line (a definition's, or a place a reference names) may count
  // under one root, and where trace reports it: a place's line counts values, not paths, and
  // a value counts there once per side however it came.
  struct LineValue {
    const Val* value;
    // The instance path of its event: the value's own, or the holder's where properties,
    // patternProperties or prefixItems apply the place in place (a member's or an item's event
    // at the object's or the array's path).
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
  // Whether `location` is, or lies inside, a place that a reference names and that stands in
  // place below a negative reading (not, a oneOf's branch, an if's condition) in the body of a
  // member of its own set.
  bool below_negation(const std::string& location) const {
    for (const std::string& place : below_negation_) {
      if (location == place || location.starts_with(place + "/")) return true;
    }
    return false;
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

  void add_vertex(const Schema* s, const std::string& at) {
    if (vertex_.count(s)) return;
    vertex_[s] = static_cast<int>(vertices_.size());
    vertices_.push_back(s);
    vertex_names_.push_back(at);
    vertex_locations_.insert("/$defs/" + at);
  }

  // Calls `f` on each subschema applied to the value itself: a then or else only beside an if.
  template <typename F>
  static void each_in_place(const Schema& s, F&& f) {
    for (const auto* subs : {&s.all_of, &s.any_of, &s.one_of, &s.not_, &s.if_, &s.then_, &s.else_,
                             &s.dependent_schemas}) {
      if (s.if_.empty() && (subs == &s.then_ || subs == &s.else_)) continue;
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
    if (!s.ref_text.empty()) out.insert(target_of(s));
    each_in_place(s, [&](const Schema& sub) { edges(sub, false, out); });
  }

  // A place stands in a set where the vertex whose body holds it in place is a member of one: a
  // place that a reference names but that reaches no member back still stands in the member's
  // body. Also notes, for each place in a set, its vertex, and whether only positive readings
  // lie between them (allOf, anyOf, then, else, dependentSchemas).
  void mark_in_set(const Schema& s, int owner, bool positive) {
    if (const int k = vertex_of(&s);
        k >= 0 && (!strict_ || owner < 0 || !cyclic_[set_of_[owner]] || cyclic_[set_of_[k]])) {
      if (owner >= 0 && !positive && cyclic_[set_of_[k]] && set_of_[k] == set_of_[owner]) {
        below_negation_.insert(location_of_.at(&s));
      }
      owner = k;
      positive = true;
    }
    if (owner >= 0 && cyclic_[set_of_[owner]]) {
      in_set_.insert(&s);
      owner_[&s] = owner;
      if (positive) positive_.insert(&s);
    }
    const bool conditional = !s.if_.empty();
    for (const auto* subs : {&s.all_of, &s.any_of, &s.then_, &s.else_, &s.dependent_schemas}) {
      const bool applied = conditional || (subs != &s.then_ && subs != &s.else_);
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
      // Beside additionalProperties, a declared or pattern member reports at its own path.
      const bool additional = !s.additional_properties.empty();
      const Marks named = named_members(s, v);
      for (std::size_t m = 0; m < v.names.size(); ++m) {
        const std::string& name = v.names[m];
        const std::string member_path = path + "/" + escaped(name);
        const std::string cell = additional ? member_path : path;
        for (std::size_t k = 0; k < s.property_names.size(); ++k) {
          if (s.property_names[k] == name) {
            walk_in_place(lines, s.property_schemas[k], v.members[m], member_path, cell, solve,
                          false, certain);
          }
        }
        for (std::size_t k = 0; k < s.pattern_names.size(); ++k) {
          if (matches(s.pattern_names[k], name)) {
            walk_in_place(lines, s.pattern_schemas[k], v.members[m], member_path, cell, solve,
                          false, certain);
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
          walk_in_place(lines, s.prefix_items[i], v.items[i], item_path, path, solve, false,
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
  std::map<const Schema*, int> vertex_;
  std::vector<const Schema*> vertices_;
  std::vector<std::string> vertex_names_;
  std::vector<int> set_of_, index_in_set_;
  std::vector<std::vector<int>> sets_;
  std::vector<bool> cyclic_;
  std::set<const Schema*> in_set_;
  std::map<const Schema*, int> owner_;
  std::set<const Schema*> positive_;
  // The places that references name and that stand in place below a negative reading (not, a
  // oneOf's branch, an if's condition) in the body of a member of their own set.
  std::set<std::string> below_negation_;
  std::map<std::string, std::regex> patterns_;
  // The settled harsh answer of a set on a value, and the lenient answer it read negatively.
  std::map<std::pair<int, const Val*>, std::pair<State, State>> settled_;
  std::map<std::pair<int, const Val*>, Final> finals_;
  std::set<std::pair<int, const Val*>> deciding_;
  bool fault_ = false;
  std::string fault_text_;
};

// ---------------------------------------------------------------- generation

// Definitions d0 ... d(n-1) that reach one another in place: a ring most of the time, references
// by name and by pointer into other places, references to the schema that holds them, ifs alone
// and with boolean conditions, targets that refuse what others accept (types, required members),
// and unevaluated keywords beside the references. What else it holds, `features` says.
class Generator {
 public:
  Generator(std::uint32_t seed, unsigned features) : rng_(seed), features_(features) {}

  int pick(int n) { return testing::pick(rng_, n); }
  bool chance(int percent) { return testing::chance(rng_, percent); }
  bool has(unsigned feature) const { return (features_ & feature) != 0; }

  // A small value; with escaped names, some of its members named as the schemas' odd names are.
  Val value() {
    Val v = random_value(rng_, 0);
    if (has(kEscapes)) rename(v);
    return v;
  }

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
        // The ring: the next definition, or a place in it, applied in place.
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
      // A definition of its own, applied nowhere: only a pointer reaches it.
      if (has(kKeywords) && chance(25)) {
        body.def_names = {has(kEscapes) && chance(40) ? "e~f" : "e0"};
        body.def_schemas = {subschema(1)};
      }
      if (has(kIds) && chance(35)) body.id = "http://x.test/r" + std::to_string(k);
      // Data naming a place: what it names matters where the place stands in a set's body.
      if (has(kData) && chance(50)) data(body);
      d.schemas.push_back(std::move(body));
    }
    for (int k = 0; k < n; ++k) fill(d.schemas[k], d, k);
    if (const std::string fault = resolve_references(d); !fault.empty()) {
      ADD_FAILURE() << "the generator wrote " << defs_text(d) << ": " << fault;
    }
    return d;
  }

  static constexpr const char* kAny = "?";
  static constexpr const char* kNext = "?next";
  static constexpr const char* kTargeted = "?=";
  // Member names that a pointer must escape ("~1", "~0") or a URI percent-encode ("%25", "%20").
  static constexpr const char* kOddNames[] = {"x/y", "x~y", "x%y", "x y"};

  void rename(Val& v) {
    for (std::string& name : v.names) {
      if (name == "c" && chance(60)) name = kOddNames[pick(4)];
    }
    for (Val& m : v.members) rename(m);
    for (Val& item : v.items) rename(item);
  }

  std::string member_name() {
    if (has(kEscapes) && chance(35)) return kOddNames[pick(4)];
    return std::string(1, static_cast<char>('a' + pick(3)));
  }

  // The places a reference may name inside definition k: each object branch of its own allOf,
  // anyOf and oneOf, or every place at every depth.
  // The document with one more definition, "zz", whose properties hold pointers to up to four
  // places of the others under a member no value has, so that no value follows them. None
  // where the run does not point into every position.
  std::optional<Definitions> with_unused_pointers(const Definitions& d) {
    if (!has(kPointers)) return std::nullopt;
    Schema holder;
    for (int k = 1 + pick(4); k > 0; --k) {
      const std::vector<std::string> inside = places(d, pick(static_cast<int>(d.names.size())));
      if (inside.empty()) continue;
      Schema ref;
      ref.ref = inside[pick(static_cast<int>(inside.size()))];
      ref.ref_text = "#" + fragment_of("/$defs/" + ref.ref, [](char) { return false; });
      holder.any_of.push_back(std::move(ref));
    }
    if (holder.any_of.empty()) return std::nullopt;
    Definitions out = d;
    Schema zz;
    zz.property_names = {"zz"};
    zz.property_schemas = {std::move(holder)};
    out.names.push_back("zz");
    out.schemas.push_back(std::move(zz));
    return out;
  }

 private:
  std::vector<std::string> places(const Definitions& d, int k) const {
    std::vector<std::string> out;
    const Schema& s = d.schemas[k];
    if (!has(kPointers)) {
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
    const auto walk = [&](auto& self, const Schema& at, const std::string& path) -> void {
      each_placed(at, [&](const Schema& sub, const std::string& suffix) {
        out.push_back(path + suffix);
        self(self, sub, path + suffix);
      });
    };
    walk(walk, s, d.names[k]);
    return out;
  }

  // "?next": the next definition; "?=k": definition k; "?": any; each, or a place inside it.
  // With pointers, a reference standing at `position` (the keyword whose subschema holds it,
  // "items") names a place at the same kind of position half the time: the same value, or the
  // same member or item, then reaches the place both in place and through the pointer.
  std::string place_for(const std::string& wanted, const Definitions& d, int def, int percent,
                        const std::string& position = "") {
    const int n = static_cast<int>(d.names.size());
    int target = wanted == kNext                 ? (def + 1) % n
                 : wanted.starts_with(kTargeted) ? std::stoi(wanted.substr(2))
                                                 : pick(n);
    if (wanted == kAny && chance(20)) target = def;
    std::vector<std::string> inside = places(d, target);
    if (has(kPointers) && !position.empty() && chance(50)) {
      std::vector<std::string> alike;
      for (int k = 0; k < n; ++k) {
        for (const std::string& place : places(d, k)) {
          if (position_of(place) == position) alike.push_back(place);
        }
      }
      if (!alike.empty()) inside = std::move(alike);
    }
    return !inside.empty() && chance(percent) ? inside[pick(static_cast<int>(inside.size()))]
                                              : d.names[target];
  }



  // A text naming `place` from inside definition `home`: through the document's own resource
  // (with its URI where `home` is a resource of its own), or through the URI of the resource
  // that holds the place, absolute or by the name beside the reader's, or a fragment alone in
  // that resource itself; with escapes, some characters percent-encoded that need not be (never
  // a "/", which would join two segments into one).
  std::string spelling(const std::string& place, const Definitions& d, int home) {
    const std::size_t slash = place.find('/');
    const std::string name = place.substr(0, slash);
    const std::string rest = slash == std::string::npos ? "" : place.substr(slash);
    const int target = static_cast<int>(std::find(d.names.begin(), d.names.end(), name) -
                                        d.names.begin());
    const std::string& id = d.schemas[target].id;
    const bool home_resource = !d.schemas[home].id.empty();
    struct Form {
      std::string uri, pointer;
    };
    std::vector<Form> forms;
    forms.push_back({home_resource ? (chance(50) ? "root" : std::string(kRootUri)) : "",
                     "/$defs/" + place});
    if (!id.empty()) {
      const std::string beside = id.substr(id.rfind('/') + 1);
      forms.push_back({chance(50) ? id : beside, rest});
      if (home == target && !rest.empty()) forms.push_back({"", rest});
    }
    const Form& form = forms.size() == 1 || chance(40)
                           ? forms[0]
                           : forms[1 + pick(static_cast<int>(forms.size()) - 1)];
    if (form.pointer.empty()) return form.uri;
    const auto also = [&](char c) { return c != '/' && has(kEscapes) && chance(12); };
    return form.uri + "#" + fragment_of(form.pointer, also);
  }

  // `position`: the keyword whose subschema s is ("" for a definition).
  void fill(Schema& s, const Definitions& d, int def, const std::string& position = "") {
    if (s.ref.starts_with("?")) {
      s.ref = place_for(s.ref, d, def, has(kPointers) ? 50 : 35, position);
      s.ref_text = spelling(s.ref, d, def);
    }
    for (DataRef& data : s.data) {
      // Mostly a place inside a definition, which only a reference would make a vertex.
      data.place = place_for(kAny, d, def, 80);
      data.text = spelling(data.place, d, def);
    }
    each_placed(s, [&](Schema& sub, const std::string& suffix) {
      fill(sub, d, def, suffix.substr(1, suffix.find('/', 1) - 1));
    });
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

  // An empty schema, or with booleans, true or false now and then; with pointers, a type alone
  // now and then.
  Schema leaf() {
    Schema s;
    if (has(kBooleans) && chance(35)) s.boolean = chance(70);
    // A type alone, the shape a compile may take as one check.
    if (!s.boolean && has(kPointers) && chance(50)) s.type = chance(70) ? "integer" : "string";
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

  // Adds `name` to a keyword's map, with the schema `make` gives (made only then), where the map
  // does not hold the name yet.
  template <typename Make>
  static void add_named(std::vector<std::string>& names, std::vector<Schema>& schemas,
                        std::string name, Make&& make) {
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    names.push_back(std::move(name));
    schemas.push_back(make());
  }

  // A member or the first item named, so that a branch evaluates something.
  void name_one(Schema& s) {
    if (chance(75)) {
      add_named(s.property_names, s.property_schemas, member_name(), [] { return Schema{}; });
    } else if (s.prefix_items.empty()) {
      s.prefix_items = {Schema{}};
    }
  }

  Schema subschema(int depth) {
    Schema s;
    if (depth > 0 && chance(has(kBooleans) ? 20 : 8)) {
      s.boolean = chance(60);
      return s;
    }
    for (int i = depth == 0 ? 1 + pick(2) : 1 + chance(30); i > 0; --i) keyword(s, depth);
    return s;
  }

  // {"$ref": <a place>} as data: beside the other keywords, or as the value of a const or an
  // enum in a branch that does not decide the verdict (under not, or beside an empty branch).
  void data(Schema& s) {
    static const char* const kKeywordNames[] = {"examples", "default", "x-note",
                                                "extra",    "const",   "enum"};
    DataRef ref{kKeywordNames[pick(6)], kAny, ""};
    if (ref.keyword != "const" && ref.keyword != "enum") {
      s.data.push_back(std::move(ref));
      return;
    }
    Schema holder;
    holder.data.push_back(std::move(ref));
    if (s.not_.empty() && chance(50)) {
      s.not_ = {std::move(holder)};
      return;
    }
    if (s.any_of.empty()) s.any_of.push_back(Schema{});
    s.any_of.push_back(std::move(holder));
  }

  void keyword(Schema& s, int depth) {
    static const char* const kTypes[] = {"object", "array", "integer", "string"};
    static const char* const kPatterns[] = {"^a", "b", "^x", "[/~ ]"};
    // Applicators only in the first two levels, so every schema stays small.
    const int nest = depth < 2 ? 1 : 0;
    const int more = has(kKeywords) ? nest : 0;
    const int data_weight = has(kData) ? 3 : 0;
    // With pointers, arrays' keywords more often: their places are where one item is reached
    // both in place and through a pointer.
    const int items = has(kPointers) ? 3 * nest : nest;
    const int weights[] = {3,        3,        2 * nest, items,    items,    3 * nest,
                           3 * nest, 3 * nest, 2 * nest, 4 * nest, 2 * nest, 5,
                           3,        2,        2 * more, more,     more,     more,
                           data_weight};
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
        s.required = {member_name()};
        break;
      case 2:
        add_named(s.property_names, s.property_schemas, member_name(),
                  [&] { return chance(40) ? leaf() : branch(depth + 1); });
        break;
      case 3:
        s.prefix_items.clear();
        for (int k = 1 + pick(2); k > 0; --k) {
          s.prefix_items.push_back(chance(40) ? leaf() : branch(depth + 1));
        }
        break;
      case 4:
        s.items = {chance(has(kPointers) ? 50 : 30) ? leaf() : branch(depth + 1)};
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
        s.dependent_names = {member_name()};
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
      case 13:
        s.unevaluated_items = {unevaluated()};
        break;
      case 14:
        add_named(s.pattern_names, s.pattern_schemas, kPatterns[pick(has(kEscapes) ? 4 : 3)],
                  [&] { return chance(40) ? leaf() : branch(depth + 1); });
        break;
      case 15:
        s.additional_properties = {chance(50) ? unevaluated() : branch(depth + 1)};
        break;
      case 16:
        s.contains = {branch(depth + 1)};
        break;
      case 17:
        // A then or else with no if beside it: applied nowhere, a place of its own where a
        // pointer names it.
        if (s.if_.empty()) {
          const int which = pick(4);
          if (which != 1) s.then_ = {branch(depth + 1)};
          if (which != 0) s.else_ = {branch(depth + 1)};
          Schema& applied_nowhere = s.then_.empty() ? s.else_[0] : s.then_[0];
          if (!applied_nowhere.boolean && chance(30)) beside(applied_nowhere);
        }
        break;
      default:
        data(s);
        break;
    }
  }

  std::mt19937 rng_;
  unsigned features_;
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
};

// One root over the definitions: its text, what the reference answers for it, and the locations
// of its own keywords, with the definitions its references name.
struct Root {
  std::string name;
  std::string text;
  std::vector<int> defs;  // {k}: "$ref" to defs[k]; {i, j}: anyOf of both, in that order
  std::set<std::string> locations;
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
  for (int i = 0; i < static_cast<int>(count); ++i) {
    for (int j = 0; j < static_cast<int>(count); ++j) {
      if (i == j) continue;
      out.push_back({"anyOf [" + d.names[i] + ", " + d.names[j] + "]",
                     "{" + document + ", \"anyOf\": [" + ref(i) + ", " + ref(j) + "]}",
                     {i, j},
                     {"", "/anyOf", "/anyOf/0", "/anyOf/0/$ref", "/anyOf/1", "/anyOf/1/$ref"}});
    }
  }
  return out;
}

// What a trace location is: a place's own line (a definition's, or a place's that a reference
// names), told apart by how the place is reached in place; another schema's own slot (the root's,
// an anyOf branch of the root's, a branch below a definition); or a keyword's.
std::string slot_kind(const Reference& reference, const std::string& location) {
  if (reference.vertex_location(location)) {
    if (location.find('/', 7) == std::string::npos) return "a definition";
    return Reference::keyword_line(location) ? "a place its keyword also reports"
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
const std::string kNegatedPlaceBothSidesCheck =
    "trace: a place a pointer names, below a negation in its own set, counts one value on both "
    "sides";
const std::string kNegatedPlaceSideCheck =
    "trace: a place a pointer names, below a negation in its own set, counts a value on a side "
    "other than its verdict";
const std::string kNegatedRootCheck =
    "trace: a keyword inside a place a pointer names, below a negation in its own set, counts by "
    "the root that reached it";
const std::string kNegatedOrderCheck =
    "trace: a keyword inside a place a pointer names, below a negation in its own set, counts by "
    "the order of an anyOf's branches";
const std::string kNegatedMeetsVerdictCheck =
    "verdict, where the value meets a place a pointer names below a negation in its own set";
const std::string kNegatedMeetsSideCheck =
    "trace: a place's line counts a value on a side other than its verdict, where the value meets "
    "a place a pointer names below a negation in its own set";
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
// a reference brought counts there. Two values may share an instance path on a line (a member
// that properties applies in place reports at its object's path, where a pointer bringing the
// object reports too). On a line that is also its keyword's, the keyword's event on the value
// it holds and a reference's on the same value count once per side: on both sides where they
// differ. Per value, the side is fixed by the reference for every root and order, so these
// lines are not compared between roots; the lines that are also their keywords' could not be
// (what they count on a value depends on which of the keyword and the reference reached it).
void check_place_lines(const Reference& reference, const Reference::Lines& lines,
                       bool meets_negated, const Figures& figures, Disagreements& found,
                       Counts& counts, const std::string& schema, const std::string& instance) {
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
    if (Reference::keyword_line(location)) {
      // One value per instance path here: the keyword's holder, or what a reference brought.
      std::map<std::string, std::pair<int, int>> cells;
      for (const Event& e : counted) ++(e.satisfied ? cells[e.cell].first : cells[e.cell].second);
      for (const auto& [cell, side] : cells) {
        bool by_keyword = false, by_pointer = false, pointed_side = false;
        for (const Reference::LineValue& r : reached) {
          if (r.cell != cell) continue;
          by_keyword |= r.keyword;
          if (r.pointer) {
            by_pointer = true;
            pointed_side = r.verdict;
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
        } else if (side.first && side.second && !(by_keyword && by_pointer)) {
          add("trace: " + what + " counts one value on both sides", cell);
        } else if (!by_keyword && (side.first ? !pointed_side : pointed_side)) {
          add(meets_negated
                  ? kNegatedMeetsSideCheck
                  : "trace: " + what + " counts a value on a side other than the place's verdict",
              cell);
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
    // Elsewhere a value counts once, on one side, at one of the paths it came by.
    std::vector<const Val*> values;
    std::map<const Val*, std::pair<std::set<std::string>, bool>> by_value;
    for (const Reference::LineValue& r : reached) {
      auto [it, fresh] = by_value.try_emplace(r.value);
      if (fresh) values.push_back(r.value);
      it->second.first.insert(r.cell);
      it->second.second = r.verdict;
    }
    const auto at = [&](std::size_t e, std::size_t v) {
      return by_value.at(values[v]).first.count(counted[e].cell) > 0;
    };
    const std::size_t n = values.size();
    if (!match_all(counted.size(), 2 * n, [&](std::size_t e, std::size_t slot) {
          return at(e, slot % n) && counted[e].satisfied == (slot < n);
        })) {
      shown("trace: " + what + " counts one value more than once");
    } else if (!match_all(counted.size(), n, at)) {
      shown(reference.below_negation(location)
                ? kNegatedPlaceBothSidesCheck
                : "trace: " + what + " counts one value on both sides");
    } else if (!match_all(counted.size(), n, [&](std::size_t e, std::size_t v) {
                 return at(e, v) && counted[e].satisfied == by_value.at(values[v]).second;
               })) {
      shown(reference.below_negation(location) ? kNegatedPlaceSideCheck
            : meets_negated
                ? kNegatedMeetsSideCheck
                : "trace: " + what + " counts a value on a side other than the place's verdict");
    } else {
      // Each value a reference surely brought has an event of its own.
      std::vector<std::size_t> brought;
      for (std::size_t v = 0; v < n; ++v) {
        const bool pointed = std::any_of(reached.begin(), reached.end(), [&](const auto& r) {
          return r.value == values[v] && r.pointer && r.certain;
        });
        if (pointed) brought.push_back(v);
      }
      const auto fits = [&](std::size_t b, std::size_t e) {
        const auto& [cells, verdict] = by_value.at(values[brought[b]]);
        return cells.count(counted[e].cell) > 0 && counted[e].satisfied == verdict;
      };
      if (!match_all(brought.size(), counted.size(), fits)) {
        shown(kNoEventCheck);
      }
    }
  }
}

void check_schema(const Definitions& d, const std::vector<Val>& values, Disagreements& found,
                  Counts& counts, bool strict) {
  Reference reference(d, strict);
  const std::string defs = document_text(d);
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
      // Where the value meets a place that a pointer names and that stands below a negation in
      // its own set, the validator reads the place in place under the negation and through the
      // pointer as its own, and the rules do not settle which answer the set gives: what
      // disagrees there is told apart (kNegatedMeetsVerdictCheck).
      const Reference::Lines lines = reference.place_lines(root.defs, value);
      const bool meets_negated =
          std::any_of(lines.begin(), lines.end(),
                      [&](const auto& line) { return reference.below_negation(line.first); });
      for (int op = 0; op < 5; ++op) {
        if (got[op] != want) {
          found.add(meets_negated ? kNegatedMeetsVerdictCheck
                                  : std::string("verdict under ") + kind + ", " + kOperations[op],
                    "{" + defs + "} under " + root.name, text,
                    "expected " + verdict_text(want) + ", got " + verdict_text(!want));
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
      check_place_lines(reference, lines, meets_negated, figures, found, counts,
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
        if (side.first + side.second > 1) {
          found.add("trace: " + what +
                        (side.first && side.second ? " counts one value on both sides"
                                                   : " counts one value more than once"),
                    "{" + defs + "} under " + root.name, text,
                    at.first + " at \"" + at.second + "\" counts " + figure_text(side));
        }
        if (!at.first.starts_with("/$defs/") || side == std::make_pair(0, 0)) continue;
        const auto [it, first] = seen.try_emplace(at, side, r);
        if (!first && it->second.first != side) {
          found.add(reference.below_negation(at.first)
                        ? kNegatedRootCheck
                        : "trace: " + what + " below $defs counts by the root that reached it",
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
          if (at.first.starts_with("/$defs/") && !reference.vertex_location(at.first)) {
            below[at] = side;
          }
        }
        const auto pair = std::minmax(root.defs[0], root.defs[1]);
        const auto [other, first] = by_pair.try_emplace(pair, below, r);
        if (!first && other->second.first != below) {
          // The first location whose figures differ, and whether any keyword's do.
          std::string shown, what, shown_location;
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
              shown_location = at.first;
              shown = at.first + " at \"" + at.second + "\" counts " + figure_text(fa) + " and " +
                      figure_text(fb);
            }
          }
          found.add(
              reference.below_negation(shown_location)
                  ? kNegatedOrderCheck
                  : "trace: " + what + " below $defs counts by the order of an anyOf's branches",
              "{" + defs + "} under " + roots[other->second.second].name + " and " + root.name,
              text, shown);
        }
      }
    }
  }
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
                 const std::string& check, Disagreements& found) {
  const std::vector<Root> roots = roots_of(d), others = roots_of(other, d.names.size());
  for (std::size_t r = 0; r < roots.size(); ++r) {
    if (roots[r].defs.size() != 1) continue;
    const CompiledValidator one = compile_ok(roots[r].text, draft_2020());
    const CompiledValidator two = compile_ok(others[r].text, draft_2020());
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
  if (const Definitions plain = plainly_spelled(d); document_text(plain) != document_text(d)) {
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
    for (std::string* field : {&s.id, &s.type, &s.ref_text}) clear(*field);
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

// Whether `check` disagrees on the definitions and the value (read afresh from their texts).
// Pointers that no value follows are those of the last definition, "zz", where it is left.
// `list`: how many disagreements of each kind to print.
bool disagrees(Definitions d, const Val& value, const std::string& check, bool strict,
               int list = 0) {
  const auto forget = [](auto& self, Schema& s) -> void {
    if (!s.ref_text.empty()) s.ref.clear();
    for (DataRef& data : s.data) data.place.clear();
    each_placed(s, [&](Schema& sub, const std::string&) { self(self, sub); });
  };
  for (Schema& s : d.schemas) forget(forget, s);
  if (d.schemas.empty() || !resolve_references(d).empty() || Reference(d).fault()) return false;
  Disagreements found;
  found.list_each(list);
  if (check == kDataCheck) {
    if (!has_data(d)) return false;
    check_alike(d, data_defused(d), {value}, check, found);
  } else if (check == kSpellingCheck) {
    const Definitions plain = plainly_spelled(d);
    if (document_text(plain) == document_text(d)) return false;
    check_alike(d, plain, {value}, check, found);
  } else if (check == kUnusedCheck) {
    if (d.names.size() < 2 || d.names.back() != "zz") return false;
    Definitions base = d;
    base.names.pop_back();
    base.schemas.pop_back();
    check_alike(base, d, {value}, check, found);
  } else {
    Counts counts;
    check_schema(d, {value}, found, counts, strict);
  }
  return found.counts().count(check) > 0;
}

// Prints the smallest definitions and value found, by removing parts one at a time, on which
// `check` still disagrees.
void shrink(Definitions d, const std::vector<Val>& values, const std::string& check, bool strict) {
  std::optional<Val> value;
  for (const Val& v : values) {
    if (!value && disagrees(d, v, check, strict)) value = v;
  }
  if (!value) return;
  for (bool progress = true; progress;) {
    progress = false;
    for (int k = 0;;) {
      Definitions smaller = d;
      if (!remove_part(smaller, k)) break;
      if (disagrees(smaller, *value, check, strict)) {
        d = std::move(smaller);
        progress = true;
      } else {
        ++k;
      }
    }
    for (int k = 0;;) {
      Val smaller = *value;
      if (!remove_part(smaller, k)) break;
      if (disagrees(d, smaller, check, strict)) {
        value = std::move(smaller);
        progress = true;
      } else {
        ++k;
      }
    }
  }
  std::cout << "shrunk, " << check << ":\n";
  disagrees(d, *value, check, strict, 1);
}

// Known deviations of the validator from the reference, each with the kinds of check it shows as
// and the reason: each is reported (never hidden), and the default run fails once none of its
// kinds occurs, so that it is taken off.
struct Deviation {
  std::vector<std::string> checks;
  const char* reason;
};

// What the validator is known not to meet, under the strict rules.
const std::vector<Deviation> kKnownDeviations = {
    {{kFoldedFalseErrorsCheck, kFoldedFalseCheck},
     "two errors at one location, not one twice: where a pointer brings a value to the schema "
     "false of unevaluatedItems or unevaluatedProperties and that keyword refuses the same value, "
     "iter_errors lists the keyword's error (what it did not evaluate) and the schema false's "
     "(the whole value), both at the keyword's location"},
    {{kNegatedPlaceBothSidesCheck, kNegatedPlaceSideCheck, kNegatedRootCheck, kNegatedOrderCheck,
      kNegatedMeetsVerdictCheck, kNegatedMeetsSideCheck},
     "a fault of the validator: a place a pointer names that stands in place below a not, as a "
     "oneOf's branch or as an if's condition in the body of a member of its own set is read "
     "there under the negation, as if no pointer named it, and through the pointer as a place "
     "of its own: in place its own line and its references read the set's lenient answer, "
     "through the pointer the harsh one, so its line counts one value on both sides (or on the "
     "lenient side alone) and its references count by the root. Where the set's answer turns on "
     "the reading, a definition's verdict follows the root that reached the place; the rules do "
     "not settle which answer is right there (the place read as its own, as the reference reads "
     "it, or as its holder reads it, which keeps a pointer that no value follows from changing "
     "a verdict)"},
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
            << " errors\n";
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

// ---------------------------------------------------------------- runs

// Every shape, under the strict rules, unless QV_PLACES_FEATURES asks for others.
constexpr unsigned kDefaultFeatures = kAllFeatures;

// What a run checks. By default three fixed seeds of 300 schemas each with kDefaultFeatures;
// by hand:
//   QV_PLACES_SEEDS     seeds, joined by "," (decimal or 0x hexadecimal);
//   QV_PLACES_SIZE      schemas per seed;
//   QV_PLACES_FEATURES  "all", "none", or feature names joined by "," (keywords, pointers,
//                       booleans, ids, escapes, data, strict): the random schemas' shapes and
//                       the rules, and the known answers that need them compared with the
//                       validator; "all" is everything;
//   QV_PLACES_LIST      how many disagreements of each kind to print as they are found;
//   QV_PLACES_SHRINK    "1": shrink the first random schema of each kind of disagreement, per
//                       seed, and print what is left (slow).
// Without strict, the reference reads a place that a pointer names as a place of its own even
// where it stands in place in the body of a set's member, as the validator once did: the
// validator no longer answers so, and disagrees.
struct RunSettings {
  std::vector<std::uint32_t> seeds = {0x91ace5u, 0x3c1d77u, 0xe4a20bu};
  int size = 300;
  unsigned features = kDefaultFeatures;
  int list = 0;
  bool shrink = false;

  // Whether the run checks what it checks by default (so that every listed deviation must show).
  bool by_default() const {
    const RunSettings plain;
    return seeds == plain.seeds && size == plain.size && features == plain.features;
  }
  std::string hint() const {
    if (features & kStrict) return "";
    return "\n  (without strict, the reference reads places as the validator once did)";
  }
};

RunSettings run_of_environment() {
  RunSettings run;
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
    run.features = 0;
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

// ---------------------------------------------------------------- the tests

// Examples whose answers are known: the reference must give each as written, and the validator
// the reference's answers under every root, where the run generates the shapes a row needs.
TEST(PlacesDifferential, KnownAnswers) {
  struct Row {
    const char* name;
    std::string defs;  // {"name": schema, ...}
    const char* asked;
    std::vector<std::pair<std::string, bool>> values;
    unsigned needs = 0;  // the features whose shapes the row holds
  };
  const RunSettings run = run_of_environment();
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
      // whether or not b0 is applied to the same value.
      {"a then with no if beside it",
       R"({"b0": {"anyOf": [{"$ref": "#/$defs/b0"}, true], "then": {"unevaluatedItems": {}}},
           "a0": {"$ref": "#/$defs/b0/then", "unevaluatedItems": false},
           "c0": {"allOf": [{"$ref": "#/$defs/a0"}, {"anyOf": [{"$ref": "#/$defs/b0"}, true]}]}})",
       "c0",
       {{"[false, 0, true]", true}},
       kKeywords | kPointers | kStrict},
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
      // A place's line counts values, not paths: properties reports member a's event at the
      // object's path, where D's pointer brings the object itself to the same place.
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
      // d0 refuses every value, and so does the place not/allOf/0, a member of d0's set that
      // d1's pointer names: its line and its reference must count the same whoever reaches it.
      {"a place a pointer names below a negation in its own set",
       R"({"d0": {"not": {"allOf": [{"$ref": "#/$defs/d0"}]}},
           "d1": {"$ref": "#/$defs/d0/not/allOf/0"}})",
       "d0",
       {{"1", false}},
       kPointers},
      // The same shape read for a verdict: d1 accepts {} under {"$ref": d1} and refuses it under
      // anyOf [d1, d2], while d2 refuses it under every root. Read in place, d1's not holds a
      // oneOf whose other branch reads d1 back: two negations in one body, which cancel, and d1
      // accepts. Read as a place of its own, d1/not is a member of d1's set, the not and the
      // oneOf's other branch are two negative readings of the set, and its rounds settle on
      // refusing (the reference's answer).
      {"a verdict that turns on a place a pointer names below a negation",
       R"({"d1": {"not": {"oneOf": [true, {"$ref": "#/$defs/d1"}]}},
           "d2": {"allOf": [{"$ref": "#/$defs/d1/not"}]}})",
       "d2",
       {{"{}", false}},
       kPointers},
  };
  Disagreements found;
  found.list_each(run.list);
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
    if ((row.needs & run.features) != row.needs) {
      std::cout << "known answers: \"" << row.name << "\" not compared with the validator ("
                << features_text(row.needs & ~run.features) << " not asked for)\n";
      continue;
    }
    check_schema(defs, values, found, counts, (run.features & kStrict) != 0);
  }
  // The known deviations show here too, in the rows that show each.
  report("known answers", found, counts, kKnownDeviations, run.hint());
}

TEST(PlacesDifferential, RandomSchemas) {
  const RunSettings run = run_of_environment();
  std::set<std::size_t> occurred;
  for (const std::uint32_t seed : run.seeds) {
    std::ostringstream what;
    what << "random schemas, seed 0x" << std::hex << seed << std::dec << ", features "
         << features_text(run.features);
    SCOPED_TRACE(what.str());
    Generator gen(seed, run.features);
    const bool strict = (run.features & kStrict) != 0;
    Disagreements found;
    found.list_each(run.list);
    Counts counts;
    // The kinds shrunk so far: one verdict disagreement stands for all five operations.
    std::set<std::string> shrunk;
    for (int n = 0; n < run.size; ++n) {
      const Definitions defs = gen.definitions();
      std::vector<Val> values;
      for (int m = 0; m < 6; ++m) values.push_back(gen.value());
      const std::map<std::string, int> before = found.counts();
      std::optional<Definitions> unused;
      check_random(gen, defs, values, found, counts, strict, unused);
      if (::testing::Test::HasFatalFailure()) return;
      for (const auto& [check, count] : run.shrink ? found.counts() : before) {
        const std::string kind = check.starts_with("verdict") ? "verdict" : check;
        if (run.shrink && !before.count(check) && shrunk.insert(kind).second) {
          shrink(check == kUnusedCheck ? *unused : defs, values, check, strict);
        }
      }
    }
    const std::set<std::size_t> here = report(what.str(), found, counts, kKnownDeviations,
                                              run.hint());
    occurred.insert(here.begin(), here.end());
    // Both verdicts are common, or the comparison says little.
    EXPECT_GT(counts.valid, counts.pairs / 10);
    EXPECT_GT(counts.pairs - counts.valid, counts.pairs / 10);
    EXPECT_GT(counts.in_sets, counts.schemas / 3);
  }
  if (!run.by_default()) return;
  for (std::size_t k = 0; k < kKnownDeviations.size(); ++k) {
    if (!occurred.count(k)) {
      ADD_FAILURE() << "the listed deviation \"" << kKnownDeviations[k].checks.front()
                    << "\" no longer occurs in any seed: take it off the list";
    }
  }
}

}  // namespace
}  // namespace quorvela::tessaly
