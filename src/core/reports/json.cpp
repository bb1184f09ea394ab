// The JSON report writer. Writes straight into one text: the key order is the report's own, not
// the byte order a JSON value object would impose.
#include "core/reports/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "base/stack.h"
#include "json/value.h"
#include "json/writer.h"
#include "url/percent.h"

namespace quorvela::core::inline reports {

namespace {

// Most report texts are ASCII (schema paths, media types, statuses); checking eight bytes at a
// time lets them skip the UTF-8 validation.
bool is_ascii(std::string_view s) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    // The mask holds the top bit of each of the eight bytes, so one test finds a non-ASCII byte
    // among them, whatever the machine's byte order. The memcpy is needed because the text may
    // start at an address not aligned for a 64-bit read.
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  // The last zero to seven bytes are tested singly, since an eight-byte read here would run past
  // the end of the view.
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

// A generous guess of the text's size, so that it is allocated once rather than grown by copies.
std::size_t estimated_size(const CoverageReport& report) {
  // A low guess costs only a regrowth, never a wrong report. An operation at "/pets" with two
  // parameters and one response, none with keywords or bodies, adds 700 + 5 + 400 + 160 = 1265
  // bytes, plus its error texts.
  std::size_t n = 1024;
  for (const LoadProblemReport& p : report.problems) n += 32 + p.location.size() + p.message.size();
  for (const OperationReport& op : report.operations) {
    n += 700 + op.path.size() + 200 * op.parameters.size() + 160 * op.responses.size();
    for (const ParameterReport& p : op.parameters) n += 64 * p.keywords.size();
    for (const ResponseReport& r : op.responses) {
      for (const ResponseBodyReport& b : r.bodies) n += 150 + 90 * b.keywords.size();
    }
    for (std::string_view e : op.errors) n += e.size() + 4;
  }
  return n;
}

// Appends JSON tokens to a text it does not own and places the commas itself. One flag is enough
// instead of a stack of nesting levels: opening a container sets it, and closing one clears it,
// because the enclosing container then holds at least that element. Balanced brackets and a key
// before each object member are left to the callers.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void open_object() {
    separate();
    out_.push_back('{');
    first_ = true;
  }
  void close_object() {
    out_.push_back('}');
    first_ = false;
  }
  void open_array() {
    separate();
    out_.push_back('[');
    first_ = true;
  }
  void close_array() {
    out_.push_back(']');
    first_ = false;
  }
  // A member key; the value follows without a separator.
  void key(std::string_view k) {
    // The comma belongs before the key. Setting the flag again after the colon keeps the value's
    // own separate() from writing one between key and value, and that call clears the flag for the
    // next member.
    separate();
    json::write_string(k, out_);
    out_.push_back(':');
    first_ = true;
  }
  // Texts from documents and traffic: ill-formed UTF-8 becomes U+FFFD so the output stays JSON.
  void string(std::string_view s) {
    separate();
    // The cheap ASCII test comes first, so full validation runs only on texts with a high byte,
    // and a copy is made only for those that fail it.
    if (is_ascii(s) || url::is_valid_utf8(s)) {
      json::write_string(s, out_);
    } else {
      std::string fixed;
      url::utf8_replace_invalid(s, fixed);
      json::write_string(fixed, out_);
    }
  }
  void integer(std::uint64_t v) {
    separate();
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room. to_chars
    // writes no terminating zero, so the length has to come from the returned pointer.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  void number(std::optional<double> v) {
    separate();
    // JSON has no notation for NaN or infinity, so both are written as null, like a missing value.
    if (v && std::isfinite(*v)) {
      out_ += json::format_double(*v);
    } else {
      out_ += "null";
    }
  }
  // Kept apart from the optional<double> form because widening first would show digits the float
  // never had: 0.1f becomes 0.10000000149011612. A plain double argument also lands here, as a
  // standard conversion beats the one to std::optional, so a double must be passed as an optional
  // to keep its precision.
  void number(float v) {
    separate();
    if (std::isfinite(v)) {
      out_ += json::format_float(v);
    } else {
      out_ += "null";
    }
  }

