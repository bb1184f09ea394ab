// The model the places differential's reference and generator share: the shapes a run
// generates, JSON pointers and URI fragments written independently of the validator's own
// helpers, and small schemas over the keywords the reference knows, with their texts and the
// places their references name.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "differential_util.h"
#include "object_keywords_util.h"

namespace quorvela::tessaly::places_differential {

// The values, random values and disagreements every differential shares.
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
  // Resources that declare "$dynamicAnchor"s and read them through "$dynamicRef"s, so that one
  // place is read under several dynamic scopes: a family of its own, generated apart from the
  // others (Generator::definitions).
  kDynamic = 1u << 7,
};
inline constexpr unsigned kAllFeatures = (1u << 8) - 1;

struct FeatureName {
  unsigned feature;
  const char* name;
};
inline constexpr FeatureName kFeatureNames[] = {{kKeywords, "keywords"}, {kPointers, "pointers"},
                                                {kBooleans, "booleans"}, {kIds, "ids"},
                                                {kEscapes, "escapes"},   {kData, "data"},
                                                {kStrict, "strict"},     {kDynamic, "dynamic"}};

inline std::string features_text(unsigned features) {
  std::string out;
  for (const FeatureName& f : kFeatureNames) {
    if (features & f.feature) out += (out.empty() ? "" : ",") + std::string(f.name);
  }
  return out.empty() ? "none" : out;
}

// ---------------------------------------------------------------- pointers and URIs

// A member name as a JSON pointer segment ("~" as "~0", "/" as "~1"), and back.
inline std::string escaped(std::string_view name) {
  std::string out;
  for (char c : name) out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
  return out;
}

