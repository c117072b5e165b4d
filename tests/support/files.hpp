#pragma once
// Whole-file reads and writes for tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orvi::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the missing parent folders first.
inline void put(const std::filesystem::path& p, const std::string& text) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace orvi::test
