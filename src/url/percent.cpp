#include "url/percent.h"

#include <array>

namespace quorvela::url {
namespace {

using Table = std::array<bool, 256>;

constexpr Table make_table(EncodeSet set) {
  Table t{};
  for (int b = 0; b < 256; ++b) t[b] = b < 0x20 || b > 0x7E;
  auto add = [&t](std::string_view chars) {
    for (char c : chars) t[static_cast<unsigned char>(c)] = true;
  };
  switch (set) {
    case EncodeSet::C0Control:
      break;
    case EncodeSet::Fragment:
      add(" \"<>`");
      break;
    case EncodeSet::FormUrlencoded:
      add("!'()~");
      [[fallthrough]];
    case EncodeSet::Component:
      add("$%&+,");
      [[fallthrough]];
    case EncodeSet::Userinfo:
      add("/:;=@[\\]|");
      [[fallthrough]];
    case EncodeSet::Path:
      add("?^`{}");
      [[fallthrough]];
    case EncodeSet::Query:
      add(" \"#<>");
      break;
    case EncodeSet::SpecialQuery:
      add(" \"#<>'");
      break;
  }
  return t;
}

constexpr std::array<Table, 8> kTables = {
    make_table(EncodeSet::C0Control), make_table(EncodeSet::Fragment),
    make_table(EncodeSet::Query),     make_table(EncodeSet::SpecialQuery),
    make_table(EncodeSet::Path),      make_table(EncodeSet::Userinfo),
    make_table(EncodeSet::Component), make_table(EncodeSet::FormUrlencoded),
};

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace detail {

extern const std::array<std::array<bool, 256>, 8> kEncodeTables = kTables;

}  // namespace detail

void percent_encode(std::string_view in, EncodeSet set, std::string& out) {
  const Table& t = kTables[static_cast<int>(set)];
  const char* p = in.data();
  const char* end = p + in.size();
  while (p < end) {
    const char* run = p;
    while (p < end && !t[static_cast<unsigned char>(*p)]) ++p;
    out.append(run, p);
    if (p == end) break;
    const auto b = static_cast<unsigned char>(*p++);
    const char enc[3] = {'%', kHex[b >> 4], kHex[b & 15]};
    out.append(enc, 3);
  }
}

std::string percent_encode(std::string_view in, EncodeSet set) {
  std::string out;
  percent_encode(in, set, out);
  return out;
}

void percent_decode(std::string_view in, std::string& out) {
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t pct = in.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(in.substr(i));
      return;
    }
    out.append(in.substr(i, pct - i));
    if (pct + 2 < n) {
      const int hi = hex_value(static_cast<unsigned char>(in[pct + 1]));
      const int lo = hex_value(static_cast<unsigned char>(in[pct + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i = pct + 3;
        continue;
      }
    }
    out.push_back('%');
    i = pct + 1;
  }
}

std::string percent_decode(std::string_view in) {
  std::string out;
  percent_decode(in, out);
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at in[i], or 0 when the bytes there are ill-formed;
// `bad` then holds how many bytes form the maximal ill-formed subpart (at least 1).
std::size_t utf8_sequence(std::string_view in, std::size_t i, std::size_t& bad) noexcept {
  const auto b0 = static_cast<unsigned char>(in[i]);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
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
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= in.size()) return 0;
    const auto b = static_cast<unsigned char>(in[i + k]);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view in) noexcept {
  std::size_t i = 0, bad = 0;
  while (i < in.size()) {
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence(in, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void utf8_replace_invalid(std::string_view in, std::string& out) {
  std::size_t i = 0, run = 0, bad = 0;
  while (i < in.size()) {
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence(in, i, bad);
    if (len != 0) {
      i += len;
      continue;
    }
    out.append(in.substr(run, i - run));
    out.append("\xEF\xBF\xBD");
    i += bad;
    run = i;
  }
  out.append(in.substr(run));
}

void form_decode(std::string_view in, std::string& out) {
  // "+" first, so that "%2B" stays a plus sign. The bytes are decoded straight into `out`; only
  // a result that is not UTF-8 is decoded a second time, with replacement characters.
  const std::size_t start = out.size();
  const std::size_t n = in.size();
  bool ascii = true;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = in[i];
    if (c == '+') {
      out.push_back(' ');
      continue;
    }
    if (c == '%' && i + 2 < n) {
      const int hi = hex_value(static_cast<unsigned char>(in[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(in[i + 2]));
      if (hi >= 0 && lo >= 0) {
        const int b = hi * 16 + lo;
        ascii = ascii && b < 0x80;
        out.push_back(static_cast<char>(b));
        i += 2;
        continue;
      }
    }
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    out.push_back(c);
  }
  if (ascii || is_valid_utf8(std::string_view(out).substr(start))) return;
  const std::string bytes = out.substr(start);
  out.resize(start);
  utf8_replace_invalid(bytes, out);
}

std::string form_decode(std::string_view in) {
  std::string out;
  form_decode(in, out);
  return out;
}

void form_encode(std::string_view in, std::string& out) {
  const Table& t = kTables[static_cast<int>(EncodeSet::FormUrlencoded)];
  for (char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == ' ') {
      out.push_back('+');
    } else if (t[b]) {
      const char enc[3] = {'%', kHex[b >> 4], kHex[b & 15]};
      out.append(enc, 3);
    } else {
      out.push_back(ch);
    }
  }
}

FormPairs parse_form_urlencoded(std::string_view query) {
  FormPairs pairs;
  for_each_form_pair(query, [&pairs](std::string_view name, std::string_view value) {
    auto& p = pairs.emplace_back();
    form_decode(name, p.first);
    form_decode(value, p.second);
  });
  return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i != 0) out.push_back('&');
    form_encode(pairs[i].first, out);
    out.push_back('=');
    form_encode(pairs[i].second, out);
  }
  return out;
}

}  // namespace quorvela::url
