#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace orvi {

// The whole file as UTF-8 text. Errors are the system's own text, or say
// that the content is not UTF-8.
Expected<std::string> read_text_file(const std::filesystem::path& path);

// Replaces the file's whole content so that a crash or a full disk at any
// moment leaves either the old or the new content: the text goes to a
// temporary file in the same folder, is flushed to disk and then renamed
// over the target. A missing folder is not created. A symbolic link is
// written through, and a file we may not write stays untouched.
Status write_file_atomic(const std::filesystem::path& path, std::string_view text);

// The system's text for an errno value.
std::string system_error_text(int error);

}  // namespace orvi
