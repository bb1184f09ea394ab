/*
 * Locates, measures and repairs ill-formed UTF-8, encodes code points and decodes percent escapes.
 * Checking and repairing share one path: find_ill_formed_utf8 scans to the next bad sequence, and
 * measure_ill_formed then tells how many bytes it spans. The functions that take `out` append to
 * it, so one string can be built over several calls.
 */
#include "base/text.h"

namespace quorvela::base {
namespace {

const unsigned char* bytes_of(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The maximal ill-formed subpart of the ill-formed sequence at `p` (p < end): its length (1 to 3)
// and whether the bytes end inside it. Off the hot path: only failures are measured.
struct IllFormed {
  std::size_t length;
  bool truncated;
};
IllFormed measure_ill_formed(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned b0 = p[0];
  std::size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // 80 to C1 and F5 to FF begin no well-formed sequence, so such a byte stands alone.
    return {1, false};
  }
  const auto avail = static_cast<std::size_t>(end - p);
  std::size_t k = 1;
  // `k` counts the bytes accepted so far. E2 82 at the end of the text gives {2, true}; ED A0 80
  // fails at A0 (above 9F) and gives {1, false}.
  for (; k <= need; ++k) {
    if (k >= avail) return {k, true};
    if (p[k] < lo || p[k] > hi) break;
    // Only the second byte's range is ever narrowed.
    lo = 0x80;
    hi = 0xBF;
  }
  return {k, false};
}

}  // namespace

std::optional<Utf8Fault> first_invalid_utf8(std::string_view text) noexcept {
  const unsigned char* begin = bytes_of(text);
  const unsigned char* end = begin + text.size();
  const unsigned char* p = find_ill_formed_utf8(begin, end);
  if (p == end) return std::nullopt;
  const IllFormed bad = measure_ill_formed(p, end);
  return Utf8Fault{static_cast<std::size_t>(p - begin), bad.length, bad.truncated};
}

void utf8_replace_invalid(std::string_view in, std::string& out) {
  const unsigned char* end = bytes_of(in) + in.size();
  const unsigned char* run = bytes_of(in);
  while (true) {
    const unsigned char* bad = find_ill_formed_utf8(run, end);
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(bad - run));
    if (bad == end) return;
    out.append("\xEF\xBF\xBD");
    // The length is at least 1, so the loop advances. The byte that broke the sequence is not
    // counted: in E2 41 the "A" is kept.
    run = bad + measure_ill_formed(bad, end).length;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives C3 A9: the top bits (3) go into the lead byte, the low six (29) into the next.
    const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {static_cast<char>(0xF0 | (cp >> 18)),
                       static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

void percent_decode(std::string_view in, std::string& out) {
  // Runs without "%" are copied whole; most texts have few escapes or none.
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t pct = in.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(in.substr(i));
      return;
    }
    out.append(in.substr(i, pct - i));
    // Both digits must lie inside the text: a final "%4" is copied as it is.
    if (pct + 2 < n) {
      const int hi = hex_digit_value(in[pct + 1]);
      const int lo = hex_digit_value(in[pct + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The decoded byte is not scanned again: "%2541" gives "%41", not "A".
        i = pct + 3;
        continue;
      }
    }
    out.push_back('%');
    // Resumes right after the "%", since the next byte may begin an escape: "%%41" gives "%A".
    i = pct + 1;
  }
}

std::string percent_decode(std::string_view in) {
  std::string out;
  // Decoding never lengthens the text, so this capacity suffices.
  out.reserve(in.size());
  percent_decode(in, out);
  return out;
}

}  // namespace quorvela::base
