// Places in schemas and instances.
//
// Location: an immutable JSON Pointer text shared by reference count ("" is the root, otherwise
// "/" + segments joined by "/", each with "~" written "~0" and "/" written "~1"). Copying one
// copies a reference. Its hash is computed once when it is built, because coverage maps look
// Locations up on every traced keyword. The root and the root-level array indices /0 to /15 are
// shared values built once per process and never released.
//
// InstancePath: where the value being validated sits, as a chain of links that live on the
// callers' stacks. It costs nothing until `path_to_location` turns it into a Location, which
// happens only when an error or an output node needs the text.
//
// EvaluationScope / EvaluationPath: when validation passes through a reference, the path by which
// a keyword was reached differs from its location; a scope carries what is needed to derive it,
// and an EvaluationPath holds the result for an error, computed only when read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/hash.h"
#include "base/ref.h"

namespace quorvela::json {
class ValueRef;
}  // namespace quorvela::json

namespace quorvela::tessaly {

// Appends `segment` to `out` with every "~" written "~0" and every "/" written "~1"; a segment
// without either is appended in one copy. Cannot fail.
void push_escaped_pointer_segment(std::string& out, std::string_view segment);
// The length of `segment` once escaped as above.
std::size_t escaped_pointer_segment_size(std::string_view segment) noexcept;

class Location {
 public:
  // The shared root (the empty text).
  Location() noexcept;

  // The shared root Location.
  static const Location& root() noexcept;
  // A Location holding `text` (a JSON Pointer, not checked); the root when `text` is empty.
  static Location from_text(std::string_view text);
  // A Location of `length` bytes written by fill(char* data) (which must write all of them).
  template <typename Fill>
  static Location build(std::size_t length, Fill&& fill) {
    if (length == 0) return root();
    Data* d = Data::allocate(length);
    fill(d->chars());
    d->seal();
    return Location(d);
  }

  std::string_view text() const noexcept { return {data_->chars(), data_->size}; }
  std::size_t size() const noexcept { return data_->size; }
  bool is_root() const noexcept { return data_->size == 0; }
  // The stored hash of the text: base::hash_bytes(text()).
  std::uint64_t hash() const noexcept { return data_->hash; }
  bool starts_with(std::string_view prefix) const noexcept { return text().starts_with(prefix); }
  // True when both refer to the same shared text (not merely equal texts).
  bool shares_text_with(const Location& o) const noexcept { return data_ == o.data_; }
  // The shared text's address: equal for copies of one Location.
  const void* identity() const noexcept { return data_.get(); }
  // A lookup's answer kept with the text, for the next lookup of any copy in the same table:
  // the position `table` (a nonzero tag naming one immutable table) found it at, if kept. One
  // table's position is kept at a time, in one word, so a reader in another thread sees either
  // the whole answer or none. Tags are 32 bits and come round again, so a kept position may be
  // another table's under the same tag: the table checks what it holds there before using it.
  std::optional<std::uint32_t> kept_position(std::uint32_t table) const noexcept {
    const std::uint64_t kept = data_->position.load(std::memory_order_relaxed);
    if ((kept >> 32) != table) return std::nullopt;
    return static_cast<std::uint32_t>(kept);
  }
  // The kept position for `table` where it is below `size` (at most 2^32 - 1), in one compare:
  // the word less the tag shifted into place is the position itself where the tags agree, and
  // 2^32 or more where they differ or nothing was kept.
  std::optional<std::uint32_t> kept_position_below(std::uint32_t table,
                                                   std::uint32_t size) const noexcept {
    const std::uint64_t at =
        data_->position.load(std::memory_order_relaxed) - (std::uint64_t{table} << 32);
    if (at >= size) return std::nullopt;
    return static_cast<std::uint32_t>(at);
  }
  void keep_position(std::uint32_t table, std::uint32_t position) const noexcept {
    data_->position.store(std::uint64_t{table} << 32 | position, std::memory_order_relaxed);
  }

