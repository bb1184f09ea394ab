// src/python/document_text.cpp: reading document files and parsing their text as JSON or YAML.
#include "python/document_text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "json/reader.h"
#include "url/percent.h"
#include "yaml/reader.h"

namespace quorvela::python {

std::string SchemaLoadError::text() const {
  if (kind == Kind::Read) return "Failed to read file: " + read_error;
  return "Parse error:\n  JSON: " + json_message + "\n  YAML: " + yaml_message;
}

base::Result<json::Value, SchemaLoadError> parse_schema_text(std::string_view text,
                                                             bool yaml_first) {
  SchemaLoadError error;
  for (const bool as_yaml : {yaml_first, !yaml_first}) {
    if (as_yaml) {
      auto yaml = yaml::parse(text);
      if (yaml.ok()) return std::move(yaml).value();
      error.yaml_message = yaml.error().message();
    } else {
      auto json = json::parse(text);
      if (json.ok()) return std::move(json).value();
      error.json_message = json.error().message();
    }
  }
  return base::err(std::move(error));
}

namespace {

FileReadError os_error(int code) {
  return FileReadError{code == ENOENT,
                       std::generic_category().message(code) + " (os error " +
                           std::to_string(code) + ")"};
}

}  // namespace

base::Result<std::string, FileReadError> read_document_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return base::err(FileReadError{false, "file name contained an unexpected NUL byte"});
  }
  const std::string name(path);
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::err(os_error(errno));

  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // Read into the text itself, a chunk at a time: a buffer on the stack would take the caller's
  // frame past what a small thread has before anything could switch to a segment.
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  std::string text;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    // The file and the chunk the read that finds its end asks for.
    text.reserve(static_cast<std::size_t>(info.st_size) + kChunk);
  }
  std::size_t size = 0;
  for (;;) {
    if (text.size() < size + kChunk) text.resize(size + kChunk);
    const ssize_t got = ::read(fd, text.data() + size, kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::err(os_error(errno));
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  text.resize(size);
  if (!url::is_valid_utf8(text)) {
    return base::err(FileReadError{false, "stream did not contain valid UTF-8"});
  }
  return text;
}

}  // namespace quorvela::python
