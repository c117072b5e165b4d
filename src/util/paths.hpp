#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace orvi {

// The program's application-data folder: $XDG_DATA_HOME/<identifier>, with
// XDG_DATA_HOME defaulting to ~/.local/share. None when neither is known.
std::optional<std::filesystem::path> app_data_dir(const std::string& identifier);

// A path for log lines: in double quotes, each backslash doubled; a very
// long one shortened in the middle.
std::string debug_path(const std::filesystem::path& p);

}  // namespace orvi
