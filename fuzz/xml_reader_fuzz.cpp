// libFuzzer target: the XML body reader, without hints and with the hints of a schema that
// declares its places through an allOf member, a reference, unwrapped and wrapped arrays and
// additionalProperties. An input holding a NUL byte is also read as a schema (the text before
// it, when it is JSON) and a body (the text after it): the hints of that schema read that body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/reader.h"
#include "xml/hints.h"
#include "xml/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const quorvela::json::Value schema =
      quorvela::json::parse(R"({"type": "object", "xml": {"name": "r"},
        "allOf": [{"$ref": "#/definitions/Base"}, {"properties": {
          "entry": {"type": "array", "items": {"properties": {
            "id": {"type": "string", "xml": {"attribute": true}},
            "n": {"type": "integer"}}}},
          "tags": {"type": "array", "items": {"type": "string", "xml": {"name": "tag"}}}}}],
        "properties": {
          "id": {"type": "integer"}, "ok": {"type": "boolean"},
          "list": {"type": "array", "items": {"type": "number"}, "xml": {"wrapped": true}},
          "name": {"type": "string", "xml": {"attribute": true}}},
        "additionalProperties": {"type": ["integer", "null"],
          "properties": {"k": {"type": "string", "xml": {"attribute": true}}}},
        "definitions": {"Base": {"oneOf": [{"properties": {
          "code": {"type": "string", "xml": {"attribute": true, "name": "c"}},
          "size": {"type": "integer"}}}, {"then": {"properties": {
          "size": {"type": "string"}}}}]}}})")
          .value();
  static const quorvela::xml::XmlHintMap hints = quorvela::xml::build_xml_hints(schema);
  (void)quorvela::xml::xml_to_value({}, input);
  (void)quorvela::xml::xml_to_value(hints, input);

  if (const std::size_t split = input.find('\0'); split != std::string_view::npos) {
    auto own = quorvela::json::parse(input.substr(0, split));
    if (own.ok()) {
      const quorvela::xml::XmlHintMap own_hints = quorvela::xml::build_xml_hints(own.value());
      (void)quorvela::xml::xml_to_value(own_hints, input.substr(split + 1));
    }
  }
  return 0;
}
