/*
 * Writes the two note lists of the page, load problems and refusals, through one shared helper
 * that differs only in class, title and data id. The closed section and its count go into the page
 * markup. The list itself follows them there, or goes to the page data when the caller passes
 * some.
 */
#include "core/html/problems.h"

#include "core/html/format.h"
#include "core/html/lazy.h"

namespace quorvela::core::inline html {

namespace {

// `title` is markup; `data_id` names the data element that holds the list on a compact page.
void write_note_section(std::string& out, std::string_view section_class, std::string_view title,
                        std::string_view data_id, const std::vector<ReportNote>& notes,
                        PageData* data) {
  // An empty list leaves no trace in either layout: no section, and no list stored under
  // `data_id`.
  if (notes.empty()) return;
  out += R"(<details class=")";
  out += section_class;
  out += R"("><summary>)";
  out += title;
  out += " (";
  append_count(out, notes.size());
  out += ")</summary>";
  std::string list;
  // The loop below is the same for both layouts; only the string that it fills differs.
  std::string& to = data != nullptr ? list : out;
  to += "<ul>";
  for (const ReportNote& p : notes) {
    to += "<li><code>";
    escape_html_text(to, p.location);
    to += "</code> ";
    escape_html_text(to, p.message);
    to += "</li>";
  }
  to += "</ul>";
  if (data != nullptr) data->set_list(data_id, list);
  out += "</details>";
}

}  // namespace

void write_load_problems(std::string& out, const std::vector<LoadProblemReport>& problems,
                         PageData* data) {
  write_note_section(out, "load-problems", "Load problems", "qv-problems", problems, data);
}

void write_refusals(std::string& out, const std::vector<ReportNote>& refusals, PageData* data) {
  write_note_section(out, "refusals", "Refused by <code>false</code> subschemas", "qv-refusals",
                     refusals, data);
}

}  // namespace quorvela::core::html
