/*
 * Turns XML bodies into JSON values under hints built from a schema and compares the result as
 * text. Most tests are tables of cases: the schema goes through json::parse and build_xml_hints,
 * the resulting map and the body go through xml_to_value, and the value is printed compactly, so
 * that a single string comparison covers structure, types and number form. Other tests call
 * coerce_text, child_hint_path and hint_types directly, to pin the rules those tables rest on. The
 * last groups check the exact errors for DTDs and deep nesting, then feed very large and randomly
 * damaged documents.
 */
#include "xml/parser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "xml/hints.h"

namespace quorvela::xml {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of XmlError and outside the unnamed namespace below. With it, a failed comparison of error codes
// prints the message and not a raw value.
void PrintTo(XmlError e, std::ostream* os) { *os << xml_error_message(e); }

namespace {

// A schema that does not parse marks the test as failed but still yields an empty map, so value()
// is not called on a failed result. EXPECT is needed here because the ASSERT macros return without
// a value and compile only in functions returning void.
XmlHintMap hints_of(std::string_view schema) {
  auto v = json::parse(schema);
  EXPECT_TRUE(v.ok()) << schema;
  return v.ok() ? build_xml_hints(v.value()) : XmlHintMap{};
}

// The compact JSON text of the body's value, or "ERR: <message>".
std::string read(std::string_view schema, std::string_view body) {
  XmlHintMap hints = hints_of(schema);
  auto value = xml_to_value(hints, body);
  // Success and failure share one string type, so a case that fails by surprise shows its error
  // message in the comparison. The two cannot be confused: JSON text never starts with the letter
  // E, since a JSON string starts with a quote.
  if (!value.ok()) return "ERR: " + std::string(xml_error_message(value.error()));
  return json::to_string(value.value());
}

// The body is a std::string while the other fields are plain pointers, because one case holds a
// NUL byte: a const char* would end that body after "<r>a" and the test would check a different
// document.
struct ReadCase {
  const char* label;
  const char* schema;
  std::string body;
  const char* expected;  // JSON text, or "ERR" for any failure
};

// The search with rfind at position 0 matches only a prefix, so "ERR" accepts every error kind but
// not a value that merely contains those letters. Tests that care which error came back compare
// v.error() themselves. The checks are EXPECTs, so one failing row does not hide the rows after
// it.
void run(const ReadCase& c) {
  const std::string got = read(c.schema, c.body);
  if (std::string_view(c.expected) == "ERR") {
    EXPECT_EQ(got.rfind("ERR", 0), 0u) << c.label << "\nbody: " << c.body << "\ngot: " << got;
  } else {
    EXPECT_EQ(got, c.expected) << c.label << "\nbody: " << c.body;
  }
}

// The schema is empty in all of these cases, so only the shape of the document decides the result.
// An element with text alone becomes a scalar; children or attributes make it an object, with its
// text under "#text". In <r>x<a>1</a>y</r> the two runs join to "xy" beside "a":1. A repeated name
// turns its member into an array at the second occurrence. Two attributes that differ only in
// prefix are legal and the later value wins, while the same full name twice is an error, checked
// in MalformedDocumentsFail.
TEST(XmlToValue, DocumentShape) {
  const ReadCase cases[] = {
      {"empty body", "{}", "", "null"},
      {"declaration and comments only", "{}", "<?xml version=\"1.0\"?>\n<!-- c --><?pi x?>",
       "null"},
      {"DOCTYPE text inside a comment", "{}", "<!-- <!DOCTYPE r -->", "null"},
      {"unhinted children", "{}", "<r><a>1</a><b>x</b></r>", R"({"a":1,"b":"x"})"},
      {"root name is ignored", "{}", "<other><a>1</a><b>x</b></other>", R"({"a":1,"b":"x"})"},
      {"two siblings", "{}", "<r><a>1</a><a>x</a></r>", R"({"a":[1,"x"]})"},
      {"three siblings", "{}", "<r><a>1</a><b/><a>2</a><a>3</a></r>",
       R"({"a":[1,2,3],"b":null})"},
      {"root text", "{}", "<r>hi</r>", R"("hi")"},
      {"empty root", "{}", "<r></r>", "null"},
      {"empty-element root", "{}", "<r/>", "null"},
      {"mixed content", "{}", "<r>x<a>1</a>y</r>", R"({"#text":"xy","a":1})"},
      {"attribute and text", "{}", "<r id=\"5\">hello</r>", R"({"#text":"hello","id":5})"},
      {"child wins over attribute", "{}", "<r a=\"1\"><a>2</a></r>", R"({"a":2})"},
      {"attribute after the same local name", "{}", "<r a:x=\"1\" b:x=\"2\"/>", R"({"x":2})"},
      {"prefixes dropped; namespace declarations are no members", "{}",
       "<p:r xmlns:p=\"urn:x\"><p:item>1</p:item></p:r>", R"({"item":1})"},
      {"default namespace declaration", "{}", "<r xmlns=\"urn:y\"/>", "null"},
      {"attributes beside declarations", "{}",
       "<r xmlns=\"urn:y\" xmlns:p=\"urn:x\" p:a=\"1\" xmlnsx=\"2\"/>",
       R"({"a":1,"xmlnsx":2})"},
      {"white space before the root", "{}", "\n \t<r>1</r>", "1"},
      // Text before the root element is not well-formed XML, and the reader refuses it rather
      // than skipping it.
      {"text before the root", "{}", "hello<r>1</r>", "ERR"},
      {"nothing after the root is read", "{}", "<r>1</r><second/>junk &bad; </third>", "1"},
      {"DOCTYPE text in a comment after the root", "{}", "<r>1</r><!-- <!DOCTYPE r> -->", "1"},
      {"declared encoding is not honoured", "{}",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xc3\xa9</r>", "\"\xc3\xa9\""},
      {"an element named __items__ is an ordinary member", "{}", "<r><__items__>1</__items__></r>",
       R"({"__items__":1})"},
      {"deep but allowed", "{}", "<r><a><b><c>1</c></b></a></r>", R"({"a":{"b":{"c":1}}})"},
  };
  for (const ReadCase& c : cases) run(c);
}

// White space follows different rules by origin. A run made only of white space beside children is
// dropped, even when written as &#32; or made of no-break or ideographic spaces, but CDATA keeps
// it. Text that has other characters is not trimmed, so "\n  5\n" stays a string although an
// integer is declared. In attributes a literal tab or newline becomes one space, and CR LF
// together also give just one, so "x\ty\nz\r\nw" reads as "x y z w".
TEST(XmlToValue, TextAndReferences) {
  const ReadCase cases[] = {
      {"blank runs between children are dropped", "{}", "<r>\n  <a>1</a>\n  <b>2</b>\n</r>",
       R"({"a":1,"b":2})"},
      {"nothing is trimmed", R"({"type":"integer"})", "<r>\n  5\n</r>", R"("\n  5\n")"},
      {"a referenced space is white space too", "{}", "<r><a>1</a>&#32;</r>", R"({"a":1})"},
      {"no-break space only", "{}", "<r><a>1</a>\xc2\xa0\xe3\x80\x80</r>", R"({"a":1})"},
      {"predefined entities in text", "{}", "<r>&lt;&gt;&amp;&apos;&quot;</r>",
       R"("<>&'\"")"},
      {"character references", "{}", "<r>&#65;&#x42;&#x1F600;</r>", "\"AB\xf0\x9f\x98\x80\""},
      // Attribute values as XML 1.0 reads them: references replaced, and each white space
      // character written as such (not as a reference) a space.
      {"attribute references replaced", "{}", "<r a=\"x&amp;y&#65;\">p&amp;q</r>",
       R"({"#text":"p&q","a":"x&yA"})"},
      {"attribute predefined entities and character references", "{}",
       "<r a=\"&lt;&gt;&quot;&apos;&#x26;&#38;\"/>", R"({"a":"<>\"'&&"})"},
      {"attribute white space normalised", "{}", "<r a=\"x\ty\nz\r\nw\"/>",
       R"({"a":"x y z w"})"},
      {"attribute white space written as references kept", "{}", "<r a=\"x&#10;y&#9;z\"/>",
       R"({"a":"x\ny\tz"})"},
      {"attribute with an undeclared entity", "{}", "<r a=\"&foo;\"/>", "ERR"},
      {"attribute with a bare ampersand", "{}", "<r a=\"a & b\"/>", "ERR"},
      {"attribute with single quotes and spaces around =", "{}", "<r a = 'it\"s' />",
       R"({"a":"it\"s"})"},
      {"markup characters inside an attribute value", "{}", "<r a=\"x>y/\" b='/>'>1</r>",
       R"({"#text":1,"a":"x>y/","b":"/>"})"},
      {"byte order mark", "{}", "\xef\xbb\xbf<r a=\"1\"/>", R"({"a":1})"},
      {"CDATA is kept unchanged", "{}", "<r><![CDATA[ <b>&amp; ]]></r>", R"(" <b>&amp; ")"},
      {"CDATA white space is kept", "{}", "<r><![CDATA[  ]]></r>", R"("  ")"},
      {"comments split runs", "{}", "<r>a<!-- c -->b</r>", R"("ab")"},
      {"undeclared entity", "{}", "<r>&foo;</r>", "ERR"},
      {"bare ampersand", "{}", "<r>a & b</r>", "ERR"},
      {"reference to NUL", "{}", "<r>&#0;</r>", "ERR"},
      {"reference to a surrogate", "{}", "<r>&#xD800;</r>", "ERR"},
      {"reference beyond Unicode", "{}", "<r>&#x110000;</r>", "ERR"},
  };
  for (const ReadCase& c : cases) run(c);
}

TEST(XmlToValue, Hints) {
  // Shared by the three wrapped cases below. The names i and j do not match anything in the
  // schema: children of a wrapped element are items whatever they are called. The cases also fix a
  // difference between two spellings of an element without children: with separate start and end
  // tags its attributes and text are dropped and the array is empty, while the empty-element tag
  // yields one item holding its attributes.
  const char* list_schema =
      R"({"properties":{"list":{"type":"array","xml":{"wrapped":true},
          "items":{"type":"integer"}}}})";
  // Two groups here are easy to break. A declared array wraps a single value only if the value
  // does not fit another declared type: with array or integer, 5 stays 5, but 5.5 is no integer,
  // so it is kept as text and becomes ["5.5"]. A repeated wrapped element is appended whole: the
  // first <a> gives [1], the second gives [2], and as the member is already an array the result is
  // [1,[2]], not [1,2].
  const ReadCase cases[] = {
      {"array or string keeps a single string",
       R"({"properties":{"a":{"type":["array","string"]}}})",
       "<r><a>x</a></r>", R"({"a":"x"})"},
      {"array alone wraps a single value", R"({"properties":{"a":{"type":"array"}}})",
       "<r><a>x</a></r>", R"({"a":["x"]})"},
      {"array or integer keeps an integer", R"({"properties":{"a":{"type":["array","integer"]}}})",
       "<r><a>5</a></r>", R"({"a":5})"},
      {"array or integer wraps a string", R"({"properties":{"a":{"type":["array","integer"]}}})",
       "<r><a>5.5</a></r>", R"({"a":["5.5"]})"},
      {"wrapped element", list_schema, "<r><list><i>1</i><j>2</j></list></r>",
       R"({"list":[1,2]})"},
      {"wrapped element without children", list_schema, "<r><list id=\"3\">text</list></r>",
       R"({"list":[]})"},
      {"wrapped empty-element tag keeps its attributes", list_schema, "<r><list id=\"3\"/></r>",
       R"({"list":[{"id":3}]})"},
      {"wrapped root", R"({"type":"array","xml":{"wrapped":true},"items":{"type":"string"}})",
       "<r><i>1</i><i>2</i></r>", R"(["1","2"])"},
      {"wrapped root as an empty-element tag",
       R"({"type":"array","xml":{"wrapped":true},"items":{"type":"string"}})", "<r/>", "[]"},
      {"a repeated wrapped element appends to its array",
       R"({"properties":{"a":{"type":"array","xml":{"wrapped":true}}}})",
       "<r><a><x>1</x></a><a><x>2</x></a></r>", R"({"a":[1,[2]]})"},
      // A renamed attribute is read under its XML name and stored under its property's name;
      // under the property's name it has no hint.
      {"attribute hint with a name",
       R"({"properties":{"id":{"type":"string","xml":{"attribute":true,"name":"ident"}}}})",
       "<r ident=\"007\"/>", R"({"id":"007"})"},
      {"renamed attribute under its property's name",
       R"({"properties":{"id":{"type":"string","xml":{"attribute":true,"name":"ident"}}}})",
       "<r id=\"007\"/>", R"({"id":7})"},
      {"attribute hint typed string",
       R"({"properties":{"id":{"type":"string","xml":{"attribute":true}}}})", "<r id=\"007\"/>",
       R"({"id":"007"})"},
      {"hint without the attribute flag is ignored for attributes",
       R"({"properties":{"id":{"type":"string","xml":{"name":"ident"}}}})", "<r id=\"5\"/>",
       R"({"id":5})"},
      {"child hint with a name", R"({"properties":{"a":{"xml":{"name":"z"}}}})",
       "<r><z>1</z></r>", R"({"a":1})"},
      {"renamed element keeps its property's hint",
       R"({"properties":{"id":{"type":"string","xml":{"name":"ident"}}}})",
       "<r><ident>007</ident></r>", R"({"id":"007"})"},
      {"renamed element under its property's name has no hint",
       R"({"properties":{"id":{"type":"string","xml":{"name":"ident"}}}})",
       "<r><id>007</id></r>", R"({"id":7})"},
      {"renamed object's children", R"({"properties":{"pet":{"xml":{"name":"Animal"},
          "properties":{"age":{"type":"string"},"tag":{"type":"array","xml":{"name":"t"}}}}}})",
       "<r><Animal><age>5</age><t>x</t><t>y</t></Animal></r>",
       R"({"pet":{"age":"5","tag":["x","y"]}})"},
      {"name of a referenced schema", R"({"properties":{"p":{"$ref":"#/definitions/D"}},
          "definitions":{"D":{"type":"object","xml":{"name":"dee"},
            "properties":{"x":{"type":"string"}}}}})",
       "<r><dee><x>1</x></dee></r>", R"({"p":{"x":"1"}})"},
      {"property referring back to the body", R"({"$ref":"#/definitions/N","definitions":{"N":{
          "type":"object","xml":{"name":"node"},"properties":{"next":{"$ref":"#/definitions/N"},
          "v":{"type":"string"}}}}})",
       "<node><node><v>1</v></node><v>2</v></node>", R"({"next":{"v":1},"v":"2"})"},
      {"nested attribute path", R"({"properties":{"a":{"properties":{"k":{"type":"string",
          "xml":{"attribute":true}}}}}})",
       "<r><a k=\"1\">2</a></r>", R"({"a":{"#text":2,"k":"1"}})"},
      {"#text ignores the element's hint", R"({"type":"string"})", "<r a=\"1\">007</r>",
       R"({"#text":7,"a":1})"},
      {"empty child typed string", R"({"properties":{"a":{"type":"string"}}})", "<r><a/></r>",
       R"({"a":""})"},
      {"empty child typed object", R"({"properties":{"a":{"type":"object"}}})",
       "<r><a></a></r>", R"({"a":{}})"},
      {"empty child typed array or null", R"({"properties":{"a":{"type":["array","null"]}}})",
       "<r><a/></r>", R"({"a":[]})"},
      {"empty child typed object or array", R"({"properties":{"a":{"type":["array","object"]}}})",
       "<r><a/></r>", R"({"a":{}})"},
      {"empty child with an attribute", R"({"properties":{"a":{"type":"string"}}})",
       "<r><a k=\"1\"/></r>", R"({"a":{"k":1}})"},
      {"composite types reach the reader", R"({"properties":{"a":{"anyOf":[{"type":"string"}]}}})",
       "<r><a>1</a></r>", R"({"a":"1"})"},
      {"referenced hints", R"({"properties":{"a":{"$ref":"#/definitions/S"}},
          "definitions":{"S":{"type":"string"}}})",
       "<r><a>1</a></r>", R"({"a":"1"})"},
  };
  for (const ReadCase& c : cases) run(c);
}

