/*
 * Finds the per-user data folder from the environment, and quotes paths for log lines after
 * excerpt_path has shortened them.
 */
#include "util/paths.hpp"

#include <cstdlib>

#include "util/excerpt.hpp"

namespace orvi {

std::optional<std::filesystem::path> app_data_dir(const std::string& identifier) {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is ignored and the HOME fallback is used instead.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / identifier;
}

std::string debug_path(const std::filesystem::path& p) {
  std::string out = "\"";
  for (char c : excerpt_path(p.string())) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace orvi
