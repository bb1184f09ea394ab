// API documents given as text (a file's contents or a fetched body): reading the file and
// turning the text into one JSON value, as JSON or YAML. Nothing here touches Python.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace quorvela::python {

// Why a document could not be loaded. Its text:
//   Read:  "Failed to read file: {read error}"
//   Parse: "Parse error:\n  JSON: {json message}\n  YAML: {yaml message}" (JSON first, whichever
//          reader ran first; no final line feed)
struct SchemaLoadError {
  enum class Kind { Read, Parse };
  Kind kind = Kind::Parse;
  std::string read_error;
  std::string json_message;
  std::string yaml_message;

  std::string text() const;
};

// Reads the text as YAML first when `yaml_first` (yaml::has_yaml_extension of the file path or
// the URL path), else as JSON first; when the first reader fails the other one is tried, and only
// when both fail is the error (holding both messages) returned. JSON and YAML documents nest at
// most 128 levels.
base::Result<json::Value, SchemaLoadError> parse_schema_text(std::string_view text,
                                                             bool yaml_first);

// A failed read of a document file. `text` is the system's description followed by
// " (os error {code})", or a description of its own for what the system did not see.
struct FileReadError {
  bool not_found = false;
  std::string text;
};

// Reads a whole file as UTF-8 text. The path is used unchanged (relative to the working
// directory). A path holding a NUL character, a directory, a missing or unreadable file and
// contents that are not UTF-8 are errors; only a missing file sets `not_found`.
base::Result<std::string, FileReadError> read_document_file(std::string_view path);

}  // namespace quorvela::python