  friend bool operator==(const Location& a, const Location& b) noexcept {
    if (a.data_ == b.data_) return true;
    return a.data_->hash == b.data_->hash && a.text() == b.text();
  }
  friend bool operator==(const Location& a, std::string_view b) noexcept { return a.text() == b; }

 private:
  struct Data : base::RefCounted {
    std::uint64_t hash = 0;
    std::size_t size = 0;
    // kept_position's word: the table's tag above, the position below; 0 for none.
    mutable std::atomic<std::uint64_t> position{0};

    static Data* allocate(std::size_t size);
    // Computes the hash once the text is written.
    void seal() noexcept { hash = base::hash_bytes(std::string_view(chars(), size)); }
    char* chars() noexcept { return reinterpret_cast<char*>(this + 1); }
    const char* chars() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    // The text lives in the same block, right after the header.
    static void operator delete(void* p) noexcept { ::operator delete(p); }
  };

  // The root and /0../15, built once, without allocating.
  struct Shared;
  static const Shared& shared() noexcept;
  friend Location location_join_index(const Location& parent, std::uint64_t index);

  explicit Location(Data* d) noexcept : data_(d) {}
  // A new text on the heap.
  static Location make(std::string_view text);
  // A new text in `block`, which holds sizeof(Data) + text.size() bytes aligned for Data and
  // outlives every copy (how the shared texts are made).
  static Location make_in(void* block, std::string_view text) noexcept;

  base::Ref<const Data> data_;
};

// Hash and equality for hash maps keyed by Location; both also accept a plain text, so a map can
// be searched without building a Location.
struct LocationHash {
  using is_transparent = void;
  std::size_t operator()(const Location& l) const noexcept { return l.hash(); }
  std::size_t operator()(std::string_view s) const noexcept { return base::hash_bytes(s); }
};
struct LocationEq {
  using is_transparent = void;
  bool operator()(const Location& a, const Location& b) const noexcept { return a == b; }
  bool operator()(const Location& a, std::string_view b) const noexcept { return a.text() == b; }
  bool operator()(std::string_view a, const Location& b) const noexcept { return b.text() == a; }
};

// The parent's text, "/", and the segment escaped.
Location location_join(const Location& parent, std::string_view segment);
// The parent's text, "/", and the index in decimal.
Location location_join_index(const Location& parent, std::uint64_t index);
// The base's text directly followed by the suffix's (no separator); the base itself when the
// suffix is empty, the suffix itself when the base is.
Location join_locations(const Location& base, const Location& suffix);
// "/" + index: shared for 0..15, built for larger indices.
Location root_index_location(std::uint64_t index);

// The location of every object under `root` (itself included), by identity. Iterative: the
// document's nesting is bounded by its reader, not by this walk.
std::unordered_map<const void*, Location> index_objects(json::ValueRef root);

// A JSON Pointer held as a chain of shared pieces, for the paths of evaluation output: a node's
// path extends its parent's, so the paths of a tree of outputs n levels deep hold O(n) text in
// all, where a text apiece would hold O(n²). Copying one copies a reference; text() assembles the
// text when asked. The root is the empty chain.
class PathChain {
 public:
  PathChain() noexcept = default;
  // A chain of one piece.
  PathChain(Location location);  // NOLINT(google-explicit-constructor): a location is a chain
  // `prefix` directly followed by `tail` (no separator between them).
  PathChain(const PathChain& prefix, Location tail);

  std::size_t size() const noexcept { return last_ ? last_->size : 0; }
  bool is_root() const noexcept { return !last_; }
  std::string text() const;
  // The text as one Location: the piece itself for a chain of one.
  Location to_location() const;
  // The text followed by `tail`'s as one Location, built once at its final length.
  Location to_location(const Location& tail) const;
  // The last link's address (null for the root): equal for copies of one chain.
  const void* identity() const noexcept { return last_.get(); }

  friend bool operator==(const PathChain& a, std::string_view b) noexcept;
  friend bool operator==(const PathChain& a, const PathChain& b) {
    return a.last_ == b.last_ || (a.size() == b.size() && a == std::string_view(b.text()));
  }

