// libFuzzer target: the multipart reader. The first line of the input is the boundary, the rest
// the body; every part is read to the end of the walk.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "multipart/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  quorvela::multipart::MultipartReader reader(input.substr(newline + 1), input.substr(0, newline));
  for (int i = 0; i < 10000; ++i) {
    auto step = reader.next_part();
    if (!step.ok() || !step.value()) break;
    const auto& part = *step.value();
    (void)quorvela::multipart::part_content_type(part.headers);
  }
  return 0;
}
