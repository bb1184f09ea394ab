// libFuzzer target: the XML body reader, without hints and with the hints of a small schema.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/reader.h"
#include "xml/hints.h"
#include "xml/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  static const quorvela::json::Value schema =
      quorvela::json::parse(R"({"type": "object", "properties": {
        "id": {"type": "integer"}, "ok": {"type": "boolean"},
        "tags": {"type": "array", "items": {"type": "number"}, "xml": {"wrapped": true}},
        "name": {"type": "string", "xml": {"attribute": true}}}})")
          .value();
  static const quorvela::xml::XmlHintMap hints = quorvela::xml::build_xml_hints(schema);
  (void)quorvela::xml::xml_to_value({}, body);
  (void)quorvela::xml::xml_to_value(hints, body);
  return 0;
}
