// Loading an API document into the model: the loader, the reference resolver, and the operation,
// parameter and content parsers of both document families.
//
// References: "#..." references are JSON Pointers into the document that holds the reference,
// written as URI fragments (percent-escapes are decoded before "~1" and "~0" are unescaped);
// "file#pointer" references name a JSON file relative to the directory of the document that holds
// them (the loaded document's directory being the location given to the loader, or the directory
// of that location when it names a file); each referenced file is read once per load. Remote
// (http, https) references and references without "#" to another file are not followed. Nothing
// about a reference ever fails the load: it becomes a load problem of the operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/document/model.h"
#include "core/document/preparer.h"
#include "json/value.h"

namespace quorvela::core::inline document {

// The document a value was found in: its root and the directory its relative file references are
// joined to. A scope whose `files_allowed` is false (a document fetched from a URL) reads no
// local files.
struct DocumentScope {
  json::Value root;
  std::string directory;
  bool files_allowed = true;
};

// A followed reference: the target and the scope of the document it lives in.
struct Resolved {
  json::Value value;
  const DocumentScope* scope = nullptr;
};

// The state of one load.
class RefResolver {
 public:
  RefResolver(const json::Value& document, SpecVersion version,
              std::optional<std::string_view> location, SchemaPreparer& preparer);
  ~RefResolver();
  RefResolver(const RefResolver&) = delete;
  RefResolver& operator=(const RefResolver&) = delete;

  // Follows the JSON value of a `$ref` member found in `scope`.
  base::Result<Resolved, ProblemKind> resolve_ref(json::ValueRef ref, const DocumentScope& scope);

  const DocumentScope& root_scope() const noexcept { return *root_; }
  SpecVersion version() const noexcept { return version_; }
  SchemaPreparer& preparer() noexcept { return preparer_; }

  // How many files were read (each at most once per load).
  std::size_t files_read() const noexcept { return files_read_; }

  // The self-contained copy (`core::hydrate`) of a schema found in `scope` that is traced (a
  // parameter's or a body's), or the load problem that leaves it out: the hydration's failure,
  // or, in an OpenAPI 3.1 document, a "$dynamicRef" it can reach to a dynamic anchor name that
  // the scope's document declares more than once in its own resource (dynamic_anchors.h). Small
  // schemas ("$ref" wrappers above all) recur across operations; their copies are kept for the
  // rest of the load.
  base::Result<json::Value, ProblemKind> traced_schema(json::ValueRef schema,
                                                       const DocumentScope& scope);
  // Whether `traced` (a copy traced_schema gave) holds a reference into the schema itself, written
  // from its root (see hydrate): its parts do not all stand where the document has them, so it is
  // prepared with the places it reads itself rather than with the document's.
  bool reads_own_places(const json::Value& traced) const;

  // The Swagger 2.0 channel from "consumes" to body and form parameters of one operation.
  std::optional<std::string> form_media_type;
  std::string body_media_type = "application/json";

