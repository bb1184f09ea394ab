// Parameter and body tracing of one interaction, for both families of descriptors.
//
// Sections: the common trace-and-complete step; OpenAPI 3 parameters by location and style;
// request bodies by media type (JSON, multipart, URL-encoded forms, XML, text); Swagger 2.0
// parameters by collection format.
#include "core/recording/parameters.h"

#include <algorithm>

#include "base/check.h"
#include "core/recording/decoding.h"
#include "core/recording/form_values.h"
#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/recording/tracing.h"
#include "json/reader.h"
#include "mediatype/mediatype.h"
#include "multipart/multipart.h"
#include "url/percent.h"
#include "xml/parser.h"
#include "zembra/premarks.h"

namespace quorvela::core::inline recording {

namespace {

using tessaly::JsonType;

const FormFieldEncoding& value_hints(const Parameter& d) {
  static const FormFieldEncoding kOpen;
  return d.prepared ? d.prepared->value_hints : kOpen;
}

std::string_view lookup_name(const Parameter& d, const PathNameMap* name_map) {
  if (name_map != nullptr && name_map->size() != 0) {
    if (const std::string* renamed = name_map->find(d.name)) return *renamed;
  }
  return d.name;
}

// The percent-decoded path capture, none when absent or not UTF-8 once decoded.
std::optional<std::string> decoded_path_text(const router::PathParams* params,
                                             const Parameter& d, const PathNameMap* name_map) {
  const auto raw = path_parameter_value(params, lookup_name(d, name_map));
  if (!raw) return std::nullopt;
  std::string text = url::percent_decode(*raw);
  if (!url::is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool admits_array(const FormFieldEncoding& hints) {
  return hints.type_bits.contains(JsonType::Array);
}

// The Unicode White_Space characters, trimmed from both ends of cookie names and values.
std::string_view trim_white_space(std::string_view text) {
  return multipart::trim_unicode_whitespace(text);
}

// A cookie value may come wrapped in double quotes (clients quote one holding a space); the
// value is what they hold.
std::string_view unquoted_cookie_value(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The name=value pairs of a URL-encoded body in order, form-decoded ("+" a space, escapes
// decoded, invalid UTF-8 replaced); empty pieces skipped, a piece without "=" a name with an
// empty value.
template <typename Visit>
void for_each_form_pair(std::string_view body, Visit visit) {
  url::for_each_form_pair(body, [&](std::string_view name, std::string_view value) {
    visit(url::form_decode(name), url::form_decode(value));
  });
}

// A builder made on first use: most descriptors find no input in an exchange, and a builder
// allocates its document as it is made.
class LazyBuilder {
 public:
  json::Builder& operator()() { return builder_ ? *builder_ : builder_.emplace(); }

 private:
  std::optional<json::Builder> builder_;
};

std::string repaired_utf8(std::string_view bytes) {
  std::string out;
  url::utf8_replace_invalid(bytes, out);
  return out;
}

// Traces the value `read` makes (read_declared_value or read_declared_text, handed how to learn
// whether the schema accepts the value's first reading). Inside a record the first reading is
// traced as soon as it is read, its trace's verdict saying whether it holds: a value whose first
// reading holds costs its one trace. Only one the schema refuses tries the later readings; where
// one holds, the first reading's trace is taken back and that one traced instead, so a value
// counts once whichever reading it is. Outside a record, where a trace cannot be taken back, the
// first reading is validated before the reading chosen is traced.
template <typename Read>
void trace_reading(DescriptorTrace<Parameter>& t, const tessaly::CompiledValidator* validator,
                   Read read) {
  if (!DescriptorTrace<Parameter>::can_take_back()) {
    t.trace(read([&](json::ValueRef first) { return validator->is_valid(first); }));
    return;
  }
  std::optional<DescriptorTrace<Parameter>::Tentative> first;
  const void* first_id = nullptr;
  const json::ValueRef value = read([&](json::ValueRef reading) {
    first_id = reading.id();
    return first.emplace(t.trace_tentatively(reading)).accepted;
  });
  if (!first) {
    t.trace(value);
  } else if (value.id() == first_id) {
    t.keep(*first);
  } else {
    t.take_back(*first);
    t.trace(value);
  }
}

}  // namespace

std::optional<std::string_view> path_parameter_value(const router::PathParams* params,
                                                     std::string_view name) {
  if (params == nullptr) return std::nullopt;
  for (const auto& [n, v] : *params) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::optional<json::Value> parse_json_body(std::string_view bytes) {
  // A UTF-8 byte order mark that some writers put first is no part of the text; one is skipped.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  auto parsed = json::parse(bytes);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

// ---------------------------------------------------------------------------- OpenAPI 3

void trace_parameters(const router::PathParams* path_params, const Interaction& interaction,
                      const ParsedQuery& query, Parameter& d, const PathNameMap* name_map,
                      double timestamp) {
  if (d.location == ParameterLocation::Body) {
    trace_request_body(d, interaction, timestamp);
    return;
  }
  if (!d.prepared) return;
  const FormFieldEncoding& hints = value_hints(d);
  const DecodeContext context{d.explode, d.style};
  const json::ValueRef schema = d.schema;
  LazyBuilder b;
  DescriptorTrace t(d, timestamp);

  switch (d.location) {
    case ParameterLocation::Path: {
      const auto text = decoded_path_text(path_params, d, name_map);
      if (!text) return;
      t.trace(path_value_candidates(b(), *text, hints, context, schema, schema));
      break;
    }
    case ParameterLocation::Query: {
      const auto style = static_cast<QueryStyle>(d.style);
      const FormBodyFields* level = d.prepared->form_body.get();
      const tessaly::CompiledValidator* validator = &d.prepared->validator;
      // A text under the parameter's own name, read as a form field with the value's
      // declarations would be.
      auto own_text = [&]() -> bool {
        const QueryValues* values = query.find(d.name);
        if (values == nullptr || values->empty() || level == nullptr) return false;
        const NamedText text{d.name, (*values)[0], TextSource::Field};
        trace_reading(t, validator, [&](FirstVerdict first_holds) {
          return read_declared_text(b(), text, *level, validator, first_holds);
        });
        return true;
      };
      if (style == QueryStyle::DeepObject) {
        const DeepObjectKeys* keys = query.find_deep_object(d.name);
        if (keys == nullptr) {
          if (!own_text()) return;
          break;
        }
        if (level == nullptr) {
          t.trace(build_deep_object_value(b(), *keys, schema, schema));
          break;
        }
        // Every key with its values, in the order of its values; the keys' own order does not
        // matter but for the items appended by "[]", which one key holds.
        std::vector<NamedText> texts;
        for (const auto& [key, values] : *keys) {
          for (const std::string& value : values.values()) {
            texts.push_back({"[" + key + "]", value, TextSource::Field});
          }
        }
        trace_reading(t, validator, [&](FirstVerdict first_holds) {
          return read_declared_value(b(), texts, NamePlaces::Inside, *level, nullptr, validator,
                                     first_holds);
        });
        break;
      }
      const bool list_style = style == QueryStyle::Form || style == QueryStyle::SpaceDelimited ||
                              style == QueryStyle::PipeDelimited;
      auto dotted = [&]() -> bool {
        const auto pairs = collect_dotted_values(query, d.name);
        if (!pairs) return false;
        t.trace(build_nested_value(b(), *pairs, schema, schema));
        return true;
      };
      if (d.explode && list_style && admits_array(hints)) {
        if (const QueryValues* values = query.find(d.name)) {
          t.trace(array_from_values(b(), values->values(), schema, schema));
        } else if (!dotted()) {
          return;
        }
        break;
      }
      if (d.explode && style == QueryStyle::Form && hints.type_bits.contains(JsonType::Object)) {
        // The members its declarations name, each under its own query name (its first value).
        bool traced = false;
        if (level != nullptr) {
          std::vector<NamedText> texts;
          for (const FormBodyFields::Field& f : level->fields) {
            const QueryValues* values = query.find(f.name);
            if (values == nullptr || values->empty()) continue;
            texts.push_back({std::string(f.name), (*values)[0], TextSource::Field});
          }
          if (!texts.empty()) {
            trace_reading(t, validator, [&](FirstVerdict first_holds) {
              return read_declared_value(b(), texts, NamePlaces::Members, *level, nullptr,
                                         validator, first_holds);
            });
            traced = true;
          }
        }
        if (!traced && !dotted() && !own_text()) return;
        break;
      }
      const QueryValues* values = query.find(d.name);
      if (values == nullptr || values->empty()) return;
      t.trace(query_value_candidates(b(), (*values)[0], hints, context, schema, schema));
      break;
    }
    case ParameterLocation::Header: {
      const auto text = http::get_header(interaction.request.headers, d.name);
      if (!text) return;
      t.trace(header_value_candidates(b(), *text, hints, context, schema, schema));
      break;
    }
    case ParameterLocation::Cookie: {
      const auto header = http::get_header(interaction.request.headers, "cookie");
      if (!header) return;
      std::string_view rest = *header;
      bool found = false;
      while (true) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view piece = rest.substr(0, semicolon);
        const std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos &&
            trim_white_space(piece.substr(0, eq)) == std::string_view(d.name)) {
          const std::string_view value =
              unquoted_cookie_value(trim_white_space(piece.substr(eq + 1)));
          t.trace(cookie_value_candidates(b(), value, hints, context, schema, schema));
          found = true;
          break;
        }
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
      }
      if (!found) return;
      break;
    }
    case ParameterLocation::Body:
    case ParameterLocation::FormData:
      return;
  }
  t.complete();
}

// ---------------------------------------------------------------------------- request bodies

namespace {

// The declarations of a body read as a form: prepared with it, or, loaded without preparation,
// read here as preparation reads them.
class FormDeclarations {
 public:
  explicit FormDeclarations(const Parameter& d) {
    if (d.prepared && d.prepared->form_body) {
      level_ = d.prepared->form_body.get();
      encodings_ = &d.prepared->form_fields;
      validator_ = &d.prepared->validator;
      return;
    }
    own_.emplace(read_form_body(d.schema));
    own_encodings_ = form_field_encodings(*own_, std::nullopt);
    level_ = &*own_;
    encodings_ = &own_encodings_;
    if (d.prepared) validator_ = &d.prepared->validator;
  }

  // Traces the value `texts` make.
  void trace(DescriptorTrace<Parameter>& t, json::Builder& b,
             std::span<const NamedText> texts) const {
    trace_reading(t, validator_, [&](FirstVerdict first_holds) {
      return read_declared_value(b, texts, NamePlaces::Members, *level_, encodings_, validator_,
                                 first_holds);
    });
  }

 private:
  const FormBodyFields* level_ = nullptr;
  const FormFieldEncodings* encodings_ = nullptr;
  const tessaly::CompiledValidator* validator_ = nullptr;
  std::optional<FormBodyFields> own_;
  FormFieldEncodings own_encodings_;
};

void trace_multipart_form(DescriptorTrace<Parameter>& t, json::Builder& b,
                          std::string_view body, std::string_view boundary, const Parameter& d) {
  std::vector<NamedText> texts;
  multipart::MultipartReader reader(body, boundary);
  while (true) {
    auto step = reader.next_part();
    if (!step.ok() || !step->has_value()) break;
    const multipart::MultipartPart& part = **step;
    if (!part.name) continue;
    TextSource source = TextSource::Part;
    if (part.content_type) {
      source = TextSource::OtherPart;
      auto media = mediatype::parse(part.content_type->view());
      if (media.ok()) {
        const auto [type, subtype] = mime_parts(*media);
        if (is_json_media_type(type, subtype)) source = TextSource::JsonPart;
      }
    }
    texts.push_back({std::string(*part.name), repaired_utf8(part.data), source});
  }
  FormDeclarations(d).trace(t, b, texts);
}

void trace_urlencoded_form(DescriptorTrace<Parameter>& t, json::Builder& b,
                           std::string_view body, const Parameter& d) {
  std::vector<NamedText> texts;
  // One piece per "&" and one more: room for the pairs of a usual body at once (empty pieces
  // are no pairs, so a body of many "&" reserves no more than the bound).
  constexpr std::size_t kReserved = 64;
  texts.reserve(
      std::min(static_cast<std::size_t>(std::count(body.begin(), body.end(), '&')) + 1, kReserved));
  for_each_form_pair(body, [&](std::string name, std::string value) {
    texts.push_back({std::move(name), std::move(value), TextSource::Field});
  });
  FormDeclarations(d).trace(t, b, texts);
}

}  // namespace

void trace_request_body(Parameter& d, const Interaction& interaction, double timestamp) {
  const auto& request = interaction.request;
  // No content is no body, whatever the content type says.
  if (!request.body || request.body->empty()) return;
  const auto content_type = http::get_header(request.headers, "content-type");
  if (!content_type) return;
  auto media = mediatype::parse(*content_type);
  if (!media.ok()) return;
  if (d.family == ParameterFamily::OpenApi3) {
    // The body's entry names the request's essence or is a range that covers it; which of the
    // operation's entries takes the request is the caller's choice (select_request_body).
    auto own = mediatype::parse(d.media_type);
    if (!own.ok()) return;
    if (own->essence() != media->essence() &&
        !(mediatype::is_range(*own) && mediatype::range_covers(*own, *media))) {
      return;
    }
  }
  DescriptorTrace t(d, timestamp);
  const std::string_view body = *request.body;
  const auto [type, subtype] = mime_parts(*media);
  LazyBuilder b;
  auto whole_text = [&] { t.trace(b().string(repaired_utf8(body))); };
  auto xml = [&] {
    if (!d.prepared) return;
    auto value = xml::xml_to_value(d.prepared->xml_hints(), body);
    if (value.ok()) t.trace(*value);
  };
  if (is_json_media_type(type, subtype)) {
    if (auto value = parse_json_body(body)) t.trace(*value);
  } else if (type == "multipart") {
    if (zembra::is_binary_string_schema(d.schema)) {
      whole_text();
    } else if (auto boundary = multipart::multipart_boundary(*media)) {
      trace_multipart_form(t, b(), body, *boundary, d);
    }
  } else if (type == "application") {
    if (subtype == "xml") {
      xml();
    } else if (subtype == "x-www-form-urlencoded") {
      trace_urlencoded_form(t, b(), body, d);
    } else if (subtype == "octet-stream") {
      whole_text();
    }
  } else if (type == "text") {
    if (subtype == "xml") {
      xml();
    } else {
      whole_text();
    }
  }
  t.complete();
}

// ---------------------------------------------------------------------------- Swagger 2.0

namespace {

bool is_multi_array(const Parameter& d) {
  return d.collection_format == CollectionFormat::Multi && admits_array(value_hints(d));
}

// One credit on "/type" for a file field: the validator knows no type "file".
void credit_file(Parameter& d, double timestamp) {
  if (!d.schema.is_object()) return;
  const auto type = d.schema.find("type");
  if (!type || !type->is_string() || type->as_string() != "file") return;
  zembra::CountedSlots& map = d.keyword_map;
  zembra::KeywordSlot* slot = map.find(std::string_view("/type"));
  if (slot == nullptr) return;
  if (RecordJournal* journal = active_journal()) {
    journal->note(*slot);
    journal->note_progress(map);
  }
  const bool was_covered = zembra::slot_is_covered(*slot);
  if (slot->valid == 0) slot->first_covered = timestamp;
  ++slot->valid;
  if (!was_covered && zembra::slot_is_covered(*slot) && slot->kind == zembra::SlotKind::Keyword) {
    map.note_keyword_covered();
    if (!map.complete() && map.uncovered_keywords() == 0) map.set_complete();
  }
}

std::vector<std::string> form_values_named(std::string_view body, std::string_view name) {
  std::vector<std::string> values;
  for_each_form_pair(body, [&](std::string n, std::string value) {
    if (n == name) values.push_back(std::move(value));
  });
  return values;
}

void trace_form_data_v2(const Interaction& interaction, Parameter& d, double timestamp) {
  const auto& request = interaction.request;
  if (!request.body) return;
  const auto content_type = http::get_header(request.headers, "content-type");
  if (!content_type) return;
  auto media = mediatype::parse(*content_type);
  if (!media.ok()) return;
  const json::ValueRef schema = d.schema;
  const FormFieldEncoding& hints = value_hints(d);
  const std::string_view body = *request.body;
  LazyBuilder b;
  DescriptorTrace t(d, timestamp);
  if (media->type() == "multipart") {
    const auto boundary = multipart::multipart_boundary(*media);
    if (!boundary) return;
    multipart::MultipartReader reader(body, *boundary);
    std::vector<std::string> texts;
    const bool multi = is_multi_array(d);
    while (true) {
      auto step = reader.next_part();
      if (!step.ok() || !step->has_value()) break;
      const auto& part = **step;
      if (!part.name || *part.name != std::string_view(d.name)) continue;
      texts.push_back(repaired_utf8(part.data));
      if (!multi) break;
    }
    if (texts.empty()) return;
    if (multi) {
      t.trace(array_from_values(b(), texts, schema, schema));
    } else {
      t.trace(decode_form_value_v2(b(), texts.front(), hints, d.collection_format, schema, schema));
      credit_file(d, timestamp);
    }
    t.complete();
    return;
  }
  if (media->essence() != "application/x-www-form-urlencoded") return;
  const auto values = form_values_named(body, d.name);
  if (values.empty()) return;
  if (is_multi_array(d)) {
    t.trace(array_from_values(b(), values, schema, schema));
  } else {
    t.trace(form_value_candidates_v2(b(), values.front(), hints, d.collection_format, schema,
                                     schema));
    credit_file(d, timestamp);
  }
  t.complete();
}

}  // namespace

void trace_body(const router::PathParams* path_params, const Interaction& interaction,
                const ParsedQuery& query, Parameter& d, const PathNameMap* name_map,
                double timestamp) {
  if (d.location == ParameterLocation::Body) {
    trace_request_body(d, interaction, timestamp);
    return;
  }
  if (!d.prepared) return;
  if (d.location == ParameterLocation::FormData) {
    trace_form_data_v2(interaction, d, timestamp);
    return;
  }
  const FormFieldEncoding& hints = value_hints(d);
  const json::ValueRef schema = d.schema;
  LazyBuilder b;
  DescriptorTrace t(d, timestamp);
  switch (d.location) {
    case ParameterLocation::Path: {
      const auto text = decoded_path_text(path_params, d, name_map);
      if (!text) return;
      t.trace(simple_value_candidates_v2(b(), *text, hints, d.collection_format, schema, schema));
      break;
    }
    case ParameterLocation::Query: {
      const QueryValues* values = query.find(d.name);
      if (is_multi_array(d)) {
        if (values == nullptr) return;
        t.trace(array_from_values(b(), values->values(), schema, schema));
        break;
      }
      if (values == nullptr || values->empty()) return;
      t.trace(form_value_candidates_v2(b(), (*values)[0], hints, d.collection_format, schema,
                                       schema));
      break;
    }
    case ParameterLocation::Header: {
      const auto text = http::get_header(interaction.request.headers, d.name);
      if (!text) return;
      t.trace(simple_value_candidates_v2(b(), *text, hints, d.collection_format, schema, schema));
      break;
    }
    default:
      return;
  }
  t.complete();
}

}  // namespace quorvela::core::recording