  void member(std::string_view k, std::string_view v) {
    key(k);
    string(v);
  }
  void member(std::string_view k, std::uint64_t v) {
    key(k);
    integer(v);
  }

 private:
  // Called before every key and every value but not before a closing bracket, which is why no
  // comma can trail the last element.
  void separate() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }

  std::string& out_;
  // Starts true so that the outermost bracket gets no comma in front of it.
  bool first_ = true;
};

// A counter object: its integers in order, then "percent".
void write_counter(Writer& w, std::string_view name,
                   std::initializer_list<std::pair<std::string_view, std::uint64_t>> integers,
                   std::optional<double> percent) {
  w.key(name);
  w.open_object();
  // The list's order is the key order in the output, so reordering a caller's list changes the
  // report's bytes.
  for (const auto& [key, value] : integers) w.member(key, value);
  w.key("percent");
  w.number(percent);
  w.close_object();
}

// The type of the count picks the overload and with it the keys written: only partial counts have
// "partial", and reach counts say "reached" and "violated" instead of "covered".
void write_count(Writer& w, std::string_view name, const CoverageCount& c) {
  write_counter(w, name, {{"covered", c.covered}, {"total", c.total}}, c.percent);
}

void write_count(Writer& w, std::string_view name, const PartialCoverageCount& c) {
  write_counter(w, name, {{"covered", c.covered}, {"partial", c.partial}, {"total", c.total}},
                c.percent);
}

void write_count(Writer& w, std::string_view name, const ReachCount& c) {
  write_counter(w, name, {{"reached", c.reached}, {"violated", c.violated}, {"total", c.total}},
                c.percent);
}

void write_warning(Writer& w, const OperationWarning& warning) {
  w.open_object();
  // Each kind brings its own second key, "by" or "reason". Whatever is not Shadowed is written as
  // unroutable, so a new kind needs a branch of its own here.
  if (warning.kind == OperationWarning::Kind::Shadowed) {
    w.member("type", "shadowed");
    w.member("by", warning.by);
  } else {
    w.member("type", "unroutable");
    w.member("reason", unroutable_reason_name(warning.reason));
  }
  w.close_object();
}

void write_parameter(Writer& w, const ParameterReport& p) {
  w.open_object();
  w.member("location", parameter_location_name(p.location));
  // A request body is listed among the parameters, but its name is a media type and goes out under
  // that key.
  w.member(p.is_body ? "media_type" : "name", p.name);
  w.member("hits", p.hits);
  write_count(w, "coverage", p.coverage);
  if (!p.keywords.empty()) {
    w.key("keywords");
    w.open_array();
    for (const KeywordReport& k : p.keywords) {
      w.open_object();
      w.member("schema_path", k.schema_path);
      w.member("state", keyword_state_name(k.state));
      // These test for presence, not for zero: a count of 0 that is present is written as 0, and
      // only an absent one drops its key. Response keywords, in write_body, carry both counts
      // unconditionally.
      if (k.valid) w.member("valid", *k.valid);
      if (k.invalid) w.member("invalid", *k.invalid);
      if (k.reason) w.member("reason", *k.reason);
      w.close_object();
    }
    w.close_array();
  }
  w.close_object();
}

void write_body(Writer& w, const ResponseBodyReport& b) {
  w.open_object();
  w.member("media_type", b.media_type);
  w.member("hits", b.hits);
  write_count(w, "coverage", b.coverage);
  if (!b.keywords.empty()) {
    w.key("keywords");
    w.open_array();
    for (const ResponseKeywordReport& k : b.keywords) {
      w.open_object();
      w.member("schema_path", k.schema_path);
      w.member("state", response_keyword_state_name(k.state));
      w.member("valid", k.valid);
      w.member("invalid", k.invalid);
      w.close_object();
    }
    w.close_array();
  }
  w.close_object();
}

