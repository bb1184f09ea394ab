// The page's compact data: row details as element trees read back from the row writer's own
// markup (so the built row and the written row cannot drift apart), and schema viewers as line
// blocks shared across the page plus each viewer's own counts.
#include "core/html/lazy.h"

#include "base/check.h"
#include "core/html/format.h"
#include "json/writer.h"

namespace quorvela::core::inline html {

namespace {

// A text as the browser holds it once its parser has read it from markup: CR LF and CR become
// LF, NUL becomes U+FFFD. Texts the script builds must read the same. The U+FFFD is written as
// the JSON escape "\ufffd", so that an ASCII text stays ASCII in the page.
void append_parsed_text(std::string& out, std::string_view text) {
  if (text.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos) {
    append_script_json_string(out, text);
    return;
  }
  std::string normal;
  normal.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normal += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normal += text[i];  // a NUL is kept here and replaced below
    }
  }
  if (normal.find('\0') == std::string::npos) {
    append_script_json_string(out, normal);
    return;
  }
  // Each run between NULs as a JSON string without its quotes, joined by the escape.
  out += '"';
  std::string piece;
  std::size_t at = 0;
  while (true) {
    const std::size_t nul = normal.find('\0', at);
    piece.clear();
    append_script_json_string(piece, std::string_view(normal).substr(at, nul - at));
    out.append(piece, 1, piece.size() - 2);
    if (nul == std::string::npos) break;
    out += "\\ufffd";
    at = nul + 1;
  }
  out += '"';
}

// Markup text written by escape_html_text or escape_html_attribute, read back: entities decoded,
// then as the parser holds it.
void append_decoded_text(std::string& out, std::string_view text) {
  if (text.find('&') == std::string_view::npos) {
    append_parsed_text(out, text);
    return;
  }
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      decoded += text[i];
      continue;
    }
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", "\xC2\xA0"}};
    bool matched = false;
    for (const auto& [entity, value] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        decoded += value;
        i += entity.size() - 1;
        matched = true;
        break;
      }
    }
    QV_CHECK(matched, "Failed to write HTML");
  }
  append_parsed_text(out, decoded);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

void append_script_json_string(std::string& out, std::string_view text) {
  json::write_markup_safe_string(text, out);
}

void append_markup_tree(std::string& out, std::string_view markup,
                        const std::vector<ViewerMark>& viewers) {
  out += '[';
  std::vector<bool> first{true};  // per open element: no child written yet
  std::size_t next_viewer = 0;
  auto separate = [&] {
    if (!first.back()) out += ',';
    first.back() = false;
  };
  std::size_t i = 0;
  while (true) {
    while (next_viewer < viewers.size() && viewers[next_viewer].offset <= i) {
      QV_CHECK(first.size() == 1, "Failed to write HTML");
      separate();
      out += viewers[next_viewer++].data;
    }
    if (i >= markup.size()) break;
    if (markup[i] != '<') {
      std::size_t end = markup.find('<', i);
      if (end == std::string_view::npos) end = markup.size();
      // A viewer between two texts keeps them apart, as its elements do in the page.
      if (next_viewer < viewers.size() && viewers[next_viewer].offset < end) {
        end = viewers[next_viewer].offset;
      }
      separate();
      append_decoded_text(out, markup.substr(i, end - i));
      i = end;
      continue;
    }
    if (markup.substr(i, 2) == "</") {
      const std::size_t end = markup.find('>', i);
      QV_CHECK(end != std::string_view::npos && first.size() > 1, "Failed to write HTML");
      out += ']';
      first.pop_back();
      i = end + 1;
      continue;
    }
    std::size_t at = i + 1;
    while (at < markup.size() && is_name_char(markup[at])) ++at;
    const std::string_view tag = markup.substr(i + 1, at - i - 1);
    QV_CHECK(!tag.empty(), "Failed to write HTML");
    separate();
    out += "[\"";
    out += tag;
    out += "\",";
    // Attributes: name="value" pairs or bare names, up to ">".
    std::vector<std::pair<std::string_view, std::string_view>> attributes;
    while (true) {
      while (at < markup.size() && markup[at] == ' ') ++at;
      QV_CHECK(at < markup.size(), "Failed to write HTML");
      if (markup[at] == '>') break;
      const std::size_t name_begin = at;
      while (at < markup.size() && is_name_char(markup[at])) ++at;
      const std::string_view name = markup.substr(name_begin, at - name_begin);
      QV_CHECK(!name.empty(), "Failed to write HTML");
      std::string_view value;
      if (markup.substr(at, 2) == "=\"") {
        const std::size_t close = markup.find('"', at + 2);
        QV_CHECK(close != std::string_view::npos, "Failed to write HTML");
        value = markup.substr(at + 2, close - at - 2);
        at = close + 1;
      }
      attributes.emplace_back(name, value);
    }
    i = at + 1;
    if (attributes.empty()) {
      out += '0';
    } else if (attributes.size() == 1 && attributes[0].first == "class") {
      append_decoded_text(out, attributes[0].second);
    } else {
      out += '{';
      for (std::size_t a = 0; a < attributes.size(); ++a) {
        if (a > 0) out += ',';
        append_script_json_string(out, attributes[a].first);
        out += ':';
        append_decoded_text(out, attributes[a].second);
      }
      out += '}';
    }
    if (tag == "br" || tag == "input") {
      out += ']';
    } else {
      first.push_back(false);  // the attributes come first
    }
  }
  QV_CHECK(first.size() == 1, "Failed to write HTML");
  out += ']';
}

PageData::PageData() {
  rows_.reserve(1 << 16);
  blocks_.reserve(1 << 14);
}

