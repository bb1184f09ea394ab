/*
 * Builds JSON Pointer texts for places in schemas and instances, either as one reference-counted
 * block or as a chain of shared pieces. A block's exact length is computed first, then its bytes
 * are written and last hashed, so the length functions and the writers must agree byte for byte.
 * Chains grow by one link at the end and become text from the last piece backwards. Instance links
 * and evaluation scopes keep the chain they first make in mutable members, so later output extends
 * it. PathInterner shares chains between output units, while an error holds a base and a suffix
 * that are joined on first read.
 */
#include "tessaly/paths.h"

#include <charconv>
#include <new>
#include <utility>
#include <vector>

#include "json/value.h"

namespace quorvela::tessaly {

namespace {

// Shared::Block has room for three characters, so this can be at most 100: "/99" still fits and
// "/100" would not.
constexpr std::uint64_t kSharedIndices = 16;

inline bool needs_escape(std::string_view segment) noexcept {
  return segment.find_first_of("~/") != std::string_view::npos;
}

// Writes `segment` escaped at `out`; returns the position after it.
char* write_escaped(char* out, std::string_view segment) noexcept {
  if (!needs_escape(segment)) {
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes; hence the guard here and in the copies below.
    if (!segment.empty()) std::memcpy(out, segment.data(), segment.size());
    return out + segment.size();
  }
  for (char c : segment) {
    if (c == '~') {
      *out++ = '~';
      *out++ = '0';
    } else if (c == '/') {
      *out++ = '~';
      *out++ = '1';
    } else {
      *out++ = c;
    }
  }
  return out;
}

// Starts at one so that 0 counts as the single digit "0"; 15 is divided once and gives 2. The
// callers size their buffers by this, so it must match what std::to_chars writes.
std::size_t decimal_digits(std::uint64_t v) noexcept {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

}  // namespace

// The root and /0../15 with their texts in the same block: building them allocates nothing, so
// the root, which every default Location is, is there whatever memory is left.
struct Location::Shared {
  // Room for a text's header and the three characters of "/15", laid out as Data::allocate lays
  // out a text on the heap.
  struct alignas(Data) Block {
    unsigned char bytes[sizeof(Data) + 3];
  };
  // Slot 0 holds the root's text and slot 1 + i the text of index i.
  Block blocks[1 + kSharedIndices];
  std::optional<Location> root;
  std::optional<Location> indices[kSharedIndices];

