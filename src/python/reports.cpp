// src/python/reports.cpp: the report texts and files, the report and statistics dictionaries,
// threshold checks, coverage gaps and uncovered keywords of CoverageMap.
//
// Every method takes the map exclusively for the whole call, converts its arguments while it
// holds it (so a busy map is reported before a wrongly typed argument), then applies the pending
// buffered interactions, so that a worker's own reports see everything it recorded.
#include "python/reports.h"

#include <Python.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "core/html/page.h"
#include "core/recording/recording.h"
#include "core/reports/json.h"
#include "core/reports/markdown.h"
#include "core/reports/model.h"
#include "core/reports/queries.h"
#include "core/reports/statistics.h"
#include "core/reports/text.h"
#include "python/binding.h"
#include "python/borrow_flag.h"
#include "python/coverage_map.h"
#include "python/py_values.h"


namespace quorvela::python {

namespace {

using core::ApiSpec;

// ------------------------------------------------------------------------ argument conversions

// `format`: a str; absent means "html", None is refused.
bool format_argument(PyObject* value, std::string& out) {
  // A null slot means the keyword was left out. None is a real object, so it goes on to text_of
  // and fails there, unlike in the optional_* helpers, where is_omitted lets it through.
  if (!value) {
    out = "html";
    return true;
  }
  std::string_view text;
  if (!text_of(value, text)) return wrap_argument_error("format");
  // assign copies the characters, so `out` no longer depends on the Python object behind the view.
  out.assign(text);
  return true;
}

// Anything the interpreter converts to a float; None or absent leaves `out` empty.
bool optional_float_argument(PyObject* value, const char* name, std::optional<double>& out) {
  out.reset();
  if (is_omitted(value)) return true;
  // An exact float is read directly. For anything else PyFloat_AsDouble may call the object's own
  // `__float__` or `__index__`, so Python code can run here while the map is held.
  const double d = PyFloat_CheckExact(value) ? PyFloat_AS_DOUBLE(value) : PyFloat_AsDouble(value);
  // -1.0 is both a legal value and the error marker, so only a pending exception tells them apart:
  // passing -1.0 itself is accepted.
  if (d == -1.0 && PyErr_Occurred()) return wrap_argument_error(name);
  out = d;
  return true;
}

// `width`: an int or an object with an index conversion, fitting 64 unsigned bits. A negative or
// too large value raises the interpreter's OverflowError as it is.
bool width_argument(PyObject* value, std::uint64_t& out) {
  // PyNumber_Index refuses floats and strings with a TypeError, so a width of 80.0 is an error and
  // is not rounded.
  PyRef index = PyRef::steal(PyNumber_Index(value));
  if (!index) return wrap_argument_error("width");
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // The marker is also the largest legal width, 18446744073709551615, hence the second test. This
  // failure is not passed through wrap_argument_error, which keeps the OverflowError as the
  // interpreter raised it.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// `columns` and `show_missing`: None, or a sequence (not a str) whose items are all str. The
// texts are copied so that they outlive the sequence's own items.
bool text_list_argument(PyObject* value, const char* name,
                        std::optional<std::vector<std::string>>& out) {
  out.reset();
  if (is_omitted(value)) return true;
  // A str is itself a sequence of one-character strs, so without this test "keywords" would be
  // taken as a list of eight names.
  if (PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return wrap_argument_error(name);
  }
  if (!PySequence_Check(value)) {
    raise_not_instance(value, "Sequence");
    return wrap_argument_error(name);
  }
  // This can run the object's own `__len__`; a negative result means that it raised.
  const Py_ssize_t n = PySequence_Size(value);
  if (n < 0) return wrap_argument_error(name);
  // Items are gathered in a local list and moved to `out` only at the end, so a failure halfway
  // leaves `out` empty.
  std::vector<std::string> items;
  items.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Each item is a new reference that is dropped at the end of its round, so its text has to be
    // copied before then. A sequence that shrinks during the loop makes this call fail, and the
    // loop ends with an error.
    PyRef item = PyRef::steal(PySequence_GetItem(value, i));
    if (!item) return wrap_argument_error(name);
    std::string_view text;
    if (!text_of(item.get(), text)) return wrap_argument_error(name);
    items.emplace_back(text);
  }
  out = std::move(items);
  return true;
}

// Turns column names into a bit set. No list means all columns, while an empty list is a
// ValueError. The bits are combined with OR, so order, letter case and repeats do not matter:
// "Keywords", "examples", "keywords" gives kColumnKeywords | kColumnExamples. `out` is set to all
// columns before the names are checked, so after a failure only the return value counts.
bool parse_columns(const std::optional<std::vector<std::string>>& names, core::ColumnSet& out) {
  out = core::ColumnSet{core::kAllColumns};
  if (!names) return true;
  const std::string valid = core::column_set_text(core::ColumnSet{core::kAllColumns});
  if (names->empty()) {
    PyErr_Format(PyExc_ValueError, "columns must not be empty. Valid columns: %s", valid.c_str());
    return false;
  }
  // A new column needs a row here; the names listed in the error messages come from
  // column_set_text instead, so the two have to agree.
  static constexpr std::pair<std::string_view, core::ColumnBits> kColumns[] = {
      {"parameters", core::kColumnParameters},
      {"keywords", core::kColumnKeywords},
      {"responses", core::kColumnResponses},
      {"examples", core::kColumnExamples},
  };
  std::uint8_t bits = 0;
  for (const std::string& name : *names) {
    // 0 stands for "no row matched", which works as long as no column's constant is 0.
    std::uint8_t bit = 0;
    for (const auto& [column, value] : kColumns) {
      if (base::equals_ignoring_ascii_case(name, column)) bit = value;
    }
    if (!bit) {
      // The name is made a Python str so that PyErr_Format can insert it with %U. If that fails,
      // its own exception is already set and is the one the caller sees.
      PyRef text = PyRef::steal(new_str(name));
      if (!text) return false;
      PyErr_Format(PyExc_ValueError, "unknown column: %U. Valid columns: %s", text.get(),
                   valid.c_str());
      return false;
    }
    bits |= bit;
  }
  out = core::ColumnSet{bits};
  return true;
}

// The only accepted item is "parameter", in any letter case, and one or more of them switch the
// option on. An empty list means the same as None here, whereas parse_columns refuses an empty
// list.
bool parse_show_missing(const std::optional<std::vector<std::string>>& items, bool& out) {
  out = false;
  if (!items || items->empty()) return true;
  for (const std::string& item : *items) {
    if (base::equals_ignoring_ascii_case(item, "parameter")) continue;
    PyRef text = PyRef::steal(new_str(item));
    if (!text) return false;
    PyErr_Format(PyExc_ValueError, "Invalid report item: %U. Possible values: parameter",
                 text.get());
    return false;
  }
  // Reached only when every item passed, so a list with one bad item raises and leaves `out`
  // false.
  out = true;
  return true;
}

// ------------------------------------------------------------------------ report files

std::atomic<std::uint64_t> temp_counter{0};

// The system's description of an error code, as the messages show it.
std::string os_error_text(int code) {
  // Code 2, for example, gives "No such file or directory (os error 2)".
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Always returns false, so a caller can return its result directly. The OSError is built from one
// finished message, so its `errno` attribute is not filled in; the code appears only inside the
// text.
bool raise_file_error(const char* what, const std::string& path, const std::string& reason) {
  PyRef text = PyRef::steal(new_str(path));
  if (!text) return false;
  PyErr_Format(PyExc_OSError, "%s %U: %s", what, text.get(), reason.c_str());
  return false;
}

// The stage at which a write failed. write_report_file picks the opening words of its message by
// it.
enum class FileStep { Create, Write, Flush };

// A failure described without Python objects, because it is created while the thread state is
// detached. write_report_file turns it into an exception once the thread state is attached again.
struct FileFailure {
  FileStep step = FileStep::Create;
  std::string reason;
};

// Texts shorter than this go through the writer's buffer and fail, if they do, when it is flushed.
constexpr std::size_t kWriteBuffer = 8192;

// Writes the whole text to `fd`; the error code of the failed step, or 0.
int write_all(int fd, std::string_view text) {
  // write may accept only part of the text, so the loop goes on from `done`. With 10000 bytes and
  // a first write of 4096, the next call asks for the remaining 5904. An empty text makes no call
  // at all and returns 0.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // A signal arrived before anything was written; the same range is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing sets no error code, and repeating it could loop forever. -1
    // cannot be mistaken for an errno value, which is positive; write_failure turns it into words.
    if (n == 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

FileFailure write_failure(std::string_view text, int code) {
  // The size only selects the message: a failure with 8191 bytes is reported as a flush failure,
  // one with 8192 bytes as a write failure. write_all passes both straight to the descriptor.
  const FileStep step = text.size() < kWriteBuffer ? FileStep::Flush : FileStep::Write;
  return FileFailure{step, code < 0 ? "failed to write whole buffer" : os_error_text(code)};
}

// The file that `path` finally names, following symbolic links (their targets relative to the
// link's folder), so that a rename replaces that file and the links stay. None when the write
// must go in place: a link under /proc (a process's descriptor link names an open file, a pipe
// or a terminal, not a place for a new file) or a chain too long to follow.
std::optional<std::string> final_target(const std::string& path) {
  std::string current = path;
  std::vector<char> buffer(4096);
  // The limit also ends a cycle, such as two links that name each other.
  for (int hops = 0; hops < 40; ++hops) {
    // Tested at every hop and not just for the path as given. "/dev/stdout" on Linux passes the
    // first round, its link target "/proc/self/fd/1" is caught in the second, and the write goes
    // in place.
    if (current.starts_with("/proc/")) return std::nullopt;
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
    // A link whose target does not exist yet ends here too, with the missing target as the result,
    // so the new file is created where the link points.
    if (n < 0) return current;  // no link (or nothing there): the target itself
    // readlink cuts a long target short without an error, so a full buffer may hold only part of
    // the name. The path is then left to open, which follows the link by itself.
    if (static_cast<std::size_t>(n) == buffer.size()) return std::nullopt;
    // readlink adds no terminating NUL, so the length has to come from `n`.
    std::string target(buffer.data(), static_cast<std::size_t>(n));
    if (!target.starts_with('/')) {
      const std::size_t slash = current.rfind('/');
      // A relative target counts from the folder that holds the link: "out/latest.html" pointing
      // to "v2.html" becomes "out/v2.html". A link named without a folder leaves the target as it
      // is, relative to the current directory.
      target = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    }
    current = std::move(target);
  }
  return std::nullopt;
}

// A device, a FIFO or a descriptor link: opened and written where it is.
std::optional<FileFailure> write_in_place(const std::string& path, std::string_view text) {
  // O_TRUNC empties an existing file before the new text arrives, so a failure later on leaves it
  // incomplete; write_by_rename exists to avoid that for regular files. The mode 0666 is narrowed
  // by the process's umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return FileFailure{FileStep::Create, os_error_text(errno)};
  if (const int code = write_all(fd, text)) {
    ::close(fd);
    // `code` was returned by value, so the close before this line cannot change it, as it could
    // change errno.
    return write_failure(text, code);
  }
  // Some file systems report a failed write only at close, so the text counts as written only
  // after this succeeds.
  if (::close(fd) != 0) return FileFailure{FileStep::Flush, os_error_text(errno)};
  return std::nullopt;
}

// The temporary file's name: hidden, beside the target, unique to this process and call, and
// within the folder's limit on name length (the target's own name is shortened to fit).
std::string temporary_name(const std::string& folder, const std::string& base) {
  // For folder "out/", target "coverage.html", process 4242 and counter 0 the result is
  // "out/.coverage.html.4242.0.tmp".
  std::string suffix = ".";
  suffix += std::to_string(::getpid());
  suffix += '.';
  // The counter is atomic because files are written with the thread state detached, so two threads
  // saving reports from different maps can be here at once.
  suffix += std::to_string(temp_counter.fetch_add(1));
  suffix += ".tmp";
  // pathconf returns -1 both on failure and when there is no fixed limit; 255 is used for either.
  long name_max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = 255;
  // The 1 is for the leading dot. With a limit of 255 and the suffix ".4242.0.tmp" of 11 bytes,
  // 243 remain: a 250-byte name is cut to 243, and 1 + 243 + 11 is exactly 255.
  const std::size_t room = static_cast<std::size_t>(name_max) - 1 - suffix.size();
  std::size_t keep = std::min(base.size(), room);
  // Never cut a UTF-8 sequence in two.
  auto continues = [&](std::size_t i) {
    // Every byte of a UTF-8 character after its first has the top bits 10. If the cut would fall
    // between the bytes C3 and A9 of one letter, base[keep] is A9, so `keep` steps back to C3 and
    // the whole letter is left out.
    return (static_cast<unsigned char>(base[i]) & 0xC0) == 0x80;
  };
  while (keep > 0 && keep < base.size() && continues(keep)) --keep;
  std::string name = folder;
  name += '.';
  name.append(base, 0, keep);
  name += suffix;
  return name;
}

// A new or regular file: written to a temporary file beside it, then renamed over it.
std::optional<FileFailure> write_by_rename(const std::string& path, std::string_view text) {
  // The folder keeps its slash, so names can simply be appended: "out/coverage.html" splits into
  // "out/" and "coverage.html". The temporary file has to be in that same folder because rename
  // does not work across file systems.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = temporary_name(folder, base);
    // O_EXCL makes open fail if the name is already there, even as a link, so a file left by an
    // earlier process with the same number is never written into.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a taken name is worth another try, and the counter gives the next one a new number. Any
    // other error ends the loop at once, and so does a taken name at attempt 101, after 102 names
    // in all.
    if (fd < 0 && (errno != EEXIST || attempt > 100)) {
      return FileFailure{FileStep::Create, os_error_text(errno)};
    }
  }
  // A replaced file keeps its permissions.
  struct stat target;
  // A file that does not exist yet fails this stat and keeps the mode that open gave it. For an
  // existing one fchmod sets the exact bits, as it is not subject to the umask, and does so before
  // any text is written.
  if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
    ::fchmod(fd, target.st_mode & 07777);
  }
  // Until the rename the target has not been touched, so every failure up to then only has to
  // remove the temporary file, and the old report stays whole.
  if (const int code = write_all(fd, text)) {
    ::close(fd);
    ::unlink(temp.c_str());
    return write_failure(text, code);
  }
  if (::close(fd) != 0) {
    // unlink may overwrite errno, so the code is saved first; the same goes for the rename below.
    const int code = errno;
    ::unlink(temp.c_str());
    return FileFailure{FileStep::Flush, os_error_text(code)};
  }
  // The text must be complete and closed before this step, because from here on readers of `path`
  // see the new file. A failure counts as Create: the named file could not be put in place.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return FileFailure{FileStep::Create, os_error_text(code)};
  }
  return std::nullopt;
}

// The whole write, without touching a Python object (it runs with the thread state detached).
// A reader never sees a half-written report where a file is replaced; anything that is not a
// regular file (a device such as /dev/null, a FIFO) is written as it is, never replaced.
std::optional<FileFailure> write_report(const std::string& path, std::string_view text) {
  // A std::string can hold a NUL, but the system calls stop at it, so "a", NUL, "b" would silently
  // write to the file "a".
  if (path.find('\0') != std::string::npos) {
    return FileFailure{FileStep::Create, "path contains a NUL character"};
  }
  const std::optional<std::string> target = final_target(path);
  if (!target) return write_in_place(path, text);
  struct stat status;
  // When nothing exists at the target, stat fails and the rename route creates the file. Only an
  // existing object that is not a regular file is written in place.
  if (::stat(target->c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    return write_in_place(*target, text);
  }
  return write_by_rename(*target, text);
}

// ------------------------------------------------------------------------ method frame

// The part every method shares: the exclusive take, then the body with the held state.
template <typename Body>
PyObject* with_map(PyObject* self, Body&& body) {
  // The borrow is a local inside the guarded lambda, so an exception thrown by `body` destroys it
  // before guarded can handle the exception. `body` must not keep references into the state after
  // it returns.
  return guarded([&]() -> PyObject* {
    Borrow borrow(as_coverage_map(self)->borrow, BorrowMode::Exclusive);
    // A map that could not be taken never reaches `body`: no argument is converted and no pending
    // interaction is applied.
    if (!borrow.held()) return raise_busy(borrow);
    return body(as_coverage_map(self)->state);
  });
}

PyObject* text_result(const std::string& text) { return new_str(text); }

// No title gives the writer's default title; an empty one stays empty.
std::string render_html(const ApiSpec& spec, const std::optional<std::string>& title) {
  // The view refers to the caller's string, which lives through this call. Testing the optional,
  // and not the text, is what keeps "" apart from no title.
  return core::render_html_report(spec, title ? std::optional<std::string_view>(*title)
                                              : std::nullopt);
}

// generate_report and save_report take no Markdown keywords, so they use the defaults of the
// struct itself and not those in markdown_options.
core::MarkdownOptions default_markdown_options() { return core::MarkdownOptions{}; }

// What generate_report and save_report produce for a format, or null with ValueError for a
// format that is not one of the three.
PyObject* render_format(core::MapState& state, const std::string& format,
                        const std::optional<std::string>& title, std::string& out) {
  // Format names are compared exactly, so "HTML" is refused, while column names ignore letter
  // case. Only the HTML writer receives the title; with the other two formats it has no effect.
  if (format == "html") {
    out = render_html(state.spec, title);
  } else if (format == "json") {
    out = core::render_json_report(state.spec);
  } else if (format == "markdown") {
    out = core::render_markdown_report(state.spec, default_markdown_options());
  } else {
    PyRef text = PyRef::steal(new_str(format));
    if (!text) return nullptr;
    PyErr_Format(PyExc_ValueError,
                 "Invalid format: '%U'. Supported formats: html, json, markdown", text.get());
    return nullptr;
  }
  // None here only signals success: the text travels in `out`, and the callers drop this
  // reference.
  Py_RETURN_NONE;
}

PyObject* save(const std::optional<std::string>& output_file, std::string_view default_name,
               std::string_view text) {
  // The default name is used only when no path was given, and is relative to the current
  // directory. An empty string counts as given and does not fall back to it.
  const std::string path = output_file ? *output_file : std::string(default_name);
  if (!write_report_file(path, text)) return nullptr;
  Py_RETURN_NONE;
}

// Called after render_format has accepted the format, so the last return can only mean "html".
std::string_view default_file(const std::string& format) {
  if (format == "json") return "coverage.json";
  if (format == "markdown") return "coverage.md";
  return "coverage.html";
}

// ------------------------------------------------------------------------ report texts

constexpr const char* kFormatTitle[] = {"format", "title"};
// There are no positional names, so both arguments can be passed by keyword only. The order of the
// names is the order of the slots in `bound`.
constexpr Signature kGenerateReportSignature{"generate_report", {}, 0, kFormatTitle};

PyObject* generate_report(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                          PyObject* kwnames) {
  // The array needs one slot for each name in the signature. Binding comes before with_map, so an
  // unknown keyword is reported without taking the map, even when it is busy.
  PyObject* bound[2];
  if (!bind_arguments(kGenerateReportSignature, args, nargsf, kwnames, bound)) return nullptr;
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    std::string format;
    std::optional<std::string> title;
    if (!format_argument(bound[0], format) || !optional_text_argument(bound[1], "title", title)) {
      return nullptr;
    }
    // A wrongly typed argument returns before this line, so a failed call leaves the pending
    // interactions as they were. An unknown format is found only later, in render_format, when
    // they have already been applied.
    core::apply_pending_interactions(state);
    std::string text;
    PyRef ok = PyRef::steal(render_format(state, format, title, text));
    if (!ok) return nullptr;
    return text_result(text);
  });
}

constexpr const char* kSaveReportKeywords[] = {"output_file", "format", "title"};
constexpr Signature kSaveReportSignature{"save_report", {}, 0, kSaveReportKeywords};

PyObject* save_report(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                      PyObject* kwnames) {
  PyObject* bound[3];
  if (!bind_arguments(kSaveReportSignature, args, nargsf, kwnames, bound)) return nullptr;
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    std::optional<std::string> output_file, title;
    std::string format;
    if (!optional_text_argument(bound[0], "output_file", output_file) ||
        !format_argument(bound[1], format) || !optional_text_argument(bound[2], "title", title)) {
      return nullptr;
    }
    core::apply_pending_interactions(state);
    std::string text;
    // The text is rendered completely before any file is opened, so an invalid format never
    // creates or changes a file.
    PyRef ok = PyRef::steal(render_format(state, format, title, text));
    if (!ok) return nullptr;
    // The map stays taken while the file is written. Other Python threads can run during the
    // write, since the thread state is detached, but they find this map in use.
    return save(output_file, default_file(format), text);
  });
}