 private:
  struct Link : base::RefCounted {
    base::Ref<const Link> prefix;
    Location piece;
    std::size_t size = 0;  // of the text up to and including the piece
    // A chain as long as the output is deep is released without recursing by its length.
    ~Link();
  };
  // Calls `visit(piece)` from the last piece to the first.
  template <typename Visit>
  void for_each_piece_backwards(Visit&& visit) const {
    for (const Link* l = last_.get(); l != nullptr; l = l->prefix.get()) visit(l->piece);
  }

  base::Ref<const Link> last_;
};

// One link of an instance path. The root link (no parent, index 0) is never printed. A child link
// refers to its parent, so links must not outlive their parents; they are neither copied nor
// moved. A borrowed name must outlive the link; an owned one is kept by it.
class InstancePath {
 public:
  // The root link.
  InstancePath() noexcept = default;
  InstancePath(const InstancePath&) = delete;
  InstancePath& operator=(const InstancePath&) = delete;
  // Inline: a keyword makes and drops a child link for every property and item it visits, and
  // most never made a chain.
  [[gnu::always_inline]] ~InstancePath() {}

  // Child links, for the duration of a nested call:
  //   InstancePath item = path.push_index(i);
  InstancePath push_index(std::uint64_t index) const noexcept { return InstancePath(this, index); }
  InstancePath push_name(std::string_view name) const noexcept { return InstancePath(this, name); }
  InstancePath push_owned_name(std::string name) const {
    return InstancePath(this, std::move(name));
  }

  const InstancePath* parent() const noexcept { return parent_; }
  bool is_root() const noexcept { return parent_ == nullptr; }
  bool is_index() const noexcept { return is_index_; }
  std::uint64_t index() const noexcept { return index_; }
  std::string_view name() const noexcept { return name_; }
  // Number of links below the root.
  std::size_t depth() const noexcept;
  // A number the current call gave the link's path (0 until it gives one): a trace that keeps
  // one event per keyword and value numbers each path it meets once, not once per event.
  std::uint32_t call_id() const noexcept { return call_id_; }
  void set_call_id(std::uint32_t id) const noexcept { call_id_ = id; }

 private:
  InstancePath(const InstancePath* parent, std::uint64_t index) noexcept
      : parent_(parent), index_(index) {}
  InstancePath(const InstancePath* parent, std::string_view name) noexcept
      : parent_(parent), name_(name), is_index_(false) {}
  InstancePath(const InstancePath* parent, std::string&& name)
      : parent_(parent), owned_(std::move(name)), is_index_(false) {
    name_ = owned_;  // the link never moves, so the view stays valid
  }

  friend PathChain path_to_chain(const InstancePath& path);

  const InstancePath* parent_ = nullptr;
  std::uint64_t index_ = 0;
  std::string_view name_;
  std::string owned_;
  // The link's place as a chain, made the first time output needs it (path_to_chain), so that
  // the outputs of every link below share it.
  mutable PathChain chain_;
  mutable std::uint32_t call_id_ = 0;
  bool is_index_ = true;
};

// The Location of an instance path: the shared root for the root alone, the shared /0../15 for a
// root-level index up to 15, otherwise a new text allocated once at its final length.
Location path_to_location(const InstancePath& path);
// The same as a chain, for output: each link makes its own piece once and extends its parent's
// chain, so output at every link of a path n deep holds O(n) text in all.
PathChain path_to_chain(const InstancePath& path);

// The evaluation paths of one call's output, each made once: the output units of one keyword
// reached along one chain of references share one chain, whatever value they were evaluated on,
// so that output over many values holds a path per keyword and chain of references (what the
// schema has), and per unit only a reference to it.
class PathInterner {
 public:
  PathInterner() = default;
  PathInterner(const PathInterner&) = delete;
  PathInterner& operator=(const PathInterner&) = delete;

  // `prefix` followed by `keyword` less its first `skip` bytes: one chain for one prefix chain,
  // keyword Location and skip.
  const PathChain& extend(const PathChain& prefix, const Location& keyword, std::size_t skip);
  // The chains made so far.
  std::size_t size() const noexcept { return chains_.size(); }

