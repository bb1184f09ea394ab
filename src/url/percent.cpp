/*
 * Turns bytes into "%XX" text and back, and reads and writes form-urlencoded name/value lists.
 * Lookup tables built at compile time, one per encode set, decide which bytes are escaped, and
 * both encoders read them. The functions that take `out` append to it, so the list parser and
 * serializer build on them directly, while the overloads that return a string start from an empty
 * one.
 */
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
  // Cases run from the largest set to the smallest and fall through, so each set collects those it
  // extends; reordering them changes the sets. Fragment and SpecialQuery stand outside the chain
  // and list their characters in full.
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

// Indexed by the numeric value of EncodeSet, so the order here must match the enum's declaration.
constexpr std::array<Table, 8> kTables = {
    make_table(EncodeSet::C0Control), make_table(EncodeSet::Fragment),
    make_table(EncodeSet::Query),     make_table(EncodeSet::SpecialQuery),
    make_table(EncodeSet::Path),      make_table(EncodeSet::Userinfo),
    make_table(EncodeSet::Component), make_table(EncodeSet::FormUrlencoded),
};

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

namespace detail {

extern const std::array<std::array<bool, 256>, 8> kEncodeTables = kTables;

}  // namespace detail

void percent_encode(std::string_view in, EncodeSet set, std::string& out) {
  const Table& t = kTables[static_cast<int>(set)];
  const char* p = in.data();
  const char* end = p + in.size();
  while (p < end) {
    // Unescaped bytes are copied as whole runs. "%" is only in the two largest sets: "%41" stays
    // as it is under Path but becomes "%2541" under Component.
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

void form_decode(std::string_view in, std::string& out) {
  // "+" first, so that "%2B" stays a plus sign. The bytes are decoded straight into `out`; only
  // a result that is not UTF-8 is decoded a second time, with replacement characters.
  // This loop stays apart from base::percent_decode on purpose: it notes on the way whether the
  // result is ASCII and so skips the UTF-8 check, and bench/url's BM_FormDecodeQuery ran twice as
  // long when the pieces between plus signs went through the shared decoder.
  const std::size_t start = out.size();
  const std::size_t n = in.size();
  bool ascii = true;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = in[i];
    if (c == '+') {
      out.push_back(' ');
      continue;
    }
    // An escape needs two more bytes: a trailing "%4" fails this test and is kept literally, as is
    // "%zz" by the digit check below.
    if (c == '%' && i + 2 < n) {
      const int hi = base::hex_digit_value(in[i + 1]);
      const int lo = base::hex_digit_value(in[i + 2]);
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
  // Only the part appended by this call is repaired. It is copied first because `out` is cut back
  // to its earlier content and then receives the repaired text.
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
    // Tested before the table, which also contains the space and would give "%20". A literal "+"
    // is in the set and becomes "%2B", so the two stay distinct.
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

// "=" is written even for an empty value, so a parsed "b" comes back as "b=". Separators inside
// names and values are escaped by form_encode and cannot split a pair.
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