constexpr const char* kTitle[] = {"title"};
constexpr Signature kGenerateHtmlSignature{"generate_html_report", {}, 0, kTitle};

PyObject* generate_html_report(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                               PyObject* kwnames) {
  PyObject* bound[1];
  if (!bind_arguments(kGenerateHtmlSignature, args, nargsf, kwnames, bound)) return nullptr;
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    std::optional<std::string> title;
    if (!optional_text_argument(bound[0], "title", title)) return nullptr;
    core::apply_pending_interactions(state);
    return text_result(render_html(state.spec, title));
  });
}

// The names here, the slots of `bound` and the indexes used in the method have to be changed
// together; a swapped pair of text arguments would raise no type error.
constexpr const char* kOutputTitle[] = {"output_file", "title"};
constexpr Signature kSaveHtmlSignature{"save_html_report", {}, 0, kOutputTitle};

PyObject* save_html_report(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                           PyObject* kwnames) {
  PyObject* bound[2];
  if (!bind_arguments(kSaveHtmlSignature, args, nargsf, kwnames, bound)) return nullptr;
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    std::optional<std::string> output_file, title;
    if (!optional_text_argument(bound[0], "output_file", output_file) ||
        !optional_text_argument(bound[1], "title", title)) {
      return nullptr;
    }
    core::apply_pending_interactions(state);
    return save(output_file, "coverage.html", render_html(state.spec, title));
  });
}

