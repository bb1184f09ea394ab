// libFuzzer target: the JSON reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quorvela::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
