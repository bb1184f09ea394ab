// A seeded 64-bit streaming hasher. The keys are drawn from the operating system's random source
// once per process, so hashes are never stored or compared across processes and no output may
// depend on the iteration order of a table that uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvela::base {

struct HashKeys {
  std::uint64_t k0;
  std::uint64_t k1;
};

// Keys drawn from the system's entropy (or, without one, from addresses and time), never zero.
HashKeys draw_hash_keys() noexcept;

// The process keys; fixed on first use (thread-safe), never zero. Inline: every hash asks, and a
// call per hash would cost more than the test of the guard.
inline const HashKeys& process_hash_keys() noexcept {
  static const HashKeys keys = draw_hash_keys();
  return keys;
}

inline std::uint64_t folded_multiply(std::uint64_t a, std::uint64_t b) noexcept {
  const unsigned __int128 full = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(full) ^ static_cast<std::uint64_t>(full >> 64);
}

class Hasher {
 public:
  Hasher() noexcept : Hasher(process_hash_keys()) {}
  explicit Hasher(const HashKeys& keys) noexcept : state_(keys.k0), key_(keys.k1) {}

  void write_u8(std::uint8_t v) noexcept { mix(v); }
  void write_u32(std::uint32_t v) noexcept { mix(v); }
  void write_u64(std::uint64_t v) noexcept { mix(v); }
  void write(const void* data, std::size_t len) noexcept;
  void write(std::string_view s) noexcept { write(s.data(), s.size()); }

  std::uint64_t finish() const noexcept { return folded_multiply(state_ ^ key_, kMul2); }

 private:
  static constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
  static constexpr std::uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;

  void mix(std::uint64_t v) noexcept { state_ = folded_multiply(state_ ^ v, kMul1 ^ key_); }

  std::uint64_t state_;
  std::uint64_t key_;
};

inline std::uint64_t hash_bytes(std::string_view s) noexcept {
  Hasher h;
  h.write(s);
  return h.finish();
}

// Adapter for std::unordered_map / std::unordered_set keyed by text.
struct SeededStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return hash_bytes(s); }
  std::size_t operator()(const std::string& s) const noexcept { return hash_bytes(s); }
  std::size_t operator()(const char* s) const noexcept { return hash_bytes(s); }
};

// Adapter for integral keys and pointers.
struct SeededIntHash {
  template <typename T>
  std::size_t operator()(T v) const noexcept {
    Hasher h;
    if constexpr (std::is_pointer_v<T>) {
      h.write_u64(reinterpret_cast<std::uintptr_t>(v));
    } else {
      h.write_u64(static_cast<std::uint64_t>(v));
    }
    return h.finish();
  }
};

}  // namespace quorvela::base