// The second parameter is required by METH_NOARGS and carries nothing.
PyObject* generate_json_report(PyObject* self, PyObject*) {
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    core::apply_pending_interactions(state);
    return text_result(core::render_json_report(state.spec));
  });
}

constexpr const char* kOutputFile[] = {"output_file"};
constexpr Signature kSaveJsonSignature{"save_json_report", {}, 0, kOutputFile};

PyObject* save_json_report(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                           PyObject* kwnames) {
  PyObject* bound[1];
  if (!bind_arguments(kSaveJsonSignature, args, nargsf, kwnames, bound)) return nullptr;
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    std::optional<std::string> output_file;
    if (!optional_text_argument(bound[0], "output_file", output_file)) return nullptr;
    core::apply_pending_interactions(state);
    return save(output_file, "coverage.json", core::render_json_report(state.spec));
  });
}

// The Markdown keywords after `output_file`, in table order.
bool markdown_options(PyObject* const* bound, core::MarkdownOptions& options) {
  // `bound` has to point at five slots in the order of kMarkdownKeywords. These locals keep "not
  // given" apart from a value until the defaults are filled in below.
  std::optional<double> weak_threshold;
  std::optional<bool> is_pull_request;
  std::optional<std::vector<std::string>> columns;
  if (!optional_text_argument(bound[0], "report_url", options.report_url) ||
      !optional_float_argument(bound[1], "weak_threshold", weak_threshold) ||
      !optional_bool_argument(bound[2], "is_pull_request", is_pull_request) ||
      !optional_text_argument(bound[3], "sub_text", options.sub_text) ||
      !text_list_argument(bound[4], "columns", columns)) {
    return false;
  }
  options.weak_threshold = weak_threshold.value_or(1.0);
  options.is_pull_request = is_pull_request.value_or(false);
  // Column names are checked last, so a wrongly typed argument anywhere in the call is reported
  // before an unknown column.
  return parse_columns(columns, options.columns);
}

