// libFuzzer target: pattern translation, the syntax judgements, and both engines over the
// translated text (compiled and searched against the pattern text itself).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessaly-regex/engine.h"
#include "tessaly-regex/syntax.h"
#include "tessaly-regex/translate.h"

namespace rx = quorvela::tessaly_regex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view pattern(reinterpret_cast<const char*>(data), size);
  auto translated = rx::translate_ecma_regex(pattern);
  (void)rx::pattern_matches_everything(pattern);
  (void)rx::pattern_never_matches(pattern);
  if (!translated.ok()) {
    (void)translated.error().message();
    return 0;
  }
  if (auto regex = rx::BacktrackingRegex::compile(translated->text()); regex.ok()) {
    (void)(*regex)->search(pattern);
  }
  if (!translated->needs_backtracking()) {
    if (auto regex = rx::AutomatonRegex::compile(translated->text()); regex.ok()) {
      (void)(*regex)->search(pattern);
    }
  }
  return 0;
}
