// One recorded exchange: the request, the response when there was one, and when it happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/methods.h"

namespace quorvela::core::inline recording {

// The bytes of a response body, or none. Owned, or borrowed: a view of bytes that whoever
// recorded the exchange keeps alive and unchanged until record_interaction returns, so that a
// client library's own immutable bytes are read without a copy. An exchange kept for later owns
// its bytes (record_interaction sees to it), and a copy always owns.
class BodyBytes {
 public:
  BodyBytes() noexcept = default;
  BodyBytes(std::nullopt_t) noexcept {}
  BodyBytes(std::string bytes) noexcept : owned_(std::move(bytes)), state_(State::Owned) {}
  BodyBytes(const char* bytes) : BodyBytes(std::string(bytes)) {}
  BodyBytes(std::optional<std::string> bytes) noexcept {
    if (bytes) *this = BodyBytes(std::move(*bytes));
  }
  static BodyBytes borrow(std::string_view bytes) noexcept {
    BodyBytes b;
    b.borrowed_ = bytes;
    b.state_ = State::Borrowed;
    return b;
  }

  BodyBytes(const BodyBytes& other) { *this = other; }
  BodyBytes& operator=(const BodyBytes& other) {
    if (this != &other) *this = other ? BodyBytes(std::string(*other)) : BodyBytes();
    return *this;
  }
  BodyBytes(BodyBytes&& other) noexcept { *this = std::move(other); }
  BodyBytes& operator=(BodyBytes&& other) noexcept {
    if (this == &other) return *this;
    owned_ = std::move(other.owned_);
    borrowed_ = other.borrowed_;
    state_ = std::exchange(other.state_, State::Absent);
    other.owned_.clear();
    return *this;
  }

  bool has_value() const noexcept { return state_ != State::Absent; }
  explicit operator bool() const noexcept { return has_value(); }
  // The bytes; empty when absent.
  std::string_view operator*() const noexcept {
    return state_ == State::Borrowed ? borrowed_ : std::string_view(owned_);
  }
  bool borrowed() const noexcept { return state_ == State::Borrowed; }
  // Copies borrowed bytes into storage of its own.
  void own() {
    if (state_ == State::Borrowed) *this = BodyBytes(std::string(borrowed_));
  }
  void reset() noexcept { *this = BodyBytes(); }
  std::optional<std::string_view> view() const noexcept {
    if (!has_value()) return std::nullopt;
    return **this;
  }

 private:
  enum class State : std::uint8_t { Absent, Owned, Borrowed };
  std::string owned_;
  std::string_view borrowed_;
  State state_ = State::Absent;
};

struct RecordedResponse {
  std::uint16_t status = 0;
  float elapsed = 0.0f;  // seconds
  http::CaseInsensitiveHeaders headers;
  BodyBytes body;
};

struct Interaction {
  http::RecordedRequest request;
  std::optional<RecordedResponse> response;
  double timestamp = 0.0;  // seconds since the UNIX epoch
};

}  // namespace quorvela::core::recording
