#include "base/hash.h"

#include <chrono>
#include <random>

namespace quorvela::base {

HashKeys draw_hash_keys() noexcept {
  HashKeys keys{0, 0};
  try {
    std::random_device rd;
    keys.k0 = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    keys.k1 = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  } catch (...) {
    // No entropy source: fall back to addresses and time, still different per process.
    keys.k0 = reinterpret_cast<std::uintptr_t>(&keys) * 0x9E3779B97F4A7C15ull;
    keys.k1 = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }
  keys.k0 |= 1;
  keys.k1 |= 1;
  return keys;
}

void Hasher::write(const void* data, std::size_t len) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t n = len;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    mix(w);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    // The tail length goes into the top byte so that "a" and "a\0" differ.
    mix(w ^ (static_cast<std::uint64_t>(n) << 56));
  }
  mix(len);
}

}  // namespace quorvela::base
