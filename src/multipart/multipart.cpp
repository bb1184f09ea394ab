#include "multipart/multipart.h"

#include <algorithm>
#include <cstring>

#include "url/percent.h"

namespace quorvela::multipart {
namespace {

// memmem is linear in the haystack whatever the needle (glibc falls back to the Two-Way algorithm),
// the guarantee the delimiter search falls back on for bodies built against its fast path.
std::optional<std::size_t> find_text(std::string_view haystack, std::size_t start,
                                     std::string_view needle) noexcept {
  if (start > haystack.size() || haystack.size() - start < needle.size()) return std::nullopt;
  const void* hit =
      ::memmem(haystack.data() + start, haystack.size() - start, needle.data(), needle.size());
  if (hit == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

// The first "\r\n\r\n" at or after `start`. No proper prefix of it is also a suffix that could
// start a match inside a failed one at a CR, so checking at every CR is linear.
std::optional<std::size_t> find_blank_line(std::string_view text, std::size_t start) noexcept {
  std::size_t pos = start;
  while (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, '\r', text.size() - pos);
    if (hit == nullptr) return std::nullopt;
    const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (text.size() - i < 4) return std::nullopt;
    if (text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n') return i;
    pos = i + 1;
  }
  return std::nullopt;
}

bool equals_ascii_case(std::string_view a, std::string_view lower) noexcept {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

const HeaderField* first_header(std::span<const HeaderField> headers,
                                std::string_view lower_name) noexcept {
  for (const HeaderField& h : headers) {
    if (equals_ascii_case(h.name, lower_name)) return &h;
  }
  return nullptr;
}

// The byte length of the white-space character that `text` begins (front) or ends (back) with,
// 0 when it has none there. The text is valid UTF-8, so a multi-byte match is a whole character.
std::size_t whitespace_length(std::string_view text, bool front) noexcept {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t from_edge) {
    return static_cast<unsigned char>(front ? text[from_edge] : text[text.size() - 1 - from_edge]);
  };
  const unsigned char edge = byte(0);
  if ((edge >= 0x09 && edge <= 0x0D) || edge == 0x20) return 1;
  // Compare the two or three bytes at the edge with the encodings, in text order.
  const auto seq = [&](std::size_t len, std::size_t k) -> unsigned char {
    return static_cast<unsigned char>(front ? text[k] : text[text.size() - len + k]);
  };
  if (text.size() >= 2 && seq(2, 0) == 0xC2 && (seq(2, 1) == 0x85 || seq(2, 1) == 0xA0)) return 2;
  if (text.size() >= 3) {
    const unsigned char b0 = seq(3, 0), b1 = seq(3, 1), b2 = seq(3, 2);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 &&
        ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
  while (const std::size_t n = whitespace_length(text, true)) text.remove_prefix(n);
  while (const std::size_t n = whitespace_length(text, false)) text.remove_suffix(n);
  return text;
}

std::string_view trim_quotes(std::string_view text) noexcept {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

base::Result<ContentDisposition, MultipartError> parse_content_disposition(
    std::span<const HeaderField> headers) {
  const HeaderField* header = first_header(headers, "content-disposition");
  if (header == nullptr) return base::err(MultipartError::MissingDisposition);
  if (!url::is_valid_utf8(header->value)) return base::err(MultipartError::DispositionNotUtf8);

  ContentDisposition result;
  std::string_view rest = header->value;
  for (;;) {
    const std::size_t semi = rest.find(';');
    const std::string_view piece = trim_unicode_whitespace(rest.substr(0, semi));
    if (piece.starts_with("name=")) {
      result.name = trim_quotes(piece.substr(5));
    } else if (piece.starts_with("filename=")) {
      result.filename = trim_quotes(piece.substr(9));
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return result;
}

std::optional<PartText> part_content_type(std::span<const HeaderField> headers) {
  const HeaderField* header = first_header(headers, "content-type");
  if (header == nullptr) return std::nullopt;
  if (url::is_valid_utf8(header->value)) return PartText(header->value);
  std::string repaired;
  url::utf8_replace_invalid(header->value, repaired);
  return PartText(std::move(repaired));
}

std::optional<std::string_view> multipart_boundary(
    const mediatype::MediaType& media_type) noexcept {
  return media_type.parameter("boundary");
}

MultipartReader::MultipartReader(std::string_view body, std::string_view boundary)
    : body_(body), boundary_(boundary) {
  if (boundary.size() + 2 <= inline_delimiter_.size()) {
    inline_delimiter_[0] = '-';
    inline_delimiter_[1] = '-';
    std::copy(boundary.begin(), boundary.end(), inline_delimiter_.begin() + 2);
  } else {
    long_delimiter_.reserve(boundary.size() + 2);
    long_delimiter_.append("--").append(boundary);
  }
}

std::string_view MultipartReader::delimiter() const noexcept {
  if (boundary_.size() + 2 <= inline_delimiter_.size()) {
    return std::string_view(inline_delimiter_.data(), boundary_.size() + 2);
  }
  return long_delimiter_;
}

std::optional<std::size_t> MultipartReader::find_boundary(std::size_t start) const noexcept {
  // The first "--" directly followed by the boundary; in a run of three hyphens before the
  // boundary that is the second one. The fast path looks for hyphens and compares the boundary
  // only where two of them stand. Comparing is charged up to the boundary's length per candidate;
  // once that cost outgrows the bytes passed (runs of hyphens, near-miss boundaries) the rest of
  // the search goes to memmem, so the work stays linear in the body whatever it holds.
  const std::size_t length = body_.size();
  const std::size_t b = boundary_.size();
  std::size_t pos = start;
  std::size_t cost = 0;
  while (pos < length) {
    const void* hit = std::memchr(body_.data() + pos, '-', length - pos);
    if (hit == nullptr) return std::nullopt;
    const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(hit) - body_.data());
    if (i + 1 >= length) return std::nullopt;
    if (body_[i + 1] == '-') {
      // Too few bytes for the boundary here means too few at every later hyphen as well.
      if (length - (i + 2) < b) return std::nullopt;
      if (b == 0 || body_[i + 2] == boundary_[0]) {
        if (body_.compare(i + 2, b, boundary_) == 0) return i;
        cost += b;
      }
      cost += 1;
    }
    pos = i + 1;
    if (cost > 4 * (pos - start) + 64) return find_text(body_, pos, delimiter());
  }
  return std::nullopt;
}

PartStep MultipartReader::next_part() {
  const std::size_t length = body_.size();
  const std::size_t b = boundary_.size();
  if (position_ >= length) return std::optional<MultipartPart>();

  const std::optional<std::size_t> d = find_boundary(position_);
  if (!d) return base::err(MultipartError::BoundaryNotFound);
  position_ = *d + 2 + b;

  // The close delimiter; the epilogue after it is never read.
  if (*d + b + 4 <= length && body_[position_] == '-' && body_[position_ + 1] == '-') {
    position_ = length;
    return std::optional<MultipartPart>();
  }

  while (position_ < length && (body_[position_] == ' ' || body_[position_] == '\t')) {
    ++position_;
  }
  if (position_ + 1 >= length || body_[position_] != '\r' || body_[position_ + 1] != '\n') {
    return base::err(MultipartError::MissingLineBreak);
  }
  const std::size_t h = position_ + 2;
  position_ = h;

  // The search starts at the header block itself, so an empty line right after the delimiter
  // line does not end an (empty) header block.
  const std::optional<std::size_t> blank = find_blank_line(body_, h);
  if (!blank) return base::err(MultipartError::IncompleteHeaders);
  const std::size_t s = *blank + 4;

  std::array<HeaderField, kMaxPartHeaders> room;
  const HeaderBlockResult parsed = parse_header_block(body_.substr(h, s - h), room);
  if (parsed.status == HeaderBlockStatus::Rejected) {
    return base::err(MultipartError::InvalidHeaders);
  }
  if (parsed.status == HeaderBlockStatus::Incomplete) {
    return base::err(MultipartError::IncompleteHeaders);
  }
  const std::span<const HeaderField> headers(room.data(), parsed.count);

  auto disposition = parse_content_disposition(headers);
  if (!disposition.ok()) return base::err(disposition.error());

  const std::optional<std::size_t> e = find_boundary(s);
  if (!e) return base::err(MultipartError::BoundaryNotFound);
  std::size_t end = *e;
  if (*e >= 2 && body_[*e - 2] == '\r' && body_[*e - 1] == '\n') end = *e - 2;
  end = std::max(end, s);
  position_ = *e;

  MultipartPart part;
  part.headers.assign(headers.begin(), headers.end());
  part.name = disposition->name;
  part.filename = disposition->filename;
  part.content_type = part_content_type(headers);
  part.data = body_.substr(s, end - s);
  return std::optional<MultipartPart>(std::move(part));
}

}  // namespace quorvela::multipart