 private:
  struct Key {
    const void* prefix;
    Location keyword;  // held, so that its address names it while the interner lives
    std::size_t skip;
    friend bool operator==(const Key& a, const Key& b) noexcept {
      return a.prefix == b.prefix && a.keyword.shares_text_with(b.keyword) && a.skip == b.skip;
    }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  std::unordered_map<Key, PathChain, KeyHash> chains_;
};

// The context carried through a reference into its target (absent at the top level). It refers
// to the reference validator's own fields and to its enclosing scope, all of which outlive it.
class EvaluationScope {
 public:
  // relative_location: the reference keyword's Location relative to the start of its resource;
  // target_location: the JSON Pointer at which the target begins.
  EvaluationScope(const Location& relative_location, const Location& target_location,
                  const EvaluationScope* parent) noexcept
      : relative_(&relative_location), target_(&target_location), parent_(parent) {}
  EvaluationScope(const EvaluationScope&) = delete;
  EvaluationScope& operator=(const EvaluationScope&) = delete;

  const Location& relative_location() const noexcept { return *relative_; }
  const Location& target_location() const noexcept { return *target_; }
  const EvaluationScope* parent() const noexcept { return parent_; }

  // The parent's evaluation path followed by relative_location (relative_location alone at the
  // outermost scope); computed on first use and kept. A scope belongs to one validation call.
  // As a chain: each scope adds one piece to its parent's, so scopes nested n deep hold O(n).
  const PathChain& evaluation_chain() const;
  // The same, made through `paths` when first used, so that the scopes of one reference under
  // one chain of references share one chain, whatever value they were entered on.
  const PathChain& evaluation_chain(PathInterner& paths) const;
  // The same as one text (from the chain, once).
  const Location& evaluation_path() const;

  // The part of `keyword` after target_location when it begins with it, else all of it.
  Location suffix_of(const Location& keyword) const;

 private:
  const Location* relative_;
  const Location* target_;
  const EvaluationScope* parent_;
  mutable std::optional<PathChain> evaluation_chain_;
  mutable std::optional<Location> evaluation_path_;
};

// The evaluation path kept in an error: absent (the schema path serves), ready, or deferred (a
// base and a suffix joined once, when first read). Owned by its error and resolved by its owner.
class EvaluationPath {
 public:
  enum class State : std::uint8_t { Absent, Ready, Deferred };

  EvaluationPath() noexcept = default;
  static EvaluationPath ready(Location location) noexcept;
  static EvaluationPath deferred(PathChain base, Location suffix) noexcept;

  State state() const noexcept { return state_; }
  bool is_absent() const noexcept { return state_ == State::Absent; }

  // Absent gives `schema_path`; ready its Location; deferred joins base and suffix, keeps the
  // result (the path is ready from then on) and gives it.
  const Location& resolve(const Location& schema_path);

 private:
  State state_ = State::Absent;
  Location first_;   // ready: the path
  PathChain base_;   // deferred: the base
  Location second_;  // deferred: the suffix
};

// The evaluation path of a keyword reached inside `scope`: the scope's evaluation path joined
// with the keyword's Location less the scope's target prefix (as a chain, for output).
PathChain keyword_evaluation_path(const EvaluationScope& scope, const Location& keyword);
// The evaluation path of an output unit for `keyword`: keyword_evaluation_path inside a scope, the
// keyword itself without one, made once per call through `paths`.
PathChain keyword_evaluation_path(const EvaluationScope* scope, const Location& keyword,
                                  PathInterner& paths);
// The same, deferred, for an error raised at `keyword`: the scope's evaluation path and the
// suffix are taken now and joined when the error's path is first read. Without a scope, absent.
EvaluationPath deferred_evaluation_path(const EvaluationScope* scope, const Location& keyword);

}  // namespace quorvela::tessaly

template <>
struct std::hash<quorvela::tessaly::Location> {
  std::size_t operator()(const quorvela::tessaly::Location& l) const noexcept { return l.hash(); }
};