void write_responses(Writer& w, std::string_view name, const std::vector<ResponseReport>& list) {
  // Returning before the key is written is what leaves an empty list out of the report altogether.
  // Both the declared and the unexpected responses go through here.
  if (list.empty()) return;
  w.key(name);
  w.open_array();
  for (const ResponseReport& r : list) {
    w.open_object();
    w.member("status", r.status);
    w.member("hits", r.hits);
    if (r.avg_elapsed_ms) {
      w.key("avg_elapsed_ms");
      w.number(*r.avg_elapsed_ms);
    }
    if (!r.bodies.empty()) {
      w.key("bodies");
      w.open_array();
      for (const ResponseBodyReport& b : r.bodies) write_body(w, b);
      w.close_array();
    }
    w.close_object();
  }
  w.close_array();
}

void write_operation(Writer& w, const OperationReport& op) {
  w.open_object();
  w.member("method", op.method);
  w.member("path", op.path);
  if (op.operation_id) w.member("operation_id", *op.operation_id);
  w.member("hits", op.hits);
  if (!op.warnings.empty()) {
    w.key("warnings");
    w.open_array();
    for (const OperationWarning& warning : op.warnings) write_warning(w, warning);
    w.close_array();
  }
  w.key("coverage");
  w.open_object();
  write_count(w, "parameters", op.coverage.parameters);
  write_count(w, "keywords", op.coverage.keywords);
  write_count(w, "examples", op.coverage.examples);
  write_count(w, "responses", op.coverage.responses);
  write_count(w, "response_keywords", op.coverage.response_keywords);
  w.close_object();
  if (!op.parameters.empty()) {
    w.key("parameters");
    w.open_array();
    for (const ParameterReport& p : op.parameters) write_parameter(w, p);
    w.close_array();
  }
  write_responses(w, "responses", op.responses);
  write_responses(w, "unexpected_responses", op.unexpected_responses);
  // Unlike the lists above, this one is written even when empty, as [], so readers can rely on the
  // key.
  w.key("errors");
  w.open_array();
  for (std::string_view e : op.errors) w.string(e);
  w.close_array();
  w.close_object();
}

}  // namespace

// Writes the members strictly in the order of the calls below, so moving a line changes the
// output. Optional parts are skipped together with their key, and the summary repeats the six
// counter groups in a fixed order.
std::string write_json_report(const CoverageReport& report) {
  std::string out;
  out.reserve(estimated_size(report));
  Writer w(out);
  w.open_object();
  w.member("$schema", report.schema);
  w.member("version", report.version);
  w.member("quorvela_version", report.quorvela_version);
  if (report.schema_location) w.member("schema_location", *report.schema_location);
  w.member("generated_at", report.generated_at);
  w.key("summary");
  w.open_object();
  write_count(w, "operations", report.summary.operations);
  write_count(w, "parameters", report.summary.parameters);
  write_count(w, "keywords", report.summary.keywords);
  write_count(w, "examples", report.summary.examples);
  write_count(w, "responses", report.summary.responses);
  write_count(w, "response_keywords", report.summary.response_keywords);
  w.close_object();
  if (!report.problems.empty()) {
    w.key("problems");
    w.open_array();
    for (const LoadProblemReport& p : report.problems) {
      w.open_object();
      w.member("location", p.location);
      w.member("message", p.message);
      w.close_object();
    }
    w.close_array();
  }
  w.key("operations");
  w.open_array();
  for (const OperationReport& op : report.operations) write_operation(w, op);
  w.close_array();
  w.close_object();
  return out;
}

static std::string render_json_report_here(const ApiSpec& spec);

std::string render_json_report(const ApiSpec& spec) {
  // Both building the report and writing it happen inside the callable given to with_stack. It
  // captures the spec by reference, and decltype(auto) yields a std::string by value here, so
  // nothing returned refers to the inner call's locals.
  return base::with_stack(base::kDeepWorkStack, [&]() -> decltype(auto) {
    return render_json_report_here(spec);
  });
}

static std::string render_json_report_here(const ApiSpec& spec) {
  return write_json_report(build_coverage_report(spec));
}

}  // namespace quorvela::core::reports
