#include "xml/hints.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "json/reader.h"
#include "support/json_text.h"

namespace quorvela::xml {
namespace {

json::Value parse(std::string_view text) { return quorvela::testing::parse_json(text); }

// A hint as one line: "name=... prefix=... ns=... attr wrapped types=N property=...".
std::string show(const XmlHint& h) {
  std::string out;
  if (h.name) out += "name=" + *h.name + " ";
  if (h.prefix) out += "prefix=" + *h.prefix + " ";
  if (h.namespace_) out += "ns=" + *h.namespace_ + " ";
  if (h.attribute) out += "attr ";
  if (h.wrapped) out += "wrapped ";
  out += "types=" + std::to_string(h.types);
  if (h.property) out += " property=" + *h.property;
  if (h.item) out += " item";
  return out;
}

std::map<std::string, std::string> show(const XmlHintMap& map) {
  std::map<std::string, std::string> out;
  for (const auto& [path, hint] : map) out[path] = show(hint);
  return out;
}

struct HintCase {
  const char* label;
  const char* schema;
  std::map<std::string, std::string> expected;
};

TEST(BuildXmlHints, Cases) {
  const HintCase cases[] = {
      {"object with an integer property",
       R"({"type":"object","properties":{"a":{"type":"integer"}}})",
       {{"", "types=64"}, {"a", "types=4"}}},
      {"wrapped list with named items",
       R"({"properties":{"list":{"type":"array","xml":{"wrapped":true},
           "items":{"type":"string","xml":{"name":"item"}}}}})",
       {{"list", "wrapped types=32"}, {"list/[]", "name=item types=16"}}},
      {"attribute", R"({"properties":{"id":{"type":"integer","xml":{"attribute":true}}}})",
       {{"id", "attr types=4"}}},
      {"type list and unknown names", R"({"properties":{"a":{"type":["string","null",3,"x"]},
           "b":{"type":"String"},"c":{"type":{}}}})",
       {{"a", "types=17"}}},
      {"all xml fields; malformed members ignored",
       R"({"xml":{"name":"n","prefix":"p","namespace":"urn:x","attribute":1,"wrapped":"yes"}})",
       {{"", "name=n prefix=p ns=urn:x types=0"}}},
      {"xml that is not an object", R"({"xml":["name"],"properties":{"a":{"xml":{"name":7}}}})",
       {}},
      // Places are named as the XML names them; a renamed property's hint keeps its name.
      {"local reference; xml beside it ignored",
       R"({"properties":{"p":{"$ref":"#/definitions/D","xml":{"name":"ignored"}}},
           "definitions":{"D":{"type":"object","xml":{"name":"dee"},
             "properties":{"x":{"type":"number"}}}}})",
       {{"dee", "name=dee types=64 property=p"}, {"dee/x", "types=8"}}},
      {"renamed element and attribute",
       R"({"xml":{"name":"root"},"properties":{
           "id":{"type":"string","xml":{"name":"ident","attribute":true}},
           "same":{"type":"integer","xml":{"name":"same"}},
           "list":{"type":"array","xml":{"name":"entries","wrapped":true},
                   "items":{"type":"string","xml":{"name":"entry"}}}}})",
       {{"", "name=root types=0"}, {"ident", "name=ident attr types=16 property=id"},
        {"same", "name=same types=4"}, {"entries", "name=entries wrapped types=32 property=list"},
        {"entries/[]", "name=entry types=16"}}},
      {"renamed property whose reference is already being followed",
       R"({"$ref":"#/definitions/N","definitions":{"N":{"type":"object","xml":{"name":"node"},
           "properties":{"next":{"$ref":"#/definitions/N"}}}}})",
       {{"", "name=node types=64"}, {"node", "name=node types=64 property=next"}}},
      {"an empty name renames nothing",
       R"({"properties":{"a":{"type":"string","xml":{"name":""}}}})",
       {{"a", "name= types=16"}}},
      {"escaped pointer and a reference to nowhere",
       R"({"properties":{"p":{"$ref":"#/definitions/a~1b"},"q":{"$ref":"#/nowhere"},
           "r":{"$ref":"#definitions"}},"definitions":{"a/b":{"type":"boolean"}}})",
       {{"p", "types=2"}}},
      // A schema whose properties are being read at an enclosing place types the place that
      // refers back to it, and adds no children there.
      {"cycle through the root",
       R"({"$ref":"#/definitions/Node","definitions":{"Node":{"type":"object",
           "properties":{"next":{"$ref":"#/definitions/Node"},"v":{"type":"string"}}}}})",
       {{"", "types=64"}, {"next", "types=64"}, {"v", "types=16"}}},
      {"self reference to the whole schema",
       R"({"type":"object","properties":{"child":{"$ref":"#"}}})",
       {{"", "types=64"}, {"child", "types=64"}}},
      {"remote and empty references", R"({"properties":{"a":{"$ref":"other.json#/x"},
           "b":{"$ref":""},"c":{"$ref":5,"type":"null"}}})",
       {{"c", "types=1"}}},
      {"allOf gives its types to its place",
       R"({"properties":{"p":{"allOf":[{"type":"string"}]}}})", {{"p", "types=16"}}},
      // The types of every schema applied at a place, together; the first name.
      {"own type beside an allOf's",
       R"({"properties":{"p":{"type":"integer","allOf":[{"type":"string"}]}}})",
       {{"p", "types=20"}}},
      {"every applied schema's types; the first name",
       R"({"xml":{"name":"r"},"allOf":[{"xml":{"name":"n"}},{}],
           "anyOf":[{"type":"string"},{"type":"null"}],"oneOf":[{"type":"integer"}]})",
       {{"", "name=r types=21"}}},
      {"additionalProperties", R"({"properties":{"a":{"additionalProperties":true},
           "b":{"additionalProperties":{"type":"number"}}}})",
       {{"b/*", "types=8"}}},
      // An array of schemas declares an array, and its items nothing.
      {"items as an array of schemas", R"({"items":[{"type":"string"}]})", {{"", "types=32"}}},
      {"boolean and non-object schemas", R"({"properties":{"a":true,"b":[],"c":"x"}})", {}},
      {"property names are not escaped", R"({"properties":{"a/b":{"type":"string"}}})",
       {{"a/b", "types=16"}}},
  };
  for (const HintCase& c : cases) {
    json::Value schema = parse(c.schema);
    EXPECT_EQ(show(build_xml_hints(schema)), c.expected) << c.label;
  }
}

