// The page's lists above the operations, each a closed section that says what no figure on the
// page shows: the load problems (parts of the document that could not be loaded are missing
// from every count) and the values `false` subschemas refused (schema slots, counted in no
// keyword figure).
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

// The same for the refusals of `false` subschemas: `<details class="refusals">` with the summary
// "Refused by false subschemas (N)".
void write_refusals(std::string& out, const std::vector<ReportNote>& refusals,
                    PageData* data = nullptr);

}  // namespace quorvela::core::html
