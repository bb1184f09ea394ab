#include "zembra/layout.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>

#include "base/check.h"
#include "base/once.h"

namespace quorvela::zembra {

// ---------------------------------------------------------------- index

namespace {

// Tags 1 to 2^32 - 1, each once, then 0 for good: the count is 64 bits, so it never comes round
// to a tag handed out before (whose positions texts may still keep).
std::uint32_t next_index_tag() noexcept {
  static std::atomic<std::uint64_t> handed{0};
  const std::uint64_t tag = handed.fetch_add(1, std::memory_order_relaxed) + 1;
  return tag <= UINT32_MAX ? static_cast<std::uint32_t>(tag) : 0;
}

}  // namespace

SlotIndex::SlotIndex(const SlotLayout& layout) : SlotIndex(layout, next_index_tag()) {}

SlotIndex::SlotIndex(const SlotLayout& layout, std::uint32_t tag) : tag_(tag) {
  const std::size_t n = layout.size();
  slots_.reserve(n);
  layout.for_each([&](const Location& location, SlotKind kind, std::uint8_t side) {
    slots_.push_back(Slot{location, kind, side, 0});
  });
  // Every slot a kept position can name: positions past 32 bits are never kept, and under tag 0
  // (every text's word before a first lookup) none is.
  kept_size_ = tag == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
  reader_notes_ = std::make_unique<std::uint8_t[]>(n);
  // A map holds every location once.
  location_buckets::fill(buckets_, location_buckets::capacity_for(n), n,
                         [this](std::size_t k) { return location(k).hash(); });
  credits_ = index_sibling_credits_of(
      n, [&](std::size_t i) { return location(i).text(); },
      [&](std::size_t i) { return slots_[i].kind; }, [&](std::size_t i) { return slots_[i].side; },
      [&](std::string_view text) { return index_of(text, base::hash_bytes(text)); });
  // Whether the slot at `at`, a Member under the parent (read by the scan below), is member `k`:
  // the text after the parent's and its "/" is k in decimal.
  const auto is_member_number = [&](std::size_t at, std::size_t parent_size, std::size_t k) {
    char digits[20];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, k);
    return location(at).text().substr(parent_size + 1) ==
           std::string_view(digits, static_cast<std::size_t>(end - digits));
  };
  // The builder puts the members of an "enum", "type" or "required" array right before the slot
  // of the keyword, in the order of the array; whatever was there before (a pre-mark) keeps its
  // own place, and such a keyword is left to the lookup by location.
  for (std::size_t p = 0; p < n; ++p) {
    if (!credits_.has_members(p)) continue;
    const std::string_view parent = location(p).text();
    std::size_t m = 0;
    while (m < 255 && m < p && slots_[p - 1 - m].kind == SlotKind::Member) {
      const std::string_view text = location(p - 1 - m).text();
      if (!text.starts_with(parent) || text.size() <= parent.size() || text[parent.size()] != '/') {
        break;
      }
      ++m;
    }
    bool in_order = true;
    for (std::size_t k = 0; k < m && in_order; ++k) {
      in_order = is_member_number(p - m + k, parent.size(), k);
    }
    slots_[p].members_in_order = in_order ? static_cast<std::uint8_t>(m) : 0;
  }
}

std::size_t SlotIndex::look_up_and_keep(const Location& location) const noexcept {
  const std::optional<std::size_t> found = index_of(location.text(), location.hash());
  if (!found) return kNoPosition;
  if (*found < kept_size_) location.keep_position(tag_, static_cast<std::uint32_t>(*found));
  return *found;
}

// ---------------------------------------------------------------- layout

struct SlotLayout::Lazy {
  base::OnceFlag once;
  std::unique_ptr<SlotIndex> index;
};

SlotLayout::SlotLayout() : lazy_(std::make_unique<Lazy>()) {}
SlotLayout::~SlotLayout() = default;
SlotLayout::SlotLayout(SlotLayout&&) noexcept = default;
SlotLayout& SlotLayout::operator=(SlotLayout&&) noexcept = default;

SlotLayout SlotLayout::of(const KeywordCoverageMap& map) {
  SlotRuns runs;
  return runs.layout_of(map);
}

const SlotIndex& SlotLayout::index() const {
  lazy_->once.call([&] { lazy_->index = std::make_unique<SlotIndex>(*this); });
  return *lazy_->index;
}

bool SlotLayout::indexed() const noexcept {
  return lazy_ != nullptr && lazy_->once.done();
}

// ---------------------------------------------------------------- runs

namespace {

// Where the owner of a location ends: after "/components/<kind>/<name>", else after the first two
// segments (a definition, or a part of the root schema).
std::size_t owner_end(std::string_view text) noexcept {
  const std::size_t segments = text.starts_with("/components/") ? 3 : 2;
  std::size_t at = 0;
  for (std::size_t s = 0; s < segments; ++s) {
    const std::size_t next = text.find('/', at + 1);
    if (next == std::string_view::npos) return text.size();
    at = next;
  }
  return at;
}

bool is_reference_slot(std::string_view text) noexcept { return text.ends_with("/$ref"); }

}  // namespace

SlotRuns::SlotRuns() : SlotRuns(&SlotRuns::content_hash) {}

SlotRuns::SlotRuns(RunHash hash) : hash_(hash), store_(std::make_shared<SlotStore>()) {}

SlotRuns::~SlotRuns() = default;