constexpr const char* kMarkdownKeywords[] = {"report_url", "weak_threshold", "is_pull_request",
                                             "sub_text", "columns"};
constexpr Signature kGenerateMarkdownSignature{"generate_markdown_report", {}, 0,
                                               kMarkdownKeywords};

PyObject* generate_markdown_report(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                                   PyObject* kwnames) {
  PyObject* bound[5];
  if (!bind_arguments(kGenerateMarkdownSignature, args, nargsf, kwnames, bound)) return nullptr;
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    core::MarkdownOptions options;
    if (!markdown_options(bound, options)) return nullptr;
    core::apply_pending_interactions(state);
    return text_result(core::render_markdown_report(state.spec, options));
  });
}

constexpr const char* kSaveMarkdownKeywords[] = {"output_file", "report_url", "weak_threshold",
                                                 "is_pull_request", "sub_text", "columns"};
// After `output_file` the names repeat kMarkdownKeywords in the same order. markdown_options finds
// its values by position, so a keyword added to one table has to be added to the other at the
// matching place.
constexpr Signature kSaveMarkdownSignature{"save_markdown_report", {}, 0, kSaveMarkdownKeywords};

PyObject* save_markdown_report(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                               PyObject* kwnames) {
  PyObject* bound[6];
  if (!bind_arguments(kSaveMarkdownSignature, args, nargsf, kwnames, bound)) return nullptr;
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    std::optional<std::string> output_file;
    core::MarkdownOptions options;
    // The first slot is the path, so `bound + 1` is the start of the five slots that
    // markdown_options expects.
    if (!optional_text_argument(bound[0], "output_file", output_file) ||
        !markdown_options(bound + 1, options)) {
      return nullptr;
    }
    core::apply_pending_interactions(state);
    return save(output_file, "coverage.md", core::render_markdown_report(state.spec, options));
  });
}

constexpr const char* kTextKeywords[] = {"width", "colored", "skip_covered", "skip_empty",
                                         "show_missing"};
