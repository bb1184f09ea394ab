// Translation cost (once per distinct pattern per compilation) and search cost (once per traced
// value) of typical schema patterns.
#include <benchmark/benchmark.h>

#include <string>

#include "tessaly-regex/engine.h"
#include "tessaly-regex/translate.h"
#include "tessaly-regex/syntax.h"

namespace tr = quorvela::tessaly_regex;

namespace {

// Times the two stages a schema pattern goes through: translation from ECMA syntax, and searching
// with the compiled result. The patterns differ in what they ask of the translator, since the
// first has no backslash escapes and the other two do. The search benchmarks share one template,
// so both engines get the same translated text and subject, and their times can be compared
// directly.
constexpr const char* kPlain = "^[a-z][a-z0-9-]{2,62}[a-z0-9]$";
constexpr const char* kEscapes =
    "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})$";
constexpr const char* kEmail = "^[\\w.+-]+@[\\w-]+\\.[\\w.-]+$";

void BM_TranslateUnchanged(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tr::translate_ecma_regex(kPlain));
}
BENCHMARK(BM_TranslateUnchanged);

void BM_TranslateRewritten(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tr::translate_ecma_regex(kEscapes));
}
BENCHMARK(BM_TranslateRewritten);

void BM_PatternMatchesEverything(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tr::pattern_matches_everything(kEmail));
}
BENCHMARK(BM_PatternMatchesEverything);

// Regex needs a static compile that returns a result holding a pointer-like object with search.
// Translation and compilation come before the loop, so the search alone is timed. A pattern the
// engine refuses marks the benchmark as failed instead of ending the run.
template <typename Regex>
void search(benchmark::State& state, const char* pattern, const std::string& subject) {
  auto translated = tr::translate_ecma_regex(pattern);
  auto regex = Regex::compile(translated->text());
  if (!regex.ok()) {
    state.SkipWithError("pattern did not compile");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize((*regex)->search(subject));
}

void BM_BacktrackingSearchDate(benchmark::State& state) {
  // The subject takes both optional paths of the pattern: .789 fills the fraction group, and
  // +02:00 takes the offset branch rather than Z.
  search<tr::BacktrackingRegex>(state, kEscapes, "2024-05-17T12:34:56.789+02:00");
}
BENCHMARK(BM_BacktrackingSearchDate);

void BM_AutomatonSearchDate(benchmark::State& state) {
  search<tr::AutomatonRegex>(state, kEscapes, "2024-05-17T12:34:56.789+02:00");
}
BENCHMARK(BM_AutomatonSearchDate);

void BM_BacktrackingSearchEmail(benchmark::State& state) {
  // The domain class before the literal dot excludes dots, so it stops after example-mail, and the
  // last class takes co.uk.
  search<tr::BacktrackingRegex>(state, kEmail, "first.last+tag@example-mail.co.uk");
}
BENCHMARK(BM_BacktrackingSearchEmail);

void BM_AutomatonSearchEmail(benchmark::State& state) {
  search<tr::AutomatonRegex>(state, kEmail, "first.last+tag@example-mail.co.uk");
}
BENCHMARK(BM_AutomatonSearchEmail);

}  // namespace
