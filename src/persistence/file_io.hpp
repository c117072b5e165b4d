#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace orvi {

// No file the program reads comes near this size: a show of 10,000 tracks
// is about 5 MiB. A larger file is refused as unreadable instead of filling
// memory (a sparse file reads as endless NUL bytes that pass as text).
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{64} * 1024 * 1024;

// The whole file as UTF-8 text. Errors are the system's own text, or say
// that the content is not UTF-8 or is larger than the bound. Only a regular
// file is read: a folder, a named pipe, a socket or a device is refused at
// once, since reading one may never end. The bound holds for the size the
// file reports and for what is read, so a file that grows meanwhile, or
// reports no size, stops being read there.
Expected<std::string> read_text_file(const std::filesystem::path& path);
// The same with another bound.
Expected<std::string> read_text_file_up_to(const std::filesystem::path& path, std::uint64_t max_bytes);

// How a command reads a file the user names; tests hand in a slower one.
using FileReader = std::function<Expected<std::string>(const std::filesystem::path&)>;

// Replaces the file's whole content so that a crash or a full disk at any
// moment leaves either the old or the new content: the text goes to a
// temporary file in the same folder, is flushed to disk and then renamed
// over the target. A missing folder is not created. A symbolic link is
// written through, and a file we may not write stays untouched.
Status write_file_atomic(const std::filesystem::path& path, std::string_view text);

// Moves `from` (itself, even a symbolic link) to `to`, or when that name is
// taken to the first free one of "<to>.1", "<to>.2", ...; never replaces
// anything there, even when another process takes a name meanwhile.
// Answers the name it took.
Expected<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

// The temporary files of write_file_atomic are named
// ".<base>.<pid>.<n>.tmp": <base> is the target's file name, cut to its
// first 100 bytes, <pid> the writing process, <n> a count of that process.
inline constexpr std::size_t kTempBaseBytes = 100;
struct TempFileName {
  std::string base;
  long pid = 0;
};
std::optional<TempFileName> parse_temp_file_name(std::string_view file_name);
// The <base> of the temporary files made for `target`.
std::string temp_base_for(const std::filesystem::path& target);

// Whether the process `pid` still runs (one we may not signal counts too).
bool process_running(long pid);

// Removes what interrupted saves left in `folder`: the files of our
// temporary-file pattern whose base `ours` accepts and whose process no
// longer runs. Symbolic links and folders stay. Answers how many went.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder,
                                    const std::function<bool(std::string_view base)>& ours);
// Those left beside `target` by earlier saves of it.
std::size_t remove_stale_temp_files_of(const std::filesystem::path& target);

// The system's text for an errno value.
std::string system_error_text(int error);

}  // namespace orvi
