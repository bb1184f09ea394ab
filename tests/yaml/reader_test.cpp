/*
 * Checks the YAML reader by writing the value it returns as compact JSON text and comparing that,
 * or the positioned error message, with an exact expected string. read() carries a text through
 * parse() and the JSON writer, and read_json() does the same with the JSON reader, so both
 * readings of one document can be compared as strings. Tests call parse() directly where they need
 * a member, a node id or an error field. They share no state, since each parses its own text.
 * Because the expectations are exact, a change in the writer's number format, key order or
 * escaping shows up here as well as a change in the reader.
 */
#include "yaml/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace quorvela::yaml {
namespace {

// The compact JSON text of the YAML reading, or "ERROR: " and the message.
std::string read(std::string_view text, const ParseOptions& options = {}) {
  // The options matter only to the tests that lower a limit; the default argument gives the
  // reader's own settings.
  auto r = parse(text, options);
  if (!r.ok()) return "ERROR: " + r.error().message();
  return json::to_string(*r);
}

// The prefix differs from the one in read() on purpose of comparison: if both readers refuse a
// text, the two strings still differ, so an equality check cannot pass on two failures.
std::string read_json(std::string_view text) {
  auto r = json::parse(text);
  if (!r.ok()) return "JSON ERROR: " + r.error().message();
  return json::to_string(*r);
}

// Builds deep bracket runs for the nesting tests. A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Resolves one scalar per case in value position, after a key. The large integers show that digits
// are not squeezed through a 64-bit type: 22 octal sevens are 66 one bits, so the expected text is
// 2^66 - 1, or 73786976294838206463. An overflowing float such as 1e400 ends as null like an
// infinity, while an underflowing 1e-400 ends as 0.0.
TEST(YamlReader, ScalarResolution) {
  struct Case {
    // Source text of the value, including any quotes, tag or block indicator. Block scalars bring
    // their own two-space indentation, which must stay deeper than the key at column 1.
    const char* scalar;
    // Exact JSON text expected. The quotes inside it are what tell a string from a number, so 42
    // and "42" are different results.
    const char* json;
  } cases[] = {
      // Null.
      {"~", "null"},
      {"null", "null"},
      {"Null", "null"},
      {"NULL", "null"},
      {"", "null"},
      {"nUll", "\"nUll\""},
      {"~~", "\"~~\""},
      // Booleans: only the six core forms; the YAML 1.1 words stay strings.
      {"true", "true"},
      {"True", "true"},
      {"TRUE", "true"},
      {"false", "false"},
      {"False", "false"},
      {"FALSE", "false"},
      {"tRUE", "\"tRUE\""},
      {"yes", "\"yes\""},
      {"on", "\"on\""},
      {"n", "\"n\""},
      // Decimal integers keep their digits, without "+" or leading zeros, at any size.
      {"42", "42"},
      {"+42", "42"},
      {"-17", "-17"},
      {"007", "7"},
      {"-007", "-7"},
      {"0", "0"},
      {"000", "0"},
      {"+0", "0"},
      {"-0", "-0"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      // Octal and hexadecimal integers become decimal text, also beyond 64 bits.
      {"0o17", "15"},
      {"0o0", "0"},
      {"0x1F", "31"},
      {"0xff", "255"},
      {"0x0000000000000000000001", "1"},
      {"0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
      {"0x10000000000000000", "18446744073709551616"},
      {"0o1777777777777777777777", "18446744073709551615"},
      {"0o7777777777777777777777", "73786976294838206463"},
      {"0o", "\"0o\""},
      {"0x", "\"0x\""},
      {"0o8", "\"0o8\""},
      {"0X1F", "\"0X1F\""},
      {"-0x1", "\"-0x1\""},
      {"0b101", "\"0b101\""},
      // Floats become the shortest text that reads back as the same 64-bit float.
      {"1.5", "1.5"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"1.", "1.0"},
      {"1e3", "1000.0"},
      {"1E-3", "0.001"},
      {"+1.0", "1.0"},
      {"-2.5e-3", "-0.0025"},
      {"1.e2", "100.0"},
      {"0.1", "0.1"},
      {"0.10000000000000001", "0.1"},
      {"3.14159265358979323846", "3.141592653589793"},
      {"1e300", "1e300"},
      {"1e-7", "1e-7"},
      {"1e16", "1e16"},
      {"-0.0", "-0.0"},
      {"1e-400", "0.0"},
      {"1e400", "null"},
      {"-1e400", "null"},
      // Infinities and NaN have no JSON form.
      {".inf", "null"},
      {"-.inf", "null"},
      {"+.inf", "null"},
      {".Inf", "null"},
      {"-.INF", "null"},
      {".nan", "null"},
      {".NaN", "null"},
      {".NAN", "null"},
      {".iNf", "\".iNf\""},
      {"-.nan", "\"-.nan\""},
      // Near misses are strings.
      {".", "\".\""},
      {"e3", "\"e3\""},
      {"1e", "\"1e\""},
      {"1_000", "\"1_000\""},
      {"1.2.3", "\"1.2.3\""},
      {"1:20", "\"1:20\""},
      {"2001-12-14", "\"2001-12-14\""},
      {"12 monkeys", "\"12 monkeys\""},
      // Quoted and block scalars are always strings.
      {"'42'", "\"42\""},
      {"\"true\"", "\"true\""},
      {"'~'", "\"~\""},
      {"''", "\"\""},
      {"\"\\u00e9\\U0001F600\\t\"", "\"é😀\\t\""},
      {"|\n  12\n", "\"12\\n\""},
      {">-\n  .inf\n", "\".inf\""},
      // Standard tags; unknown tags leave the node to its content.
      {"!!str 42", "\"42\""},
      {"!!str", "\"\""},
      {"!!int \"42\"", "42"},
      {"!!int 0x10", "16"},
      {"!!float 1", "1.0"},
      {"!!float '.5'", "0.5"},
      {"!!bool 'true'", "true"},
      {"!!null ''", "null"},
      {"! 42", "\"42\""},
      {"!custom 42", "42"},
      {"!custom '42'", "\"42\""},
      {"!<tag:yaml.org,2002:str> true", "\"true\""},
      {"!!binary aGk=", "\"aGk=\""},
      {"!!timestamp 2001-12-14", "\"2001-12-14\""},
  };
  for (const auto& c : cases) {
    // An empty scalar leaves just the key and its colon, which is how the null for a missing value
    // is tested.
    std::string doc = std::string("v: ") + c.scalar;
    auto r = parse(doc);
    // The assertion must come before the lookup, because r holds a value only on success. It ends
    // the whole test at the first refused case, whereas a wrong value further down lets the
    // remaining cases run.
    ASSERT_TRUE(r.ok()) << "input: " << c.scalar << "\nerror: " << r.error().message();
    auto v = r->find("v");
    ASSERT_TRUE(v.has_value()) << "input: " << c.scalar;
    EXPECT_EQ(json::to_string(*v), c.json) << "input: " << c.scalar;
  }
}

// Covers documents whose root is not necessarily a mapping, with and without explicit document
// markers.
TEST(YamlReader, RootScalarsAndCollections) {
  EXPECT_EQ(read("42"), "42");
  EXPECT_EQ(read("--- hello\n..."), "\"hello\"");
  // The marker opens a document with empty content, which reads as null. A stream with no document
  // in it is an error instead, as ErrorsArePositioned expects.
  EXPECT_EQ(read("---\n"), "null");
  EXPECT_EQ(read("- 1\n- [a, {b: c}]\n- {}\n- []\n"), R"([1,["a",{"b":"c"}],{},[]])");
  EXPECT_EQ(read("%YAML 1.2\n---\na: 1\n"), R"({"a":1})");
}

// A plain key keeps its source text and is not resolved like a value: 0x10 stays "0x10" here,
// though the same scalar as a value becomes 16.
TEST(YamlReader, MappingKeysAreTextsAsWritten) {
  EXPECT_EQ(read("200: ok\n404: missing\n"), R"({"200":"ok","404":"missing"})");
  // The expected order is the byte order of the keys: + (0x2B), 0 (0x30), 1 (0x31), n, t, ~
  // (0x7E).
  EXPECT_EQ(read("~: a\nnull: b\ntrue: c\n1.0: d\n0x10: e\n+1: f\n"),
            R"({"+1":"f","0x10":"e","1.0":"d","null":"b","true":"c","~":"a"})");
  // Quoting and escapes are still processed in keys. The second key holds a real tab, which the
  // JSON writer escapes again.
  EXPECT_EQ(read("'quoted key': 1\n\"x\\ty\": 2\n"), R"({"quoted key":1,"x\ty":2})");
  // An explicit key may be a block scalar, and its final line break belongs to the key.
  EXPECT_EQ(read("? |\n  block\n: 1\n"), R"({"block\n":1})");
  // Members come out in byte order of their keys; the last duplicate wins.
  EXPECT_EQ(read("b: 1\na: 2\nb: 3\n"), R"({"a":2,"b":3})");
  EXPECT_EQ(read("{a: 1, a: 2, a: 3}"), R"({"a":3})");
}

// JSON member names are strings, so a sequence or mapping as key has no counterpart and is refused
// at the key's own position.
TEST(YamlReader, CollectionKeysAreRefused) {
  EXPECT_EQ(read("? [a, b]\n: 1\n"),
            "ERROR: a mapping key must be a scalar, found a sequence at line 1 column 3");
  EXPECT_EQ(read("x:\n  ? {a: 1}\n  : 2\n"),
            "ERROR: a mapping key must be a scalar, found a mapping at line 2 column 5");
  EXPECT_EQ(read("a: &s [1]\n*s : 2\n"),
            "ERROR: a mapping key must be a scalar, found a sequence at line 2 column 1");
}

// A standard scalar tag must fit the content, and the reported column is that of the tag, where
// the node starts, not that of the text after it.
TEST(YamlReader, TagsDemandValuesOfTheirKind) {
  EXPECT_EQ(read("a: !!int abc"), "ERROR: invalid value for tag !!int at line 1 column 4");
  EXPECT_EQ(read("a: !!bool yes"), "ERROR: invalid value for tag !!bool at line 1 column 4");
  // The float tag accepts a decimal integer, as 1 giving 1.0 in ScalarResolution, but not a
  // hexadecimal one.
  EXPECT_EQ(read("a: !!float 0x10"), "ERROR: invalid value for tag !!float at line 1 column 4");
  EXPECT_EQ(read("a: !!null 0"), "ERROR: invalid value for tag !!null at line 1 column 4");
  // Tags on keys are checked too, even though a key is never converted.
  EXPECT_EQ(read("x: 1\n!!int abc: 1"), "ERROR: invalid value for tag !!int at line 2 column 1");
  // The tag is satisfied, yet the key remains "0x1F" and does not become "31".
  EXPECT_EQ(read("!!int 0x1F: a"), R"({"0x1F":"a"})");
  // Tags on collections change nothing.
  EXPECT_EQ(read("!!map {a: !!seq [1]}"), R"({"a":[1]})");
}

// Checks both the expanded text and the node identity, since JSON output alone would look the same
// if the copies shared nodes.
TEST(YamlReader, AliasesExpandToCopies) {
  auto r = parse("base: &b {list: [1, {x: y}], n: &n 5}\ncopy: *b\nnum: *n\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(json::to_string(*r),
            R"({"base":{"list":[1,{"x":"y"}],"n":5},"copy":{"list":[1,{"x":"y"}],"n":5},)"
            R"("num":5})");
  // Every place of the value is a node of its own, as if the text had been written out.
  auto base_list = r->find("base")->find("list");
  auto copy_list = r->find("copy")->find("list");
  // Identity is compared at three depths: the list itself, the mapping inside it and the scalar
  // inside that. A copy of the top node alone would fail the deeper checks.
  EXPECT_NE(base_list->id(), copy_list->id());
  EXPECT_NE((*base_list)[1].id(), (*copy_list)[1].id());
  EXPECT_NE((*base_list)[1].find("x")->id(), (*copy_list)[1].find("x")->id());

  // An alias to a scalar used as a key gives that scalar's text.
  EXPECT_EQ(read("a: &k 0x10\n*k : b\n"), R"({"0x10":"b","a":16})");
  // The most recent anchor of a name is the one an alias refers to.
  EXPECT_EQ(read("- &a 1\n- [2, *a]\n- &a [3]\n- *a\n"), "[1,[2,1],[3],[3]]");
  // The inner anchor takes over the name while the outer sequence is still open, so the alias
  // means x and is not a recursive reference.
  EXPECT_EQ(read("&a [&a x, *a]"), R"(["x","x"])");
}

// An alias is unknown if no anchor of that name came before it, and recursive if its anchored node
// is still open. Both errors carry the position of the asterisk.
TEST(YamlReader, AliasErrors) {
  EXPECT_EQ(read("a: 1\nb: *nowhere\n"),
            "ERROR: found undefined alias \"nowhere\" at line 2 column 4");
  EXPECT_EQ(read("a: &x\n  b: [1, *x]\n"),
            "ERROR: found recursive alias \"x\" at line 2 column 10");
  EXPECT_EQ(read("&r [*r]"), "ERROR: found recursive alias \"r\" at line 1 column 5");
}

TEST(YamlReader, AliasBombStopsAtTheExpansionLimit) {
  // Nine levels of nine aliases each would expand to 9^9 (about 387 million) nodes.
  std::string bomb = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  const char* names = "abcdefghi";
  // Level 0 is the list of plain scalars above. Each further line, b to i, anchors a sequence of
  // nine aliases to the line before, as in b: &b [*a,*a,...].
  for (int level = 1; level < 9; ++level) {
    char name = names[level];
    char prev = names[level - 1];
    // Starting from a std::string makes each + a concatenation; a char added to a string literal
    // would be pointer arithmetic.
    bomb += std::string(1, name) + ": &" + name + " [";
    for (int i = 0; i < 9; ++i) bomb += std::string(i ? "," : "") + "*" + prev;
    bomb += "]\n";
  }
  auto r = parse(bomb);
  ASSERT_FALSE(r.ok());
  // Only part of the text is matched, which leaves the default limit free to change without
  // touching this test.
  EXPECT_NE(r.error().description.find("alias expansion limit"), std::string::npos)
      << r.error().message();
  EXPECT_GE(r.error().line, 2u);

  // Expansion below the limit is fine; the limit counts nodes, however they are shared.
  ParseOptions small;
  small.max_alias_nodes = 12;
  EXPECT_EQ(read("a: &a [1, 2]\nb: [*a, *a, *a, *a]\n", small),
            R"({"a":[1,2],"b":[[1,2],[1,2],[1,2],[1,2]]})");
  EXPECT_EQ(read("a: &a [1, 2]\nb: [*a, *a, *a, *a, *a]\n", small),
            "ERROR: alias expansion limit exceeded (more than 12 nodes) at line 2 column 21");
  // Nodes reached through nested aliases count expanded.
  EXPECT_EQ(read("a: &a [1, 2]\nb: &b [*a, *a]\nc: *b\n", small),
            "ERROR: alias expansion limit exceeded (more than 12 nodes) at line 3 column 4");
}

TEST(YamlReader, NestingDepthIsBounded) {
  // The first four characters are enough to tell a value from a failure, which would begin with
  // "ERRO".
  EXPECT_EQ(read(repeat("[", 128) + repeat("]", 128)).substr(0, 4), "[[[[");
  EXPECT_EQ(read(repeat("[", 129) + repeat("]", 129)),
            "ERROR: collections nested deeper than 128 levels at line 1 column 129");
  std::string block;
  for (int i = 0; i < 200; ++i) block += std::string(i * 2, ' ') + "k:\n";
  EXPECT_EQ(read(block), "ERROR: collections nested deeper than 128 levels at line 129 column 257");
  // A very deep text fails early and cheaply instead of exhausting anything.
  EXPECT_EQ(read(repeat("[", 1'000'000)),
            "ERROR: collections nested deeper than 128 levels at line 1 column 129");

  // An alias brings the nesting of its anchored node along: the mapping (1) plus 27 open
  // sequences plus 100 levels in the alias make 128; one more sequence is too deep.
  std::string anchor = "a: &x " + repeat("[", 100) + repeat("]", 100) + "\n";
  auto r = parse(anchor + "b: " + repeat("[", 27) + "*x" + repeat("]", 27) + "\n");
  EXPECT_TRUE(r.ok()) << r.error().message();
  // The error is placed at the alias: three characters of "b: " and 28 brackets put it in column
  // 32.
  EXPECT_EQ(read(anchor + "b: " + repeat("[", 28) + "*x" + repeat("]", 28) + "\n"),
            "ERROR: collections nested deeper than 128 levels at line 2 column 32");
}

TEST(YamlReader, MergeKeys) {
  const char* base = "base: &b {x: 1, y: 2}\nother: &o {y: 20, z: 30}\n";
  // Returns only the member d, or the error text. The "d: " prefix puts the opening brace in
  // column 4, so the value of a leading merge key starts in column 9.
  auto derived = [&](const char* d) {
    auto r = parse(std::string(base) + "d: " + d + "\n");
    if (!r.ok()) return "ERROR: " + r.error().message();
    return json::to_string(*r->find("d"));
  };
  EXPECT_EQ(derived("{<<: *b, y: 3}"), R"({"x":1,"y":3})");
  // The mapping's own keys win wherever the merge key stands.
  EXPECT_EQ(derived("{y: 3, <<: *b}"), R"({"x":1,"y":3})");
  // Of several merged mappings, the earlier ones win.
  EXPECT_EQ(derived("{<<: [*b, *o]}"), R"({"x":1,"y":2,"z":30})");
  // The same two mappings in the other order change y from 2 to 20.
  EXPECT_EQ(derived("{<<: [*o, *b]}"), R"({"x":1,"y":20,"z":30})");
  // The merged mapping may be written in place; it need not come from an alias.
  EXPECT_EQ(derived("{<<: {k: v}, a: 1}"), R"({"a":1,"k":"v"})");
  // A quoted or tagged "<<" is an ordinary key.
  EXPECT_EQ(derived("{'<<': *b}"), R"({"<<":{"x":1,"y":2}})");
  // With the tag the key is ordinary, so a scalar value is accepted, unlike the untagged case that
  // follows.
  EXPECT_EQ(derived("{!!str <<: 1}"), R"({"<<":1})");
  EXPECT_EQ(derived("{<<: 5}"),
            "ERROR: the merge key \"<<\" needs a mapping or a sequence of mappings at line 3 "
            "column 9");
  // One unsuitable element refuses the whole merge, and the position is that of the sequence, not
  // of the element.
  EXPECT_EQ(derived("{<<: [*b, 1]}"),
            "ERROR: the merge key \"<<\" needs a mapping or a sequence of mappings at line 3 "
            "column 9");
}

TEST(YamlReader, ErrorsArePositioned) {
  struct Case {
    // A std::string and not a C string, because one input contains a NUL byte that would otherwise
    // cut it short.
    std::string in;
    const char* message;
  } cases[] = {
      {"", "expected a YAML document, found an empty stream at line 1 column 1"},
      {"# only a comment\n", "expected a YAML document, found an empty stream at line 2 column 1"},
      {"a: 1\n---\nb: 2\n",
       "expected a single YAML document, found a second one at line 2 column 1"},
      {"--- 1\n--- 2\n", "expected a single YAML document, found a second one at line 2 column 1"},
      {"a: 1\n b: 2\n",
       "mapping values are not allowed in this context at line 2 column 3"},
      {"a:\n  b: 1\n c: 2\n",
       "did not find expected key while parsing a block mapping at line 3 column 2"},
      {"a: [1, 2\nb: 3\n",
       "did not find expected ',' or ']' while parsing a flow sequence at line 2 column 2"},
      {"a: \"open\n", "found unexpected end of stream while scanning a quoted scalar at line 2 "
                      "column 1"},
      {"a:\n\t- 1\n",
       "found character that cannot start any token while scanning for the next token at line 2 "
       "column 1"},
      {"a: b\nc: \xff\n", "invalid leading UTF-8 octet #xff at line 2 column 4"},
      {"a: \x01\n", "control characters are not allowed #x1 at line 1 column 4"},
      {std::string("a: 1\0b", 6), "control characters are not allowed #x0 at line 1 column 5"},
      // Columns count characters, not bytes.
      {"é: ü\nx: \xc3", "incomplete UTF-8 octet sequence at line 2 column 4"},
      {"ü: *nope", "found undefined alias \"nope\" at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), std::string("ERROR: ") + c.message)
      << "input: " << c.in;
}

// Reads a realistic document in which many rules meet: 200 and '404' both become string keys,
// 3.0.3 and 2020-01-31 stay strings, and ~ becomes null. The maximum 9007199254740993 is 2^53 + 1,
// which a 64-bit float cannot hold, so it comes through only if integer digits are kept.
TEST(YamlReader, OpenApiDocumentEqualsItsJsonForm) {
  const char* yaml_text = R"(openapi: 3.0.3
info:
  title: Pet store
  version: "1.0.0"
  description: |
    A sample API.
    Second line.
servers:
  - url: https://api.example.com/v1
paths:
  /pets/{petId}:
    parameters:
      - name: petId
        in: path
        required: true
        schema: {type: integer, format: int64, minimum: 1}
    get:
      operationId: getPet
      tags: [pets]
      responses:
        200:
          description: A pet
          content:
            application/json:
              schema:
                $ref: '#/components/schemas/Pet'
        '404':
          description: Not found
        default:
          description: Unexpected error
  /pets:
    post:
      requestBody:
        required: true
        content:
          application/json:
            schema: {$ref: "#/components/schemas/Pet"}
            example: {id: 7, name: Rex, weight: 12.5, tag: ~}
      responses:
        "201": {description: Created}
components:
  schemas:
    Pet:
      type: object
      required: [id, name]
      additionalProperties: false
      properties:
        id: {type: integer, minimum: 0, maximum: 9007199254740993}
        name: {type: string, pattern: '^[A-Z][a-z]+$', maxLength: 64}
        weight: {type: number, exclusiveMinimum: 0.0, multipleOf: 0.5}
        tag: {type: string, nullable: true, enum: [cat, dog, null]}
        born: {type: string, format: date, example: 2020-01-31}
)";
  // Layout and member order need not follow the YAML text, as both sides are compared after being
  // written compactly with sorted keys.
  const char* json_text = R"({
  "openapi": "3.0.3",
  "info": {"title": "Pet store", "version": "1.0.0",
           "description": "A sample API.\nSecond line.\n"},
  "servers": [{"url": "https://api.example.com/v1"}],
  "paths": {
    "/pets/{petId}": {
      "parameters": [{"name": "petId", "in": "path", "required": true,
                      "schema": {"type": "integer", "format": "int64", "minimum": 1}}],
      "get": {
        "operationId": "getPet",
        "tags": ["pets"],
        "responses": {
          "200": {"description": "A pet", "content": {"application/json": {
            "schema": {"$ref": "#/components/schemas/Pet"}}}},
          "404": {"description": "Not found"},
          "default": {"description": "Unexpected error"}
        }
      }
    },
    "/pets": {
      "post": {
        "requestBody": {"required": true, "content": {"application/json": {
          "schema": {"$ref": "#/components/schemas/Pet"},
          "example": {"id": 7, "name": "Rex", "weight": 12.5, "tag": null}}}},
        "responses": {"201": {"description": "Created"}}
      }
    }
  },
  "components": {"schemas": {"Pet": {
    "type": "object",
    "required": ["id", "name"],
    "additionalProperties": false,
    "properties": {
      "id": {"type": "integer", "minimum": 0, "maximum": 9007199254740993},
      "name": {"type": "string", "pattern": "^[A-Z][a-z]+$", "maxLength": 64},
      "weight": {"type": "number", "exclusiveMinimum": 0.0, "multipleOf": 0.5},
      "tag": {"type": "string", "nullable": true, "enum": ["cat", "dog", null]},
      "born": {"type": "string", "format": "date", "example": "2020-01-31"}
    }
  }}}
})";
  std::string expected = read_json(json_text);
  // Stops on a mistake in the JSON fixture itself, so that it is not reported as a YAML mismatch.
  // The search is case-sensitive, and "Unexpected error" in the document does not trigger it.
  ASSERT_EQ(expected.find("ERROR"), std::string::npos) << expected;
  EXPECT_EQ(read(yaml_text), expected);
}

// Among the texts are a duplicate key, where both readers must keep the last value, and tab
// indentation, which is allowed inside brackets although ErrorsArePositioned expects a tab before
// a block sequence to be refused.
TEST(YamlReader, JsonTextsReadTheSame) {
  // A JSON text is YAML; the readings agree when numbers are integers or shortest floats.
  const char* texts[] = {
      R"({"a": 1, "b": [true, false, null], "c": {"d": "e"}})",
      R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
      R"([0, -0, 1.5, -2.25, 1e300, 1e-7, 1.0, 0.1, 123456789012345678901234567890])",
      R"({"esc": "\"\\\/\b\f\n\r\t\u0001\u00e9😀", "": {}, "empty": []})",
      R"({"200": {"description": "ok"}, "nested": [[[{"x": [{}]}]]]})",
      "{\n\t\"tabs\": [\n\t\t1,\n\t\t2\n\t]\n}\n",
      R"("just a string")",
      "  42  ",
      R"({"b": 1, "a": 2, "b": 3})",
  };
  for (const char* t : texts) EXPECT_EQ(read(t), read_json(t)) << "input: " << t;
}

// Pins the suffix that message() adds to the description. The exact error strings in the other
// tests rely on this form.
TEST(YamlReader, ErrorMessageShape) {
  // The initializer is positional: description, line, column. Reordering the fields would swap the
  // numbers.
  ParseError e{"something went wrong", 3, 7};
  EXPECT_EQ(e.message(), "something went wrong at line 3 column 7");
}

}  // namespace
}  // namespace quorvela::yaml
