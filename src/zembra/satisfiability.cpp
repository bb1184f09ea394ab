#include "zembra/satisfiability.h"

#include <algorithm>
#include <array>
#include <optional>

#include "tessaly-referencing/path.h"
#include "tessaly/exact/numeric.h"
#include "tessaly/types.h"

namespace quorvela::zembra {
namespace {

using json::Kind;
using json::ValueRef;

constexpr std::uint8_t kAllTypes = 127;

// Shared recursion state: `resolve` is null for the predicates that do not follow references.
struct Walk {
  ValueRef root;
  ResolveChain* resolve = nullptr;
  int depth = 0;
};

// Keeps the depth counter balanced on every return path.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) noexcept : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  bool exceeded() const noexcept { return depth_ > kMaxPredicateDepth; }

 private:
  int& depth_;
};

bool always_true(ValueRef s, Walk& w);
bool always_false(ValueRef s, int& depth);

std::uint8_t type_bit(std::string_view name) noexcept {
  const auto t = tessaly::json_type_from_name(name);
  return t ? static_cast<std::uint8_t>(*t) : 0;
}

bool trivially(std::string_view name, ValueRef value, Walk& w) {
  if (name == "not") return always_false(value, w.depth);
  const bool resolving = w.resolve != nullptr;
  if (name == "items") {
    if (resolving && value.is_array()) {
      for (ValueRef item : value.items()) {
        if (!always_true(item, w)) return false;
      }
      return true;
    }
    if (resolving && !value.is_bool() && !value.is_object()) return false;
    return always_true(value, w);
  }
  if (name == "additionalItems" || name == "unevaluatedItems" ||
      name == "additionalProperties" || name == "unevaluatedProperties") {
    return always_true(value, w);
  }
  if (name == "properties" || name == "patternProperties") {
    if (!value.is_object()) return false;
    if (!resolving) return value.empty();
    for (auto member : value.members()) {
      if (!always_true(member.value(), w)) return false;
    }
    return true;
  }
  return false;
}

// Every member is `except`, an annotation keyword or trivially satisfied (`except` empty: every
// member, i.e. the object is unconstraining).
bool others_unconstraining(ValueRef s, std::string_view except, Walk& w) {
  for (auto member : s.members()) {
    const std::string_view name = member.key();
    if (!except.empty() && name == except) continue;
    if (is_annotation_keyword(name)) continue;
    if (!trivially(name, member.value(), w)) return false;
  }
  return true;
}

// The bits a "type" member names, when it is a known type name or an array of known type names
// (an empty array names none); nothing for any other form.
std::optional<std::uint8_t> named_types(ValueRef s) noexcept {
  const auto type = s.find("type");
  if (!type) return std::nullopt;
  if (type->is_string()) {
    const std::uint8_t bit = type_bit(type->as_string());
    if (bit == 0) return std::nullopt;
    return bit;
  }
  if (!type->is_array()) return std::nullopt;
  std::uint8_t bits = 0;
  for (ValueRef item : type->items()) {
    if (!item.is_string()) return std::nullopt;
    const std::uint8_t bit = type_bit(item.as_string());
    if (bit == 0) return std::nullopt;
    bits |= bit;
  }
  return bits;
}

bool type_admits(ValueRef v, std::uint8_t bits) noexcept {
  switch (v.kind()) {
    case Kind::Null:
      return bits & 1;
    case Kind::Bool:
      return bits & 2;
    case Kind::String:
      return bits & 16;
    case Kind::Array:
      return bits & 32;
    case Kind::Object:
      return bits & 64;
    case Kind::Number:
      if (tessaly::number_text_is_integer(v.number_text())) return bits & (4 | 8);
      return bits & 8;
  }
  return false;
}

bool types_cover_all_in(ValueRef array, Walk& w) {
  if (array.empty()) return false;
  std::uint8_t bits = 0;
  // Type-only elements are judged without following references whatever the caller does.
  Walk plain{w.root, nullptr, w.depth};
  for (ValueRef element : array.items()) {
    if (!element.is_object()) continue;
    const auto type = element.find("type");
    if (!type || !type->is_string()) continue;
    bool type_only = true;
    for (auto member : element.members()) {
      const std::string_view name = member.key();
      if (name == "type" || is_annotation_keyword(name)) continue;
      if (!trivially(name, member.value(), plain)) {
        type_only = false;
        break;
      }
    }
    if (type_only) bits |= type_bit(type->as_string());
  }
  return bits == kAllTypes;
}

// Takes a target off the chain however its evaluation ends.
class OnChain {
 public:
  OnChain(TargetSet& chain, const void* id) : chain_(chain), id_(id) { chain_.insert(id_); }
  ~OnChain() { chain_.erase(id_); }
  OnChain(const OnChain&) = delete;
  OnChain& operator=(const OnChain&) = delete;

