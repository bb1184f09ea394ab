// libFuzzer target: form-urlencoded query parsing, plain and with deepObject names, and the
// bracketed names of form fields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/recording/form_values.h"
#include "core/recording/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)quorvela::core::parse_query_text(input, false);
  (void)quorvela::core::parse_query_text(input, true);
  (void)quorvela::core::split_deep_object_name(input);
  (void)quorvela::core::split_bracketed_name(input);
  return 0;
}
