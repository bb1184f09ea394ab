// libFuzzer target: schema compilation (meta-schema checks included) over any document the JSON
// reader accepts, then every operation of a compiled schema against the document itself, and
// what was compiled freed in a small thread.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/reader.h"
#include "small_thread.h"
#include "tessaly/compiler.h"

namespace ts = quorvela::tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto schema = quorvela::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!schema.ok()) return 0;
  ts::ValidatorOptions options;
  options.set_draft(size % 2 == 0 ? quorvela::referencing::Draft::Draft202012
                                  : quorvela::referencing::Draft::Draft4);
  auto compiled = ts::compile_document(options, schema.value());
  if (compiled.ok()) {
    const ts::CompiledValidator& v = compiled.value();
    (void)v.is_valid(schema.value());
    (void)v.validate(schema.value());
    (void)v.iter_errors(schema.value());
    (void)v.trace(schema.value(), [](const ts::TraceEvent&) {});
    ts::TraceContext context;
    ts::InstancePath root;
    (void)v.root.evaluate(schema.value(), root, nullptr, context);
  } else {
    (void)compiled.error()->message();
  }
  // The compiled nodes and trees (or the error) nest as deep as the schema: freed in a small
  // thread, so that a free that recursed by that depth fails here.
  quorvela::fuzz::free_on_small_thread(compiled);
  return 0;
}
