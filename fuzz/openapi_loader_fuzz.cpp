// libFuzzer target: the OpenAPI loader (build_spec) over any document the JSON reader accepts,
// then the report lines of its load problems, which quote the document's own texts, and the
// loaded document freed in a small thread.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/reports/model.h"
#include "json/reader.h"
#include "small_thread.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document =
      quorvela::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document.ok()) return 0;
  quorvela::core::ApiSpec spec = quorvela::core::build_spec(document.value());
  (void)quorvela::core::build_load_problems(spec);
  // The schemas compiled for the operations nest as deep as the document lets them: freed in a
  // small thread, so that a free that recursed by that depth fails here.
  quorvela::fuzz::free_on_small_thread(spec);
  return 0;
}
