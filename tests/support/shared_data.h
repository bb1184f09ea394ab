// Where the sources and the external conformance data live: the data in $QV_SHARED_DIR, else in
// ../shared beside the project.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvela::testing {

// The sources of the clone this build was configured from, and ../shared beside them: absolute
// paths. They are defined in one source that the build generates (paths.cpp.in), so that no other
// compile command holds a path of the clone and another clone's build finds every other object in
// the compiler cache.
const char* source_dir() noexcept;
const char* shared_dir_default() noexcept;

inline std::filesystem::path shared_dir() {
  if (const char* env = std::getenv("QV_SHARED_DIR"); env && *env) return env;
  return shared_dir_default();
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
