// One recorded exchange: the request, the response when there was one, and when it happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/methods.h"

namespace quorvela::core::inline recording {

struct RecordedResponse {
  std::uint16_t status = 0;
  float elapsed = 0.0f;  // seconds
  http::CaseInsensitiveHeaders headers;
  std::optional<std::string> body;  // bytes; absent when there was none
};

struct Interaction {
  http::RecordedRequest request;
  std::optional<RecordedResponse> response;
  double timestamp = 0.0;  // seconds since the UNIX epoch
};

}  // namespace quorvela::core::recording
