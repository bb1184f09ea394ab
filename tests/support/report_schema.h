// The shipped JSON report schema, for the tests that check reports against it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "support/json_text.h"
#include "support/shared_data.h"
#include "tessaly/compiler.h"

namespace quorvela::testing {

// schemas/coverage-report.v1.json compiled with our own validator, once per program. A schema
// that cannot be read or compiled fails the calling test and gives an empty validator.
inline const tessaly::CompiledValidator& report_schema() {
  static const tessaly::CompiledValidator validator = [] {
    std::string text;
    EXPECT_TRUE(read_file(std::filesystem::path(source_dir()) / "schemas/coverage-report.v1.json",
                          text));
    auto compiled = tessaly::compile_document(tessaly::ValidatorOptions(), parse_json(text));
    EXPECT_TRUE(compiled.ok()) << (compiled.ok() ? "" : compiled.error()->message());
    return compiled.ok() ? std::move(compiled).value() : tessaly::CompiledValidator{};
  }();
  return validator;
}

}  // namespace quorvela::testing
