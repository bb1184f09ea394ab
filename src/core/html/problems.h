// The load problems of the HTML report: a closed section above the operations that says which
// parts of the document could not be loaded, since those parts are missing from every count on
// the page.
#pragma once

#include <string>
#include <vector>

#include "core/reports/model.h"

namespace quorvela::core::inline html {

class PageData;

// Appends `<details class="load-problems">` with the summary "Load problems (N)" and one list
// item per problem, location and message escaped. Appends nothing when the list is empty. With
// `data` the list goes there instead, for the page script to build when the section opens.
void write_load_problems(std::string& out, const std::vector<LoadProblemReport>& problems,
                         PageData* data = nullptr);

}  // namespace quorvela::core::html