constexpr Signature kGenerateTextSignature{"generate_text_report", {}, 0, kTextKeywords};

PyObject* generate_text_report(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                               PyObject* kwnames) {
  PyObject* bound[5];
  if (!bind_arguments(kGenerateTextSignature, args, nargsf, kwnames, bound)) return nullptr;
  // The signature declares no required names, so the missing `width` is detected by hand, before
  // the map is taken. A None that was passed is not null and fails later, in width_argument.
  if (!bound[0]) {
    PyErr_SetString(PyExc_TypeError,
                    "generate_text_report() missing 1 required keyword-only argument: 'width'");
    return nullptr;
  }
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    core::TextReportOptions options;
    std::optional<bool> colored, skip_covered, skip_empty;
    std::optional<std::vector<std::string>> show_missing;
    // The conversions run from left to right and stop at the first failure, so only one exception
    // is ever raised. parse_show_missing has to follow the conversion that fills its list.
    if (!width_argument(bound[0], options.width) ||
        !optional_bool_argument(bound[1], "colored", colored) ||
        !optional_bool_argument(bound[2], "skip_covered", skip_covered) ||
        !optional_bool_argument(bound[3], "skip_empty", skip_empty) ||
        !text_list_argument(bound[4], "show_missing", show_missing) ||
        !parse_show_missing(show_missing, options.show_missing_parameters)) {
      return nullptr;
    }
    // Colour is on unless it is switched off; the two skip options are off unless they are
    // switched on.
    options.colored = colored.value_or(true);
    options.skip_covered = skip_covered.value_or(false);
    options.skip_empty = skip_empty.value_or(false);
    core::apply_pending_interactions(state);
    return text_result(core::render_text_report(state.spec, options));
  });
}

// ------------------------------------------------------------------------ report dictionaries

PyObject* counter(std::initializer_list<std::pair<const char*, std::uint64_t>> integers,
                  const std::optional<double>& percent) {
  // The integer keys are set in the order the caller lists them, followed by "percent", which is
  // set even when there is no percentage.
  DictBuilder d;
  if (!d.ok()) return nullptr;
  for (const auto& [key, value] : integers) {
    if (!d.set_int(key, value)) return nullptr;
  }
  // Results of calls that may return null go straight into `set`, here and in the functions below.
  // They rely on it to take over the new reference and to report null as a failure.
  if (!d.set("percent", new_optional_float(percent))) return nullptr;
  return d.release();
}

// The overload is chosen by the type of the count, so each kind gets its own keys: "partial" is
// added for PartialCoverageCount, and ReachCount has "reached" and "violated" in place of
// "covered".
PyObject* count_dict(const core::CoverageCount& c) {
  return counter({{"covered", c.covered}, {"total", c.total}}, c.percent);
}
PyObject* count_dict(const core::PartialCoverageCount& c) {
  return counter({{"covered", c.covered}, {"partial", c.partial}, {"total", c.total}}, c.percent);
}
PyObject* count_dict(const core::ReachCount& c) {
  return counter({{"reached", c.reached}, {"violated", c.violated}, {"total", c.total}},
                 c.percent);
}

// A list of the converted items; `convert` returns a new reference or null.
template <typename T, typename Convert>
PyObject* list_of(const std::vector<T>& items, Convert&& convert) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const T& item : items) {
    // A failed conversion ends the loop, and the partly filled list is dropped with its PyRef. The
    // caller then sees null together with the exception that the conversion set.
    if (!append_new(list.get(), convert(item))) return nullptr;
  }
  return list.release();
}

// Sets `key` to the converted list only when `items` is not empty.
template <typename T, typename Convert>
bool set_list_unless_empty(DictBuilder& d, const char* key, const std::vector<T>& items,
                           Convert&& convert) {
  // Leaving the key out is a success, so the chains of conditions in the callers go on. Code that
  // reads the dictionaries has to treat a missing key as an empty list.
  if (items.empty()) return true;
  return d.set(key, list_of(items, convert));
}

PyObject* warning_dict(const core::OperationWarning& w) {
  DictBuilder d;
  // A warning carries exactly one detail: "by" when it is shadowed, otherwise "reason".
  const bool shadowed = w.kind == core::OperationWarning::Kind::Shadowed;
  if (!d.ok() || !d.set_str("type", shadowed ? "shadowed" : "unroutable") ||
      !(shadowed ? d.set_str("by", w.by)
                 : d.set_str("reason", core::unroutable_reason_name(w.reason)))) {
    return nullptr;
  }
  return d.release();
}

// An empty optional makes its term false, so the chain goes on and the key is left out. The test
// is on the optional and not on the number, so a count of 0 still appears as "valid": 0.
PyObject* keyword_dict(const core::KeywordReport& k) {
  DictBuilder d;
  if (!d.ok() || !d.set_str("schema_path", k.schema_path) ||
      !d.set_str("state", core::keyword_state_name(k.state)) ||
      (k.valid && !d.set_int("valid", *k.valid)) ||
      (k.invalid && !d.set_int("invalid", *k.invalid)) ||
      (k.reason && !d.set_str("reason", *k.reason))) {
    return nullptr;
  }
  return d.release();
}

// A request body is reported as a parameter too, and then the same text is stored under
// "media_type" in place of "name".
PyObject* parameter_dict(const core::ParameterReport& p) {
  DictBuilder d;
  if (!d.ok() || !d.set_str("location", core::parameter_location_name(p.location)) ||
      !d.set_str(p.is_body ? "media_type" : "name", p.name) || !d.set_int("hits", p.hits) ||
      !d.set("coverage", count_dict(p.coverage)) ||
      !set_list_unless_empty(d, "keywords", p.keywords, keyword_dict)) {
    return nullptr;
  }
  return d.release();
}

// Unlike in keyword_dict, both counts are present here, 0 included, and there is no "reason".
PyObject* response_keyword_dict(const core::ResponseKeywordReport& k) {
  DictBuilder d;
  if (!d.ok() || !d.set_str("schema_path", k.schema_path) ||
      !d.set_str("state", core::response_keyword_state_name(k.state)) ||
      !d.set_int("valid", k.valid) || !d.set_int("invalid", k.invalid)) {
    return nullptr;
  }
  return d.release();
}

PyObject* body_dict(const core::ResponseBodyReport& b) {
  DictBuilder d;
  if (!d.ok() || !d.set_str("media_type", b.media_type) || !d.set_int("hits", b.hits) ||
      !d.set("coverage", count_dict(b.coverage)) ||
      !set_list_unless_empty(d, "keywords", b.keywords, response_keyword_dict)) {
    return nullptr;
  }
  return d.release();
}

