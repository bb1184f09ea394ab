// The report, statistics and query methods of CoverageMap (report texts and files, the report as
// dictionaries, statistics, threshold checks, coverage gaps, uncovered keywords) and the worker
// transport (operation errors, the drains). Each list ends without the table's sentinel; the
// class joins them into its method table.
#pragma once

#include <Python.h>

#include <span>
#include <string>
#include <string_view>

namespace quorvela::python {

std::span<const PyMethodDef> report_methods() noexcept;
std::span<const PyMethodDef> transport_methods() noexcept;

// Writes `text` to the file at `path` so that the file is either replaced whole or left as it
// was: the text goes to a new file beside it, which is flushed, closed and then renamed over the
// target. Failures raise IOError "Failed to create file {}: {}", "Failed to write to file {}:
// {}" or "Failed to flush data to file {}: {}" (the path as given, then the system's text and
// " (os error N)"); the new file is removed again. No folder is created.
bool write_report_file(const std::string& path, std::string_view text);

}  // namespace quorvela::python
