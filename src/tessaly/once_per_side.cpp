// trace's filter of the events that copies of one place give twice. This file's external
// interface is once_per_side.h.
#include "tessaly/once_per_side.h"

#include <functional>

#include "base/check.h"
#include "base/hash.h"

namespace quorvela::tessaly {

// Packs the event into one word and reports whether that word was new to its table. Events with a
// name go to a separate table, so they never match a nameless event with the same key.
bool OncePerSide::first(const TraceEvent& event, const void* name) {
  // Path 1, location 3 and outcome 1 give (1 << 32) | (3 << 2) | 1 = 0x10000000D. Path numbers
  // start at 1, so the key is never 0, which the tables read as a free slot.
  const std::uint64_t key = (std::uint64_t{path_id(event.instance_path)} << 32) |
                            (std::uint64_t{location_id(event.location)} << 2) |
                            static_cast<std::uint8_t>(event.outcome);
  bool added;
  if (name == nullptr) [[likely]] {
    given_.find_or_add(Given{key}, std::equal_to<Given>(), added);
  } else {
    named_.find_or_add(Named{key, name}, std::equal_to<Named>(), added);
  }
  return added;
}

std::uint32_t OncePerSide::location_id(const Location& location) {
  // Two identities can share a slot; the later one overwrites it, and the earlier is looked up in
  // the tables again when it returns.
  Recent& recent = recent_[(reinterpret_cast<std::uintptr_t>(location.identity()) >> 4) %
                           recent_.size()];
  if (recent.identity == location.identity()) return recent.id;
  recent.identity = location.identity();
  recent.id = numbered_id(location);
  return recent.id;
}

std::uint32_t OncePerSide::numbered_id(const Location& location) {
  bool added;
  // The number offered here is provisional: it stands only if the text proves new below.
  ByIdentity& known = by_identity_.find_or_add(
      ByIdentity{location.identity(), static_cast<std::uint32_t>(texts_.size() + 1)},
      [](const ByIdentity& a, const ByIdentity& b) { return a.identity == b.identity; },
      added);
  if (!added) return known.id;
  // Held for the call, so that the identity stays this text's.
  held_.push_back(location);
  const std::string_view text = location.text();
  const ByText& numbered =
      by_text_.find_or_add(ByText{text_hash_(location), known.id},
                           [&](const ByText& a, const ByText& b) {
                             return a.text_hash == b.text_hash && texts_[a.id - 1] == text;
                           },
                           added);
  if (added) {
    // Checked before the push, so the highest number is 2^30 - 1, which shifted left by two still
    // stays below the path half of the key.
    QV_CHECK(texts_.size() < kMaxLocations, "too many keyword locations in one trace");
    texts_.push_back(text);
  }
  // A text numbered already under another identity keeps its number.
  known.id = numbered.id;
  return known.id;
}

std::uint32_t OncePerSide::path_id(const InstancePath& path) {
  const InstancePath* p = &path;
  if (p->is_root()) return kRoot;
  if (p->call_id() != 0) return p->call_id();
  unnumbered_.clear();
  // Climbs to the nearest numbered ancestor or the root; the loop below then goes back down,
  // because each link's key needs its parent's number. With nothing numbered yet, /a/0 gives "a" 2
  // and index 0 under it 3.
  for (; !p->is_root() && p->call_id() == 0; p = p->parent()) unnumbered_.push_back(p);
  std::uint32_t id = p->is_root() ? kRoot : p->call_id();
  for (std::size_t i = unnumbered_.size(); i-- > 0;) {
    const InstancePath& link = *unnumbered_[i];
    Link key;
    key.parent = id;
    key.id = next_id_;
    std::string_view name;
    std::uint64_t own;
    if (link.is_index()) {
      key.value = link.index();
      own = key.value;
    } else {
      name = link.name();
      key.value = reinterpret_cast<std::uintptr_t>(name.data());
      key.name_size = static_cast<std::uint32_t>(name.size());
      // A name of this size would be taken for an index.
      QV_CHECK(key.name_size != kIndex, "property name too long to number");
      // Hashes the bytes, not the address, so that equal names stored apart can meet in the table.
      own = base::hash_bytes(name);
    }
    key.mixed = static_cast<std::uint32_t>(
        VerdictTable::mix(std::uint64_t{id} * 2 + (link.is_index() ? 1 : 0), own));
    bool added;
    id = links_
             .find_or_add(key,
                          [&](const Link& a, const Link& b) {
                            if (a.parent != b.parent || a.name_size != b.name_size) {
                              return false;
                            }
                            if (a.name_size == kIndex) return a.value == b.value;
                            return a.value == b.value ||
                                   std::string_view(reinterpret_cast<const char*>(a.value),
                                                    a.name_size) == name;
                          },
                          added)
             .id;
    // A link already known leaves next_id_ unused for the next new one.
    if (added) {
      QV_CHECK(next_id_ != ~std::uint32_t{0}, "too many values in one trace");
      ++next_id_;
    }
    link.set_call_id(id);
  }
  return id;
}

}  // namespace quorvela::tessaly
