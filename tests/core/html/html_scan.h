// A small reader of the markup the HTML report writes: the start tags in document order with
// their attributes, and a check that every element is closed where it should be. Enough to test
// structure (ids, classes, nesting, order) without a browser.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvela::core::testing {

struct Tag {
  std::string name;
  std::map<std::string, std::string> attributes;  // values as written (entities kept)
  std::size_t depth = 0;                          // open elements around it
  std::string_view text_after;  // the raw text up to the next tag

  bool has(std::string_view attribute) const { return attributes.count(std::string(attribute)); }
  std::string attr(std::string_view attribute) const {
    auto it = attributes.find(std::string(attribute));
    return it == attributes.end() ? std::string() : it->second;
  }
  std::string cls() const { return attr("class"); }
};

struct Scan {
  std::vector<Tag> tags;
  std::vector<std::string> problems;  // nesting errors
  std::string script;                 // contents of <script> elements
  std::string style;

  // The tags with exactly this class attribute (or this tag name when `cls` starts with "<").
  std::vector<const Tag*> with_class(std::string_view cls) const {
    std::vector<const Tag*> out;
    for (const auto& t : tags) {
      if (t.cls() == cls) out.push_back(&t);
    }
    return out;
  }
  const Tag* by_id(std::string_view id) const {
    for (const auto& t : tags) {
      if (t.attr("id") == id) return &t;
    }
    return nullptr;
  }
};

inline bool is_void(std::string_view name) {
  return name == "meta" || name == "link" || name == "input" || name == "br" || name == "img" ||
         name == "hr";
}

inline Scan scan_html(std::string_view html) {
  Scan scan;
  std::vector<std::string> open;
  std::size_t at = 0;
  while (true) {
    const std::size_t lt = html.find('<', at);
    if (lt == std::string_view::npos) break;
    if (html.substr(lt, 9) == "<!DOCTYPE") {
      at = html.find('>', lt) + 1;
      continue;
    }
    const std::size_t gt = html.find('>', lt);
    if (gt == std::string_view::npos) {
      scan.problems.push_back("unterminated tag");
      break;
    }
    std::string_view inner = html.substr(lt + 1, gt - lt - 1);
    if (inner.starts_with('/')) {
      std::string name(inner.substr(1));
      if (open.empty() || open.back() != name) {
        scan.problems.push_back("</" + name + "> closes <" + (open.empty() ? "" : open.back()) +
                                ">");
      } else {
        open.pop_back();
      }
      at = gt + 1;
      continue;
    }
    Tag tag;
    bool self_closing = inner.ends_with('/');
    if (self_closing) inner.remove_suffix(1);
    std::size_t i = 0;
    while (i < inner.size() && inner[i] != ' ') ++i;
    tag.name = std::string(inner.substr(0, i));
    while (i < inner.size()) {
      while (i < inner.size() && inner[i] == ' ') ++i;
      std::size_t name_end = i;
      while (name_end < inner.size() && inner[name_end] != '=' && inner[name_end] != ' ') {
        ++name_end;
      }
      std::string name(inner.substr(i, name_end - i));
      std::string value;
      i = name_end;
      if (i < inner.size() && inner[i] == '=') {
        const std::size_t q = i + 1;
        const std::size_t end = inner.find('"', q + 1);
        value = std::string(inner.substr(q + 1, end - q - 1));
        i = end + 1;
      }
      if (!name.empty()) tag.attributes[name] = value;
    }
    tag.depth = open.size();
    at = gt + 1;
    if (tag.name == "script" || tag.name == "style") {
      const std::size_t end = html.find("</" + tag.name + ">", at);
      (tag.name == "script" ? scan.script : scan.style) += html.substr(at, end - at);
      at = end;
    }
    const std::size_t next = html.find('<', at);
    tag.text_after = html.substr(at, (next == std::string_view::npos ? html.size() : next) - at);
    if (!self_closing && !is_void(tag.name)) open.push_back(tag.name);
    scan.tags.push_back(std::move(tag));
  }
  if (!open.empty()) scan.problems.push_back("unclosed <" + open.back() + ">");
  return scan;
}

// The class attributes of the tags, in order, keeping only those listed in `wanted`.
inline std::vector<std::string> class_sequence(const Scan& scan,
                                               const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& t : scan.tags) {
    for (const auto& w : wanted) {
      if (t.cls() == w) out.push_back(w);
    }
  }
  return out;
}

}  // namespace quorvela::core::testing
