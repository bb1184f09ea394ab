// One rule for every reader of references inside a document: the pointer after "#" is a URI
// fragment, so its percent-escapes are decoded first and "~1"/"~0" are unescaped afterwards.
// Each row is read by each reader; they must all land on the same target (or all find none).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/document/hydration.h"
#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/fake_preparer.h"
#include "json/reader.h"
#include "tessaly-referencing/path.h"
#include "tessaly/compiler.h"
#include "core/test_util.h"
#include "xml/hints.h"
#include "zembra/satisfiability.h"

namespace quorvela::core {
namespace {

using testing::parse_json;

// Every target is a schema that says which one it is: through "const" (the number readers
// report) and through its XML name (for the XML hint walk).
constexpr std::string_view kTargets = R"(
  "a b": {"const": 1, "xml": {"name": "n1"}},
  "a/b": {"const": 2, "xml": {"name": "n2"}},
  "a%20b": {"const": 3, "xml": {"name": "n3"}},
  "~1": {"const": 4, "xml": {"name": "n4"}},
  "/": {"const": 5, "xml": {"name": "n5"}})";

json::Value document_with(std::string_view ref) {
  std::string text = "{";
  // The references of the table hold no quote or backslash: they stand in JSON as they are.
  if (!ref.empty()) text += "\"$ref\": \"" + std::string(ref) + "\",";
  text += kTargets;
  text += "}";
  return parse_json(text);
}

std::optional<int> const_of(json::ValueRef schema) {
  if (!schema.is_object()) return std::nullopt;
  auto c = schema.find("const");
  if (!c || !c->is_number()) return std::nullopt;
  return std::stoi(std::string(c->number_text()));
}

json::Value string_value(std::string_view text) {
  json::Builder b;
  return b.finish(b.string(text));
}

using Reader = std::function<std::optional<int>(std::string_view ref)>;

struct NamedReader {
  std::string name;
  Reader read;
};

std::vector<NamedReader> readers() {
  return {
      {"referencing::lookup_local_reference",
       [](std::string_view ref) -> std::optional<int> {
         const json::Value doc = document_with("");
         auto target = referencing::lookup_local_reference(doc, ref);
         return target ? const_of(*target) : std::nullopt;
       }},
      {"loader resolve_ref",
       [](std::string_view ref) -> std::optional<int> {
         const json::Value doc = document_with("");
         testing::NoPreparation none;
         RefResolver resolver(doc, SpecVersion::OpenApi30, std::nullopt, none);
         auto target = resolver.resolve_ref(string_value(ref), resolver.root_scope());
         return target ? const_of(target->value) : std::nullopt;
       }},
      {"hydrate",
       [](std::string_view ref) -> std::optional<int> {
         const json::Value doc = document_with("");
         const json::Value schema = parse_json("{\"$ref\": \"" + std::string(ref) + "\"}");
         auto copy = hydrate(schema, doc);
         if (!copy) return std::nullopt;
         // The copy holds "$ref" and the one definition it reached.
         for (auto m : copy->members()) {
           if (m.key() != "$ref") return const_of(m.value());
         }
         return std::nullopt;
       }},
      {"zembra::decode_local_reference",
       [](std::string_view ref) -> std::optional<int> {
         const json::Value doc = document_with("");
         auto pointer = zembra::decode_local_reference(ref);
         if (!pointer) return std::nullopt;
         auto target = referencing::lookup_json_pointer(doc, *pointer);
         return target ? const_of(*target) : std::nullopt;
       }},
      {"xml hints",
       [](std::string_view ref) -> std::optional<int> {
         const json::Value schema = document_with(ref);
         const xml::XmlHintMap hints = xml::build_xml_hints(schema);
         const xml::XmlHint* hint = hints.find("");
         if (!hint || !hint->name) return std::nullopt;
         return hint->name->at(1) - '0';
       }},
      {"validator $ref",
       [](std::string_view ref) -> std::optional<int> {
         const json::Value schema = document_with(ref);
         auto validator = tessaly::compile_document(tessaly::ValidatorOptions(), schema);
         if (!validator) return std::nullopt;
         std::optional<int> found;
         for (int n = 1; n <= 5; ++n) {
           if (validator->is_valid(parse_json(std::to_string(n)))) found = n;
         }
         return found;
       }},
  };
}

TEST(ReferenceRuleTest, EveryReaderDecodesThenUnescapes) {
  struct Case {
    std::string_view ref;
    std::optional<int> target;
  };
  const std::vector<Case> cases = {
      {"#/a%20b", 1},
      {"#/a~1b", 2},
      {"#/a%7E1b", 2},    // the escape itself percent-encoded: decoded, then unescaped
      {"#/a%7e1b", 2},    // either case of hexadecimal digit
      {"#/%7E1", 5},
      {"#/~01", 4},
      {"#/%7E01", 4},
      {"#/a%2520b", 3},   // decoded once only
      {"#/a%2Fb", std::nullopt},  // "/a/b": an encoded slash still separates segments
      {"#/a%2", std::nullopt},    // "%" without two digits stays: no member "a%2"
      {"#/%FF", std::nullopt},    // not UTF-8 once decoded
  };
  for (const NamedReader& reader : readers()) {
    for (const Case& c : cases) {
      EXPECT_EQ(reader.read(c.ref), c.target) << reader.name << " reading " << c.ref;
    }
  }
}

}  // namespace
}  // namespace quorvela::core