 private:
  struct Cache;
  std::unique_ptr<DocumentScope> root_;
  std::unique_ptr<Cache> cache_;
  SpecVersion version_;
  SchemaPreparer& preparer_;
  std::size_t files_read_ = 0;
};

// Loads `document`. `base_path` overrides the document's own base path; `location` is where the
// document came from (a file path, a directory or a URL), used for relative file references and
// kept in the model. Never fails: a document that is no API description, or not one this loader
// reads (no "openapi" or "swagger" member, a version other than 2.0, 3.0.x, 3.1.x and 3.2.x, no
// "paths" object), loads as it can and carries document-level problems that say why.
ApiSpec build_spec(const json::Value& document, std::optional<std::string_view> base_path,
                   std::optional<std::string_view> location, SchemaPreparer& preparer);

// What a document's version member says. The "swagger" member is the one read whenever it is
// present, else "openapi". Known versions: "swagger" "2.0"; "openapi" "3.0", "3.1" and "3.2",
// alone or followed by "." and anything ("3.1.0", "3.0.4-rc1"; not "3.10"). The dialect is
// Swagger 2.0 for any "swagger" value, OpenAPI 3.1 for every version that begins with "3.1" or
// "3.2" (one schema dialect; an unknown "3.10" too), and OpenAPI 3.0 for everything else: 3.0.x,
// another unknown version, no version at all.
struct DocumentVersion {
  std::string_view key = "openapi";
  std::optional<json::ValueRef> value;  // none when the member is absent
  bool known = false;
  SpecVersion dialect = SpecVersion::OpenApi30;
};
DocumentVersion read_version(json::ValueRef document);

// read_version(document).dialect.
SpecVersion detect_version(json::ValueRef document);

// The base path a document declares: basePath of a "2.0" document, else the path of the first
// server's URL, with its variables' defaults filled in, that can be worked out; none when there is
// none.
std::optional<std::string> document_base_path(json::ValueRef document);

// The base paths of a "servers" list, in its order, each once, without trailing "/" ("" for a
// server at the root); a server whose path cannot be worked out gives none.
std::vector<std::string> server_base_paths(json::ValueRef servers);

// Named-placeholder formatting of a server URL: "{name}" (an optional ":spec" after the name is
// ignored) becomes the variable's value, "{{" and "}}" literal braces. None for an unknown name,
// an unclosed "{", a "{" inside a placeholder or a "}" that closes nothing.
std::optional<std::string> format_server_url(
    std::string_view url, const std::vector<std::pair<std::string, std::string>>& variables);

// Operation parsers: one member of a path item. `path_parameters` are the path item's own
// "parameters" elements (with the scope they were found in).
struct ScopedValue {
  json::ValueRef value;
  const DocumentScope* scope = nullptr;
};
void parse_operation_v3(PathItem& item, std::string_view key, std::string_view template_text,
                        ScopedValue value, RefResolver& resolver,
                        const std::vector<ScopedValue>& path_parameters);
void parse_operation_v2(PathItem& item, std::string_view key, std::string_view template_text,
                        ScopedValue value, RefResolver& resolver,
                        const std::vector<ScopedValue>& path_parameters);

// Parameters.
void parse_parameters(RefResolver& resolver, Operation& operation, ScopedValue operation_value,
                      std::vector<ProblemKind>& problems);
base::Result<Parameter, ProblemKind> parse_parameter(RefResolver& resolver, ScopedValue value);
void insert_parameter(std::vector<Parameter>& list, Parameter parameter);
void implicit_path_parameters(RefResolver& resolver, Operation& operation,
                              std::string_view template_text);

// Content of a response object by media type, most specific first.
std::vector<MediaTypeEntry> parse_content(ScopedValue object, RefResolver& resolver,
                                          std::vector<ProblemKind>& problems);

// The parts of a media type's essence around its first "/" (suffix kept in the subtype).
std::pair<std::string_view, std::string_view> mime_parts(const mediatype::MediaType& media_type);
bool is_json_media_type(std::string_view type, std::string_view subtype) noexcept;
// 2 for a concrete type and subtype, 1 for "type/*", 0 for "*/*".
int media_type_specificity(const mediatype::MediaType& media_type) noexcept;
// Text types other than json, yaml and xml ("text/plain", "text/csv").
bool is_plain_text_media_type(std::string_view text) noexcept;

// The media-type classes that choose a body's pre-marks. Form-like types are compared by their
// parsed essence, so parameters and letter case ("application/x-www-form-urlencoded;
// charset=UTF-8") do not change the class.
enum class BodyClass : std::uint8_t { PlainText, Form, Multipart, Other };
BodyClass body_class(std::string_view media_type);

// The problem of a referenced file that was read but does not hold JSON; the parse error itself
// is not kept.
ProblemKind invalid_referenced_json_problem(std::string_view fragment, std::string path);

}  // namespace quorvela::core::document
