// lookup_unicode_property: the names and values ECMA-262 defines for \p{...}, checked exactly,
// and their characters from ICU's Unicode tables. General categories stay names that both engines
// know; every other property (scripts, binary properties) becomes the class of its characters,
// because the engines know few of them (the automaton engine no binary property and no short
// script names) and not always for the same Unicode version.
#include "tessaly-regex/properties.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include <algorithm>
#include <array>
#include <new>
#include <string>

namespace quorvela::tessaly_regex {
namespace {

// The binary properties ECMA-262 lists (besides ASCII, Any and Assigned, which are not ICU
// properties).
constexpr std::array<UProperty, 50> kBinaryProperties = {
    UCHAR_ASCII_HEX_DIGIT, UCHAR_ALPHABETIC, UCHAR_BIDI_CONTROL, UCHAR_BIDI_MIRRORED,
    UCHAR_CASE_IGNORABLE, UCHAR_CASED, UCHAR_CHANGES_WHEN_CASEFOLDED,
    UCHAR_CHANGES_WHEN_CASEMAPPED, UCHAR_CHANGES_WHEN_LOWERCASED,
    UCHAR_CHANGES_WHEN_NFKC_CASEFOLDED, UCHAR_CHANGES_WHEN_TITLECASED,
    UCHAR_CHANGES_WHEN_UPPERCASED, UCHAR_DASH, UCHAR_DEFAULT_IGNORABLE_CODE_POINT,
    UCHAR_DEPRECATED, UCHAR_DIACRITIC, UCHAR_EMOJI, UCHAR_EMOJI_COMPONENT, UCHAR_EMOJI_MODIFIER,
    UCHAR_EMOJI_MODIFIER_BASE, UCHAR_EMOJI_PRESENTATION, UCHAR_EXTENDED_PICTOGRAPHIC,
    UCHAR_EXTENDER, UCHAR_GRAPHEME_BASE, UCHAR_GRAPHEME_EXTEND, UCHAR_HEX_DIGIT,
    UCHAR_IDS_BINARY_OPERATOR, UCHAR_IDS_TRINARY_OPERATOR, UCHAR_ID_CONTINUE, UCHAR_ID_START,
    UCHAR_IDEOGRAPHIC, UCHAR_JOIN_CONTROL, UCHAR_LOGICAL_ORDER_EXCEPTION, UCHAR_LOWERCASE,
    UCHAR_MATH, UCHAR_NONCHARACTER_CODE_POINT, UCHAR_PATTERN_SYNTAX, UCHAR_PATTERN_WHITE_SPACE,
    UCHAR_QUOTATION_MARK, UCHAR_RADICAL, UCHAR_REGIONAL_INDICATOR, UCHAR_S_TERM,
    UCHAR_SOFT_DOTTED, UCHAR_TERMINAL_PUNCTUATION, UCHAR_UNIFIED_IDEOGRAPH, UCHAR_UPPERCASE,
    UCHAR_VARIATION_SELECTOR, UCHAR_WHITE_SPACE, UCHAR_XID_CONTINUE, UCHAR_XID_START,
};

// ICU matches names loosely ("alpha", "ALPHABETIC"); ECMA-262 takes them exactly as listed.
// ICU numbers a name's aliases from 0 (short, long, then further ones); no property or value has
// more than three, and a number past the name-choice enumeration's range would not be a valid
// value of it.
template <typename NameOf>
bool is_exact_alias(std::string_view name, NameOf name_of) {
  for (int choice = 0; choice < 4; ++choice) {
    const char* alias = name_of(static_cast<UPropertyNameChoice>(choice));
    if (alias != nullptr && name == alias) return true;
  }
  return false;
}

// The characters whose `property` has `value`. An empty set is a property without characters (a
// script such as Katakana_Or_Hiragana has none), so ICU running out of memory must not read as one:
// it says so in the status, or leaves the set bogus (a copy of its cached set that could not grow),
// and either becomes std::bad_alloc. ICU keeps for the process the tables it builds at a property's
// first use, and keeps a failure to build one as well: later lookups of that property then throw
// too.
std::vector<CodeRange> ranges_of(UProperty property, std::int32_t value) {
  icu::UnicodeSet set;
  UErrorCode status = U_ZERO_ERROR;
  set.applyIntPropertyValue(property, value, status);
  if (status == U_MEMORY_ALLOCATION_ERROR || set.isBogus()) throw std::bad_alloc();
  std::vector<CodeRange> out;
  if (U_FAILURE(status)) return out;
  const std::int32_t count = set.getRangeCount();
  out.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    out.push_back({static_cast<char32_t>(set.getRangeStart(i)),
                   static_cast<char32_t>(set.getRangeEnd(i))});
  }
  return without_surrogates(out);
}

PropertyLookup unknown(PropertyLookup::Kind kind, std::string_view text, std::size_t offset) {
  PropertyLookup r;
  r.kind = kind;
  r.bad_text = text;
  r.bad_offset = offset;
  return r;
}

PropertyLookup set_lookup(std::vector<CodeRange> ranges) {
  PropertyLookup r;
  r.kind = PropertyLookup::Kind::kSet;
  r.ranges = std::move(ranges);
  return r;
}

// A general category value; `value_offset` places it in the body for a refusal.
PropertyLookup category(std::string_view value, std::size_t value_offset, bool lone) {
  const std::string text(value);
  const std::int32_t mask = u_getPropertyValueEnum(UCHAR_GENERAL_CATEGORY_MASK, text.c_str());
  const auto kind_of_miss =
      lone ? PropertyLookup::Kind::kUnknownName : PropertyLookup::Kind::kUnknownValue;
  if (mask == UCHAR_INVALID_CODE) return unknown(kind_of_miss, value, value_offset);
  if (!is_exact_alias(value, [&](UPropertyNameChoice c) {
        return u_getPropertyValueName(UCHAR_GENERAL_CATEGORY_MASK, mask, c);
      })) {
    return unknown(kind_of_miss, value, value_offset);
  }
  const std::string_view short_name =
      u_getPropertyValueName(UCHAR_GENERAL_CATEGORY_MASK, mask, U_SHORT_PROPERTY_NAME);
  // LC and Cn are the two the automaton engine does not know.
  if (short_name == "LC" || short_name == "Cn") {
    return set_lookup(ranges_of(UCHAR_GENERAL_CATEGORY_MASK, mask));
  }
  PropertyLookup r;
  r.kind = PropertyLookup::Kind::kCategory;
  r.category = short_name;
  return r;
}

PropertyLookup script(UProperty property, std::string_view value, std::size_t value_offset) {
  const std::string text(value);
  const std::int32_t code = u_getPropertyValueEnum(UCHAR_SCRIPT, text.c_str());
  if (code == UCHAR_INVALID_CODE ||
      !is_exact_alias(value, [&](UPropertyNameChoice c) {
        return u_getPropertyValueName(UCHAR_SCRIPT, code, c);
      })) {
    return unknown(PropertyLookup::Kind::kUnknownValue, value, value_offset);
  }
  return set_lookup(ranges_of(property, code));
}

}  // namespace