// A place is declared by every schema applied there, each with its "xml" object and types.
TEST(BuildXmlHints, DeclarationsAppliedInPlace) {
  const HintCase cases[] = {
      {"properties, an attribute and a wrapped array declared in an allOf member",
       R"({"allOf":[{"$ref":"#/definitions/Pet"},{"properties":{"breed":{"type":"string"}}}],
           "xml":{"name":"Dog"},"definitions":{"Pet":{"type":"object","xml":{"name":"Pet"},
             "properties":{"name":{"type":"string"},
               "code":{"type":"string","xml":{"attribute":true}},
               "photoUrls":{"type":"array","xml":{"wrapped":true},
                 "items":{"type":"string","xml":{"name":"photoUrl"}}}}}}})",
       {{"", "name=Dog types=64"}, {"name", "types=16"}, {"code", "attr types=16"},
        {"photoUrls", "wrapped types=32"}, {"photoUrls/[]", "name=photoUrl types=16"},
        {"breed", "types=16"}}},
      {"branches, then, else and dependentSchemas",
       R"({"oneOf":[{"properties":{"a":{"type":"integer"}}},{"properties":{"a":{"type":"string"}}}],
           "anyOf":[{"properties":{"b":{"type":"boolean"}}}],"if":{"properties":{"i":{"type":"null"}}},
           "then":{"properties":{"c":{"type":"number"}}},"else":{"properties":{"d":{"type":"null"}}},
           "dependentSchemas":{"c":{"properties":{"e":{"type":"integer"}}}}})",
       {{"a", "types=20"}, {"b", "types=2"}, {"c", "types=8"}, {"d", "types=1"},
        {"e", "types=4"}}},
      // One declaration names the type, one the XML; one that names no type, or a false, adds
      // nothing; one that names a type adds it.
      {"declarations of one property together",
       R"({"properties":{"n":{"type":"integer"},"id":{"minLength":1}},
           "allOf":[{"properties":{"n":{"minimum":0},"id":{"xml":{"attribute":true}}}},
                    {"properties":{"n":false,"id":{"type":"string"}}}]})",
       {{"n", "types=4"}, {"id", "attr types=16"}}},
      // A schema without "type" declares the types of its "enum" or "const", else an array
      // where it has "items".
      {"types of enum, const and items",
       R"({"properties":{"e":{"enum":["a",1,null]},"c":{"const":true},"t":{"type":"string",
           "enum":[1]},"i":{"items":{"type":"string"},"xml":{"wrapped":true}}}})",
       {{"e", "types=25"}, {"c", "types=2"}, {"t", "types=16"}, {"i", "wrapped types=32"},
        {"i/[]", "types=16"}}},
      {"a schema reached twice counts once; a reference cycle in place ends",
       R"({"allOf":[{"$ref":"#/definitions/A"},{"$ref":"#/definitions/A"}],
           "definitions":{"A":{"allOf":[{"$ref":"#/definitions/A"}],
             "properties":{"x":{"type":"string","xml":{"name":"ex"}}}}}})",
       {{"ex", "name=ex types=16 property=x"}}},
      {"a wrapped array declared through its items' reference",
       R"({"properties":{"list":{"allOf":[{"type":"array"}],"xml":{"wrapped":true},
           "items":{"$ref":"#/definitions/I"}}},"definitions":{"I":{"type":"integer"}}})",
       {{"list", "wrapped types=32"}, {"list/[]", "types=4"}}},
  };
  for (const HintCase& c : cases) {
    json::Value schema = parse(c.schema);
    EXPECT_EQ(show(build_xml_hints(schema)), c.expected) << c.label;
  }
}