  // Each optional keeps one reference to its text for as long as this object exists, which is what
  // stops a count from reaching zero and freeing memory that never came from the heap.
  Shared() noexcept {
    root.emplace(make_in(&blocks[0], ""));
    for (std::uint64_t i = 0; i < kSharedIndices; ++i) {
      // std::to_chars writes no terminator, so the text's length comes from r.ptr: 7 gives "/7"
      // with length 2, 15 gives "/15" with length 3.
      char buf[4] = {'/'};
      const auto r = std::to_chars(buf + 1, buf + sizeof buf, i);
      indices[i].emplace(make_in(&blocks[1 + i], std::string_view(buf, r.ptr - buf)));
    }
  }
};

// ---------------------------------------------------------------- escaping

void push_escaped_pointer_segment(std::string& out, std::string_view segment) {
  if (!needs_escape(segment)) {
    out.append(segment);
    return;
  }
  // Kept as an offset because resize may move the buffer. For "a/b" the string grows by 4 and
  // write_escaped fills exactly those bytes with "a~1b".
  const std::size_t start = out.size();
  out.resize(start + escaped_pointer_segment_size(segment));
  write_escaped(out.data() + start, segment);
}

std::size_t escaped_pointer_segment_size(std::string_view segment) noexcept {
  std::size_t n = segment.size();
  // Each "~" or "/" becomes two characters, so the comparison adds 1 for it: "a~/b" has 4 bytes
  // and needs 6.
  for (char c : segment) n += (c == '~' || c == '/');
  return n;
}

// ---------------------------------------------------------------- Location

Location::Data* Location::Data::allocate(std::size_t size) {
  // Header and text share one allocation. The text bytes are uninitialised on return, so the
  // caller must write all of them and then call seal() before the hash is used.
  void* block = ::operator new(sizeof(Data) + size);
  Data* d = new (block) Data();
  d->size = size;
  return d;
}

// Built on first use under the static-initialisation guard, so concurrent first uses build them
// once; in static storage and never destroyed, so they outlive every static that holds a Location
// (the count of each text never drops to zero, so it is never freed).
const Location::Shared& Location::shared() noexcept {
  alignas(Shared) static unsigned char storage[sizeof(Shared)];
  static const Shared* const shared = new (storage) Shared();
  return *shared;
}

const Location& Location::root() noexcept { return *Location::shared().root; }

Location::Location() noexcept : Location(root()) {}

Location Location::from_text(std::string_view text) {
  // Sending the empty text to the shared root here, as build does for length 0, keeps empty texts
  // off the heap.
  if (text.empty()) return root();
  return make(text);
}

Location Location::make(std::string_view text) {
  Data* d = Data::allocate(text.size());
  if (!text.empty()) std::memcpy(d->chars(), text.data(), text.size());
  // Must follow the copy, since the hash is computed from the bytes in the block.
  d->seal();
  return Location(d);
}

Location Location::make_in(void* block, std::string_view text) noexcept {
  Data* d = new (block) Data();
  d->size = text.size();
  if (!text.empty()) std::memcpy(d->chars(), text.data(), text.size());
  d->seal();
  return Location(d);
}

Location location_join(const Location& parent, std::string_view segment) {
  const std::string_view head = parent.text();
  // Only the segment is escaped; the parent's text already is. Joining "/a" and "x/y" takes 2 + 1
  // + 4 bytes and gives "/a/x~1y". An empty segment still adds its "/", so the result differs from
  // the parent.
  const std::size_t escaped = escaped_pointer_segment_size(segment);
  return Location::build(head.size() + 1 + escaped, [&](char* out) {
    if (!head.empty()) std::memcpy(out, head.data(), head.size());
    out[head.size()] = '/';
    write_escaped(out + head.size() + 1, segment);
  });
}

Location location_join_index(const Location& parent, std::uint64_t index) {
  // Only children of the root are shared: index 3 under the root allocates nothing, while under
  // "/items" it builds the 8 bytes of "/items/3".
  if (parent.is_root() && index < kSharedIndices) return *Location::shared().indices[index];
  const std::string_view head = parent.text();
  const std::size_t digits = decimal_digits(index);
  return Location::build(head.size() + 1 + digits, [&](char* out) {
    if (!head.empty()) std::memcpy(out, head.data(), head.size());
    out[head.size()] = '/';
    // The range given is exactly as long as the number, so the conversion cannot run out of room
    // and its result needs no check.
    std::to_chars(out + head.size() + 1, out + head.size() + 1 + digits, index);
  });
}

Location join_locations(const Location& base, const Location& suffix) {
  // These two returns copy a reference instead of building a text, and they leave both texts
  // non-empty for the unguarded copies below.
  if (suffix.is_root()) return base;
  if (base.is_root()) return suffix;
  const std::string_view a = base.text();
  const std::string_view b = suffix.text();
  return Location::build(a.size() + b.size(), [&](char* out) {
    std::memcpy(out, a.data(), a.size());
    std::memcpy(out + a.size(), b.data(), b.size());
  });
}

Location root_index_location(std::uint64_t index) {
  return location_join_index(Location::root(), index);
}

// ---------------------------------------------------------------- PathChain

PathChain::Link::~Link() {
  // The links only this one holds are taken off the chain and freed one after another, each with
  // no prefix left to free, rather than each inside the one after it.
  base::Ref<const Link> next = std::move(prefix);
  while (const Link* last = next.release_last()) {
    // The prefix is moved out before the delete, so the destructor that the delete runs finds
    // nothing to release and the stack stays flat however long the chain is. Links are created
    // non-const, which makes the cast valid.
    next = std::move(const_cast<Link*>(last)->prefix);
    delete last;
  }
}

PathChain::PathChain(Location location) {
  if (location.is_root()) return;
  auto* link = new Link();
  // The size is read before the next line moves the location away.
  link->size = location.size();
  link->piece = std::move(location);
  last_ = base::Ref<const Link>(link);
}

// An empty prefix or tail adds no link, so no link holds an empty piece and a chain is the root
// exactly when it has no link. With an empty tail the new chain shares the prefix's last link and
// so has the same identity().
PathChain::PathChain(const PathChain& prefix, Location tail) {
  if (prefix.is_root()) {
    *this = PathChain(std::move(tail));
    return;
  }
  if (tail.is_root()) {
    last_ = prefix.last_;
    return;
  }
  auto* link = new Link();
  link->prefix = prefix.last_;
  // This must come before the move of `tail`, as its size is still needed. The sum stored here
  // lets size() answer without walking the chain.
  link->size = prefix.size() + tail.size();
  link->piece = std::move(tail);
  last_ = base::Ref<const Link>(link);
}

std::string PathChain::text() const {
  std::string out(size(), '\0');
  // Links point only towards the front, so the text is filled from its end: for "/a" then "/bc"
  // the size is 5, "/bc" goes to offset 2 and "/a" to offset 0.
  std::size_t end = out.size();
  for_each_piece_backwards([&](const Location& piece) {
    end -= piece.size();
    if (piece.size() > 0) std::memcpy(out.data() + end, piece.text().data(), piece.size());
  });
  return out;
}

Location PathChain::to_location() const {
  if (!last_) return Location::root();
  // A single piece is returned as another reference to its text, with no new allocation.
  if (!last_->prefix) return last_->piece;
  return Location::build(size(), [&](char* out) {
    std::size_t end = size();
    for_each_piece_backwards([&](const Location& piece) {
      end -= piece.size();
      std::memcpy(out + end, piece.text().data(), piece.size());
    });
  });
}

Location PathChain::to_location(const Location& tail) const {
  if (tail.is_root()) return to_location();
  if (!last_) return tail;
  const std::string_view last = tail.text();
  return Location::build(size() + last.size(), [&](char* out) {
    std::size_t end = size();
    // The tail goes straight after the chain's own text, at offset size(); the pieces then fill
    // the space before it.
    std::memcpy(out + end, last.data(), last.size());
    for_each_piece_backwards([&](const Location& piece) {
      end -= piece.size();
      std::memcpy(out + end, piece.text().data(), piece.size());
    });
  });
}

// Compares piece by piece without assembling the chain's text. The equal sizes checked first keep
// every `end` within `b`; after a mismatch the walk goes on to the first piece but compares
// nothing more.
bool operator==(const PathChain& a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  std::size_t end = b.size();
  bool equal = true;
  a.for_each_piece_backwards([&](const Location& piece) {
    end -= piece.size();
    equal = equal && b.substr(end, piece.size()) == piece.text();
  });
  return equal;
}

// ---------------------------------------------------------------- InstancePath

std::size_t InstancePath::depth() const noexcept {
  std::size_t n = 0;
  for (const InstancePath* p = this; !p->is_root(); p = p->parent_) ++n;
  return n;
}

Location path_to_location(const InstancePath& path) {
  if (path.is_root()) return Location::root();
  if (path.parent()->is_root() && path.is_index()) return root_index_location(path.index());

  // Count the final length first, then write the segments from the innermost link backwards, so
  // the text is allocated once and the chain is walked without a stack of its own.
  std::size_t length = 0;
  for (const InstancePath* p = &path; !p->is_root(); p = p->parent()) {
    // The 1 is for the "/" before each segment. For the links "items", 3 and "a/b" the sum is 6 +
    // 2 + 5 = 13, the length of "/items/3/a~1b".
    length += 1 + (p->is_index() ? decimal_digits(p->index())
                                 : escaped_pointer_segment_size(p->name()));
  }
  return Location::build(length, [&](char* out) {
    // Moves back by exactly what the counting loop added for each link, so it reaches `out` after
    // the outermost one.
    char* end = out + length;
    for (const InstancePath* p = &path; !p->is_root(); p = p->parent()) {
      if (p->is_index()) {
        const std::size_t digits = decimal_digits(p->index());
        std::to_chars(end - digits, end, p->index());
        end -= digits;
      } else {
        const std::size_t size = escaped_pointer_segment_size(p->name());
        write_escaped(end - size, p->name());
        end -= size;
      }
      *--end = '/';
    }
  });
}

namespace {

// The piece a non-root link adds to its parent's path: "/" and its segment (shared for the
// indices 0 to 15).
Location link_piece(const InstancePath& link) {
  if (link.is_index()) return root_index_location(link.index());
  return location_join(Location::root(), link.name());
}

}  // namespace

PathChain path_to_chain(const InstancePath& path) {
  if (path.is_root()) return PathChain();
  // An empty chain_ on a non-root link means that it has not been made yet, because every such
  // link adds at least a "/".
  if (!path.chain_.is_root()) return path.chain_;
  // The links without a chain yet, from this one up (mostly this one alone: its parent's output
  // came first), are given theirs from the outermost down, without recursing by the depth.
  std::vector<const InstancePath*> open;
  const InstancePath* p = &path;
  // Stops at the nearest ancestor that already has a chain, or at the root. If only "a" of a, b, c
  // has one, `open` is c, b and the loop below starts from "/a", giving b "/a/b" and then c
  // "/a/b/c".
  for (; !p->is_root() && p->chain_.is_root(); p = p->parent()) open.push_back(p);
  PathChain chain = p->is_root() ? PathChain() : p->chain_;
  for (std::size_t i = open.size(); i-- > 0;) {
    chain = PathChain(chain, link_piece(*open[i]));
    open[i]->chain_ = chain;
  }
  return chain;
}

// ---------------------------------------------------------------- evaluation paths

const PathChain& EvaluationScope::evaluation_chain() const {
  // Asks the parent first, so the enclosing scopes get their chains too, and each is made once.
  if (!evaluation_chain_) {
    evaluation_chain_.emplace(parent_ ? PathChain(parent_->evaluation_chain(), *relative_)
                                      : PathChain(*relative_));
  }
  return *evaluation_chain_;
}

const PathChain& EvaluationScope::evaluation_chain(PathInterner& paths) const {
  // Both overloads fill the same member, so whichever runs first on a scope decides whether its
  // chain comes from the interner.
  if (!evaluation_chain_) {
    evaluation_chain_.emplace(
        paths.extend(parent_ ? parent_->evaluation_chain(paths) : PathChain(), *relative_, 0));
  }
  return *evaluation_chain_;
}

const Location& EvaluationScope::evaluation_path() const {
  if (!evaluation_path_) evaluation_path_ = evaluation_chain().to_location();
  return *evaluation_path_;
}

Location EvaluationScope::suffix_of(const Location& keyword) const {
  const std::string_view prefix = target_->text();
  // With the target "/$defs/a", the keyword "/$defs/a/type" gives "/type", and a keyword equal to
  // the target gives the root. An empty target leaves the keyword as it is, sharing its text.
  if (prefix.empty() || !keyword.starts_with(prefix)) return keyword;
  return Location::from_text(keyword.text().substr(prefix.size()));
}

EvaluationPath EvaluationPath::ready(Location location) noexcept {
  EvaluationPath p;
  p.state_ = State::Ready;
  p.first_ = std::move(location);
  return p;
}

EvaluationPath EvaluationPath::deferred(PathChain base, Location suffix) noexcept {
  EvaluationPath p;
  p.state_ = State::Deferred;
  p.base_ = std::move(base);
  p.second_ = std::move(suffix);
  return p;
}

const Location& EvaluationPath::resolve(const Location& schema_path) {
  switch (state_) {
    case State::Absent:
      // This refers to the caller's argument, so the result lives only as long as that does; the
      // other cases refer to a member.
      return schema_path;
    case State::Deferred:
      // The join needs both parts, so they are dropped only afterwards, which releases this path's
      // references to the chain and the suffix.
      first_ = base_.to_location(second_);
      base_ = PathChain();
      second_ = Location();
      state_ = State::Ready;
      return first_;
    case State::Ready:
      return first_;
  }
  return schema_path;
}

PathChain keyword_evaluation_path(const EvaluationScope& scope, const Location& keyword) {
  return PathChain(scope.evaluation_chain(), scope.suffix_of(keyword));
}

// Hashes the address of the keyword's text rather than its contents, in step with Key's equality:
// equal texts in separate blocks are separate entries.
std::size_t PathInterner::KeyHash::operator()(const Key& k) const noexcept {
  std::uint64_t h = reinterpret_cast<std::uintptr_t>(k.prefix) * 0x9E3779B97F4A7C15ull;
  h ^= reinterpret_cast<std::uintptr_t>(k.keyword.identity()) + 0xD6E8FEB86659FD93ull + (h << 6) +
       (h >> 2);
  h ^= k.skip + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return static_cast<std::size_t>(h);
}

const PathChain& PathInterner::extend(const PathChain& prefix, const Location& keyword,
                                      std::size_t skip) {
  // The key holds the prefix only as an address, but the chain stored under it keeps a reference
  // to that same link, so the address cannot be reused by another chain while the entry exists.
  // The returned reference stays valid as the map grows, since rehashing does not move its
  // elements.
  auto [it, fresh] = chains_.try_emplace(Key{prefix.identity(), keyword, skip});
  if (fresh) {
    it->second = PathChain(prefix, skip == 0 ? keyword
                                             : Location::from_text(keyword.text().substr(skip)));
  }
  return it->second;
}

PathChain keyword_evaluation_path(const EvaluationScope* scope, const Location& keyword,
                                  PathInterner& paths) {
  if (!scope) return paths.extend(PathChain(), keyword, 0);
  const std::string_view target = scope->target_location().text();
  // Passing a length instead of a cut text means that the suffix is built only the first time a
  // key is seen. The target "/$defs/a" gives 8, which leaves "/type" of "/$defs/a/type".
  const std::size_t skip = !target.empty() && keyword.starts_with(target) ? target.size() : 0;
  return paths.extend(scope->evaluation_chain(paths), keyword, skip);
}

EvaluationPath deferred_evaluation_path(const EvaluationScope* scope, const Location& keyword) {
  if (!scope) return EvaluationPath();
  // Both parts are held by value, so the result does not refer back to the scope and can be read
  // after it is gone.
  return EvaluationPath::deferred(scope->evaluation_chain(), scope->suffix_of(keyword));
}

// Arrays are walked but get no entry of their own: {"a":[{"b":{}}]} yields "", "/a/0" and
// "/a/0/b".
std::unordered_map<const void*, Location> index_objects(json::ValueRef root) {
  std::unordered_map<const void*, Location> index;
  std::vector<std::pair<json::ValueRef, Location>> stack;
  stack.emplace_back(root, Location::root());
  while (!stack.empty()) {
    // Moved out before the pop, because the pushes below may reallocate the stack and would
    // invalidate a reference into it.
    auto [value, location] = std::move(stack.back());
    stack.pop_back();
    if (value.is_object()) {
      for (json::ValueRef::MemberRef member : value.members()) {
        const json::ValueRef child = member.value();
        if (child.is_object() || child.is_array()) {
          stack.emplace_back(child, location_join(location, member.key()));
        }
      }
      // Comes after the member loop, which still reads `location` to build the children's paths.
      index.emplace(value.id(), std::move(location));
    } else if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        const json::ValueRef child = value[i];
        if (child.is_object() || child.is_array()) {
          stack.emplace_back(child, location_join_index(location, i));
        }
      }
    }
  }
  return index;
}

}  // namespace quorvela::tessaly
