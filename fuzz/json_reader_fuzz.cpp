// libFuzzer target: the JSON reader. A document that reads must write out as text that reads
// back to the same document: strings decoded in place and members put in order must survive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto first = quorvela::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first.ok()) return 0;
  const std::string written = quorvela::json::to_string(*first);
  auto second = quorvela::json::parse(written);
  if (!second.ok() || quorvela::json::to_string(*second) != written) std::abort();
  return 0;
}
