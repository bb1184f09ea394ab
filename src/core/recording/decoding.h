// Decoding recorded texts into JSON values, guided by what the schema admits.
//
// Parameters and form fields arrive as text while their schemas speak of JSON types. A decoder
// turns one text into a value by trying the readings the schema's types allow (null, boolean,
// integer, number, then the location's container forms) and falls back to the text as a string,
// so the schema's type keywords record a text that fits nothing. Nothing here fails. Where a
// schema admits several types, the candidate builders give every reading, and each is traced.
//
// Values are built in a caller's json::Builder: everything decoded for one interaction lives in
// one arena and is released with it. Schemas are read through local references ("$ref": "#/...")
// resolved in the descriptor's schema document (`root`).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/preparation/hints.h"
#include "core/document/model.h"
#include "core/recording/query.h"
#include "json/value.h"

namespace quorvela::core::inline recording {

// How a text is serialised: the explode flag and the style code (path: simple 0, label 1,
// matrix 2; query and form: form 0, spaceDelimited 1, pipeDelimited 2, deepObject 3). Header and
// cookie decoding read explode only.
struct DecodeContext {
  bool explode = true;
  std::uint8_t style = 0;
};

// The readings of one parameter text, traced one after another. Two fit inline.
class ValueCandidates {
 public:
  void push_back(json::ValueRef v) {
    if (size_ < inline_.size()) {
      inline_[size_] = v;
    } else {
      if (size_ == inline_.size()) spill_.assign(inline_.begin(), inline_.end());
      spill_.push_back(v);
    }
    ++size_;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  json::ValueRef operator[](std::size_t i) const noexcept {
    return size_ > inline_.size() ? spill_[i] : inline_[i];
  }

 private:
  std::array<json::ValueRef, 2> inline_{};
  std::vector<json::ValueRef> spill_;
  std::size_t size_ = 0;
};

// `schema` with local references followed in `root` (percent-decoded pointers, at most 64 hops);
// `schema` itself when it holds none or one does not resolve.
json::ValueRef resolve_schema(json::ValueRef schema, json::ValueRef root);

// The type bits and numeric-text flag of a schema; every type and the flag set when its types are
// in error.
FormFieldEncoding hints_of(json::ValueRef schema, json::ValueRef root);

// The item schema of `schema` (items_schema: its "items", else those of a combinator's element;
// else {}) and the hints its pieces are decoded with: no containers, and digit strings stay text
// when strings are admitted.
std::pair<FormFieldEncoding, json::ValueRef> items_hints(json::ValueRef schema, json::ValueRef root);

// The item schema of an array field `schema` (items_schema, else {}) and the hints one text of an
// item is read with: what its declarations admit (form_field_hints), or hints_of where none of
// them declares a type.
std::pair<FormFieldEncoding, json::ValueRef> field_item_hints(json::ValueRef schema,
                                                              json::ValueRef root);

// Single-value decoders, one per place a text comes from.
json::ValueRef decode_text_value(json::Builder& b, std::string_view text,
                                 const FormFieldEncoding& hints, DecodeContext context,
                                 json::ValueRef schema, json::ValueRef root);
json::ValueRef decode_header_value(json::Builder& b, std::string_view text,
                                   const FormFieldEncoding& hints, DecodeContext context,
                                   json::ValueRef schema, json::ValueRef root);
json::ValueRef decode_path_value(json::Builder& b, std::string_view text,
                                 const FormFieldEncoding& hints, DecodeContext context,
                                 json::ValueRef schema, json::ValueRef root);
json::ValueRef decode_cookie_value(json::Builder& b, std::string_view text,
                                   const FormFieldEncoding& hints, DecodeContext context,
                                   json::ValueRef schema, json::ValueRef root);

// Candidate builders: every reading when the hints admit two or more types, else the one reading
// of the location's single-value decoder.
ValueCandidates query_value_candidates(json::Builder& b, std::string_view text,
                                       const FormFieldEncoding& hints, DecodeContext context,
                                       json::ValueRef schema, json::ValueRef root);
ValueCandidates header_value_candidates(json::Builder& b, std::string_view text,
                                        const FormFieldEncoding& hints, DecodeContext context,
                                        json::ValueRef schema, json::ValueRef root);
ValueCandidates path_value_candidates(json::Builder& b, std::string_view text,
                                      const FormFieldEncoding& hints, DecodeContext context,
                                      json::ValueRef schema, json::ValueRef root);
ValueCandidates cookie_value_candidates(json::Builder& b, std::string_view text,
                                        const FormFieldEncoding& hints, DecodeContext context,
                                        json::ValueRef schema, json::ValueRef root);

// ---------------------------------------------------------------- collection formats (Swagger)

// Swagger 2.0 texts: scalar readings as above; a text whose types admit array or object becomes
// the array of its collection-format split (never an object). `form` selects the query/formData
// reading, where "multi" does not split.
json::ValueRef decode_simple_value_v2(json::Builder& b, std::string_view text,
                                      const FormFieldEncoding& hints, CollectionFormat format,
                                      json::ValueRef schema, json::ValueRef root);
json::ValueRef decode_form_value_v2(json::Builder& b, std::string_view text,
                                    const FormFieldEncoding& hints, CollectionFormat format,
                                    json::ValueRef schema, json::ValueRef root);
ValueCandidates simple_value_candidates_v2(json::Builder& b, std::string_view text,
                                           const FormFieldEncoding& hints,
                                           CollectionFormat format, json::ValueRef schema,
                                           json::ValueRef root);
ValueCandidates form_value_candidates_v2(json::Builder& b, std::string_view text,
                                         const FormFieldEncoding& hints, CollectionFormat format,
                                         json::ValueRef schema, json::ValueRef root);

// ---------------------------------------------------------------- structured query values

// Exploded arrays: every value under the name, each decoded under the item schema's own hints.
json::ValueRef array_from_values(json::Builder& b, std::span<const std::string> values,
                                 json::ValueRef schema, json::ValueRef root);

// deepObject: one member per key; several values under a key become an array.
json::ValueRef build_deep_object_value(json::Builder& b, const DeepObjectKeys& keys,
                                       json::ValueRef schema, json::ValueRef root);

// Names "name.path" with their first values: (path, text) pairs, none when there are none.
using DottedPairs = std::vector<std::pair<std::string_view, std::string_view>>;
std::optional<DottedPairs> collect_dotted_values(const ParsedQuery& query, std::string_view name);

// The value dotted pairs describe under `schema` (objects by "type": "object", arrays by
// "type": "array", anything else a leaf decoded from the first pair's text).
json::ValueRef build_nested_value(json::Builder& b, const DottedPairs& pairs,
                                  json::ValueRef schema, json::ValueRef root);

}  // namespace quorvela::core::recording
