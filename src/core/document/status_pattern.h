// Response status patterns: "200", "2XX", "X0X", "XXX". Each of the three positions is a digit or
// absent (written "X", upper case only). A status matches when every present digit equals its
// digit of the status; the default response has no digit at all.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvela::core::inline document {

struct StatusPattern {
  // Hundreds, tens, units; none for a position written "X".
  std::array<std::optional<std::uint8_t>, 3> digits{};

  // The number of present positions, 0 to 3.
  int specificity() const noexcept {
    return static_cast<int>(digits[0].has_value()) + digits[1].has_value() +
           digits[2].has_value();
  }
  bool matches(std::uint16_t status) const noexcept {
    const std::uint16_t parts[3] = {static_cast<std::uint16_t>(status / 100),
                                    static_cast<std::uint16_t>((status / 10) % 10),
                                    static_cast<std::uint16_t>(status % 10)};
    for (int i = 0; i < 3; ++i) {
      if (digits[i] && *digits[i] != parts[i]) return false;
    }
    return true;
  }
  // "2XX".
  std::string text() const;

  friend bool operator==(const StatusPattern&, const StatusPattern&) = default;
};

struct StatusPatternError {
  bool bad_length = false;  // else: bad character
  char32_t character = 0;   // the first offending character (a Unicode scalar value)
};

// Parses a response key other than "default": exactly three bytes, each a digit or "X".
// A key that is not UTF-8 reports U+FFFD as its offending character.
std::optional<StatusPattern> parse_status_pattern(std::string_view key, StatusPatternError& error);

// Orders entries most specific first; entries of equal specificity keep their order (a stable
// sort whatever the count). `Entry` has a `status` member.
template <typename Entry, typename Alloc, template <typename, typename> class Vec>
void sort_by_specificity(Vec<Entry, Alloc>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.status.specificity() > b.status.specificity();
  });
}

}  // namespace quorvela::core::document
