// libFuzzer target: the URL parser, alone and against a base, and the host parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = quorvela::url::parse(input);
  static const auto base = quorvela::url::parse("https://user:pw@example.test:8080/a/b?q=1#f");
  (void)quorvela::url::parse(input, &base.value());
  (void)quorvela::url::parse_host(input);
  (void)quorvela::url::redact_userinfo(input);
  return 0;
}
