// Percent-encoding and the application/x-www-form-urlencoded format of the URL Standard.
//
// Encoding works on bytes: a byte of the chosen set, and every byte of 0x80 and above, becomes
// "%XX" (upper-case hex); for UTF-8 input this is exactly "UTF-8 percent-encode". Decoding never
// fails: a "%" that is not followed by two hex digits is kept as it is.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace quorvela::url {

// The percent-encode sets of the URL Standard. All contain the C0 control set; query, path,
// userinfo, component and form-urlencoded each extend the one before, special-query extends
// query and fragment extends C0 control.
enum class EncodeSet : std::uint8_t {
  C0Control,       // C0 controls and everything above "~"
  Fragment,        // + space " < > `
  Query,           // C0 + space " # < >
  SpecialQuery,    // query + '
  Path,            // query + ? ^ ` { }
  Userinfo,        // path + / : ; = @ [ \ ] |
  Component,       // userinfo + $ % & + ,
  FormUrlencoded,  // component + ! ' ( ) ~
};

namespace detail {
extern const std::array<std::array<bool, 256>, 8> kEncodeTables;
}  // namespace detail

// True when `byte` is percent-encoded under `set`.
inline bool in_encode_set(EncodeSet set, unsigned char byte) noexcept {
  return detail::kEncodeTables[static_cast<int>(set)][byte];
}

// Appends `in` to `out`, percent-encoding the bytes of `set`.
void percent_encode(std::string_view in, EncodeSet set, std::string& out);
std::string percent_encode(std::string_view in, EncodeSet set);

// Percent-decoding and UTF-8 checking and repair (maximal subparts become U+FFFD, as the Encoding
// Standard's decoder does) are the project's shared byte helpers, named here for URL callers.
using base::is_valid_utf8;
using base::percent_decode;
using base::utf8_replace_invalid;

// application/x-www-form-urlencoded: decodes one name or value: "+" becomes a space, then "%XX"
// becomes its byte, then ill-formed UTF-8 becomes U+FFFD. Appends to `out`.
void form_decode(std::string_view in, std::string& out);
std::string form_decode(std::string_view in);

// Encodes one name or value: the form-urlencoded set is percent-encoded and a space becomes "+".
void form_encode(std::string_view in, std::string& out);

// Calls fn(raw_name, raw_value) for every non-empty "&"-separated piece of `query`, split at its
// first "=" (no "=": the value is empty). The texts are still encoded; see form_decode.
template <typename Fn>
void for_each_form_pair(std::string_view query, Fn&& fn) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        fn(piece, std::string_view());
      } else {
        fn(piece.substr(0, eq), piece.substr(eq + 1));
      }
    }
    start = amp + 1;
  }
}

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The form-urlencoded parser: the decoded (name, value) pairs in order.
FormPairs parse_form_urlencoded(std::string_view query);

// The form-urlencoded serializer: encoded pairs joined by "&", name and value by "=".
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace quorvela::url