// XML bodies beside the JSON their sender meant: read by every declaration of each place, each
// gives its twin.
TEST(XmlToValue, ReadAsItsJsonTwin) {
  struct Twin {
    const char* label;
    const char* schema;
    const char* body;
    const char* twin;
  };
  // A bare member without enclosing braces, so that it can be spliced into the "definitions"
  // object of both schemas below. Each of them opens that object itself and closes it, together
  // with the schema, by the final "}}".
  const char* pet = R"("Pet":{"type":"object","xml":{"name":"Pet"},"properties":{
      "id":{"type":"integer"},"name":{"type":"string"},
      "code":{"type":"string","xml":{"attribute":true}},
      "photoUrls":{"type":"array","xml":{"wrapped":true},
        "items":{"type":"string","xml":{"name":"photoUrl"}}}}})";
  // This string and the next one are named variables because the rows keep only the pointers from
  // c_str(). They must live, unchanged, until the loop over the rows has finished; a temporary in
  // their place would leave the rows pointing at freed memory.
  const std::string dog = std::string(R"({"allOf":[{"$ref":"#/definitions/Pet"},
      {"properties":{"breed":{"type":"string"}}}],"xml":{"name":"Dog"},"definitions":{)") +
                          pet + "}}";
  const std::string oneof_pet =
      std::string(R"({"oneOf":[{"$ref":"#/definitions/Pet"},{"properties":{"lives":{
      "type":"integer"}}}],"definitions":{)") + pet + "}}";
  // Each twin follows from the declared types of a place taken together. Where one anyOf branch
  // says integer and the other number, 2.5 fails as an integer and is read as a number. A const of
  // 5 declares a number and not an integer, which is why its twin is written 5.0. Renamed elements
  // are stored under the property's name, so <tag> fills "tags" even when additionalProperties is
  // false.
  const Twin rows[] = {
      {"properties, an attribute and a wrapped array of an allOf member", dog.c_str(),
       R"(<Dog code="0012"><id>10</id><name>007</name><breed>1234</breed>)"
       R"(<photoUrls><photoUrl>1</photoUrl><photoUrl>u2</photoUrl></photoUrls></Dog>)",
       R"({"id":10,"name":"007","code":"0012","breed":"1234","photoUrls":["1","u2"]})"},
      {"oneOf branches through a reference", oneof_pet.c_str(),
       R"(<Pet code="7"><name>1</name><lives>9</lives></Pet>)",
       R"({"code":"7","name":"1","lives":9})"},
      {"anyOf branches typing one element differently",
       R"({"anyOf":[{"properties":{"v":{"type":"integer"}}},{"properties":{"v":{"type":"number"}}}]})",
       "<r><v>2.5</v></r>", R"({"v":2.5})"},
      {"then, else and dependentSchemas",
       R"({"if":{"required":["a"]},"then":{"properties":{"a":{"type":"string"}}},
           "else":{"properties":{"b":{"type":"string"}}},
           "dependentSchemas":{"a":{"properties":{"c":{"type":"string","xml":{"attribute":true}}}}}})",
       R"(<r c="2"><a>1</a><b>3</b></r>)", R"({"a":"1","b":"3","c":"2"})"},
      {"enum and const declare their values' types",
       R"({"properties":{"code":{"enum":["007","008"]},"n":{"allOf":[{"const":5}]}}})",
       "<r><code>007</code><n>5</n></r>", R"({"code":"007","n":5.0})"},
      {"typeless and false declarations add nothing",
       R"({"properties":{"n":{"type":"string"}},"allOf":[{"properties":{"n":{"maxLength":3}}},
           {"properties":{"n":false}}]})",
       "<r><n>12</n></r>", R"({"n":"12"})"},
      {"an unwrapped array's items with attributes",
       R"({"properties":{"entry":{"type":"array","items":{"properties":{
           "id":{"type":"string","xml":{"attribute":true}}}}}}})",
       R"(<directory><entry id="1"/><entry id="17"/></directory>)",
       R"({"entry":[{"id":"1"},{"id":"17"}]})"},
      {"a single unwrapped item is an array of one",
       R"({"properties":{"entry":{"type":"array","items":{"properties":{
           "id":{"type":"string","xml":{"attribute":true}}}}}}})",
       R"(<directory><entry id="1"/></directory>)", R"({"entry":[{"id":"1"}]})"},
      {"renamed items", R"({"properties":{"tags":{"type":"array","items":{"type":"string",
           "xml":{"name":"tag"}}}},"additionalProperties":false})",
       "<r><tag>a</tag><tag>1</tag></r>", R"({"tags":["a","1"]})"},
      {"items named by the array", R"({"properties":{"tags":{"type":"array","xml":{"name":"t"},
           "items":{"type":"string"}}}})",
       "<r><t>2</t></r>", R"({"tags":["2"]})"},
      {"items that are wrapped arrays", R"({"properties":{"rows":{"type":"array","items":{
           "type":"array","xml":{"name":"row","wrapped":true},"items":{"type":"string"}}}}})",
       "<r><row><c>1</c><c>2</c></row><row><c>3</c></row></r>",
       R"({"rows":[["1","2"],["3"]]})"},
      {"an unwrapped array declared in an allOf member",
       R"({"allOf":[{"properties":{"maintainer":{"type":"array","items":{"$ref":"#/definitions/U"}}}}],
           "definitions":{"U":{"type":"object","properties":{"userid":{"type":"string",
             "xml":{"attribute":true}}}}}})",
       R"(<group><maintainer userid="1000"/></group>)", R"({"maintainer":[{"userid":"1000"}]})"},
      {"attributes with references",
       R"({"properties":{"title":{"type":"string","xml":{"attribute":true}},
           "kind":{"type":"string","xml":{"attribute":true}}}})",
       R"(<r title="&quot;Tom&quot; &amp; J" kind="a&#38;b&#x26;c"/>)",
       R"({"title":"\"Tom\" & J","kind":"a&b&c"})"},
      {"namespaces", R"({"properties":{"Location":{"type":"string"}},"additionalProperties":false,
           "xml":{"namespace":"urn:s3"}})",
       R"(<s:Conf xmlns="urn:s3" xmlns:s="urn:s3"><s:Location>1</s:Location></s:Conf>)",
       R"({"Location":"1"})"},
      {"big integers", R"({"properties":{"size":{"type":"integer","minimum":0},
           "at":{"type":"integer","xml":{"attribute":true}},
           "ids":{"type":"array","items":{"type":"integer","xml":{"name":"id"}}}}})",
       R"(<r at="-99999999999999999999"><size>18446744073709551615</size>)"
       R"(<id>18446744073709551616</id><id>1</id></r>)",
       R"({"size":18446744073709551615,"at":-99999999999999999999,)"
       R"("ids":[18446744073709551616,1]})"},
      {"children no property names", R"({"properties":{"a":{}},
           "additionalProperties":{"type":"string","properties":{"k":{"type":"integer",
             "xml":{"attribute":true}}}}})",
       R"(<r><a>1</a><x>007</x><y k="5">2</y></r>)",
       R"({"a":1,"x":"007","y":{"#text":2,"k":5}})"},
  };
  for (const Twin& row : rows) {
    // The twin is parsed and printed again, so that both sides have the same member order and
    // number format; the first row, for example, lists "id" before "code" in its twin. A twin that
    // does not parse ends the test, because value() is called on it next. Loss of digits common to
    // both sides would not show here, so RootTextByType compares big integers with literal text.
    auto twin = json::parse(row.twin);
    ASSERT_TRUE(twin.ok()) << row.label;
    EXPECT_EQ(read(row.schema, row.body), json::to_string(twin.value())) << row.label;
  }
}

