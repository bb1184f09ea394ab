#include "core/html/problems.h"

#include "core/html/format.h"

namespace quorvela::core::inline html {

void write_load_problems(std::string& out, const std::vector<LoadProblemReport>& problems) {
  if (problems.empty()) return;
  // Styled inline, with the page's own colour and spacing variables, so that the section needs
  // nothing from the shared style sheet.
  out += R"(<details class="load-problems" style="margin:var(--sp-4) 0;padding:var(--sp-3) )"
         R"(var(--sp-4);background:var(--surface);border:1px solid var(--border);)"
         R"(border-radius:8px"><summary style="cursor:pointer;font-weight:600">Load problems ()";
  append_count(out, problems.size());
  out += R"html()</summary><ul style="margin:var(--sp-3) 0 0;padding-left:var(--sp-4)">)html";
  for (const LoadProblemReport& p : problems) {
    out += "<li><code>";
    escape_html_text(out, p.location);
    out += "</code> ";
    escape_html_text(out, p.message);
    out += "</li>";
  }
  out += "</ul></details>";
}

}  // namespace quorvela::core::html