// Used for declared and for unexpected responses alike. Without an average the "avg_elapsed_ms"
// key is missing, so no 0 is shown for a time that was not measured.
PyObject* response_dict(const core::ResponseReport& r) {
  DictBuilder d;
  if (!d.ok() || !d.set_str("status", r.status) || !d.set_int("hits", r.hits) ||
      (r.avg_elapsed_ms && !d.set("avg_elapsed_ms", new_float(*r.avg_elapsed_ms))) ||
      !set_list_unless_empty(d, "bodies", r.bodies, body_dict)) {
    return nullptr;
  }
  return d.release();
}

PyObject* operation_coverage_dict(const core::OperationCoverage& c) {
  DictBuilder d;
  if (!d.ok() || !d.set("parameters", count_dict(c.parameters)) ||
      !d.set("keywords", count_dict(c.keywords)) || !d.set("examples", count_dict(c.examples)) ||
      !d.set("responses", count_dict(c.responses)) ||
      !d.set("response_keywords", count_dict(c.response_keywords))) {
    return nullptr;
  }
  return d.release();
}

// The one shape of an operation in build_json_report, operation_reports and operation_report. The
// `||` chain stops at the first failure, so no further Python call is made while an exception is
// set. "errors" is set even when the list is empty, whereas the other lists are left out.
PyObject* operation_dict(const core::OperationReport& op) {
  DictBuilder d;
  if (!d.ok() || !d.set_str("method", op.method) || !d.set_str("path", op.path) ||
      (op.operation_id && !d.set_str("operation_id", *op.operation_id)) ||
      !d.set_int("hits", op.hits) ||
      !set_list_unless_empty(d, "warnings", op.warnings, warning_dict) ||
      !d.set("coverage", operation_coverage_dict(op.coverage)) ||
      !set_list_unless_empty(d, "parameters", op.parameters, parameter_dict) ||
      !set_list_unless_empty(d, "responses", op.responses, response_dict) ||
      !set_list_unless_empty(d, "unexpected_responses", op.unexpected_responses, response_dict) ||
      !d.set("errors", list_of(op.errors, [](std::string_view e) { return new_str(e); }))) {
    return nullptr;
  }
  return d.release();
}

PyObject* summary_dict(const core::CoverageSummary& s) {
  DictBuilder d;
  if (!d.ok() || !d.set("operations", count_dict(s.operations)) ||
      !d.set("parameters", count_dict(s.parameters)) ||
      !d.set("keywords", count_dict(s.keywords)) || !d.set("examples", count_dict(s.examples)) ||
      !d.set("responses", count_dict(s.responses)) ||
      !d.set("response_keywords", count_dict(s.response_keywords))) {
    return nullptr;
  }
  return d.release();
}

PyObject* problem_dict(const core::LoadProblemReport& p) {
  DictBuilder d;
  if (!d.ok() || !d.set_str("location", p.location) || !d.set_str("message", p.message)) {
    return nullptr;
  }
  return d.release();
}

// Here "operations" is present even when empty, while "problems" and "schema_location" appear only
// when there is something to show.
PyObject* report_dict(const core::CoverageReport& r) {
  DictBuilder d;
  if (!d.ok() || !d.set_str("$schema", r.schema) || !d.set_str("version", r.version) ||
      !d.set_str("quorvela_version", r.quorvela_version) ||
      (r.schema_location && !d.set_str("schema_location", *r.schema_location)) ||
      !d.set_str("generated_at", r.generated_at) || !d.set("summary", summary_dict(r.summary)) ||
      !set_list_unless_empty(d, "problems", r.problems, problem_dict) ||
      !d.set("operations", list_of(r.operations, operation_dict))) {
    return nullptr;
  }
  return d.release();
}

// The report is first built as C++ values and then converted in one pass, all with the map held.
PyObject* build_json_report(PyObject* self, PyObject*) {
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    core::apply_pending_interactions(state);
    return report_dict(core::build_coverage_report(state.spec));
  });
}

PyObject* operation_reports(PyObject* self, PyObject*) {
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    core::apply_pending_interactions(state);
    std::vector<core::OperationReport> reports;
    // The walk keeps its place between calls, and an empty result ends the loop. All reports are
    // gathered before the first Python object is made.
    core::OperationReportWalk walk(state.spec);
    while (auto report = core::next_operation_report(walk)) reports.push_back(std::move(*report));
    return list_of(reports, operation_dict);
  });
}

constexpr const char* kMethodPath[] = {"method", "path"};
// Both names are required, so neither slot is null once binding has succeeded, and the method can
// read them without a test.
constexpr Signature kOperationReportSignature{"operation_report", kMethodPath, 2, {}};

PyObject* operation_report(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                           PyObject* kwnames) {
  PyObject* bound[2];
  if (!bind_arguments(kOperationReportSignature, args, nargsf, kwnames, bound)) return nullptr;
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    // These views point into the caller's str objects, which the caller keeps alive during the
    // call, so no copy is needed.
    std::string_view method_text, path;
    if (!text_of(bound[0], method_text)) {
      wrap_argument_error("method");
      return nullptr;
    }
    if (!text_of(bound[1], path)) {
      wrap_argument_error("path");
      return nullptr;
    }
    core::apply_pending_interactions(state);
    const core::PathItem* item = state.spec.path_items.find(path);
    // Three misses give None and no exception: a path that is not in the specification, a text
    // that is no known method, and a method that the path does not have.
    if (!item) Py_RETURN_NONE;
    const auto method = http::parse_method(method_text);
    if (!method) Py_RETURN_NONE;
    const core::Operation* op = core::find_operation(*item, *method);
    if (!op) Py_RETURN_NONE;
    std::optional<core::UnroutableReason> unroutable;
    // The reason is stored by path, so every operation under that path gets the same one.
    if (auto it = state.spec.unroutable.find(path); it != state.spec.unroutable.end()) {
      unroutable = it->second;
    }
    // The report receives the method as the caller wrote it, not the name of the parsed method.
    return operation_dict(core::build_operation_report(method_text, path, *op, unroutable));
  });
}

// ------------------------------------------------------------------------ statistics

PyObject* timeline_list(const core::Timeline& timeline) {
  return list_of(timeline, [](const core::TimelineEntry& e) -> PyObject* {
    // Each entry becomes a tuple of timestamp and count. "K" reads an unsigned long long from the
    // variable arguments, so the cast has to stay: an argument of another size would be misread.
    return Py_BuildValue("(dK)", e.timestamp, static_cast<unsigned long long>(e.count));
  });
}

