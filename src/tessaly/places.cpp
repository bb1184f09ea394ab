// Places that references reach inside other schemas (places.h): one read of a schema's
// subschemas and the targets of its references.
#include "tessaly/places.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "tessaly-referencing/path.h"
#include "tessaly-referencing/registry.h"
#include "tessaly/paths.h"

namespace quorvela::tessaly {

namespace {

using referencing::Draft;

// The keywords whose value is one subschema applied by the schema that holds it.
constexpr std::array<std::string_view, 12> kSubschemaKeywords = {
    "not",      "if",           "then",           "else",
    "items",    "additionalItems", "contains",    "additionalProperties",
    "propertyNames", "unevaluatedItems", "unevaluatedProperties", "contentSchema"};
// The keywords whose value holds subschemas by index.
constexpr std::array<std::string_view, 5> kSubschemaLists = {"allOf", "anyOf", "oneOf",
                                                             "prefixItems", "items"};
// The keywords whose value holds subschemas by name ("dependencies" also holds lists of names).
constexpr std::array<std::string_view, 4> kSubschemaMaps = {"properties", "patternProperties",
                                                            "dependentSchemas", "dependencies"};

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  for (const std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

// Whether the last step of `pointer` goes from a schema into one of its subschemas: a definition
// ("$defs", a document's components) is reached only through references, never in place.
bool leads_into_subschema(std::string_view pointer) {
  const std::size_t last = pointer.rfind('/');
  if (last == std::string_view::npos) return false;
  if (one_of(pointer.substr(last + 1), kSubschemaKeywords)) return true;
  if (last == 0) return false;
  const std::size_t before = pointer.rfind('/', last - 1);
  if (before == std::string_view::npos) return false;
  const std::string_view container = pointer.substr(before + 1, last - before - 1);
  return one_of(container, kSubschemaLists) || one_of(container, kSubschemaMaps);
}

// An array index as the resolver reads a pointer's step: digits, with an optional leading "+".
std::optional<std::uint64_t> lax_index(std::string_view segment) {
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (segment.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (~std::uint64_t{0} - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// One read of a schema: each subschema position met once, each reference resolved once per
// position that holds it.
class Scan {
 public:
  Scan(json::ValueRef root, const referencing::RegistryResolver& resolver, Draft draft)
      : root_(root), registry_(resolver.registry()) {
    pending_.push_back(Visit{root, resolver, draft});
  }

  PlaceTargets run() {
    while (!pending_.empty()) {
      Visit visit = std::move(pending_.back());
      pending_.pop_back();
      read(std::move(visit));
    }
    return std::move(out_);
  }

 private:
  struct Visit {
    json::ValueRef value;
    referencing::RegistryResolver resolver;
    Draft draft;
  };

  void read(Visit visit) {
    const json::ValueRef schema = visit.value;
    if (!schema.is_object() || !read_.insert(schema.id()).second) return;
    Draft draft = referencing::draft_of_schema(visit.draft, schema);
    referencing::RegistryResolver resolver = std::move(visit.resolver);
    if (schema.id() != root_.id() && referencing::schema_id(draft, schema)) {
      auto inner = referencing::in_subresource(resolver, schema, draft);
      if (!inner.ok()) return;
      resolver = std::move(inner).value();
    }
    const bool legacy = draft == Draft::Draft4 || draft == Draft::Draft6 || draft == Draft::Draft7;
    if (legacy) {
      // An object with "$ref" is a reference and nothing else.
      if (const std::optional<json::ValueRef> ref = schema.find("$ref")) {
        if (ref->is_string()) note(ref->as_string(), false, resolver);
        return;
      }
    }
    for (const json::ValueRef::MemberRef member : schema.members()) {
      const std::string_view key = member.key();
      const json::ValueRef value = member.value();
      if (key == "$ref" || key == "$dynamicRef") {
        if (value.is_string()) note(value.as_string(), key == "$dynamicRef", resolver);
      } else if (key == "$recursiveRef") {
        out_.resource_roots = true;
        if (value.is_string()) note(value.as_string(), false, resolver);
      } else if (one_of(key, kSubschemaLists) && value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) push(value[i], resolver, draft);
      } else if (one_of(key, kSubschemaKeywords)) {
        push(value, resolver, draft);
      } else if (one_of(key, kSubschemaMaps) && value.is_object()) {
        for (const json::ValueRef::MemberRef entry : value.members()) {
          push(entry.value(), resolver, draft);
        }
      }
    }
  }

  void push(json::ValueRef value, const referencing::RegistryResolver& resolver, Draft draft) {
    if (value.is_object() && !read_.contains(value.id())) {
      pending_.push_back(Visit{value, resolver, draft});
    }
  }

  // A reference at a schema position: its target is read as a schema, and kept where it may
  // stand in place.
  void note(std::string_view reference, bool dynamic,
            const referencing::RegistryResolver& resolver) {
    const std::size_t hash = reference.find('#');
    const std::string_view fragment =
        hash == std::string_view::npos ? std::string_view() : reference.substr(hash + 1);
    if (dynamic) {
      if (fragment.empty()) {
        out_.resource_roots = true;
      } else if (fragment.front() != '/') {
        out_.dynamic_anchors.insert(base::percent_decode(fragment));
      }
    }
    auto uri = referencing::resolve_against_base(registry_, resolver.base(), reference);
    if (!uri.ok()) return;
    auto target = referencing::resolver_lookup(resolver, reference);
    // The compiler reports what does not resolve.
    if (!target.ok()) return;
    const referencing::Resolved& resolved = target.value();
    push(resolved.contents, resolved.resolver, resolved.draft);
    if (std::optional<std::string> at = where(resolved.contents, uri.value()->uri())) {
      if (leads_into_subschema(*at)) out_.pointers.insert(std::move(*at));
    }
  }

  // Where a reference's target stands in the root, canonically; none outside the root.
  std::optional<std::string> where(json::ValueRef target, const referencing::Uri& uri) {
    const std::string_view fragment = uri.has_fragment() ? uri.fragment() : std::string_view();
    if (!fragment.empty() && fragment.front() == '/') {
      const referencing::ResourceEntry* resource =
          referencing::registry_get_resource(registry_, uri.text_without_fragment());
      if (resource == nullptr) return std::nullopt;
      const Location* resource_at = located(resource->contents);
      if (resource_at == nullptr) return std::nullopt;
      auto decoded = referencing::decode_fragment(fragment);
      if (!decoded.ok()) return std::nullopt;
      std::optional<std::string> inside = canonical_pointer(resource->contents, decoded.value());
      if (!inside) return std::nullopt;
      return std::string(resource_at->text()) + *inside;
    }
    // An anchor or a whole resource: an object, found where it stands.
    const Location* at = located(target);
    if (at == nullptr) return std::nullopt;
    return std::string(at->text());
  }

  const Location* located(json::ValueRef object) {
    if (object.id() == root_.id()) return &Location::root();
    if (!object.is_object()) return nullptr;
    if (!objects_) {
      objects_ = std::make_unique<std::unordered_map<const void*, Location>>(index_objects(root_));
    }
    const auto found = objects_->find(object.id());
    return found == objects_->end() ? nullptr : &found->second;
  }

  json::ValueRef root_;
  const referencing::Registry& registry_;
  std::vector<Visit> pending_;
  std::unordered_set<const void*> read_;
  // Where each object of the root stands, made on first need (most references are pointers).
  std::unique_ptr<std::unordered_map<const void*, Location>> objects_;
  PlaceTargets out_;
};

}  // namespace

std::optional<std::string> canonical_pointer(json::ValueRef from, std::string_view pointer) {
  std::string out;
  if (pointer.empty()) return out;
  if (pointer.front() != '/') return std::nullopt;
  std::string storage;
  json::ValueRef at = from;
  std::size_t begin = 1;
  while (true) {
    const std::size_t slash = pointer.find('/', begin);
    const std::string_view segment = pointer.substr(
        begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin);
    out.push_back('/');
    if (at.is_array()) {
      const std::optional<std::uint64_t> index = lax_index(segment);
      if (!index || *index >= at.size()) return std::nullopt;
      out += std::to_string(*index);
      at = at[static_cast<std::size_t>(*index)];
    } else if (at.is_object()) {
      const std::string_view name = referencing::unescape_pointer_segment(segment, storage);
      const std::optional<json::ValueRef> member = at.find(name);
      if (!member) return std::nullopt;
      referencing::push_escaped_pointer_segment(out, name);
      at = *member;
    } else {
      return std::nullopt;
    }
    if (slash == std::string_view::npos) return out;
    begin = slash + 1;
  }
}

bool may_name_a_place(std::string_view reference) {
  const std::size_t hash = reference.find('#');
  // A resource named by its URI (with or without a place inside it), or a resource's root.
  if (hash != 0 || reference.size() == 1) return true;
  const std::string_view fragment = reference.substr(1);
  if (fragment.find('%') == std::string_view::npos) {
    return fragment.front() != '/' || leads_into_subschema(fragment);
  }
  const std::string decoded = base::percent_decode(fragment);
  return decoded.empty() || decoded.front() != '/' || leads_into_subschema(decoded);
}

bool PlaceTargets::holds(json::ValueRef schema, Draft draft, std::string_view location) const {
  if (!pointers.empty() && pointers.contains(std::string(location))) return true;
  if (!schema.is_object()) return false;
  if (!dynamic_anchors.empty()) {
    const std::optional<json::ValueRef> name = schema.find("$dynamicAnchor");
    if (name && name->is_string() && dynamic_anchors.contains(std::string(name->as_string()))) {
      return true;
    }
  }
  return resource_roots && referencing::schema_id(draft, schema).has_value();
}

void PlaceTargets::merge(const PlaceTargets& other) {
  pointers.insert(other.pointers.begin(), other.pointers.end());
  dynamic_anchors.insert(other.dynamic_anchors.begin(), other.dynamic_anchors.end());
  resource_roots = resource_roots || other.resource_roots;
}

PlaceTargets collect_place_targets(json::ValueRef root,
                                   const referencing::RegistryResolver& resolver, Draft draft) {
  return Scan(root, resolver, draft).run();
}

}  // namespace quorvela::tessaly