TEST(XmlToValue, RootTextByType) {
  struct Row {
    const char* text;
    const char* schema;
    const char* expected;
  };
  // When several types are declared, the order in which they are tried decides. Null comes before
  // string, so "null" becomes null, but string comes before integer, so "12" with both stays "12".
  // A boolean accepts 1 and 0, yet "12" with number or boolean is 12.0. Text that fits no declared
  // type is kept as a string, as is 1e400, which overflows a double. Big integers keep their
  // digits only where integer is declared and string is not: "-000123..." loses its zeros and
  // keeps its sign, and number alone rounds to a double.
  const Row rows[] = {
      {"007", R"({"type":"integer"})", "7"},
      {"007", R"({"type":"string"})", R"("007")"},
      {"007", "{}", "7"},
      {"TRUE", R"({"type":"boolean"})", "true"},
      {"1", R"({"type":"boolean"})", "true"},
      {"0", R"({"type":"boolean"})", "false"},
      {"1", R"({"type":"integer"})", "1"},
      {"null", R"({"type":["null","string"]})", "null"},
      {"NULL", R"({"type":"null"})", "null"},
      {"null", "{}", R"("null")"},
      {"1.50", R"({"type":"number"})", "1.5"},
      {"5", R"({"type":"number"})", "5.0"},
      {"1e400", R"({"type":"number"})", R"("1e400")"},
      {"1.5", R"({"type":"integer"})", R"("1.5")"},
      {"12", R"({"type":["integer","string"]})", R"("12")"},
      {"12", R"({"type":["number","boolean"]})", "12.0"},
      {"yes", R"({"type":"boolean"})", R"("yes")"},
      // Where an integer is declared, a digit string is the integer it spells, whatever its size.
      {"18446744073709551615", R"({"type":"integer"})", "18446744073709551615"},
      {"-000123456789012345678901234567890", R"({"type":["integer","null"]})",
       "-123456789012345678901234567890"},
      {"+18446744073709551616", R"({"type":["integer","number"]})", "18446744073709551616"},
      {"18446744073709551615", R"({"type":"number"})", "1.8446744073709552e19"},
      {"18446744073709551615", "{}", "1.8446744073709552e19"},
      {"18446744073709551615", R"({"type":["integer","string"]})", R"("18446744073709551615")"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(read(row.schema, "<r>" + std::string(row.text) + "</r>"), row.expected)
        << row.text << " with " << row.schema;
  }
}

// Without a declared type, an integer is kept exactly while it fits 64 signed bits:
// 9223372036854775807 stays as it is, and one more becomes the double 9.223372036854776e18. Values
// too small for a double become 0.0, whether written with an exponent or as a long row of zeros,
// but a number too large stays a string. Spellings that strtod would take, such as inf, NaN, 0x10
// and a leading space, must remain strings too, so a library conversion alone is not enough.
TEST(CoerceText, UnhintedRules) {
  const std::pair<const char*, const char*> rows[] = {
      {"true", "true"},
      {"False", "false"},
      {"0", "0"},
      {"-0", "0"},
      {"+0005", "5"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9.223372036854776e18"},
      {"1e3", "1000.0"},
      {"1E3", "1000.0"},
      {".5", "0.5"},
      {"5.", "5.0"},
      {"-1.5e-7", "-1.5e-7"},
      {"1e16", "1e16"},
      {"0.001", "0.001"},
      {"1e-400", "0.0"},
      {"0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       "0.0"},
      {"1e99999999999999999999", R"("1e99999999999999999999")"},
      {"123456789012345678901234567890", "1.2345678901234568e29"},
      {"inf", R"("inf")"},
      {"-Infinity", R"("-Infinity")"},
      {"NaN", R"("NaN")"},
      {"-", R"("-")"},
      {"+", R"("+")"},
      {".", R"(".")"},
      {"1e", R"("1e")"},
      {"e5", R"("e5")"},
      {"0x10", R"("0x10")"},
      {" 1", R"(" 1")"},
      {"1 ", R"("1 ")"},
      {"+-1", R"("+-1")"},
      {"", R"("")"},
      {"null", R"("null")"},
  };
  for (const auto& [text, expected] : rows) {
    json::Builder b;
    // Types 0 is also what hint_types answers for a path without a hint, so these rows show how
    // unhinted text is read. Each row gets its own builder, which stays alive until the value has
    // been printed.
    EXPECT_EQ(json::to_string(coerce_text(text, 0, b)), expected) << "text: " << text;
  }
}

TEST(HintPaths, ChildPathAndTypes) {
  XmlHintMap hints = hints_of(
      R"({"properties":{"list":{"type":"array","xml":{"wrapped":true},"items":{"type":"string"}},
          "o":{"type":"object"}}})");
  // A path is the parent's path, a slash and the child's name, but a child of the root gets no
  // leading slash: "list", and "[]" for a wrapped root. Under a wrapped parent the child's name is
  // discarded, so "anything" leads to "list/[]", the one place all items share.
  EXPECT_EQ(child_hint_path(hints, "", "list"), "list");
  EXPECT_EQ(child_hint_path(hints, "list", "anything"), "list/[]");
  EXPECT_EQ(child_hint_path(hints, "o", "x"), "o/x");
  // The types are bits that can be combined: null 1, boolean 2, integer 4, number 8, string 16,
  // array 32 and object 64. A path that is not in the map gives 0, the same as a hint that
  // declares no type.
  EXPECT_EQ(hint_types(hints, "list/[]"), 16);
  EXPECT_EQ(hint_types(hints, "missing"), 0);
  XmlHintMap wrapped_root = hints_of(R"({"xml":{"wrapped":true}})");
  EXPECT_EQ(child_hint_path(wrapped_root, "", "x"), "[]");
}

TEST(XmlToValue, MalformedDocumentsFail) {
  // These rows accept any error, since only the refusal matters. The UTF-8 rows each break a
  // separate rule: \xc0\xaf spells a slash in two bytes instead of one, \xed\xa0\x80 encodes the
  // surrogate U+D800, and \xe2\x82 lacks its third byte. The length 10 in the NUL row counts the
  // whole body, including the NUL; it must change if that text does. In the last row <a> has
  // already been read when &x; fails, and its value must not be returned.
  const ReadCase cases[] = {
      {"mismatched end tag", "{}", "<r><a>1</b></r>", "ERR"},
      {"end tag without an open element", "{}", "</r>", "ERR"},
      {"ends inside an element", "{}", "<r><a>1</a>", "ERR"},
      {"ends inside a tag", "{}", "<r><a", "ERR"},
      {"unquoted attribute", "{}", "<r a=1/>", "ERR"},
      {"attribute without equals", "{}", "<r a \"1\"/>", "ERR"},
      {"same attribute twice", "{}", "<r a=\"1\" a=\"2\"/>", "ERR"},
      {"invalid UTF-8 in text", "{}", "<r>\xff</r>", "ERR"},
      {"overlong UTF-8", "{}", "<r>\xc0\xaf</r>", "ERR"},
      {"encoded surrogate", "{}", "<r>\xed\xa0\x80</r>", "ERR"},
      {"truncated UTF-8 sequence", "{}", "<r>\xe2\x82</r>", "ERR"},
      {"invalid UTF-8 in a name", "{}", "<r\xff/>", "ERR"},
      {"invalid UTF-8 in an attribute", "{}", "<r a=\"\xfe\"/>", "ERR"},
      {"invalid UTF-8 in CDATA", "{}", "<r><![CDATA[\x80]]></r>", "ERR"},
      {"NUL byte", "{}", std::string("<r>a\0b</r>", 10), "ERR"},
      {"failure deep inside abandons the body", "{}", "<r><a>1</a><b><c>&x;</c></b></r>", "ERR"},
  };
  for (const ReadCase& c : cases) run(c);
}

TEST(XmlToValue, DtdsAreRefused) {
  // Each entity refers ten times to the one before it, so &lol9; would expand to 10 * 10 * 10 * 10
  // = 10,000 copies of "lol". The expected error is Doctype, so the body has to be refused for its
  // declaration, not for what the expansion would give.
  const std::string billion_laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
      "<!ENTITY lol9 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
      "]><lolz>&lol9;</lolz>";
  // The DOCTYPE is refused wherever it stands, with or without entities. The rows after the root
  // matter because other content there is ignored, as DocumentShape shows, so a reader that simply
  // stops at the root's end would accept them. Finding that end takes care: in <r a="/>"/> the
  // first "/>" belongs to the attribute value. Comments have to be recognised as well, since the
  // same text inside one is allowed.
  const std::string bodies[] = {
      billion_laughs,
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
      "<!DOCTYPE r SYSTEM \"http://example.invalid/r.dtd\"><r/>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://example.invalid/p\"> %p;]><r/>",
      "<!DOCTYPE r><r>1</r>",
      // Cut off inside the DOCTYPE, before any element: the reader never announces it.
      "<!DOCTYPE r",
      "<?xml version=\"1.0\"?>\n<!-- c --><!DOCTYPE r [",
      "<!DOCTYPE r SYSTEM \"r.dtd\"",
      // After the root element, which is otherwise never read.
      "<r>1</r><!DOCTYPE r>",
      "<r/><!DOCTYPE r>",
      "<r a=\"/>\"/>\n<!-- c --><?pi x?> <!DOCTYPE r [<!ENTITY x \"y\">]>",
      "<r><a>1</a></r><!DOCTYPE r",
  };
  for (const std::string& body : bodies) {
    auto v = xml_to_value({}, body);
    ASSERT_FALSE(v.ok()) << body;
    // The exact error is compared because the bodies that are cut off would fail as malformed in
    // any case; only Doctype shows that the declaration itself was noticed.
    EXPECT_EQ(v.error(), XmlError::Doctype) << body;
  }
}

// The root counts as a level: nested(2, "1") gives <a><a>1</a></a>. The result is always balanced,
// so a failure cannot come from a missing end tag.
std::string nested(std::size_t levels, std::string_view inner) {
  std::string body;
  for (std::size_t i = 0; i < levels; ++i) body += "<a>";
  body += inner;
  for (std::size_t i = 0; i < levels; ++i) body += "</a>";
  return body;
}

TEST(XmlToValue, NestingIsBounded) {
  // The bound is inclusive: exactly kMaxXmlDepth open elements are read, and one more is TooDeep.
  // Both sides of the limit are checked, so that an off-by-one in either direction fails.
  auto ok = xml_to_value({}, nested(kMaxXmlDepth, "1"));
  ASSERT_TRUE(ok.ok());
  auto too_deep = xml_to_value({}, nested(kMaxXmlDepth + 1, "1"));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error(), XmlError::TooDeep);
  auto truncated = xml_to_value({}, "<r><a>1</a>");
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error(), XmlError::Truncated);
  auto hostile = xml_to_value({}, nested(10'000, ""));
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error(), XmlError::TooDeep);
  // Opening tags only: refused at the bound long before the input ends.
  std::string open_only;
  for (int i = 0; i < 1'000'000; ++i) open_only += "<a>";
  EXPECT_FALSE(xml_to_value({}, open_only).ok());
}