std::uint64_t SlotRuns::content_hash(std::span<const KeywordCoverageMap::Entry> run) noexcept {
  // Every location carries a keyed hash of its text already, so a multiply-rotate fold over
  // those is enough to spread runs over the table; runs of equal hash are still told apart slot
  // by slot.
  std::uint64_t h = run.size() * 0x9E3779B97F4A7C15ull;
  for (const auto& e : run) {
    const std::uint64_t slot = static_cast<std::uint64_t>(e.slot.kind) << 8 | e.slot.side;
    h = (std::rotl(h, 23) ^ e.location.hash() ^ slot) * 0xBF58476D1CE4E5B9ull;
  }
  return h ^ (h >> 31);
}

SlotLayout::Run SlotRuns::intern(std::span<const KeywordCoverageMap::Entry> run) {
  // Never 0, which marks an empty bucket.
  const std::uint64_t hash = hash_(run) | 1;
  SlotStore& store = *store_;
  if ((runs_.size() + 1) * 2 > buckets_.size()) grow();
  const std::size_t mask = buckets_.size() - 1;
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  for (; buckets_[i].hash != 0; i = (i + 1) & mask) {
    if (buckets_[i].hash != hash) continue;
    const SlotLayout::Run r = runs_[buckets_[i].run];
    if (r.size != run.size()) continue;
    bool same = true;
    for (std::uint32_t k = 0; k < r.size && same; ++k) {
      const auto& e = run[k];
      same = store.kinds[r.begin + k] == e.slot.kind && store.sides[r.begin + k] == e.slot.side &&
             store.locations[r.begin + k] == e.location;
    }
    if (same) return r;
  }
  QV_CHECK(store.locations.size() + run.size() < 0xFFFFFFFFull, "slot store too large");
  const SlotLayout::Run r{static_cast<std::uint32_t>(store.locations.size()),
                          static_cast<std::uint32_t>(run.size())};
  for (const auto& e : run) {
    store.locations.push_back(e.location);
    store.kinds.push_back(e.slot.kind);
    store.sides.push_back(e.slot.side);
  }
  buckets_[i] = Bucket{hash, static_cast<std::uint32_t>(runs_.size())};
  runs_.push_back(r);
  return r;
}

void SlotRuns::grow() {
  std::vector<Bucket> old = std::move(buckets_);
  buckets_.assign(old.empty() ? 64 : old.size() * 2, Bucket{});
  const std::size_t mask = buckets_.size() - 1;
  for (const Bucket& b : old) {
    if (b.hash == 0) continue;
    std::size_t i = static_cast<std::size_t>(b.hash) & mask;
    while (buckets_[i].hash != 0) i = (i + 1) & mask;
    buckets_[i] = b;
  }
}

SlotLayout SlotRuns::layout_of(const KeywordCoverageMap& map) {
  SlotLayout layout;
  layout.store_ = store_;
  layout.size_ = map.size();
  const std::span<const KeywordCoverageMap::Entry> entries = map.entries();
  std::size_t start = 0;
  std::string_view owner;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view text = entries[i].location.text();
    // Most slots belong to the owner of the one before: a prefix test settles them.
    const bool same_owner = i > 0 && !owner.empty() && text.starts_with(owner) &&
                            (text.size() == owner.size() || text[owner.size()] == '/');
    if (!same_owner) owner = text.substr(0, owner_end(text));
    if (i > start && (!same_owner || is_reference_slot(text))) {
      layout.runs_.push_back(intern(entries.subspan(start, i - start)));
      start = i;
    }
  }
  if (start < entries.size()) layout.runs_.push_back(intern(entries.subspan(start)));
  layout.runs_.shrink_to_fit();
  return layout;
}

// ---------------------------------------------------------------- counted slots

CountedSlots::Entries CountedSlots::entries() const noexcept {
  Entries out;
  if (layout_ == nullptr || layout_->empty()) return out;
  out.first.store_ = layout_->store();
  out.first.run_ = layout_->runs().data();
  out.first.counts_ = counts_ != nullptr ? counts_->slots.data() : nullptr;
  out.last = out.first;
  out.last.index_ = layout_->size();
  return out;
}

std::optional<KeywordSlot> CountedSlots::get(std::string_view text) const {
  if (layout_ == nullptr) return std::nullopt;
  const SlotIndex& index = layout_->index();
  const auto at = index.index_of(text, base::hash_bytes(text));
  if (!at) return std::nullopt;
  if (counts_ != nullptr) return counts_->slots[*at];
  return KeywordSlot::make(index.kind(*at), index.side(*at));
}

void CountedSlots::make_counts() {
  static const SlotLayout kEmpty;
  const SlotIndex& index = (layout_ != nullptr ? *layout_ : kEmpty).index();
  auto counts = std::make_unique<Counts>();
  counts->index = &index;
  // Each slot written once, whole, rather than zeroed and then given its kind and side.
  counts->slots.reserve(index.size());
  for (std::size_t i = 0; i < index.size(); ++i) {
    counts->slots.push_back(KeywordSlot::make(index.kind(i), index.side(i)));
  }
  counts_ = std::move(counts);
}

KeywordSlot* CountedSlots::find(std::string_view text) {
  start_counting();
  const auto at = counts_->index->index_of(text, base::hash_bytes(text));
  return at ? &counts_->slots[*at] : nullptr;
}

KeywordSlot* CountedSlots::find_child(const Location& parent, std::string_view segment) {
  return find_child_location(parent, segment, [this](std::string_view text) { return find(text); });
}

KeywordSlot* CountedSlots::find_child(const Location& parent, std::uint64_t index) {
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  return find_child(parent, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

std::size_t CountedSlots::uncovered_keywords() {
  start_counting();
  if (counts_->uncovered < 0) {
    counts_->uncovered = 0;
    for (const KeywordSlot& s : counts_->slots) {
      if (s.kind == SlotKind::Keyword && !slot_is_covered(s)) ++counts_->uncovered;
    }
  }
  return static_cast<std::size_t>(counts_->uncovered);
}

}  // namespace quorvela::zembra
