// The compact data of the HTML page: what a closed row holds is not written as markup but as
// JSON inside two non-executing script elements, and the page script builds an operation's
// details, and a schema viewer's lines, when they are first opened. The page then opens at once
// for thousands of operations, and a component that a hundred viewers reach is written once.
//
// Row data ("qv-rows"): a JSON array with one element per line, line N holding the children of
// the op-detail element of row N (the accordion number), so the script reads one line at a time.
// A child is a text (a text node), an element ["tag", attributes, child...] where attributes is
// 0 (none), a text (the class) or an object (every attribute in order), or a schema viewer
// [kind, number, head, top, components] or [kind, number, head, top, components, own]:
//   kind: 0 plain, 1 single reference, 2 multiple references, 3 with components;
//   top: lines (plain, with components) or a component (single and multiple references);
//   components: the listed components;
//   own (references only, when the schema keeps its own lines): lines, shown before top;
//   lines: [block, hits], a component: [block, hits, name, covered, total];
//   hits: three numbers per line with a hit cell (line index, valid hits, invalid hits; 0 where
//   that cell has none); every other cell shows what its block says.
// Line blocks ("qv-blocks"): a JSON array with one element per line, line B + 1 holding block B
// as [texts, links, cells]: the line texts; for every line whose "$ref" or "$dynamicRef" can
// link, its index followed by the definition name it reaches; two characters per line for its
// cells without traffic ("e" empty, "n" n/a, "0" never). Identical blocks (texts, links and
// cells) are written once per page.
//
// Page lists ("qv-problems" for the load problems, "qv-refusals" for the values `false`
// subschemas refused; each only when the list has entries): line 1 holds the children of the
// list's section after its summary, as a row's details are held.
//
// Every text in the data escapes "<", ">" and "&", so no data can end its script element.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/hash.h"
#include "core/html/viewer.h"

namespace quorvela::core::inline html {

// A schema viewer left out of a row's detail markup, with the place it stands at.
struct ViewerMark {
  std::size_t offset = 0;  // in the detail markup, between two top-level elements
  std::string data;        // its JSON
};

class PageData {
 public:
  PageData();
  // Encodes one viewer, adding its line blocks to the page's table.
  std::string encode_viewer(const SchemaView& view, bool head, std::uint64_t number);
  // Adds the next row's details: `markup` as the reference writer writes it without the
  // viewers, and the viewers at their places.
  void add_row(std::string_view markup, const std::vector<ViewerMark>& viewers);
  // The list of a page section ("qv-problems", "qv-refusals": the id of its data element), as
  // markup the writer produces.
  void set_list(std::string_view id, std::string_view markup);
  // The contents of the two data elements.
  std::string rows_json() const { return rows_ + "\n]"; }
  std::string blocks_json() const { return blocks_ + "\n]"; }
  std::size_t size() const noexcept {
    std::size_t n = rows_.size() + blocks_.size() + 4;
    for (const auto& [id, tree] : lists_) n += tree.size();
    return n;
  }
  // Appends the data elements to the page.
  void write(std::string& out) const;

 private:
  std::size_t block_of(const std::vector<SchemaLine>& lines, const AnchorOwners& owners,
                       const ScopedAnchors& scoped);
  void encode_lines(std::string& out, const std::vector<SchemaLine>& lines,
                    const AnchorOwners& owners, const ScopedAnchors& scoped);
  void encode_component(std::string& out, const ViewComponent& c, const AnchorOwners& owners);

  std::string rows_ = "[";
  std::string blocks_ = "[";
  std::vector<std::pair<std::string, std::string>> lists_;  // (data element id, tree)
  std::size_t row_count_ = 0;
  std::size_t block_count_ = 0;
  std::unordered_map<std::string, std::size_t, base::SeededStringHash, std::equal_to<>> blocks_by_text_;
  std::string key_;
  std::vector<std::pair<std::size_t, std::string>> links_;
};

// A JSON string of `text` that is safe inside a script element: quotes, backslashes and control
// characters as JSON needs them, and "<", ">" and "&" as \u escapes.
void append_script_json_string(std::string& out, std::string_view text);

// The children of an element, given as markup the page writers produce (double-quoted
// attributes, the two escapes, void "input" and "br"), as the JSON children list above; the
// viewers are inserted at their offsets. Texts read as the browser reads them: entities decoded,
// CR LF and CR made LF, NUL made U+FFFD.
void append_markup_tree(std::string& out, std::string_view markup,
                        const std::vector<ViewerMark>& viewers);

}  // namespace quorvela::core::html
