// The JSON report: the report model written as one compact JSON document in a fixed key order,
// for tools and dashboards. Optional values and empty lists leave their keys out; "errors" and
// the top-level "operations" are always written; a missing or non-finite percentage is null.
// The document has no white space outside strings and no line feed at the end. Its layout is
// described by schemas/coverage-report.v1.json, the schema its "$schema" names.
#pragma once

#include <string>

#include "core/document/model.h"
#include "core/reports/model.h"

namespace quorvela::core::inline reports {

// Builds the coverage report of the current state and writes it. Cannot fail.
std::string render_json_report(const ApiSpec& spec);

// Writes a report already built (the form the tests pin down byte for byte).
std::string write_json_report(const CoverageReport& report);

}  // namespace quorvela::core::reports
