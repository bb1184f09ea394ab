// Annotated schema lines: a descriptor's schema pretty-printed as JSON, one line per output line,
// each line carrying a copy of the coverage slot found at the location of the member or element it
// holds. The HTML schema viewer shows these lines with their two counters.
//
// Lines holding documentation ("title", "description", "deprecated"), extension data ("x-..."
// other than "x-nullable"), "discriminator", and example or default values are left out, so the
// viewer shows the constraints only. Property and definition names that merely look like those
// keywords stay. The last line shown in an object or array has no comma, whatever was left out
// after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "zembra/layout.h"
#include "zembra/map.h"

namespace quorvela::core::inline html {

// One printed line of a schema. Bracket-only lines ("{", "}", "[", "]", "},", "]," after at most
// 128 spaces) borrow a constant text and allocate nothing; every other line owns its text.
class SchemaLine {
 public:
  // The kind byte that marks "no slot at this line's location".
  static constexpr std::uint8_t kNoSlot = 255;

  static SchemaLine shared(std::string_view constant, const zembra::KeywordSlot* slot);
  static SchemaLine owned(std::string text, const zembra::KeywordSlot* slot);
  // Shared when `text` is a bracket-only line, else owned (a copy of `text`).
  static SchemaLine from_text(std::string_view text, const zembra::KeywordSlot* slot);

  // The line with its indentation, without line break.
  std::string_view text() const noexcept { return shared_ ? borrowed_ : std::string_view(own_); }
  bool text_is_shared() const noexcept { return shared_; }
  // Takes the separating comma off the end of the line, if it has one; the slot stays.
  void drop_trailing_comma();
  // The copied slot, or null when the location has none.
  const zembra::KeywordSlot* slot() const noexcept {
    return static_cast<std::uint8_t>(slot_.kind) == kNoSlot ? nullptr : &slot_;
  }

 private:
  std::string own_;
  std::string_view borrowed_;
  zembra::KeywordSlot slot_;
  bool shared_ = false;
};

// The lines of `schema` as the viewer shows them, in output order. Objects print their members in
// byte order of the keys, two spaces per nesting level, numbers as written; strings escape only
// what JSON requires (quote, backslash, control characters). Pure; reads the map only.
std::vector<SchemaLine> render_annotated_schema(json::ValueRef schema,
                                                const zembra::KeywordCoverageMap& map);
std::vector<SchemaLine> render_annotated_schema(json::ValueRef schema,
                                                const zembra::CountedSlots& map);

}  // namespace quorvela::core::html
