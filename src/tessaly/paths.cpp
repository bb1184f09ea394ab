#include "tessaly/paths.h"

#include <charconv>
#include <new>

namespace quorvela::tessaly {

namespace {

constexpr std::uint64_t kSharedIndices = 16;

inline bool needs_escape(std::string_view segment) noexcept {
  return segment.find_first_of("~/") != std::string_view::npos;
}

// Writes `segment` escaped at `out`; returns the position after it.
char* write_escaped(char* out, std::string_view segment) noexcept {
  if (!needs_escape(segment)) {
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

std::size_t decimal_digits(std::uint64_t v) noexcept {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

}  // namespace

struct Location::Shared {
  std::optional<Location> root;
  std::optional<Location> indices[kSharedIndices];
};

// ---------------------------------------------------------------- escaping

void push_escaped_pointer_segment(std::string& out, std::string_view segment) {
  if (!needs_escape(segment)) {
    out.append(segment);
    return;
  }
  const std::size_t start = out.size();
  out.resize(start + escaped_pointer_segment_size(segment));
  write_escaped(out.data() + start, segment);
}

std::size_t escaped_pointer_segment_size(std::string_view segment) noexcept {
  std::size_t n = segment.size();
  for (char c : segment) n += (c == '~' || c == '/');
  return n;
}

// ---------------------------------------------------------------- Location

Location::Data* Location::Data::allocate(std::size_t size) {
  void* block = ::operator new(sizeof(Data) + size);
  Data* d = new (block) Data();
  d->size = size;
  return d;
}

// Built on first use under the static-initialisation guard, so concurrent first uses build them
// once; deliberately never released, so they outlive every static that holds a Location.
const Location::Shared& Location::shared() {
  static const Shared* shared = [] {
    auto* s = new Shared();
    s->root = Location::make("");
    for (std::uint64_t i = 0; i < kSharedIndices; ++i) {
      char buf[4] = {'/'};
      const auto r = std::to_chars(buf + 1, buf + sizeof buf, i);
      s->indices[i] = Location::make(std::string_view(buf, r.ptr - buf));
    }
    return s;
  }();
  return *shared;
}

const Location& Location::root() noexcept { return *Location::shared().root; }

Location::Location() noexcept : Location(root()) {}

Location Location::from_text(std::string_view text) {
  if (text.empty()) return root();
  return make(text);
}

Location Location::make(std::string_view text) {
  Data* d = Data::allocate(text.size());
  if (!text.empty()) std::memcpy(d->chars(), text.data(), text.size());
  d->seal();
  return Location(d);
}

Location location_join(const Location& parent, std::string_view segment) {
  const std::string_view head = parent.text();
  const std::size_t escaped = escaped_pointer_segment_size(segment);
  return Location::build(head.size() + 1 + escaped, [&](char* out) {
    if (!head.empty()) std::memcpy(out, head.data(), head.size());
    out[head.size()] = '/';
    write_escaped(out + head.size() + 1, segment);
  });
}

Location location_join_index(const Location& parent, std::uint64_t index) {
  if (parent.is_root() && index < kSharedIndices) return *Location::shared().indices[index];
  const std::string_view head = parent.text();
  const std::size_t digits = decimal_digits(index);
  return Location::build(head.size() + 1 + digits, [&](char* out) {
    if (!head.empty()) std::memcpy(out, head.data(), head.size());
    out[head.size()] = '/';
    std::to_chars(out + head.size() + 1, out + head.size() + 1 + digits, index);
  });
}

Location join_locations(const Location& base, const Location& suffix) {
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
    length += 1 + (p->is_index() ? decimal_digits(p->index())
                                 : escaped_pointer_segment_size(p->name()));
  }
  return Location::build(length, [&](char* out) {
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

// ---------------------------------------------------------------- evaluation paths

const Location& EvaluationScope::evaluation_path() const {
  if (!evaluation_path_) {
    evaluation_path_ = parent_ ? join_locations(parent_->evaluation_path(), *relative_)
                               : *relative_;
  }
  return *evaluation_path_;
}

Location EvaluationScope::suffix_of(const Location& keyword) const {
  const std::string_view prefix = target_->text();
  if (prefix.empty() || !keyword.starts_with(prefix)) return keyword;
  return Location::from_text(keyword.text().substr(prefix.size()));
}

EvaluationPath EvaluationPath::ready(Location location) noexcept {
  EvaluationPath p;
  p.state_ = State::Ready;
  p.first_ = std::move(location);
  return p;
}

EvaluationPath EvaluationPath::deferred(Location base, Location suffix) noexcept {
  EvaluationPath p;
  p.state_ = State::Deferred;
  p.first_ = std::move(base);
  p.second_ = std::move(suffix);
  return p;
}

const Location& EvaluationPath::resolve(const Location& schema_path) {
  switch (state_) {
    case State::Absent:
      return schema_path;
    case State::Deferred:
      first_ = join_locations(first_, second_);
      second_ = Location();
      state_ = State::Ready;
      return first_;
    case State::Ready:
      return first_;
  }
  return schema_path;
}

Location keyword_evaluation_path(const EvaluationScope& scope, const Location& keyword) {
  return join_locations(scope.evaluation_path(), scope.suffix_of(keyword));
}

EvaluationPath deferred_evaluation_path(const EvaluationScope* scope, const Location& keyword) {
  if (!scope) return EvaluationPath();
  return EvaluationPath::deferred(scope->evaluation_path(), scope->suffix_of(keyword));
}

}  // namespace quorvela::tessaly
