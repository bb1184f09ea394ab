// trace's filter of the events that copies of one place give twice (CompiledValidator::trace).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/flat_set.h"
#include "tessaly/node.h"
#include "tessaly/verdicts.h"

namespace quorvela::tessaly {

// Keeps one event per keyword, value and side among those given inside nodes whose place has
// another node. Each part of an event is numbered once per call, and an event is kept as one word
// of those numbers (8 bytes), so that a body of many values keeps little per event:
//  - a keyword by its location: by the identity of the Location's stored text, and a text first
//    met under another identity by its stored hash, confirmed on the text itself, so that two
//    locations whose hashes collide are never taken for one and no event is dropped for it;
//  - a value by its path, each link numbered when first met from its parent's number and its own
//    index or name (names compared in full);
//  - a name that propertyNames gives events for by its identity, in a table of its own (few
//    events have one).
class OncePerSide {
 public:
  // `text_hash`: a location's hash (its stored one; a test may make every hash collide).
  using TextHash = std::uint64_t (*)(const Location&);
  explicit OncePerSide(TextHash text_hash = stored_hash) noexcept : text_hash_(text_hash) {}

  // Whether `event` is the first of its keyword, value and side in the call; `name`: the property
  // name propertyNames gives it for (TraceContext::traced_name), else null.
  bool first(const TraceEvent& event, const void* name);

 private:
  static constexpr std::uint32_t kRoot = 1;
  // Location numbers leave the key's low two bits to the outcome.
  static constexpr std::size_t kMaxLocations = (std::size_t{1} << 30) - 1;

  // An event: path number (high half, never 0), location number and outcome.
  struct Given {
    std::uint64_t key = 0;
    bool empty() const noexcept { return key == 0; }
    std::uint64_t hash() const noexcept { return VerdictTable::mix(key, 0); }
    friend bool operator==(const Given&, const Given&) = default;
  };
  struct Named {
    std::uint64_t key = 0;
    const void* name = nullptr;
    bool empty() const noexcept { return key == 0; }
    std::uint64_t hash() const noexcept {
      return VerdictTable::mix(key, reinterpret_cast<std::uintptr_t>(name));
    }
    friend bool operator==(const Named&, const Named&) = default;
  };
  // A location's number by the identity of its text, and by its hash among the numbered texts.
  struct ByIdentity {
    const void* identity = nullptr;
    std::uint32_t id = 0;  // 0: a free slot
    bool empty() const noexcept { return id == 0; }
    std::uint64_t hash() const noexcept {
      return VerdictTable::mix(reinterpret_cast<std::uintptr_t>(identity), 0);
    }
  };
  struct ByText {
    std::uint64_t text_hash = 0;
    std::uint32_t id = 0;  // 0: a free slot
    bool empty() const noexcept { return id == 0; }
    std::uint64_t hash() const noexcept { return text_hash; }
  };
  // A link of a path under its parent's number: its index, or its name (`name_size` bytes from
  // the address in `value`).
  static constexpr std::uint32_t kIndex = ~std::uint32_t{0};
  struct Link {
    std::uint64_t value = 0;
    std::uint32_t parent = 0;
    std::uint32_t id = 0;  // 0: a free slot
    std::uint32_t name_size = kIndex;
    std::uint32_t mixed = 0;
    bool empty() const noexcept { return id == 0; }
    std::uint64_t hash() const noexcept { return mixed; }
  };

  static std::uint64_t stored_hash(const Location& location) noexcept { return location.hash(); }
  std::uint32_t location_id(const Location& location);
  std::uint32_t numbered_id(const Location& location);
  std::uint32_t path_id(const InstancePath& path);

  TextHash text_hash_;
  // The numbers of the locations met last, by identity (direct-mapped): most events repeat a
  // location met shortly before, and are numbered without a lookup of the tables.
  struct Recent {
    const void* identity = nullptr;
    std::uint32_t id = 0;
  };
  std::array<Recent, 256> recent_{};
  base::FlatSet<Given, 64> given_;
  base::FlatSet<Named, 0> named_;
  base::FlatSet<ByIdentity, 16> by_identity_;
  base::FlatSet<ByText, 16> by_text_;
  std::vector<std::string_view> texts_;
  // The Locations numbered, held for the call so that an identity stays its text's.
  std::vector<Location> held_;
  base::FlatSet<Link, 16> links_;
  std::uint32_t next_id_ = kRoot + 1;
  std::vector<const InstancePath*> unnumbered_;
};

}  // namespace quorvela::tessaly
