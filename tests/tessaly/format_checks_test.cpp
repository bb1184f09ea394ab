// The format checks as plain predicates: one table per check, each row a text and the expected
// answer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/keywords/format_checks.h"

namespace quorvela::tessaly {
namespace {

// Compares the answers of the format checks with expected ones over fixed texts. Checks that take
// a text alone and have a table of their own pass their rows through one shared loop, while
// related checks share a table whose rows hold one expected answer per check, so differences
// between rule sets stand side by side. Punycode decoding and the email options are asserted call
// by call. The last test has no expected answers: it mutates seed texts with a fixed random
// sequence and compares two runs of the checks. The tests share no mutable state, so they can run
// in any order.
struct Row {
  // Filled from string literals, so the text stops at the first NUL byte; a row with an embedded
  // NUL needs a string built with an explicit length.
  std::string text;
  bool valid;
};

template <typename Check>
void run_table(const char* name, Check check, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // A mismatch is recorded and the loop goes on, so one bad row does not hide later ones. Every
    // table fails at this same line, so the message has to carry the check's name and the text.
    EXPECT_EQ(check(row.text), row.valid)
        << name << "(\"" << row.text << "\"): expected " << (row.valid ? "valid" : "invalid");
  }
}

TEST(FormatChecks, Date) {
  // The leap year rows cover each branch: 2024 divides by 4, 1900 by 100 but not 400, 2000 by 400,
  // and year 0000 counts as leap. '*' and '+' come just before '0' in ASCII, so they probe the
  // lower bound of the digit test. The last row starts with a Bengali digit two; its literal is
  // split because the hex escape would otherwise swallow the following "024".
  run_table("check_date", check_date,
            {{"2024-02-29", true},
             {"2000-02-29", true},
             {"0000-02-29", true},
             {"2023-02-29", false},
             {"1900-02-29", false},
             {"2024-04-31", false},
             {"2024-04-30", true},
             {"2024-13-01", false},
             {"2024-00-10", false},
             {"2024-01-00", false},
             {"2024-1-01", false},
             {"2024-01-1", false},
             {"2024-01-01Z", false},
             {"2024/01/01", false},
             {"2024-0*-01", false},
             {"2024-0+-01", false},
             {"\xE0\xA7\xA8" "024-01-01", false}});
}

TEST(FormatChecks, Time) {
  // Second 60 passes only when the time minus its offset is 23:59 UTC. 00:59:60+01:00 gives 23:59
  // and passes, as does 00:29:60-23:30, because 00:29 plus 23:30 is 23:59. 23:59:60+01:00 gives
  // 22:59 and fails, and 00:59:60+17:00 wraps back to 07:59 and fails. An offset or a Z in either
  // case is required, and a fraction needs at least one digit after its point.
  run_table("check_time", check_time,
            {{"08:30:06Z", true},
             {"08:30:06z", true},
             {"08:30:06", false},
             {"08:30:06.Z", false},
             {"08:30:06.123456789Z", true},
             {"08:30:06+1:00", false},
             {"08:30:06+01:00Z", false},
             {"08:30:06+01:00", true},
             {"08:30:06-23:59", true},
             {"08:30:06+24:00", false},
             {"08:30:06+00:60", false},
             {"24:00:00Z", false},
             {"23:60:00Z", false},
             {"23:59:61Z", false},
             {"23:59:60Z", true},
             {"12:00:60Z", false},
             {"23:59:60+00:00", true},
             {"23:59:60+01:00", false},
             {"00:59:60+01:00", true},
             {"00:59:60+17:00", false},
             {"15:59:60-08:00", true},
             {"00:29:60-23:30", true},
             {"08:30:06 PST", false},
             {"08:30:06,5Z", false},
             {"0,:30:06Z", false}});
}

TEST(FormatChecks, DateTime) {
  // Both halves must pass their own rules: 1990-02-31 fails on the day although its time is fine.
  // The separator may be T or t but not a space. The leap second rule still works through a
  // fraction and an offset, as 15:59:60.123-08:00 is 23:59 UTC.
  run_table("check_date_time", check_date_time,
            {{"1963-06-19T08:30:06.283185Z", true},
             {"1963-06-19t08:30:06z", true},
             {"1963-06-19 08:30:06Z", false},
             {"T08:30:06Z", false},
             {"1963-06-19T", false},
             {"1998-12-31T23:59:60Z", true},
             {"1998-12-31T15:59:60.123-08:00", true},
             {"1990-02-31T15:59:59Z", false},
             {"+11963-06-19T08:30:06Z", false}});
}

TEST(FormatChecks, Duration) {
  // Units must come in order, at most once, and without a gap: P1Y2M3D passes, but P1Y2D skips the
  // months and PT1H2S the minutes. Weeks exclude the other date units yet allow a time part, as in
  // P1WT1H. A T needs a unit after it. The 30-digit day count passes, so a count must not be
  // limited by the range of an integer type.
  run_table("check_duration", check_duration,
            {{"P4DT12H30M5S", true},
             {"P", false},
             {"PT", false},
             {"P1YT", false},
             {"P1DTT1H", false},
             {"P1DT1HT1M", false},
             {"PT1D", false},
             {"P2D1Y", false},
             {"P1Y1Y", false},
             {"P1D2H", false},
             {"P2S", false},
             {"P1", false},
             {"PY", false},
             {"P2W", true},
             {"P1WT1H", true},
             {"P1Y2W", false},
             {"P2W1D", false},
             {"P1Y2M", true},
             {"P1Y2D", false},
             {"P1Y2M3D", true},
             {"PT1H2S", false},
             {"PT1H2M3S", true},
             {"PT0.5S", false},
             {"-P1D", false},
             {"P-1D", false},
             {"p1d", false},
             {"P1d", false},
             {"P999999999999999999999999999999D", true}});
}

TEST(FormatChecks, HostnameRuleSets) {
  // 63 bytes is the longest label accepted and 64 the first one refused, by all three checks.
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 4 labels of 63 bytes and their dots: 255 bytes; trim to 253 and 254.
  std::string name253 = label63 + "." + label63 + "." + label63 + "." + label63;
  // Cutting to 253 leaves a last label of 61 bytes, and the extra byte below makes it 62. Every
  // label stays within 63, so only the total length can make the 254-byte name fail.
  name253.resize(253);
  std::string name254 = name253 + "a";
  struct HostRow {
    std::string text;
    bool legacy;
    bool current;
    bool idn;
  };
  // The legacy check accepts xn-- labels without judging what they decode to, while the current
  // check does judge it. For example, xn--ll-0ea decodes to a middle dot between two l's and
  // passes, but xn--al-0ea puts the dot between a and l and fails. The idn check also refuses
  // ab--cd for its hyphens in places three and four. In the last row the Hebrew label brings the
  // bidi rule to the whole name, and 0a fails it by starting with a digit.
  const std::vector<HostRow> rows = {
      {"www.example.com", true, true, true},
      {label63, true, true, true},
      {label64, false, false, false},
      {name253, true, true, true},
      {name254, false, false, false},
      {"example.", false, false, false},
      {"a..b", false, false, false},
      {"", false, false, false},
      {"-a.com", false, false, false},
      {"a-.com", false, false, false},
      {"a_b.com", false, false, false},
      {"ab--cd", true, true, false},
      {"xn--a", true, false, false},  // decodes to U+0080
      {"XN--a", true, true, false},   // not an A-label for check_hostname
      {"xn--X", true, false, false},
      {"xn--9n2bp8q.xn--9t4b11yi5a", true, true, true},
      {"xn--ll-0ea", true, true, true},
      {"xn--al-0ea", true, false, false},
      {"xn--vek", true, false, false},
      {"xn--k8j5u", true, true, true},
      {"xn--ngb6iyr", true, false, false},
      {"xn--hello-zed", true, false, false},
      {"xn--07jt112bpxg.xn--9t4b11yi5a", true, false, false},
      {"\xEC\x8B\xA4\xEB\xA1\x80.\xED\x85\x8C\xEC\x8A\xA4\xED\x8A\xB8", false, false, true},
      {"l\xC2\xB7l", false, false, true},
      {"\xC2\xB7l", false, false, false},
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7", false, false, true},  // ZWJ after virama
      {"\xE0\xA4\x95\xE2\x80\x8D\xE0\xA4\xB7", false, false, false},
      {"\xE3\x83\xBB", false, false, false},  // katakana middle dot alone
      {"a\xE3\x80\x82" "b", false, false, true},  // ideographic full stop separates labels
      {"example\xEF\xBC\x8E", false, false, false},
      {"0a.\xD7\x90", false, false, false},  // bidi rule
  };
  // Each text goes through all three checks, and the prefix in the message tells which column
  // disagreed.
  for (const HostRow& row : rows) {
    EXPECT_EQ(check_hostname_legacy(row.text), row.legacy) << "legacy: " << row.text;
    EXPECT_EQ(check_hostname(row.text), row.current) << "current: " << row.text;
    EXPECT_EQ(check_idn_hostname(row.text), row.idn) << "idn: " << row.text;
  }
}

TEST(FormatChecks, IdnLabelContextRules) {
  // Labels are given as code points, not UTF-8, so decoding and splitting at dots play no part
  // here.
  struct LabelRow {
    std::u32string label;
    bool valid;
  };
  // The empty label passes, although "a..b" fails as a hostname, so refusing empty labels is not
  // this check's job. Several characters depend on their neighbours: the middle dot needs an l on
  // both sides, U+0375 a Greek letter after it, U+05F3 a Hebrew one before it, and U+200D a virama
  // before it. U+30FB needs kana or Han somewhere in the label, and the two Arabic digit sets may
  // not mix.
  const std::vector<LabelRow> rows = {
      {U"", true},
      {U"l\u00B7l", true},
      {U"\u00B7l", false},
      {U"a\u00B7l", false},
      {U"l\u00B7", false},
      {U"\u0375\u03B2", true},
      {U"\u0375S", false},
      {U"\u05D0\u05F3", true},
      {U"A\u05F3", false},
      {U"\u0915\u094D\u200D", true},
      {U"a\u200D", false},
      {U"\u30FB", false},
      {U"\u30FB\u3041", true},
      {U"\u30FB\u4E08", true},
      {U"\u0660\u0661", true},
      {U"\u06F0\u06F1", true},
      {U"\u0660\u06F0", false},
      {U"\u0640", false},
      {U"\u302E", false},
      {U"\u0300a", false},  // begins with a combining mark
      {U"a\u0300", true},
      {U"\u0080", false},  // a control character
      {U"\u00DF\u03C2", true},
  };
  for (const LabelRow& row : rows) {
    // The size is streamed before std::hex, so it prints in decimal and only the code point prints
    // in hexadecimal. The empty label reports 0.
    EXPECT_EQ(check_idn_label(row.label), row.valid)
        << "label of " << row.label.size() << " code points, first U+" << std::hex
        << (row.label.empty() ? 0u : static_cast<unsigned>(row.label[0]));
  }
}

TEST(FormatChecks, Punycode) {
  // Reused by every call below, so its contents must be checked before the next decode writes over
  // them.
  char32_t out[64];
  // The result is the number of code points written. The digits 0ea encode the delta 26 + 4 * 35 =
  // 166. Divided by the new length 3, that is 55 remainder 1, so code point 128 + 55 = 183, which
  // is U+00B7, goes in at index 1.
  EXPECT_EQ(decode_punycode("ll-0ea", out), 3);
  EXPECT_EQ(out[0], U'l');
  EXPECT_EQ(out[1], U'\u00B7');
  EXPECT_EQ(out[2], U'l');
  // Nothing follows the last hyphen, so only the seven plain characters are copied.
  EXPECT_EQ(decode_punycode("example-", out), 7);
  // Without a hyphen the whole input is digits. The digit a is a delta of 0, which inserts the
  // first non-ASCII code point at index 0; this is why xn--a fails the current hostname check.
  EXPECT_EQ(decode_punycode("a", out), 1);
  EXPECT_EQ(out[0], U'\u0080');
  EXPECT_EQ(decode_punycode("99999999999999", out), -1);  // overflow
  // An underscore is not a Punycode digit, and the error result is -1. Empty input is no error and
  // gives 0, so callers must not treat the two alike.
  EXPECT_EQ(decode_punycode("a_b", out), -1);
  EXPECT_EQ(decode_punycode("", out), 0);
}

TEST(FormatChecks, Email) {
  struct EmailRow {
    std::string text;
    bool email;
    bool idn_email;
  };
  // Quotes let a space, an at sign or an escaped quote into the local part, but an empty quoted
  // part fails. The local part may have 64 bytes, not 65. Display text is accepted only with
  // something before the angle bracket, and the IPv6 tag is case-sensitive. The plain check takes
  // unquoted Greek letters but refuses them inside quotes, while the idn check takes both.
  const std::vector<EmailRow> rows = {
      {"joe.bloggs@example.com", true, true},
      {"Joe Bloggs <joe.bloggs@example.com>", true, true},
      {"<joe.bloggs@example.com>", false, false},
      {"Joe <joe@example.com", false, false},
      {"joe.bloggs@[127.0.0.1]", true, true},
      {"joe.bloggs@[IPv6:::1]", true, true},
      {"joe.bloggs@[ipv6:::1]", false, false},
      {"joe.bloggs@[hello]", false, false},
      {"joe.bloggs@[127.0.0.300]", false, false},
      {"\"joe@bloggs\"@example.com", true, true},
      {"\"joe bloggs\"@example.com", true, true},
      {"\"\"@example.com", false, false},
      {"\"a\\\"b\"@example.com", true, true},
      {std::string(64, 'a') + "@example.com", true, true},
      {std::string(65, 'a') + "@example.com", false, false},
      {"@example.com", false, false},
      {"joe@", false, false},
      {"joe.example.com", false, false},
      {".joe@example.com", false, false},
      {"joe.@example.com", false, false},
      {"jo..e@example.com", false, false},
      {"joe bloggs@example.com", false, false},
      {"te~st@example.com", true, true},
      {"joe@invalid=domain.com", false, false},
      {"joe@exam_ple.com", false, false},
      {"joe@b\xC3\xBC" "cher.de", false, true},
      {"\xCE\xB4\xCE\xBF\xCE\xBA@example.com", true, true},  // alphabetic local part
      {"\"\xCE\xB4\xCE\xBF\"@example.com", false, true},
      {"\xC2\x80@example.com", false, true},  // a C1 control stands in as a letter
      {"user\xEF\xBC\xA0" "example.com", false, false},  // fullwidth at sign
      {"\xEC\x8B\xA4\xEB\xA1\x80@\xEC\x8B\xA4\xEB\xA1\x80.\xED\x85\x8C\xEC\x8A\xA4\xED\x8A\xB8",
       false, true},
  };
  for (const EmailRow& row : rows) {
    EXPECT_EQ(check_email(row.text), row.email) << "email: " << row.text;
    EXPECT_EQ(check_idn_email(row.text), row.idn_email) << "idn-email: " << row.text;
  }
}

TEST(FormatChecks, EmailOptions) {
  // Fields not set here keep the defaults of EmailOptions, and the checks receive the options by
  // pointer.
  EmailOptions strict;
  strict.allow_display_text = false;
  strict.allow_domain_literal = false;
  // The count includes the last label: mail.example.com has three and passes, example.com has two
  // and fails.
  strict.minimum_sub_domains = 3;
  EXPECT_TRUE(check_email("joe@mail.example.com", &strict));
  EXPECT_FALSE(check_email("joe@example.com", &strict));
  EXPECT_FALSE(check_email("Joe <joe@mail.example.com>", &strict));
  EXPECT_TRUE(check_email(" <joe@mail.example.com>", &strict));  // empty display text
  EXPECT_FALSE(check_email("joe@[127.0.0.1]", &strict));
  // The non-ASCII local part is fine for this check, so the two-label domain is what makes it
  // fail; the next line differs only in its domain. The literal is split so that the e is not read
  // as part of the hex escape.
  EXPECT_FALSE(check_idn_email("j\xC3\xB6" "e@example.com", &strict));
  EXPECT_TRUE(check_idn_email("j\xC3\xB6" "e@mail.example.com", &strict));
}

TEST(FormatChecks, Ipv4) {
  // Exactly four decimal parts from 0 to 255 must fill the whole text. Leading zeros, signs, hex,
  // a prefix length and surrounding whitespace, even a final newline, all fail.
  run_table("check_ipv4", check_ipv4,
            {{"192.168.0.1", true},
             {"0.0.0.0", true},
             {"255.255.255.255", true},
             {"256.1.1.1", false},
             {"01.1.1.1", false},
             {"1.1.1", false},
             {"1.1.1.1.", false},
             {"1.1.1.1.1", false},
             {" 1.1.1.1", false},
             {"1.1.1.1 ", false},
             {"+1.1.1.1", false},
             {"1111.1.1.1", false},
             {"0x7f.0.0.1", false},
             {"1.1.1.1\n", false},
             {"1.1.1.1/24", false}});
}

TEST(FormatChecks, Ipv6) {
  run_table("check_ipv6", check_ipv6,
            {{"::", true},
             {"::1", true},
             {"1::", true},
             {"1:2:3:4:5:6:7:8", true},
             {"1:2:3:4:5:6:7", false},
             {"1:2:3:4:5:6:7:8:9", false},
             {"1:2:3:4:5:6:7:8::", false},
             {"::1:2:3:4:5:6:7:8", false},
             {"1::2::3", false},
             {"1:::2", false},
             {":1:2:3:4:5:6:7", false},
             {"1:2:3:4:5:6:7:", false},
             {"12345::", false},
             {"::ffff:192.168.0.1", true},
             {"1:2:3:4:5:6:1.2.3.4", true},
             {"1:2:3:4:5:6:7:1.2.3.4", false},
             {"::ffff:192.168.0.01", false},
             {"::1.2.3", false},
             {"1.2.3.4::", false},
             {"fe80::1%eth0", false},
             {"[::1]", false},
             {"::1/64", false},
             {"::laptop", false},
             {"ABCD:ef01::", true}});
}

TEST(FormatChecks, UriLike) {
  struct UriRow {
    std::string text;
    bool uri, uri_reference, iri, iri_reference;
  };
  const std::string pi = "\xCF\x80";
  // The reference columns add relative forms, including the empty text, and the iri columns add
  // non-ASCII characters. "1:b" fails everywhere: a scheme cannot start with a digit, and a
  // relative path cannot have a colon in its first segment, which "./this:that" avoids. The
  // private use character U+F0000 is accepted in a query but not in a fragment.
  const std::vector<UriRow> rows = {
      {"http://example.com/a?b#c", true, true, true, true},
      {"urn:isbn:0451450523", true, true, true, true},
      {"mailto:joe@example.com", true, true, true, true},
      {"http://[2001:db8::7]:8080/c", true, true, true, true},
      {"http://[v1.fe]/", true, true, true, true},
      {"http://[::ffff:1.2.3.04]/", false, false, false, false},
      {"http://[::1/", false, false, false, false},
      {"http://example.com:8o/", false, false, false, false},
      {"http://user:pw@example.com/", true, true, true, true},
      {"//a@b@example.com/", false, false, false, false},
      {"http:/[::1]", false, false, false, false},
      {"http://example.com/%zz", false, false, false, false},
      {"http://example.com/%4", false, false, false, false},
      {"http://example.com/a b", false, false, false, false},
      {"http://example.com/a\\b", false, false, false, false},
      {"1http://example.com", false, false, false, false},
      {":foo", false, false, false, false},
      {"1:b", false, false, false, false},
      {"./this:that", false, true, false, true},
      {"/abc", false, true, false, true},
      {"//example.com/", false, true, false, true},
      {"", false, true, false, true},
      {"#frag", false, true, false, true},
      {"?q", false, true, false, true},
      {"http://example.com/" + pi, false, false, true, true},
      {pi, false, false, false, true},
      {"http://" + pi + ".com/", false, false, true, true},
      {"http://example.com/?q=\xF3\xB0\x80\x80", false, false, true, true},  // private use
      {"http://example.com/#\xF3\xB0\x80\x80", false, false, false, false},
      {"http://example.com/\xEF\xBF\xBF", false, false, false, false},  // noncharacter
  };
  for (const UriRow& row : rows) {
    EXPECT_EQ(check_uri(row.text), row.uri) << "uri: " << row.text;
    EXPECT_EQ(check_uri_reference(row.text), row.uri_reference) << "uri-reference: " << row.text;
    EXPECT_EQ(check_iri(row.text), row.iri) << "iri: " << row.text;
    EXPECT_EQ(check_iri_reference(row.text), row.iri_reference) << "iri-reference: " << row.text;
  }
}

TEST(FormatChecks, UriTemplate) {
  // A prefix length runs from 1 to 9999 without leading zeros. An operator such as + needs a
  // variable after it, and empty names or empty parts between dots fail. Outside braces a percent
  // sign needs two hex digits, and a space or an apostrophe is refused, while non-ASCII text
  // passes.
  run_table("check_uri_template", check_uri_template,
            {{"", true},
             {"http://example.com/{term:1}/{term}", true},
             {"{+var}", true},
             {"{#a,b.c*}", true},
             {"{%41}", true},
             {"{v:9999}", true},
             {"{v:10000}", false},
             {"{v:0}", false},
             {"{v:01}", false},
             {"{", false},
             {"}", false},
             {"{}", false},
             {"{+}", false},
             {"{a,}", false},
             {"{a..b}", false},
             {"{a=b}", false},
             {"{a", false},
             {"a b", false},
             {"a'b", false},
             {"a%4", false},
             {"a%41", true},
             {"caf\xC3\xA9", true}});
}

TEST(FormatChecks, Pointers) {
  // The empty text is valid, but any other pointer must start with a slash. A tilde is only valid
  // before 0 or 1, so one at the end of the text fails too.
  run_table("check_json_pointer", check_json_pointer,
            {{"", true},
             {"/", true},
             {"/a~0b~1c", true},
             {"/a/~2", false},
             {"/a~", false},
             {"a", false},
             {"#/a", false}});
  // A number without sign or leading zeros comes first, then nothing, a single # that ends the
  // text, or a JSON pointer. "0//" passes because "//" is itself a valid pointer.
  run_table("check_relative_json_pointer", check_relative_json_pointer,
            {{"0", true},
             {"0#", true},
             {"1/a/b", true},
             {"120/a", true},
             {"0//", true},
             {"01", false},
             {"-1", false},
             {"+1", false},
             {"0##", false},
             {"#", false},
             {"", false},
             {"1#/a", false},
             {"0/~2", false},
             {"1a", false}});
}

TEST(FormatChecks, Uuid) {
  // The last row has the right length and the right count of digits and hyphens, with only the
  // first hyphen one place early, so it shows that positions are checked.
  run_table("check_uuid", check_uuid,
            {{"2EB8AA08-AA98-11EA-B4AA-73B441D16380", true},
             {"2eb8aa08-aa98-11ea-b4aa-73b441d16380", true},
             {"2eb8aa08aa9811eab4aa73b441d16380", false},
             {"2eb8aa08-aa98-11ea-b4ga-73b441d16380", false},
             {"{2eb8aa08-aa98-11ea-b4aa-73b441d16380}", false},
             {"2eb8aa0-8aa98-11ea-b4aa-73b441d16380", false}});
}

// Every check on mutated valid values and random bytes: no crash, no read past the text (the
// sanitizer builds make that visible), and the same answer twice.
TEST(FormatChecks, ArbitraryBytes) {
  const std::vector<std::string> seeds = {
      "2024-02-29T23:59:60.5+01:00", "P1Y2M3DT4H5M6S", "joe.bloggs@[IPv6:::1]",
      "\"a b\" <x@xn--9n2bp8q.com>", "http://u:p@[v1.x]:80/a?b#c", "{+a.b*,c:12}",
      "1:2::3.4.5.6", "0/a~1b", "2eb8aa08-aa98-11ea-b4aa-73b441d16380",
      "\xEC\x8B\xA4@\xEC\x8B\xA4.com"};
  // Mostly delimiters that the formats give a meaning to, plus a stray UTF-8 continuation byte and
  // 0xFF, which never occurs in UTF-8.
  constexpr std::string_view kInserted = "%:.@[]{}-~\x80\xff";
  // The fixed seed makes each run produce the same texts, so a failure can be repeated. Plain
  // remainders keep that true across standard libraries, whose distributions may differ.
  std::mt19937 random(20261213);
  // Collects the answers in one vector so a single comparison covers them all. A new check gets
  // this coverage only when it is added to the list.
  const auto all = [](std::string_view s) {
    return std::vector<bool>{check_date(s),          check_time(s),
                             check_date_time(s),     check_duration(s),
                             check_hostname_legacy(s), check_hostname(s),
                             check_idn_hostname(s),  check_email(s),
                             check_idn_email(s),     check_ipv4(s),
                             check_ipv6(s),          check_uri(s),
                             check_uri_reference(s), check_iri(s),
                             check_iri_reference(s), check_uri_template(s),
                             check_json_pointer(s),  check_relative_json_pointer(s),
                             check_uuid(s)};
  };
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 4);
    // Erasing can empty the text, and the loop must then stop, because the remainder by a size of
    // zero below would be undefined.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          // Removes one to three bytes; erase stops at the end of the string, so a position near
          // the end is fine.
          text.erase(at, 1 + random() % 3);
          break;
        default:
          // Inserts before an existing byte, so this step never appends after the last one.
          text.insert(at, 1, kInserted[random() % kInserted.size()]);
      }
    }
    // Views that end exactly where the bytes end, so any over-read is out of bounds.
    const std::string copy(text);
    // This tests only that the answers repeat, not that they are right. A difference would mean
    // that a check depends on something other than its text, such as state left by an earlier
    // call.
    EXPECT_EQ(all(std::string_view(copy)), all(std::string_view(copy))) << copy;
  }
}

}  // namespace
}  // namespace quorvela::tessaly
