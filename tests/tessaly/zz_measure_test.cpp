#include <gtest/gtest.h>
#include <cstring>
#include <cstdio>
#include <vector>
#include "base/stack.h"
#include "object_keywords_util.h"
namespace quorvela::tessaly {
namespace {
using namespace testing;
json::Value nested_all_of(std::size_t depth, const char* kw) {
  json::Builder b;
  json::ValueRef v = b.object({{"type", b.string("string")}});
  for (std::size_t i = 0; i < depth; ++i) {
    if (std::string(kw) == "not") v = b.object({{"not", b.object({{"not", v}})}});
    else if (std::string(kw) == "properties") v = b.object({{"properties", b.object({{"a", v}})}});
    else v = b.object({{kw, b.array({v})}});
  }
  return b.finish(v);
}
__attribute__((noinline)) std::size_t measure(const std::function<void()>& f) {
  constexpr std::size_t kSpan = 6 << 20;
  volatile char* probe = (volatile char*)__builtin_alloca(16);
  char* top = (char*)probe;
  // fill below
  char* low = top - kSpan;
  std::memset(low, 0xAB, kSpan - 4096);
  f();
  std::size_t used = 0;
  for (char* p = low; p < top - 4096; ++p) if ((unsigned char)*p != 0xAB) { used = top - p; break; }
  return used;
}
TEST(Measure, PerLevel) {
  for (const char* kw : {"allOf", "anyOf", "oneOf", "not", "properties"}) {
    for (std::size_t depth : {100, 400}) {
      auto r = compile_document(draft_2020(), nested_all_of(depth, kw));
      if (!r.ok()) { printf("%s %zu: %s\n", kw, depth, r.error()->message().c_str()); continue; }
      const CompiledValidator v = std::move(r).value();
      json::Value val = parse("1");
      if (std::string(kw) == "properties") {
        json::Builder b; json::ValueRef x = b.number(1);
        for (std::size_t i = 0; i < depth; ++i) x = b.object({{"a", x}});
        val = b.finish(x);
      }
      std::size_t a = measure([&] { v.is_valid(val); });
      std::size_t b2 = measure([&] { v.validate(val); });
      std::size_t c = measure([&] { v.iter_errors(val); });
      std::size_t d = measure([&] { v.evaluate(val); });
      std::size_t e = measure([&] { v.trace(val, [](const TraceEvent&) {}); });
      std::size_t comp = measure([&] { (void)compile_document(draft_2020(), nested_all_of(depth, kw)); });
      printf("%-10s depth %4zu: is_valid %7zu validate %7zu iter %7zu evaluate %7zu trace %7zu compile %7zu\n", kw, depth, a, b2, c, d, e, comp);
    }
  }
}
}
}