// No time is measured here; a quadratic step would show as a test that takes far too long.
// Comparing each of the 100,000 attributes with all earlier ones, to find duplicates, would take
// about 5 billion comparisons.
TEST(XmlToValue, ManyAttributesAndChildren) {
  constexpr int kCount = 100'000;
  std::string body = "<r";
  for (int i = 0; i < kCount; ++i) {
    body += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  }
  body += "/>";
  auto v = xml_to_value({}, body);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v.value().size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(v.value().find("a99999")->number_text(), "99999");

  std::string children = "<r>";
  for (int i = 0; i < kCount; ++i) children += "<c" + std::to_string(i) + "/>";
  for (int i = 0; i < kCount; ++i) children += "<same>1</same>";
  children += "</r>";
  auto w = xml_to_value({}, children);
  ASSERT_TRUE(w.ok());
  // The 100,000 distinct names give one member each and all <same> elements share one more, hence
  // kCount + 1. Appending to that shared array must not copy it each time, which would again move
  // about 5 billion values.
  EXPECT_EQ(w.value().size(), static_cast<std::size_t>(kCount + 1));
  EXPECT_EQ(w.value().find("same")->size(), static_cast<std::size_t>(kCount));
}

// Long element names nested deep, with many attributes on the innermost element: each attribute
// costs its own name, not the length of the whole path.
TEST(XmlToValue, LongPathsWithManyAttributesStayLinear) {
  // The path to the innermost element is about 100 * 20,000 = 2,000,000 characters long. Building
  // or hashing it for each of the 50,000 attributes would process about 100 billion characters.
  // The document is 101 levels deep, so kMaxXmlDepth must stay at least that high for this test to
  // pass.
  const std::string name(20'000, 'n');
  std::string body;
  for (int i = 0; i < 100; ++i) body += "<" + name + ">";
  body += "<x";
  for (int i = 0; i < 50'000; ++i) body += " a" + std::to_string(i) + "=\"1\"";
  body += "/>";
  for (int i = 0; i < 100; ++i) body += "</" + name + ">";
  // The map is deliberately not empty, so that there is a hint to look up. Its property "n" does
  // not match the long element names, which means the whole document is read without finding a
  // hint.
  XmlHintMap hints = hints_of(R"({"properties":{"n":{"type":"string"}}})");
  auto v = xml_to_value(hints, body);
  ASSERT_TRUE(v.ok());
}

// Mutated documents never crash and never return a partial value for a failure.
TEST(XmlToValue, MutatedDocumentsNeverCrash) {
  const std::string seed =
      "<?xml version=\"1.0\"?><p:order xmlns:p=\"urn:o\" id=\"7\"><items><item sku=\"a&amp;b\">"
      "<qty>2</qty><price>1.50</price></item><item><qty>1</qty></item></items>"
      "<note><![CDATA[x<y]]></note><!-- c --><flag>true</flag></p:order>";
  XmlHintMap hints = hints_of(
      R"({"properties":{"id":{"type":"integer","xml":{"attribute":true}},
          "items":{"type":"array","xml":{"wrapped":true},"items":{"properties":{
            "qty":{"type":"integer"},"price":{"type":"number"}}}},
          "flag":{"type":"boolean"}}})");
  // The undamaged seed is read first, which proves that the mutations start from a document the
  // reader accepts under these hints. Members are expected in name order and not in document
  // order: <flag> is the last element of the seed but comes first here.
  ASSERT_EQ(json::to_string(xml_to_value(hints, seed).value()),
            R"({"flag":true,"id":7,"items":[{"price":1.5,"qty":2,"sku":"a&b"},)"
            R"({"qty":1}],"note":"x<y"})");
  // The fixed seed makes each run damage the documents in the same way, because the standard
  // defines the output of mt19937 exactly. A crash in some round can therefore be reproduced.
  std::mt19937 rng(12345);
  // Mostly characters with a meaning in markup, plus three bytes that are not valid UTF-8 on their
  // own. Where it is indexed below, sizeof minus 1 leaves out the terminating NUL.
  const char alphabet[] = "<>/&;=\"' !?[]-x:\xff\x80\xc3";
  for (int round = 0; round < 5000; ++round) {
    std::string body = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The body cannot become empty, which would make this a division by zero: four edits remove
      // at most 4 * 8 = 32 bytes and the seed is far longer. The position is always inside the
      // body, and erase stops at the end if fewer bytes remain than asked for.
      const std::size_t at = rng() % body.size();
      switch (rng() % 3) {
        case 0: body[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 1: body.erase(at, 1 + rng() % 8); break;
        default: body.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
      }
    }
    (void)xml_to_value(hints, body);
  }
}

}  // namespace
}  // namespace quorvela::xml