 private:
  TargetSet& chain_;
  const void* id_;
};

// Follows a reference-only object; the caller has checked its form.
bool follow_reference(std::string_view ref, Walk& w) {
  auto decoded = decode_local_reference(ref);
  if (!decoded) return false;
  const auto target = referencing::lookup_json_pointer(w.root, *decoded);
  if (!target) return false;
  ResolveChain& r = *w.resolve;
  const void* id = target->id();
  if (r.chain.contains(id)) {
    ++r.cycle_hits;
    return false;
  }
  if (const auto it = r.memo.find(id); it != r.memo.end()) return it->second;
  const std::uint64_t hits_before = r.cycle_hits;
  bool result;
  {
    const OnChain on_chain(r.chain, id);
    result = always_true(*target, w);
  }
  // A true answer only grows with a shorter chain, so it holds from anywhere; a false one holds
  // only when no cycle cut the evaluation short.
  if (result || r.cycle_hits == hits_before) r.memo.emplace(id, result);
  return result;
}

// The object says "nullable": true or "x-nullable": true: under OpenAPI 3.0 and Swagger 2.0 it
// admits null whatever else it says.
bool says_nullable(ValueRef s) noexcept {
  std::optional<ValueRef> nullable = s.find("nullable");
  if (!nullable) nullable = s.find("x-nullable");
  return nullable && nullable->is_bool() && nullable->as_bool();
}

bool reference_only(ValueRef s, std::string_view& ref) noexcept {
  const auto member = s.find("$ref");
  if (!member || !member->is_string()) return false;
  for (auto m : s.members()) {
    if (m.key() != "$ref" && !is_annotation_keyword(m.key())) return false;
  }
  ref = member->as_string();
  return true;
}

bool always_true(ValueRef s, Walk& w) {
  if (s.is_bool()) return s.as_bool();
  if (!s.is_object()) return false;
  if (s.empty()) return true;
  DepthGuard guard(w.depth);
  if (guard.exceeded()) {
    // Cut short like a cycle: the answer depends on where the evaluation started.
    if (w.resolve != nullptr) ++w.resolve->cycle_hits;
    return false;
  }

  if (w.resolve != nullptr) {
    std::string_view ref;
    if (reference_only(s, ref)) return follow_reference(ref, w);
  }

  if (const auto n = s.find("not"); n && n->is_bool() && !n->as_bool()) {
    return others_unconstraining(s, "not", w);
  }
  if (const auto any_of = s.find("anyOf"); any_of && any_of->is_array()) {
    bool some_true = false;
    for (ValueRef element : any_of->items()) {
      if (always_true(element, w)) {
        some_true = true;
        break;
      }
    }
    if (some_true) return others_unconstraining(s, "anyOf", w);
    if (types_cover_all_in(*any_of, w)) return others_unconstraining(s, "anyOf", w);
  }
  if (const auto all_of = s.find("allOf"); all_of && all_of->is_array()) {
    bool all_true = true;
    for (ValueRef element : all_of->items()) {
      if (!always_true(element, w)) {
        all_true = false;
        break;
      }
    }
    if (all_true) return others_unconstraining(s, "allOf", w);
  }
  if (const auto one_of = s.find("oneOf"); one_of && one_of->is_array() && !one_of->empty()) {
    int true_count = 0;
    bool rest_false = true;
    for (ValueRef element : one_of->items()) {
      if (always_true(element, w)) {
        ++true_count;
      } else if (!always_false(element, w.depth)) {
        rest_false = false;
      }
    }
    if (true_count == 1 && rest_false) return others_unconstraining(s, "oneOf", w);
  }
  if (says_nullable(s)) {
    bool only_nullable = true;
    for (auto m : s.members()) {
      const std::string_view name = m.key();
      if (name != "nullable" && name != "x-nullable" && !is_annotation_keyword(name)) {
        only_nullable = false;
        break;
      }
    }
    if (only_nullable) return true;
  }
  return others_unconstraining(s, {}, w);
}

// Whether the keywords of the object `s` refuse every instance, "nullable" aside.
bool keywords_refuse_all(ValueRef s, int& depth) {
  if (const auto n = s.find("not")) {
    Walk plain{ValueRef(), nullptr, depth};
    if (always_true(*n, plain)) return others_unconstraining(s, "not", plain);
  }
  const std::optional<std::uint8_t> types = named_types(s);
  if (const auto e = s.find("enum"); e && e->is_array()) {
    if (e->empty()) return true;
    if (types) {
      bool any_admitted = false;
      for (ValueRef item : e->items()) {
        if (type_admits(item, *types)) {
          any_admitted = true;
          break;
        }
      }
      if (!any_admitted) return true;
    }
  }
  if (const auto c = s.find("const"); c && types) return !type_admits(*c, *types);
  return false;
}

bool always_false(ValueRef s, int& depth) {
  if (s.is_bool()) return !s.as_bool();
  if (!s.is_object() || s.empty()) return false;
  DepthGuard guard(depth);
  if (guard.exceeded()) return false;
  // Such an object may take a null whatever its other keywords refuse (not shown false in any
  // draft: one reading less where "nullable" means nothing). Asked last: the keywords rarely
  // refuse everything, and most objects are asked often.
  return keywords_refuse_all(s, depth) && !says_nullable(s);
}

constexpr std::array<std::string_view, 15> kAnnotations = {
    "$id",      "title",    "$defs",     "example",    "default",     "$schema",     "$anchor",
    "$comment", "examples", "readOnly",  "writeOnly",  "deprecated",  "description", "definitions",
    "$vocabulary"};

}  // namespace

