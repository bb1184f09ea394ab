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
       {{"", "name=node types=64"}, {"node", "types=0 property=next"}}},
      {"an empty name renames nothing",
       R"({"properties":{"a":{"type":"string","xml":{"name":""}}}})",
       {{"a", "name= types=16"}}},
      {"escaped pointer and a reference to nowhere",
       R"({"properties":{"p":{"$ref":"#/definitions/a~1b"},"q":{"$ref":"#/nowhere"},
           "r":{"$ref":"#definitions"}},"definitions":{"a/b":{"type":"boolean"}}})",
       {{"p", "types=2"}}},
      {"cycle through the root",
       R"({"$ref":"#/definitions/Node","definitions":{"Node":{"type":"object",
           "properties":{"next":{"$ref":"#/definitions/Node"},"v":{"type":"string"}}}}})",
       {{"", "types=64"}, {"v", "types=16"}}},
      {"self reference to the whole schema",
       R"({"type":"object","properties":{"child":{"$ref":"#"}}})",
       {{"", "types=64"}, {"child", "types=64"}}},
      {"remote and empty references", R"({"properties":{"a":{"$ref":"other.json#/x"},
           "b":{"$ref":""},"c":{"$ref":5,"type":"null"}}})",
       {{"c", "types=1"}}},
      {"allOf gives its types to the parent",
       R"({"properties":{"p":{"allOf":[{"type":"string"}]}}})",
       {{"p", "types=16"}, {"p/allOf/0", "types=16"}}},
      {"own type wins over composites",
       R"({"properties":{"p":{"type":"integer","allOf":[{"type":"string"}]}}})",
       {{"p", "types=4"}, {"p/allOf/0", "types=16"}}},
      {"first composite keyword that yields types settles them; names stay",
       R"({"xml":{"name":"r"},"allOf":[{"xml":{"name":"n"}},{}],
           "anyOf":[{"type":"string"},{"type":"null"}],"oneOf":[{"type":"integer"}]})",
       {{"", "name=r types=17"}, {"allOf/0", "name=n types=0"}, {"anyOf/0", "types=16"},
        {"anyOf/1", "types=1"}, {"oneOf/0", "types=4"}}},
      {"additionalProperties", R"({"properties":{"a":{"additionalProperties":true},
           "b":{"additionalProperties":{"type":"number"}}}})",
       {{"b/*", "types=8"}}},
      {"items as an array of schemas", R"({"items":[{"type":"string"}]})", {}},
      {"boolean and non-object schemas", R"({"properties":{"a":true,"b":[],"c":"x"}})", {}},
      {"property names are not escaped", R"({"properties":{"a/b":{"type":"string"}}})",
       {{"a/b", "types=16"}}},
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
