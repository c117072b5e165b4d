#pragma once
// Whole-file reads and writes for tests.
#include <cstdint>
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

// Far more than any machine's memory, and no disk: a sparse file reads as
// NUL bytes without end.
inline constexpr std::uintmax_t kHugeFileBytes = std::uintmax_t{200} << 30;
inline void put_sparse(const std::filesystem::path& p, std::uintmax_t bytes = kHugeFileBytes) {
  put(p, "");
  std::filesystem::resize_file(p, bytes);
}

}  // namespace orvi::test
