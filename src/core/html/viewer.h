// The schema viewer of the HTML report: one descriptor's annotated schema lines as numbered rows
// with a "valid" and an "invalid" counter cell each. When the schema carries its referenced
// definitions (the components loading copied into it), the viewer shows the schema without that
// block and lists every definition on its own under "Referenced Components", with keyword counts
// and "$ref" links that jump to them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/html/annotated.h"
#include "json/value.h"

namespace quorvela::core::inline html {

// A definition that declares an anchor ("$anchor" or "$dynamicAnchor") as its own member, by the
// anchor's name: what a reference "#name" reaches. A name declared by two definitions has no
// owner, so a link never picks one of them.
struct AnchorOwner {
  std::string anchor;
  std::string definition;
};
using AnchorOwners = std::vector<AnchorOwner>;

// What a "$dynamicRef" to the anchor `anchor` ("#name") in one part of the view (the schema's own
// lines, or one definition's) reaches in the operation's own dynamic scope: the definition every
// way from the schema's root to those references resolves it to, or none when the ways resolve it
// to no definition (the schema itself, a part of a definition) or to several. It decides the
// link of such a line over the definitions' anchors.
struct ScopedAnchor {
  std::string anchor;
  std::optional<std::string> definition;
};
using ScopedAnchors = std::vector<ScopedAnchor>;

// One definition of the schema's definitions block, re-indented to stand as its own object.
struct ViewComponent {
  std::string name;  // the definition's key
  std::vector<SchemaLine> lines;
  ScopedAnchors scoped;  // what its "$dynamicRef" lines reach in the operation's scope
  std::uint64_t covered = 0;  // keyword slots fully covered
  std::uint64_t total = 0;    // keyword slots (an object keyword's two lines count once)
};

struct SchemaView {
  enum class Kind : std::uint8_t {
    Plain,           // no definitions, or a root "$ref" to a definition that is not there
    SingleRef,       // a root "$ref" to the only definition
    MultiRef,        // a root "$ref" to one of several definitions: it comes first
    WithComponents,  // definitions and no root "$ref": the main lines, then every definition
  };
  Kind kind = Kind::Plain;
  // Plain: all lines; WithComponents: the lines outside the block; SingleRef and MultiRef: those
  // too when one of them (other than the root's brackets and its "$ref") has a slot, else none.
  std::vector<SchemaLine> lines;
  std::vector<ViewComponent> components;  // in definition name order; the referenced one first
  AnchorOwners anchor_owners;  // of the definitions block: what "#name" references reach
  ScopedAnchors scoped;        // what the "$dynamicRef" lines of `lines` reach
};

enum class ViewerCell : std::uint8_t { Hit, Miss, Na, Empty };

// The class text of a cell ("hit", "miss", "na", "empty") and its shown text ("" for empty).
std::string_view viewer_cell_class(ViewerCell cell) noexcept;
void append_viewer_cell_text(std::string& out, ViewerCell cell, std::uint64_t count);

// Splits the lines of `schema` (as render_annotated_schema made them) into the view. The
// definitions block is found only as a member of the root object; brackets inside JSON strings do
// not count towards nesting. A root "$ref" or "$dynamicRef" puts the definition it reaches first;
// the schema's own lines stay beside it when they hold a slot of their own (a keyword, a subschema
// such as a "false", beside the reference). A root reference that reaches no definition (a
// pointer into a definition's inside among them) leaves every line as it stands.
// When a line is a "$dynamicRef" to an anchor, the references of the schema are followed from its
// root as the validator resolves them (JSON Schema 2020-12: identifiers open resources, a dynamic
// anchor is taken from the outermost resource of the scope that declares it) to find what each
// such reference reaches (ScopedAnchor); past a bound on the places and scopes walked, nothing is
// known and the definitions' anchors decide.
SchemaView build_schema_view(std::vector<SchemaLine> lines, json::ValueRef schema);

// Appends the viewer markup. `first` puts the column head on the first row block; `number` is the
// page's viewer number, which ties the "$ref" links of this viewer to its own components. A
// reference view that keeps its own lines writes their rows first, before the header of the
// definition it names.
void write_schema_view(std::string& out, const SchemaView& view, bool first, std::uint64_t number);

// The components of `view` that get an anchor (those listed under "Referenced Components"):
// a "$ref" becomes a link only when it names one of them, so no link ever points nowhere.
std::span<const ViewComponent> view_anchors(const SchemaView& view) noexcept;

// Appends one row block ("sv") for `lines`, numbered from 1. A reference reaching one of `anchors`
// (through `owners` for an anchor name, or `scoped` for a "$dynamicRef" to one) links to it; any
// other reference stays text.
void write_viewer_rows(std::string& out, const std::vector<SchemaLine>& lines, bool head,
                       std::uint64_t number, std::span<const ViewComponent> anchors = {},
                       const AnchorOwners& owners = {}, const ScopedAnchors& scoped = {});

// The two cells of a line with `slot` (none: both empty) and the counts they show.
struct LineCells {
  ViewerCell v = ViewerCell::Empty;
  ViewerCell i = ViewerCell::Empty;
  std::uint64_t valid = 0;
  std::uint64_t invalid = 0;
};
LineCells line_cells(const zembra::KeywordSlot* slot) noexcept;

// Where the value of a line's local reference opens: the position of its opening quote, for a
// "$ref" or "$dynamicRef" member whose value is a "#/..." pointer naming something or a "#name"
// anchor; none for any other line. Both keywords reach their target alike, so they link alike.
std::optional<std::size_t> ref_link_value(std::string_view text);
// The definition such a reference reaches: for a pointer to a definition itself (one segment
// under "#/components/schemas/" or "#/definitions/"), that segment percent- and pointer-decoded,
// none for a pointer into a definition's inside; for an anchor name, what `scoped` says of a
// "$dynamicRef" to it, else the owner of the anchor; none when no definition is known.
std::optional<std::string> ref_link_target(std::string_view text, const AnchorOwners& owners = {},
                                           const ScopedAnchors& scoped = {});

}  // namespace quorvela::core::html
