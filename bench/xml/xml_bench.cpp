// Reading typical XML bodies against the hints of their schema: bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.h"
#include "xml/hints.h"
#include "xml/parser.h"

namespace {

using namespace quorvela;

// Must stay in step with order_body: id and sku are attributes there, items has a wrapper element
// around its item elements, and tags repeats directly under order with no wrapper. Item is reached
// through a $ref, so building the hints has to follow references too.
constexpr const char* kOrderSchema = R"({
  "type": "object",
  "xml": {"name": "order"},
  "properties": {
    "id": {"type": "integer", "xml": {"attribute": true}},
    "customer": {"type": "object", "properties": {
      "name": {"type": "string"}, "email": {"type": "string"},
      "vip": {"type": "boolean"}}},
    "items": {"type": "array", "xml": {"wrapped": true}, "items": {"$ref": "#/definitions/Item"}},
    "tags": {"type": "array", "items": {"type": "string"}},
    "total": {"type": "number"},
    "note": {"type": ["string", "null"]}
  },
  "definitions": {"Item": {"type": "object", "xml": {"name": "item"}, "properties": {
    "sku": {"type": "string", "xml": {"attribute": true}},
    "qty": {"type": "integer"}, "price": {"type": "number"},
    "title": {"type": "string"}}}}
})";

// An order of `items` line items: about 150 bytes per item.
std::string order_body(int items) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<order id=\"1042\">\n"
      "  <customer>\n    <name>Ada Example</name>\n    <email>ada@example.com</email>\n"
      "    <vip>true</vip>\n  </customer>\n  <items>\n";
  // The values vary with i but repeat in cycles: qty runs from 1 to 5 and price from 3.25 to
  // 42.25. For i = 7 the item is SKU-1007 with qty 3 and price 10.25. The &amp; in each title
  // gives the parser an entity to decode per item.
  for (int i = 0; i < items; ++i) {
    body += "    <item sku=\"SKU-" + std::to_string(1000 + i) + "\">\n      <qty>" +
            std::to_string(1 + i % 5) + "</qty>\n      <price>" + std::to_string(3 + i % 40) +
            ".25</price>\n      <title>Widget &amp; gadget no. " + std::to_string(i) +
            "</title>\n    </item>\n";
  }
  // The CDATA section holds a bare <back>, which has to come through as text and not open an
  // element.
  body +=
      "  </items>\n  <tags>new</tags>\n  <tags>gift</tags>\n  <total>123.75</total>\n"
      "  <note><![CDATA[leave at the <back> door]]></note>\n</order>\n";
  return body;
}

void BM_ReadOrder(benchmark::State& state) {
  // Built before the loop, so its cost is left out here; BM_BuildHints times it. The parsed schema
  // is a temporary that is gone after this statement.
  const xml::XmlHintMap hints = xml::build_xml_hints(json::parse(kOrderSchema).value());
  const std::string body = order_body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = xml::xml_to_value(hints, body);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ReadOrder)->Arg(4)->Arg(25)->Arg(200);

// An empty hint map over the same body as the 25-item run of BM_ReadOrder, so the two times can be
// compared directly.
void BM_ReadOrderWithoutHints(benchmark::State& state) {
  const xml::XmlHintMap hints;
  const std::string body = order_body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = xml::xml_to_value(hints, body);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadOrderWithoutHints)->Arg(25);

void BM_BuildHints(benchmark::State& state) {
  const json::Value schema = json::parse(kOrderSchema).value();
  for (auto _ : state) {
    auto hints = xml::build_xml_hints(schema);
    benchmark::DoNotOptimize(hints);
  }
}
BENCHMARK(BM_BuildHints);

}  // namespace
