// A stand-in for schema preparation: records every request and "prepares" by keeping the
// schema's text. A schema with an "x-fail" member fails like a schema that does not compile.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/document/preparer.h"
#include "json/writer.h"

namespace quorvela::core::testing {

// Prepares nothing: every schema stays unprepared (null), and nothing fails.
class NoPreparation final : public SchemaPreparer {
 public:
  base::Result<std::shared_ptr<const PreparedSchema>, ProblemKind> prepare(
      const PreparationRequest&) override {
    return std::shared_ptr<const PreparedSchema>();
  }
};

class RecordingPreparer final : public SchemaPreparer {
 public:
  struct Call {
    SchemaUse use;
    std::string name;
    std::string media_type;
    std::optional<std::string> form_media_type;
    bool has_encoding = false;
    std::uint8_t draft = 0;
    std::uint8_t style = 0;
    bool explode = false;
    CollectionFormat collection_format = CollectionFormat::Csv;
    std::string schema;
  };
  std::vector<Call> calls;

  base::Result<std::shared_ptr<const PreparedSchema>, ProblemKind> prepare(
      const PreparationRequest& r) override {
    Call c{r.use, std::string(r.name), std::string(r.media_type), std::nullopt,
           r.encoding.has_value(), r.draft_index, r.style, r.explode, r.collection_format,
           json::to_string(r.schema)};
    if (r.form_media_type) c.form_media_type = std::string(*r.form_media_type);
    calls.push_back(std::move(c));
    if (r.schema.is_object() && r.schema.contains("x-fail")) {
      return base::err(ProblemKind::schema_compile("fake compile failure"));
    }
    auto p = std::make_shared<PreparedSchema>();
    p->schema = r.schema;
    return std::shared_ptr<const PreparedSchema>(std::move(p));
  }
};

// The text a prepared member holds, or "" when it was not prepared.
inline std::string prepared_text(const std::shared_ptr<const PreparedSchema>& p) {
  if (!p) return "";
  return json::to_string(p->schema);
}

}  // namespace quorvela::core::testing
