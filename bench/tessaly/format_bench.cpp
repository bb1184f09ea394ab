// The format checks on typical valid values, and one traced "format" keyword: what a traced
// string value costs per built-in format.
#include <benchmark/benchmark.h>

#include <string_view>

#include "json/reader.h"
#include "tessaly/compiler.h"
#include "tessaly/keywords/format.h"
#include "tessaly/keywords/format_checks.h"

namespace quorvela::tessaly {
namespace {

// Times format checks one at a time. BM_Check calls a check through a function pointer on a fixed
// text, and each capture below supplies that pair, so the cases differ only in check and input.
// BM_TraceFormat takes the longer way, through a compiled validator and its event callback.
// Neither looks at whether the text was accepted, so a text that is no longer valid would only
// shift the time.
void BM_Check(benchmark::State& state, bool (*check)(std::string_view), std::string_view text) {
  for (auto _ : state) benchmark::DoNotOptimize(check(text));
}

// BM_Check takes a pointer to a function of exactly one string_view; this wrapper and the next
// have that type.
bool email(std::string_view s) { return check_email(s); }
bool idn_email(std::string_view s) { return check_idn_email(s); }

// Second 60 is a leap second, which RFC 3339 admits at 23:59 UTC, and February 29 exists because
// 2024 is a leap year.
BENCHMARK_CAPTURE(BM_Check, date_time, check_date_time, "2024-02-29T23:59:60.123+00:00");
BENCHMARK_CAPTURE(BM_Check, duration, check_duration, "P1Y2M3DT4H5M6S");
BENCHMARK_CAPTURE(BM_Check, uuid, check_uuid, "2eb8aa08-aa98-11ea-b4aa-73b441d16380");
BENCHMARK_CAPTURE(BM_Check, ipv4, check_ipv4, "192.168.100.200");
BENCHMARK_CAPTURE(BM_Check, ipv6, check_ipv6, "2001:db8:85a3::8a2e:370:7334");
BENCHMARK_CAPTURE(BM_Check, uri, check_uri, "https://user@example.com:8443/a/b?c=d#e");
BENCHMARK_CAPTURE(BM_Check, iri, check_iri, "http://\xC6\x92\xC3\xB8\xC3\xB8.com/\xCF\x80?q=1");
BENCHMARK_CAPTURE(BM_Check, uri_template, check_uri_template, "/users/{id}/items{?page,size}");
BENCHMARK_CAPTURE(BM_Check, hostname, check_hostname, "api.eu-west-1.example.com");
BENCHMARK_CAPTURE(BM_Check, hostname_a_label, check_hostname, "xn--9n2bp8q.xn--9t4b11yi5a");
BENCHMARK_CAPTURE(BM_Check, idn_hostname, check_idn_hostname,
                  "\xEC\x8B\xA4\xEB\xA1\x80.\xED\x85\x8C\xEC\x8A\xA4\xED\x8A\xB8");
BENCHMARK_CAPTURE(BM_Check, email, email, "joe.bloggs@mail.example.com");
// The same address as in the email case, so the two times compare the checks on equal input.
BENCHMARK_CAPTURE(BM_Check, idn_email_ascii, idn_email, "joe.bloggs@mail.example.com");
BENCHMARK_CAPTURE(BM_Check, idn_email_quoted, idn_email, "\"\xCE\xB4\xCE\xBF\"@example.com");

// One compiled {"format": name} traced on a valid string: the keyword's whole cost.
void BM_TraceFormat(benchmark::State& state, const char* schema, const char* instance) {
  // Compiling and parsing happen once, before the loop, so only trace is timed.
  ValidatorOptions options;
  options.set_draft(referencing::Draft::Draft7);
  auto compiled = compile_document(options, json::parse(schema).value());
  const json::Value value = json::parse(instance).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(compiled->trace(value, [](const TraceEvent& e) {
      benchmark::DoNotOptimize(e.outcome);
    }));
  }
}
BENCHMARK_CAPTURE(BM_TraceFormat, date, R"({"format": "date"})", R"("2024-02-29")");
BENCHMARK_CAPTURE(BM_TraceFormat, email, R"({"format": "email"})", R"("joe@example.com")");
BENCHMARK_CAPTURE(BM_TraceFormat, regex, R"({"format": "regex"})", R"("^[a-z]+(?:-[a-z]+)*$")");

}  // namespace
}  // namespace quorvela::tessaly
