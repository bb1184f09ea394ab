// libFuzzer target: the OpenAPI loader (build_spec) over any document the JSON reader accepts,
// then the report lines of its load problems, which quote the document's own texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/reports/model.h"
#include "json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document =
      quorvela::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document.ok()) return 0;
  const quorvela::core::ApiSpec spec = quorvela::core::build_spec(document.value());
  (void)quorvela::core::build_load_problems(spec);
  return 0;
}