PyObject* split_dict(const core::SplitStatistics& s) {
  DictBuilder d;
  if (!d.ok() || !d.set_int("positive", s.positive) || !d.set_int("negative", s.negative) ||
      !d.set_int("partial", s.partial) || !d.set_int("full", s.full) ||
      !d.set_int("total", s.total) || !d.set("timeline", timeline_list(s.timeline))) {
    return nullptr;
  }
  return d.release();
}

PyObject* seen_dict(const core::SeenStatistics& s) {
  DictBuilder d;
  if (!d.ok() || !d.set_int("seen", s.seen) || !d.set_int("total", s.total) ||
      !d.set("timeline", timeline_list(s.timeline))) {
    return nullptr;
  }
  return d.release();
}

PyObject* statistics_dict(const core::CoverageStatistics& st) {
  // The response figures have an elapsed total that seen_dict does not write, so they are built
  // here by hand.
  DictBuilder responses;
  if (!responses.ok() || !responses.set_int("seen", st.responses.seen) ||
      !responses.set_int("total", st.responses.total) ||
      !responses.set("elapsed_total_seconds", new_float(st.responses.elapsed_total_seconds)) ||
      !responses.set("timeline", timeline_list(st.responses.timeline))) {
    return nullptr;
  }
  // The response keywords have three counts and no timeline, so neither seen_dict nor split_dict
  // fits.
  DictBuilder reach;
  if (!reach.ok() || !reach.set_int("reached", st.response_keywords.reached) ||
      !reach.set_int("violated", st.response_keywords.violated) ||
      !reach.set_int("total", st.response_keywords.total)) {
    return nullptr;
  }
  DictBuilder d;
  // release() is called only when the chain gets that far. If an earlier entry fails, `responses`
  // and `reach` still belong to their builders.
  if (!d.ok() || !d.set("operations", seen_dict(st.operations)) ||
      !d.set("parameters", split_dict(st.parameters)) ||
      !d.set("keywords", split_dict(st.keywords)) || !d.set("examples", seen_dict(st.examples)) ||
      !d.set("responses", responses.release()) || !d.set("response_keywords", reach.release())) {
    return nullptr;
  }
  return d.release();
}

PyObject* statistic(PyObject* self, PyObject*) {
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    core::apply_pending_interactions(state);
    return statistics_dict(core::collect_statistics(state.spec));
  });
}

// ------------------------------------------------------------------------ thresholds

constexpr const char* kThresholdKeywords[] = {"operations", "parameters", "keywords",
                                              "examples", "responses", "response_keywords"};
constexpr Signature kThresholdSignature{"check_thresholds", {}, 0, kThresholdKeywords};

PyObject* check_thresholds(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                           PyObject* kwnames) {
  // Slot i, name i and thresholds[i] have to mean the same dimension, so kThresholdKeywords must
  // keep the order of the core dimensions and have kDimensionCount entries.
  PyObject* bound[core::kDimensionCount];
  if (!bind_arguments(kThresholdSignature, args, nargsf, kwnames, bound)) return nullptr;
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    core::Thresholds thresholds;
    for (std::size_t i = 0; i < core::kDimensionCount; ++i) {
      // A threshold that was left out or is None stays empty, which is different from a minimum of
      // 0.
      if (!optional_float_argument(bound[i], kThresholdKeywords[i], thresholds[i])) {
        return nullptr;
      }
      // NaN compares false with everything, so it would pass every run unnoticed (a setting
      // that failed to parse, say).
      if (thresholds[i] && std::isnan(*thresholds[i])) {
        PyErr_Format(PyExc_ValueError, "argument '%s': a threshold must not be NaN",
                     kThresholdKeywords[i]);
        return nullptr;
      }
    }
    core::apply_pending_interactions(state);
    const auto failures =
        core::check_thresholds(core::collect_statistics(state.spec), thresholds);
    // With no failures this is an empty list and not None, so the result can be tested for truth
    // directly.
    return list_of(failures, [](const core::ThresholdFailure& f) -> PyObject* {
      DictBuilder d;
      if (!d.ok() || !d.set_str("dimension", core::dimension_name(f.dimension)) ||
          !d.set("actual", new_float(f.actual)) || !d.set("minimum", new_float(f.minimum))) {
        return nullptr;
      }
      return d.release();
    });
  });
}

// ------------------------------------------------------------------------ gaps and keywords

PyObject* coverage_gaps(PyObject* self, PyObject*) {
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    core::apply_pending_interactions(state);
    // This lambda names no return type, so all its returns have to agree on PyObject*. That is why
    // the null below is cast: a bare nullptr would have a type of its own and would not compile.
    return list_of(core::collect_coverage_gaps(state.spec), [](const core::CoverageGap& g) {
      DictBuilder d;
      if (!d.ok() || !d.set_str("kind", core::gap_kind_name(g.kind)) ||
          !d.set_str("method", http::method_name(g.method)) || !d.set_str("path", g.path)) {
        return static_cast<PyObject*>(nullptr);
      }
      bool ok = true;
      // The kind decides which further keys exist. An unseen operation has none beyond kind,
      // method and path.
      switch (g.kind) {
        case core::GapKind::OperationUnseen:
          break;
        case core::GapKind::ResponseUncovered:
          // For this kind the `location` field holds the response status and is given out under
          // another key.
          ok = d.set_str("status_code", g.location);
          break;
        case core::GapKind::ParameterUncovered:
        case core::GapKind::ExampleUnseen:
          ok = d.set_str("location", g.location) && d.set_str("parameter", g.parameter);
          break;
        // All other kinds concern a keyword and get the full set of keys. A kind added to the enum
        // later lands here unless it gets its own case.
        default:
          ok = d.set_str("location", g.location) && d.set_str("parameter", g.parameter) &&
               d.set_str("schema_path", g.schema_path) &&
               d.set_str("satisfiability", core::satisfiability_name(g.satisfiability));
          break;
      }
      return ok ? d.release() : nullptr;
    });
  });
}

// The result is flat: each keyword repeats its method, path and parameter, so callers can filter
// without walking through nested reports.
PyObject* uncovered_keywords(PyObject* self, PyObject*) {
  return with_map(self, [&](core::MapState& state) -> PyObject* {
    core::apply_pending_interactions(state);
    return list_of(core::collect_uncovered_keywords(state.spec),
                   [](const core::UncoveredKeyword& k) -> PyObject* {
                     DictBuilder d;
                     if (!d.ok() || !d.set_str("method", http::method_name(k.method)) ||
                         !d.set_str("path", k.path) ||
                         !d.set_str("location", core::parameter_location_name(k.location)) ||
                         !d.set_str("parameter", k.parameter) ||
                         !d.set_str("schema_path", k.schema_path) ||
                         !d.set_str("state", core::uncovered_state_name(k.state)) ||
                         !d.set_str("satisfiability",
                                    core::satisfiability_name(k.satisfiability))) {
                       return nullptr;
                     }
                     return d.release();
                   });
  });
}

