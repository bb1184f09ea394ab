// Schema preparation: what a traced schema becomes at load time.
//
// The loader finds every schema of a document (parameters, request bodies, response bodies),
// makes it self-contained and hands it here with what preparation needs to know about its use.
// Preparation compiles it with the OpenAPI dialect, builds the slot layout of its keyword coverage
// map (pre-marks by use, the builder, side propagation, unsupported slots) and its decoding hints,
// and returns a PreparedSchema, or the problem that leaves the parameter, body or media type out.
//
// Sharing: real documents hand over the same self-contained schema many times (every operation
// that returns a Customer, every path parameter {"type": "string"}). A DocumentPreparer prepares
// each distinct (schema, use) once per load and hands the same PreparedSchema to every
// descriptor; only counters are per descriptor (CoverageSlots, model.h). Distinct schemas that
// reach the same components share the slots of those components (zembra::SlotRuns).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/hash.h"
#include "base/result.h"
#include "core/document/loader.h"
#include "core/document/model.h"
#include "core/document/preparer.h"
#include "core/preparation/compile.h"
#include "core/preparation/hints.h"
#include "json/value.h"
#include "tessaly/node.h"
#include "xml/hints.h"
#include "zembra/layout.h"
#include "zembra/map.h"

namespace quorvela::core::inline preparation {

// Prepares one schema. With caches, subschema nodes compiled for earlier schemas of the same
// load are reused where their strips allow (see CompileCaches); the result is the same either way.
// With `walks` (one per load and draft), the coverage map replays the walks of reference targets
// that earlier schemas reached instead of walking them again; with `scans`, schemas without a
// "propertyNames" skip the walk that marks property names, and schemas without "readOnly" (a
// request's) or "writeOnly" (a response's) the edit of those properties. With `runs` (one per
// load), the layout shares its runs of slots with the earlier layouts of the load that hold the
// same. The result is the same.
base::Result<std::shared_ptr<const PreparedSchema>, ProblemKind> prepare_schema(
    const PreparationRequest& request, CompileCaches* caches = nullptr,
    zembra::TargetWalks* walks = nullptr, LoadScans* scans = nullptr,
    zembra::SlotRuns* runs = nullptr);

// The preparer of one load: prepare_schema, once per distinct (schema, use). Two requests share a
// result when everything the result depends on is equal: the use and what of the request it
// reads (draft, the header name's client-managed flag, the media-type class, the encoding) and
// the schema, compared as JSON values byte for byte. Failures are shared too. Not thread-safe:
// one load, one thread.
class DocumentPreparer final : public SchemaPreparer {
 public:
  DocumentPreparer();
  ~DocumentPreparer() override;

  base::Result<std::shared_ptr<const PreparedSchema>, ProblemKind> prepare(
      const PreparationRequest& request) override;
  // The document the schemas come from: its places are read once, at the first schema that may
  // name one (tessaly::collect_document_place_targets), so that every schema compiled from then on
  // takes the same subschemas for places and its nodes can be lent to the others.
  void begin_document(const json::Value& document) override;

  // Requests answered, and how many of them prepared a schema anew.
  std::size_t requests() const noexcept { return requests_; }
  std::size_t prepared() const noexcept { return prepared_; }
  // The slots the layouts of this load hold, each distinct run once.
  std::size_t stored_slots() const noexcept;

 private:
  struct Cache;
  std::unique_ptr<Cache> cache_;
  std::size_t requests_ = 0;
  std::size_t prepared_ = 0;
};

// Loads `document` (see the loader's build_spec) with a DocumentPreparer of its own.
ApiSpec build_spec(const json::Value& document, std::optional<std::string_view> base_path = {},
                   std::optional<std::string_view> location = {});

// ---------------------------------------------------------------- descriptor building steps

// True for "host", "content-length" and "transfer-encoding" in any ASCII letter case: headers the
// client library writes itself, so a recorded request never violates their schemas.
bool is_client_managed_header(std::string_view name) noexcept;

// Path parameters: a "minLength" of exactly 1 (reached through any "$ref" chain from the root)
// cannot be violated by a path segment: its slot gets side InvalidImpossible.
void mark_min_length_one(json::ValueRef schema, zembra::KeywordCoverageMap& map);

// A form or multipart body, `body` being read_form_body(schema) and `encodings` its fields'
// encodings: every "type": "object" of a schema the body applies at its root (a form body is an
// object), and the string-typed slots (zembra::mark_string_typed_slots) of every property
// declaration that admits what its field admits, where the field admits no object and is not
// read as JSON, so that its text reaches them as it is: slots of side InvalidImpossible.
void mark_form_field_slots(json::ValueRef schema, const FormBodyFields& body,
                           const FormFieldEncodings& encodings, zembra::KeywordCoverageMap& map);

// A root "type" naming "object" or "array" (a text value is always decoded to the container it
// asks for) and, for arrays, "minItems" 1: slots of side InvalidImpossible.
void mark_container_type_slots(json::ValueRef schema, zembra::KeywordCoverageMap& map);

}  // namespace quorvela::core::preparation
