// Where the external conformance data lives: $QV_SHARED_DIR, else ../shared beside the project.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvela::testing {

inline std::filesystem::path shared_dir() {
  if (const char* env = std::getenv("QV_SHARED_DIR"); env && *env) return env;
  return QV_SHARED_DIR_DEFAULT;
}

// Reads a whole file; returns false when it cannot be read.
bool read_file(const std::filesystem::path& path, std::string& out);

}  // namespace quorvela::testing

#include <fstream>
#include <sstream>

inline bool quorvela::testing::read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}