// The items of an array that is not wrapped are the repeated elements themselves, named by the
// items' name, else the array's, else the property's; "*" is the place of the children no
// property names.
TEST(BuildXmlHints, UnwrappedArraysAndUndeclaredChildren) {
  const HintCase cases[] = {
      {"items with attributes",
       R"({"properties":{"entry":{"type":"array","items":{"properties":{
           "id":{"type":"string","xml":{"attribute":true}}}}}}})",
       {{"entry", "types=0 item"}, {"entry/id", "attr types=16"}}},
      {"items named by their own name",
       R"({"properties":{"tags":{"type":"array","xml":{"name":"ignored"},
           "items":{"type":"string","xml":{"name":"tag"}}}}})",
       {{"tag", "name=tag types=16 property=tags item"}}},
      {"items named by the array's name",
       R"({"properties":{"tags":{"type":"array","xml":{"name":"t"},"items":{"type":"string"}}}})",
       {{"t", "types=16 property=tags item"}}},
      {"items without a type",
       R"({"properties":{"v":{"items":{"type":"integer"}}}})", {{"v", "types=4 item"}}},
      {"items declared in an allOf member",
       R"({"properties":{"v":{"allOf":[{"type":"array","items":{"type":"integer"}},
           {"items":{"minimum":0}}]}}})",
       {{"v", "types=4 item"}}},
      // An array or a scalar, and an array without items, keep the element's own reading.
      {"an array or a string",
       R"({"properties":{"a":{"type":["array","string"],"items":{"type":"integer"}}}})",
       {{"a", "types=48"}}},
      {"an array without items", R"({"properties":{"a":{"type":"array"}}})",
       {{"a", "types=32"}}},
      {"undeclared children; declared ones keep their own places",
       R"({"properties":{"a":{},"b":{"type":"string"}},
           "additionalProperties":{"type":"integer","properties":{"c":{"type":"string"}}}})",
       {{"a", "types=0"}, {"b", "types=16"}, {"*", "types=4"}, {"*/c", "types=16"}}},
      {"undeclared children that are items",
       R"({"additionalProperties":{"type":"array","items":{"type":"number"}}})",
       {{"*", "types=8 item"}}},
  };
  for (const HintCase& c : cases) {
    json::Value schema = parse(c.schema);
    EXPECT_EQ(show(build_xml_hints(schema)), c.expected) << c.label;
  }
}

TEST(BuildXmlHints, NotASchema) {
  EXPECT_TRUE(build_xml_hints(parse("true")).empty());
  EXPECT_TRUE(build_xml_hints(parse("[1]")).empty());
}

// References that fan out: every definition refers to the next one twice, so the number of paths
// doubles with each definition. The walk stops at its visit bound instead of taking 2^60 steps.
TEST(BuildXmlHints, ExponentialReferenceFanOutIsBounded) {
  std::string schema = R"({"$ref":"#/definitions/d0","definitions":{)";
  for (int i = 0; i < 60; ++i) {
    if (i) schema += ",";
    const std::string next = "#/definitions/d" + std::to_string(i + 1);
    schema += "\"d" + std::to_string(i) + R"(":{"type":"object","properties":{"a":{"$ref":")" +
              next + R"("},"b":{"$ref":")" + next + R"("}}})";
  }
  schema += R"(,"d60":{"type":"string"}}})";
  XmlHintMap map = build_xml_hints(parse(schema));
  EXPECT_EQ(find_hint(map, "")->types, 64);
  EXPECT_EQ(find_hint(map, "a/a")->types, 64);
  EXPECT_LE(map.size(), kMaxHintWalkVisits);
}

// A chain of distinct references longer than the depth bound ends without exhausting the stack.
TEST(BuildXmlHints, LongReferenceChainIsBounded) {
  std::string schema = R"({"$ref":"#/definitions/d0","definitions":{)";
  constexpr int kLength = 5000;
  for (int i = 0; i < kLength; ++i) {
    schema += "\"d" + std::to_string(i) + R"(":{"$ref":"#/definitions/d)" +
              std::to_string(i + 1) + "\"},";
  }
  schema += "\"d" + std::to_string(kLength) + R"(":{"type":"string"}}})";
  XmlHintMap map = build_xml_hints(parse(schema));
  EXPECT_EQ(find_hint(map, ""), nullptr);
}

}  // namespace
}  // namespace quorvela::xml