// ------------------------------------------------------------------------ method table

constexpr const char* kGenerateReportDoc =
    "generate_report($self, *, format=\"html\", title=None)\n--\n\n"
    "Generate a coverage report.\n"
    "\n"
    "Args:\n"
    "    format: Output format - \"html\" (default) or \"json\"\n"
    "    title: Custom title for HTML reports\n"
    "\n"
    "Returns: Report content as a string";

// The interpreter splits the text at the "--" line: what comes before it is the signature shown by
// help() and inspect, the rest is the documentation. Binding goes by kSaveReportSignature and the
// defaults by the method's code, so a change there has to be repeated here by hand.
constexpr const char* kSaveReportDoc =
    "save_report($self, *, output_file=None, format=\"html\", title=None)\n--\n\n"
    "Save a coverage report to a file.\n"
    "\n"
    "Args:\n"
    "    `output_file`: Output file path. Defaults based on format.\n"
    "    `format`: Output format - \"html\" (default) or \"json\"\n"
    "    `title`: Custom title for HTML reports";

constexpr const char* kGenerateMarkdownDoc =
    "generate_markdown_report($self, *, report_url=None, weak_threshold=None, "
    "is_pull_request=False, sub_text=None, columns=None)\n--\n\n"
    "Generate a Markdown coverage report.\n"
    "\n"
    "Args:\n"
    "    `report_url`: Optional URL to link to the full HTML report\n"
    "    `weak_threshold`: Parameter coverage ratio below which an operation is flagged "
    "(0.0\u20131.0, default 1.0)\n"
    "    `columns`: List of columns to include (default: all). Valid values: parameters, "
    "keywords, responses, examples\n"
    "\n"
    "Returns: Markdown report content as a string";

constexpr const char* kCheckThresholdsDoc =
    "check_thresholds($self, *, operations=None, parameters=None, keywords=None, examples=None, "
    "responses=None, response_keywords=None)\n--\n\n"
    "Check per-dimension coverage thresholds.\n"
    "\n"
    "All threshold values are percentages (0\u2013100). Dimensions with no data (total == 0)\n"
    "are silently skipped. Returns an empty list if all configured thresholds are met.\n"
    "\n"
    "`response_keywords` is not covered by any other threshold \u2014 it must be set "
    "explicitly.\n"
    "\n"
    "Returns:\n"
    "    A list of dicts, each with keys ``dimension`` (str), ``actual`` (float), ``minimum`` "
    "(float).";

// With these flags the interpreter passes an argument array, a count and a tuple of keyword names.
// Such functions do not have the two-parameter type that PyMethodDef stores, so the table enters
// them through fastcall_function.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// There is no empty closing entry, as the table is handed out as a span that knows its length.
// Code that passes it to an interface expecting a terminated array has to add one.
const PyMethodDef kReportMethods[] = {
    {"statistic", statistic, METH_NOARGS, "statistic($self)\n--\n\n"},
    {"uncovered_keywords", uncovered_keywords, METH_NOARGS,
     "uncovered_keywords($self)\n--\n\nReturns keywords without full coverage."},
    {"build_json_report", build_json_report, METH_NOARGS,
     "build_json_report($self)\n--\n\nReturns the full coverage report as a Python dict."},
    {"operation_report", fastcall_function<operation_report>(), kFast,
     "operation_report($self, method, path)\n--\n\n"
     "Returns the report for a single operation as a Python dict, or None if not found."},
    {"operation_reports", operation_reports, METH_NOARGS,
     "operation_reports($self)\n--\n\n"
     "Returns per-operation report data for all operations as a Python list."},
    {"coverage_gaps", coverage_gaps, METH_NOARGS,
     "coverage_gaps($self)\n--\n\nReturns all coverage gaps as a flat list of dicts.\n\n"
     "Each dict has `method`, `path`, `kind`, and optional fields depending on kind."},
    {"check_thresholds", fastcall_function<check_thresholds>(), kFast, kCheckThresholdsDoc},
    {"generate_text_report", fastcall_function<generate_text_report>(), kFast,
     "generate_text_report($self, *, width, colored=True, skip_covered=False, skip_empty=False, "
     "show_missing=None)\n--\n\n"},
    {"generate_markdown_report", fastcall_function<generate_markdown_report>(), kFast,
     kGenerateMarkdownDoc},
    {"generate_report", fastcall_function<generate_report>(), kFast, kGenerateReportDoc},
    {"save_report", fastcall_function<save_report>(), kFast, kSaveReportDoc},
    {"generate_html_report", fastcall_function<generate_html_report>(), kFast,
     "generate_html_report($self, *, title=None)\n--\n\n"},
    {"generate_json_report", generate_json_report, METH_NOARGS,
     "generate_json_report($self)\n--\n\n"},
    {"save_html_report", fastcall_function<save_html_report>(), kFast,
     "save_html_report($self, *, output_file=None, title=None)\n--\n\n"},
    {"save_json_report", fastcall_function<save_json_report>(), kFast,
     "save_json_report($self, *, output_file=None)\n--\n\n"},
    {"save_markdown_report", fastcall_function<save_markdown_report>(), kFast,
     "save_markdown_report($self, *, output_file=None, report_url=None, weak_threshold=None, "
     "is_pull_request=False, sub_text=None, columns=None)\n--\n\n"},
};

}  // namespace

// The span refers to a static array, so it and the entries stay valid for the life of the process.
std::span<const PyMethodDef> report_methods() noexcept { return kReportMethods; }

bool write_report_file(const std::string& path, std::string_view text) {
  std::optional<FileFailure> failure;
  {
    // The inner block ends the detached state before an exception is raised, which needs it
    // attached. During the write other threads can run, so `path` and `text` must be memory that
    // no Python code can change or free.
    DetachedThreadState detached;
    failure = write_report(path, text);
  }
  if (!failure) return true;
  switch (failure->step) {
    case FileStep::Create:
      // The message names the path as the caller gave it, even when links led the write to another
      // file.
      return raise_file_error("Failed to create file", path, failure->reason);
    case FileStep::Write:
      return raise_file_error("Failed to write to file", path, failure->reason);
    case FileStep::Flush:
      // Leaves the switch for the return below, which also gives the function a result on every
      // path.
      break;
  }
  return raise_file_error("Failed to flush data to file", path, failure->reason);
}

}  // namespace quorvela::python
