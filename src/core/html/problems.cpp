#include "core/html/problems.h"

#include "core/html/format.h"
#include "core/html/lazy.h"

namespace quorvela::core::inline html {

void write_load_problems(std::string& out, const std::vector<LoadProblemReport>& problems,
                         PageData* data) {
  if (problems.empty()) return;
  out += R"(<details class="load-problems"><summary>Load problems ()";
  append_count(out, problems.size());
  out += ")</summary>";
  std::string list;
  std::string& to = data != nullptr ? list : out;
  to += "<ul>";
  for (const LoadProblemReport& p : problems) {
    to += "<li><code>";
    escape_html_text(to, p.location);
    to += "</code> ";
    escape_html_text(to, p.message);
    to += "</li>";
  }
  to += "</ul>";
  if (data != nullptr) data->set_problems(list);
  out += "</details>";
}

}  // namespace quorvela::core::html