bool is_annotation_keyword(std::string_view name) noexcept {
  if (name.size() >= 2 && name.starts_with("x-")) return true;
  return std::find(kAnnotations.begin(), kAnnotations.end(), name) != kAnnotations.end();
}

bool keyword_trivially_satisfied(std::string_view name, json::ValueRef value) noexcept {
  Walk w;
  return trivially(name, value, w);
}

bool schema_always_true(json::ValueRef schema) noexcept {
  Walk w;
  return always_true(schema, w);
}

bool schema_always_false(json::ValueRef schema) noexcept {
  int depth = 0;
  return always_false(schema, depth);
}

bool types_cover_all(std::span<const json::ValueRef> elements) noexcept {
  if (elements.empty()) return false;
  // Judged element by element exactly as for an array value.
  std::uint8_t bits = 0;
  Walk w;
  for (ValueRef element : elements) {
    if (!element.is_object()) continue;
    const auto type = element.find("type");
    if (!type || !type->is_string()) continue;
    bool type_only = true;
    for (auto member : element.members()) {
      const std::string_view name = member.key();
      if (name == "type" || is_annotation_keyword(name)) continue;
      if (!trivially(name, member.value(), w)) {
        type_only = false;
        break;
      }
    }
    if (type_only) bits |= type_bit(type->as_string());
  }
  return bits == kAllTypes;
}

bool types_cover_all(json::ValueRef array) noexcept {
  if (!array.is_array()) return false;
  Walk w;
  return types_cover_all_in(array, w);
}

bool schema_always_true_resolving(json::ValueRef schema, json::ValueRef root,
                                  ResolveChain& chain) {
  Walk w{root, &chain, chain.depth};
  return always_true(schema, w);
}

bool keyword_trivially_satisfied_resolving(std::string_view name, json::ValueRef value,
                                           json::ValueRef root, ResolveChain& chain) {
  Walk w{root, &chain, chain.depth};
  return trivially(name, value, w);
}

bool reference_target_always_true(json::ValueRef target, json::ValueRef root,
                                  ResolveChain& state) {
  const void* id = target.id();
  if (const auto it = state.memo.find(id); it != state.memo.end()) return it->second;
  Walk w{root, &state, state.depth};
  bool result;
  {
    const OnChain on_chain(state.chain, id);
    result = always_true(target, w);
  }
  // With only the target on the chain this is the target's own answer, whatever happened inside.
  state.memo.emplace(id, result);
  return result;
}

base::Result<std::string, ReferenceDecodeError> decode_local_reference(std::string_view ref) {
  std::size_t start = 0;
  while (start < ref.size() && ref[start] == '#') ++start;
  auto pointer = referencing::decode_fragment(ref.substr(start));
  if (!pointer) {
    return base::err(ReferenceDecodeError{"invalid utf-8 sequence starting at byte " +
                                          std::to_string(pointer.error().offset)});
  }
  return std::move(pointer).value();
}

}  // namespace quorvela::zembra