// The cells a line shows before any traffic: "e" empty, "n" n/a, "0" never. They follow from the
// slot's kind and impossible side alone, so lines of one text show the same unless counted.
char base_cell(ViewerCell cell) {
  return cell == ViewerCell::Empty ? 'e' : cell == ViewerCell::Na ? 'n' : '0';
}

std::size_t PageData::block_of(const std::vector<SchemaLine>& lines, const AnchorOwners& owners,
                               const ScopedAnchors& scoped) {
  // What an anchor reference reaches depends on the definitions beside it (and for a
  // "$dynamicRef", on the scope the schema's root leads it through), so one text can link
  // differently in two viewers: the links are part of what makes a block the same.
  links_.clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (std::optional<std::string> target = ref_link_target(lines[i].text(), owners, scoped)) {
      links_.emplace_back(i, std::move(*target));
    }
  }
  key_.clear();
  for (const SchemaLine& line : lines) {
    const LineCells c = line_cells(line.slot());
    key_ += base_cell(c.v);
    key_ += base_cell(c.i);
    key_ += line.text();
    key_ += '\n';
  }
  for (const auto& [i, target] : links_) {
    key_ += '\0';
    append_count(key_, i);
    key_ += '\0';
    key_ += target;
  }
  auto [it, added] = blocks_by_text_.try_emplace(key_, block_count_);
  if (!added) return it->second;
  ++block_count_;
  blocks_ += block_count_ == 1 ? "\n[[" : ",\n[[";
  bool first = true;
  for (const SchemaLine& line : lines) {
    if (!first) blocks_ += ',';
    first = false;
    append_script_json_string(blocks_, line.text());
  }
  blocks_ += "],[";
  first = true;
  for (const auto& [i, target] : links_) {
    if (!first) blocks_ += ',';
    first = false;
    append_count(blocks_, i);
    blocks_ += ',';
    append_parsed_text(blocks_, target);
  }
  blocks_ += "],\"";
  for (const SchemaLine& line : lines) {
    const LineCells c = line_cells(line.slot());
    blocks_ += base_cell(c.v);
    blocks_ += base_cell(c.i);
  }
  blocks_ += "\"]";
  return it->second;
}

void PageData::encode_lines(std::string& out, const std::vector<SchemaLine>& lines,
                            const AnchorOwners& owners, const ScopedAnchors& scoped) {
  out += '[';
  append_count(out, block_of(lines, owners, scoped));
  out += ",[";
  bool first = true;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const LineCells c = line_cells(lines[k].slot());
    if (c.v != ViewerCell::Hit && c.i != ViewerCell::Hit) continue;
    if (!first) out += ',';
    first = false;
    append_count(out, k);
    out += ',';
    append_count(out, c.v == ViewerCell::Hit ? c.valid : 0);
    out += ',';
    append_count(out, c.i == ViewerCell::Hit ? c.invalid : 0);
  }
  out += ']';
}

void PageData::encode_component(std::string& out, const ViewComponent& c,
                                const AnchorOwners& owners) {
  encode_lines(out, c.lines, owners, c.scoped);
  out += ',';
  append_parsed_text(out, c.name);
  out += ',';
  append_count(out, c.covered);
  out += ',';
  append_count(out, c.total);
  out += ']';
}

std::string PageData::encode_viewer(const SchemaView& view, bool head, std::uint64_t number) {
  std::string out = "[";
  switch (view.kind) {
    case SchemaView::Kind::Plain:
      out += '0';
      break;
    case SchemaView::Kind::SingleRef:
      out += '1';
      break;
    case SchemaView::Kind::MultiRef:
      out += '2';
      break;
    case SchemaView::Kind::WithComponents:
      out += '3';
      break;
  }
  out += ',';
  append_count(out, number);
  out += head ? ",1," : ",0,";
  std::size_t listed_from = 0;
  if (view.kind == SchemaView::Kind::SingleRef || view.kind == SchemaView::Kind::MultiRef) {
    encode_component(out, view.components.front(), view.anchor_owners);
    listed_from = 1;
  } else {
    encode_lines(out, view.lines, view.anchor_owners, view.scoped);
    out += ']';
  }
  out += ",[";
  if (view.kind != SchemaView::Kind::Plain && view.kind != SchemaView::Kind::SingleRef) {
    for (std::size_t i = listed_from; i < view.components.size(); ++i) {
      if (i > listed_from) out += ',';
      encode_component(out, view.components[i], view.anchor_owners);
    }
  }
  out += ']';
  // Trailing, so that a viewer without own lines keeps the five elements it always had.
  if (listed_from == 1 && !view.lines.empty()) {
    out += ',';
    encode_lines(out, view.lines, view.anchor_owners, view.scoped);
    out += ']';
  }
  out += ']';
  return out;
}

void PageData::add_row(std::string_view markup, const std::vector<ViewerMark>& viewers) {
  rows_ += row_count_ == 0 ? "\n" : ",\n";
  ++row_count_;
  append_markup_tree(rows_, markup, viewers);
}

void PageData::set_list(std::string_view id, std::string_view markup) {
  std::string tree;
  append_markup_tree(tree, markup, {});
  lists_.emplace_back(std::string(id), std::move(tree));
}

void PageData::write(std::string& out) const {
  out += R"(<script type="application/json" id="qv-rows">)";
  out += rows_;
  out += "\n]</script>";
  out += R"(<script type="application/json" id="qv-blocks">)";
  out += blocks_;
  out += "\n]</script>";
  for (const auto& [id, tree] : lists_) {
    out += R"(<script type="application/json" id=")";
    out += id;
    out += R"(">[)";
    out += '\n';
    out += tree;
    out += "\n]</script>";
  }
}

}  // namespace quorvela::core::html
