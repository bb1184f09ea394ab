// libFuzzer target: the YAML reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "yaml/reader.h"

// The result is dropped: only a crash, hang, sanitizer report or escaping exception counts as a
// finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quorvela::yaml::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