std::vector<CodeRange> complement_ranges(const std::vector<CodeRange>& ranges) {
  std::vector<CodeRange> out;
  char32_t next = 0;
  for (const CodeRange& r : ranges) {
    if (r.first > next) out.push_back({next, r.first - 1});
    next = r.last + 1;
  }
  if (next <= 0x10FFFF) out.push_back({next, 0x10FFFF});
  return out;
}

std::vector<CodeRange> without_surrogates(const std::vector<CodeRange>& ranges) {
  std::vector<CodeRange> out;
  out.reserve(ranges.size() + 1);
  for (const CodeRange& r : ranges) {
    if (r.last < 0xD800 || r.first > 0xDFFF) {
      out.push_back(r);
      continue;
    }
    if (r.first < 0xD800) out.push_back({r.first, 0xD7FF});
    if (r.last > 0xDFFF) out.push_back({0xE000, r.last});
  }
  return out;
}

PropertyLookup lookup_unicode_property(std::string_view body) {
  if (const std::size_t eq = body.find('='); eq != std::string_view::npos) {
    const std::string_view name = body.substr(0, eq);
    const std::string_view value = body.substr(eq + 1);
    if (name == "General_Category" || name == "gc") return category(value, eq + 1, false);
    if (name == "Script" || name == "sc") return script(UCHAR_SCRIPT, value, eq + 1);
    if (name == "Script_Extensions" || name == "scx") {
      return script(UCHAR_SCRIPT_EXTENSIONS, value, eq + 1);
    }
    return unknown(PropertyLookup::Kind::kUnknownName, name, 0);
  }
  if (body == "ASCII") return set_lookup({{0, 0x7F}});
  if (body == "Any") return set_lookup({{0, 0xD7FF}, {0xE000, 0x10FFFF}});
  if (body == "Assigned") {
    const std::int32_t cn = u_getPropertyValueEnum(UCHAR_GENERAL_CATEGORY_MASK, "Cn");
    // Surrogates are assigned (Cs), but no text holds them.
    return set_lookup(
        without_surrogates(complement_ranges(ranges_of(UCHAR_GENERAL_CATEGORY_MASK, cn))));
  }
  const std::string text(body);
  const UProperty property = u_getPropertyEnum(text.c_str());
  if (property != UCHAR_INVALID_CODE &&
      std::find(kBinaryProperties.begin(), kBinaryProperties.end(), property) !=
          kBinaryProperties.end() &&
      is_exact_alias(body, [&](UPropertyNameChoice c) { return u_getPropertyName(property, c); })) {
    return set_lookup(ranges_of(property, 1));
  }
  return category(body, 0, true);
}

}  // namespace quorvela::tessaly_regex
