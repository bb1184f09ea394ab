#include "xml/hints.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "tessaly-referencing/path.h"
#include "tessaly/keywords/type.h"

namespace quorvela::xml {
namespace {

class HintWalk {
 public:
  HintWalk(json::ValueRef root, XmlHintMap& map) : root_(root), map_(map) {}

  // `property`: the property name `path` stands for when its last segment is another name.
  void collect(json::ValueRef schema, const std::string& path, std::size_t depth,
               std::optional<std::string_view> property = std::nullopt) {
    if (!schema.is_object()) return;
    // Past these bounds the rest of the schema contributes nothing rather than costing unbounded
    // stack or time.
    if (depth > kMaxHintWalkDepth || ++visits_ > kMaxHintWalkVisits) return;

    if (auto ref = schema.find("$ref"); ref && ref->is_string()) {
      const std::string_view text = ref->as_string();
      if (text.empty() || text.front() != '#') return;  // another document: nothing known here
      std::string target(text.substr(1));
      if (visiting_.contains(target)) return;  // already being followed: ends the cycle
      if (auto found = referencing::lookup_local_reference(root_, text)) {
        auto [it, inserted] = visiting_.insert(std::move(target));
        collect(*found, path, depth + 1, property);
        visiting_.erase(it);
      }
      return;  // the keywords beside "$ref" are not read
    }

    XmlHint hint;
    if (auto type = schema.find("type")) {
      if (type->is_string()) {
        hint.types = tessaly::type_bit_from_name(type->as_string());
      } else if (type->is_array()) {
        for (json::ValueRef item : type->items()) {
          if (item.is_string()) hint.types |= tessaly::type_bit_from_name(item.as_string());
        }
      }
    }
    if (auto xml = schema.find("xml"); xml && xml->is_object()) {
      auto text_member = [&](std::string_view key) -> std::optional<std::string> {
        auto v = xml->find(key);
        if (v && v->is_string()) return std::string(v->as_string());
        return std::nullopt;
      };
      auto flag_member = [&](std::string_view key) {
        auto v = xml->find(key);
        return v && v->is_bool() && v->as_bool();
      };
      hint.name = text_member("name");
      hint.prefix = text_member("prefix");
      hint.namespace_ = text_member("namespace");
      hint.attribute = flag_member("attribute");
      hint.wrapped = flag_member("wrapped");
    }
    if (hint.name || hint.prefix || hint.namespace_ || hint.attribute || hint.wrapped ||
        hint.types != 0) {
      if (property) hint.property = std::string(*property);
      map_.insert_or_assign(std::string(path), std::move(hint));
    }

    if (auto props = schema.find("properties"); props && props->is_object()) {
      for (auto member : props->members()) {
        const std::string_view key = member.key();
        const std::optional<std::string_view> element = element_name(member.value());
        if (element && *element != key) {
          std::string child = join(path, *element);
          collect(member.value(), child, depth + 1, key);
          // Even where the schema gave nothing to store (a reference already being followed),
          // the element still maps back to its property.
          if (map_.find(child) == nullptr) {
            XmlHint renamed;
            renamed.property = std::string(key);
            map_.insert_or_assign(std::move(child), std::move(renamed));
          }
        } else {
          collect(member.value(), join(path, key), depth + 1);
        }
      }
    }
    if (auto items = schema.find("items")) collect(*items, join(path, "[]"), depth + 1);
    if (auto extra = schema.find("additionalProperties"); extra && extra->is_object()) {
      collect(*extra, join(path, "*"), depth + 1);
    }
    for (std::string_view keyword : {"allOf", "anyOf", "oneOf"}) {
      auto list = schema.find(keyword);
      if (!list || !list->is_array()) continue;
      const std::string base = join(path, keyword);
      std::uint8_t united = 0;
      for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string element_path = join(base, std::to_string(i));
        collect((*list)[i], element_path, depth + 1);
        if (const XmlHint* h = find_hint(map_, element_path)) united |= h->types;
      }
      // The schema's own "type", or an earlier composite keyword that yielded types, wins.
      XmlHint* own = map_.find(path);
      if (own && own->types != 0) continue;
      if (united == 0) continue;
      if (own) {
        own->types = united;
      } else {
        XmlHint merged;
        merged.types = united;
        map_.insert_or_assign(std::string(path), std::move(merged));
      }
    }
  }

 private:
  // The name the document's XML gives a property whose schema is `schema`: the "xml" "name" of the
  // schema it leads to through local references (an "xml" beside a "$ref" is not read, as in
  // `collect`), if that is a non-empty string. Reference chains end within the walk's depth bound.
  std::optional<std::string_view> element_name(json::ValueRef schema) const {
    for (std::size_t hops = 0; hops <= kMaxHintWalkDepth && schema.is_object(); ++hops) {
      auto ref = schema.find("$ref");
      if (!ref || !ref->is_string()) {
        auto xml = schema.find("xml");
        if (!xml || !xml->is_object()) return std::nullopt;
        auto name = xml->find("name");
        if (!name || !name->is_string() || name->as_string().empty()) return std::nullopt;
        return name->as_string();
      }
      const std::string_view text = ref->as_string();
      if (text.empty() || text.front() != '#') return std::nullopt;
      auto found = referencing::lookup_json_pointer(root_, text.substr(1));
      if (!found) return std::nullopt;
      schema = *found;
    }
    return std::nullopt;
  }

  static std::string join(const std::string& parent, std::string_view segment) {
    if (parent.empty()) return std::string(segment);
    std::string out;
    out.reserve(parent.size() + 1 + segment.size());
    out.append(parent).push_back('/');
    out.append(segment);
    return out;
  }

  json::ValueRef root_;
  XmlHintMap& map_;
  std::unordered_set<std::string, base::SeededStringHash, std::equal_to<>> visiting_;
  std::size_t visits_ = 0;
};

}  // namespace

XmlHintMap build_xml_hints(json::ValueRef schema) {
  XmlHintMap map;
  HintWalk(schema, map).collect(schema, std::string(), 0);
  return map;
}

}  // namespace quorvela::xml