inline std::string unescaped(std::string_view segment) {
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
inline std::string percent_decoded(std::string_view text) {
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
inline constexpr std::string_view kRootUri = "http://x.test/root";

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
  std::string id;      // "$id" as written (absolute, or relative to the document's), on definitions
  std::string anchor;  // "$anchor", on places below a definition
  std::string dynamic_anchor;  // "$dynamicAnchor"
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
  // With `dynamic`, the reference is a "$dynamicRef" and `ref` its initial (static) target.
  std::string ref_text;
  std::string ref;
  bool dynamic = false;
};

struct Definitions {
  std::vector<std::string> names;
  std::vector<Schema> schemas;

  bool has_ids() const {
    return std::any_of(schemas.begin(), schemas.end(), [](const Schema& s) {
      return !s.id.empty();
    });
  }
  // Whether a place declares a "$dynamicAnchor" or holds a "$dynamicRef".
  bool has_dynamic() const;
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

// Whether `branch` (s's then or else) is never applied to s's value: with no if beside it, or
// where a boolean condition always takes the other branch ("if": true never applies else). No
// value follows a reference such a branch holds: it applies nothing where it stands, so it
// closes no set, and a dynamic anchor that only it would read splits no place.
inline bool never_applied(const Schema& s, const std::vector<Schema>& branch) {
  if (&branch != &s.then_ && &branch != &s.else_) return false;
  if (s.if_.empty()) return true;
  const std::optional<bool>& condition = s.if_[0].boolean;
  return condition && *condition == (&branch == &s.else_);
}

// The keywords of s that trace may report at their own locations (a keyword's, not a
// subschema's: "properties", not "properties/a").
inline std::vector<std::string> keywords_of(const Schema& s) {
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
  add(!s.ref_text.empty(), s.dynamic ? "$dynamicRef" : "$ref");
  for (const DataRef& d : s.data) {
    if (d.keyword == "const" || d.keyword == "enum") out.push_back(d.keyword);
  }
  return out;
}

inline std::string data_text(const DataRef& d) {
  const std::string object = "{\"" + d.member + "\": \"" + d.text + "\"}";
  return "\"" + d.keyword + "\": " +
         (d.keyword == "enum" || d.keyword == "examples" ? "[" + object + "]" : object);
}

inline std::string text_of(const Schema& s) {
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
  if (!s.anchor.empty()) parts.push_back("\"$anchor\": \"" + s.anchor + "\"");
  if (!s.dynamic_anchor.empty()) {
    parts.push_back("\"$dynamicAnchor\": \"" + s.dynamic_anchor + "\"");
  }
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
  if (!s.ref_text.empty()) {
    parts.push_back(std::string(s.dynamic ? "\"$dynamicRef\"" : "\"$ref\"") + ": \"" +
                    s.ref_text + "\"");
  }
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

inline bool Definitions::has_dynamic() const {
  bool found = false;
  const auto walk = [&](auto& self, const Schema& s) -> void {
    found = found || s.dynamic || !s.dynamic_anchor.empty();
    each_placed(s, [&](const Schema& sub, const std::string&) { self(self, sub); });
  };
  for (const Schema& s : schemas) walk(walk, s);
  return found;
}

inline std::string defs_text(const Definitions& d) {
  std::string out = "\"$defs\": {";
  for (std::size_t k = 0; k < d.names.size(); ++k) {
    out += (k ? ", \"" : "\"") + d.names[k] + "\": " + text_of(d.schemas[k]);
  }
  return out + "}";
}

// The members every root document holds: its URI where a definition is a resource of its own
// (so that references inside that resource can name the document's places), and the $defs.
inline std::string document_text(const Definitions& d) {
  return (d.has_ids() ? "\"$id\": \"" + std::string(kRootUri) + "\", " : "") + defs_text(d);
}

// `reference` resolved against the absolute URI `base` (RFC 3986, for the forms written here:
// an absolute URI, or a path with "./" and "../" steps), written plainly here so that a fault of
// the validator's resolution shows.
inline std::string resolved_uri(const std::string& base, const std::string& reference) {
  if (reference.starts_with("http://")) return reference;
  const std::size_t host_end = base.find('/', 7);
  std::vector<std::string> path;
  for (std::size_t at = host_end + 1, end; at < base.size(); at = end + 1) {
    end = std::min(base.find('/', at), base.size());
    path.push_back(base.substr(at, end - at));
  }
  // The base's last segment (its file) gives way to the reference.
  if (!path.empty()) path.pop_back();
  std::vector<std::string> steps;
  for (std::size_t at = 0, end; at <= reference.size(); at = end + 1) {
    end = std::min(reference.find('/', at), reference.size());
    steps.push_back(reference.substr(at, end - at));
  }
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const bool last = k + 1 == steps.size();
    if (steps[k] == "..") {
      if (!path.empty()) path.pop_back();
      if (last) path.push_back("");
    } else if (steps[k] == ".") {
      if (last) path.push_back("");
    } else {
      path.push_back(steps[k]);
    }
  }
  std::string out = base.substr(0, host_end);
  for (const std::string& segment : path) out += "/" + segment;
  return out;
}

// The absolute URI of definition k's resource (-1, or a definition with no "$id": the
// document's).
inline std::string resource_uri(const Definitions& d, int k) {
  if (k < 0 || d.schemas[k].id.empty()) return std::string(kRootUri);
  return resolved_uri(std::string(kRootUri), d.schemas[k].id);
}

// A pointer's steps written canonically: an index without leading zeros.
inline std::string canonical_steps(const std::string& pointer) {
  std::string out;
  for (std::size_t at = 1, end; at <= pointer.size(); at = end + 1) {
    end = std::min(pointer.find('/', at), pointer.size());
    std::string step = pointer.substr(at, end - at);
    const bool digits = !step.empty() && std::all_of(step.begin(), step.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (digits) step = std::to_string(std::stoul(step));
    out += "/" + step;
  }
  return out;
}

// The place below "#/$defs/" that declares the anchor `name` in the resource of definition
// `resource` (-1: the document's own, which every definition with no "$id" is in): a "$anchor",
// or a "$dynamicAnchor" (which names its place as plainly too); with `dynamic_only`, only a
// "$dynamicAnchor". A $defs entry inside a definition is in the definition's resource.
inline std::optional<std::string> anchor_place(const std::string& name, int resource,
                                               const Definitions& d, bool dynamic_only) {
  std::optional<std::string> found;
  for (std::size_t k = 0; k < d.schemas.size(); ++k) {
    const int in = d.schemas[k].id.empty() ? -1 : static_cast<int>(k);
    if (in != resource) continue;
    const auto walk = [&](auto& self, const Schema& s, const std::string& at) -> void {
      if (s.dynamic_anchor == name || (!dynamic_only && s.anchor == name)) found = at;
      each_placed(s, [&](const Schema& sub, const std::string& suffix) {
        self(self, sub, at + suffix);
      });
    };
    walk(walk, d.schemas[k], d.names[k]);
  }
  return found;
}

// The place a reference's text names below "#/$defs/", read in the resource of definition `home`
// (-1: the document's own): the URI part resolved against the resource's URI, the fragment
// percent-decoded. Only the forms written here: "#<pointer>", "#<anchor>", "<uri>#<pointer>",
// "<uri>#<anchor>" and "<uri>", with <uri> absolute or relative to the resource's.
inline std::optional<std::string> place_named(std::string_view text, int home,
                                              const Definitions& d) {
  const std::size_t hash = text.find('#');
  const std::string uri(text.substr(0, hash));
  const std::string pointer =
      hash == std::string_view::npos ? "" : percent_decoded(text.substr(hash + 1));
  int resource = home;
  if (!uri.empty()) {
    if (!d.has_ids()) return std::nullopt;
    const std::string absolute = resolved_uri(resource_uri(d, home), uri);
    resource = -2;
    if (absolute == kRootUri) resource = -1;
    for (std::size_t k = 0; k < d.schemas.size(); ++k) {
      if (!d.schemas[k].id.empty() && resource_uri(d, static_cast<int>(k)) == absolute) {
        resource = static_cast<int>(k);
      }
    }
    if (resource == -2) return std::nullopt;
  }
  if (pointer.empty()) {
    return resource < 0 ? std::nullopt : std::optional<std::string>(d.names[resource]);
  }
  if (pointer[0] != '/') {
    return anchor_place(pointer, resource, d, false);
  }
  const std::string canonical = canonical_steps(pointer);
  if (resource >= 0) return d.names[resource] + canonical;
  if (!canonical.starts_with("/$defs/")) return std::nullopt;
  return canonical.substr(7);
}

// Sets each reference's place from its text. Where the generator meant a place (`ref` or a data
// reference's `place` already set), the text must name that one. The fault, if any.
inline std::string resolve_references(Definitions& d) {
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

// Whether one resource declares a name twice, as "$anchor" or "$dynamicAnchor" (a shrunk document
// may have lost the "$id" that kept two declarations apart): such a document does not load.
inline bool declares_a_name_twice(const Definitions& d) {
  std::set<std::pair<int, std::string>> declared;
  bool twice = false;
  for (std::size_t k = 0; k < d.schemas.size(); ++k) {
    const int resource = d.schemas[k].id.empty() ? -1 : static_cast<int>(k);
    const auto walk = [&](auto& self, const Schema& s) -> void {
      for (const std::string* name : {&s.anchor, &s.dynamic_anchor}) {
        if (!name->empty() && !declared.emplace(resource, *name).second) {
          // The same place may declare one name both ways.
          twice = twice || name == &s.anchor || s.anchor != s.dynamic_anchor;
        }
      }
      each_placed(s, [&](const Schema& sub, const std::string&) { self(self, sub); });
    };
    walk(walk, d.schemas[k]);
  }
  return twice;
}

// The keyword whose subschema stands at a place: "items" for "d0/items", "properties" for
// "d0/properties/a"; "" for a definition.
inline std::string position_of(const std::string& place) {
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
inline Schema schema_of(json::ValueRef j) {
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
    } else if (key == "$anchor") {
      s.anchor = value.as_string();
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
    } else if (key == "$ref" || key == "$dynamicRef") {
      s.ref_text = value.as_string();
      s.dynamic = key == "$dynamicRef";
    } else if (key == "$dynamicAnchor") {
      s.dynamic_anchor = value.as_string();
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
inline Definitions definitions_of(const std::string& text) {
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

}  // namespace quorvela::tessaly::places_differential
