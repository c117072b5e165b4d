#include "persistence/file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <system_error>

#include "persistence/utf8_format.hpp"

namespace orvi {
namespace {

// A path with a NUL would silently name a shorter one at the system call.
bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

constexpr const char* kNulInPath = "Invalid argument: path contains a NUL character";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports what close says (a late write error shows here).
  int close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

std::filesystem::path temp_name_for(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::string name = "." + temp_base_for(target) + "." + std::to_string(::getpid()) + "." +
                     std::to_string(counter++) + ".tmp";
  return target.parent_path() / name;
}

// Why a file of this mode is not read; none for a regular file.
std::optional<std::string> not_regular(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return system_error_text(EISDIR);
  const char* what = S_ISFIFO(mode)                     ? "a named pipe"
                     : S_ISSOCK(mode)                   ? "a socket"
                     : S_ISCHR(mode) || S_ISBLK(mode)   ? "a device"
                                                        : "an unknown kind of file";
  return std::string("Not a regular file (") + what + ")";
}

// A decimal number of up to 18 digits without sign or leading zero.
std::optional<long> decimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  long n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Where a write to `target` lands: a symbolic link is written through.
std::filesystem::path written_path(const std::filesystem::path& target) {
  std::error_code ec;
  if (std::filesystem::is_symlink(target, ec)) {
    auto resolved = std::filesystem::canonical(target, ec);
    if (!ec) return resolved;
  }
  return target;
}

// "64 MiB" for whole MiB, else the bytes.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// Renames only when nothing is at `to`; fails with EEXIST when something is.
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  // A file system that cannot rename so: a new hard link, too, takes only a
  // free name. Should the old name stay as well, the next write over it
  // leaves the moved copy alone.
  if (::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) != 0) return -1;
  ::unlink(from);
  return 0;
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

Expected<std::string> read_text_file(const std::filesystem::path& path) {
  return read_text_file_up_to(path, kMaxReadBytes);
}

Expected<std::string> read_text_file_up_to(const std::filesystem::path& path, std::uint64_t max_bytes) {
  if (has_nul(path)) return fail(kNulInPath);
  const std::string too_large = "the file is larger than " + size_text(max_bytes);
  // Looked at before opening: opening a named pipe waits for a writer.
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return fail(system_error_text(errno));
  if (auto problem = not_regular(info.st_mode)) return fail(*problem);
  // Not blocking, and looked at again, in case something else took the
  // name's place meanwhile.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(system_error_text(errno));
  if (::fstat(fd.get(), &info) != 0) return fail(system_error_text(errno));
  if (auto problem = not_regular(info.st_mode)) return fail(*problem);
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return fail(too_large);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::string text;
  if (info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) break;
    // The size reported need not be the size read: a file may grow meanwhile.
    if (static_cast<std::uint64_t>(n) > max_bytes - text.size()) return fail(too_large);
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return fail("the file is not valid UTF-8 text");
  return text;
}

Status write_file_atomic(const std::filesystem::path& requested, std::string_view text) {
  if (has_nul(requested)) return fail(kNulInPath);
  const std::filesystem::path path = written_path(requested);

  struct stat old{};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  // Replacing by rename would bypass the file's own write permission.
  if (existed && S_ISREG(old.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return fail(system_error_text(errno));

  const auto temp = temp_name_for(path);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(system_error_text(errno));
  auto give_up = [&](int error) -> Status {
    ::unlink(temp.c_str());
    return fail(system_error_text(error));
  };
  if (existed && S_ISREG(old.st_mode)) ::fchmod(fd.get(), old.st_mode & 07777);

  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (fd.close() != 0) return give_up(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(errno);
  sync_folder(path.parent_path());
  return ok_status();
}

Expected<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  if (has_nul(from) || has_nul(to)) return fail(kNulInPath);
  // Enough for any number of copies a person keeps; the loop must end.
  constexpr int kNames = 1000;
  for (int n = 0; n < kNames; ++n) {
    std::filesystem::path name = to;
    if (n > 0) name += "." + std::to_string(n);
    if (rename_no_replace(from.c_str(), name.c_str()) == 0) return name;
    if (errno != EEXIST) return fail(system_error_text(errno));
  }
  return fail(system_error_text(EEXIST));
}

std::string temp_base_for(const std::filesystem::path& target) {
  // Short enough to be valid wherever the target name is.
  return target.filename().native().substr(0, kTempBaseBytes);
}

std::optional<TempFileName> parse_temp_file_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() < 1 + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) return std::nullopt;
  name = name.substr(1, name.size() - 1 - kSuffix.size());
  const auto count_dot = name.rfind('.');
  if (count_dot == std::string_view::npos || !decimal(name.substr(count_dot + 1))) return std::nullopt;
  name = name.substr(0, count_dot);
  const auto pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos) return std::nullopt;
  auto pid = decimal(name.substr(pid_dot + 1));
  if (!pid || *pid < 1 || *pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  std::string_view base = name.substr(0, pid_dot);
  if (base.empty() || base.size() > kTempBaseBytes) return std::nullopt;
  return TempFileName{std::string(base), *pid};
}

bool process_running(long pid) {
  if (pid < 1 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::size_t remove_stale_temp_files(const std::filesystem::path& folder,
                                    const std::function<bool(std::string_view base)>& ours) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec);
  if (ec) return 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    auto name = parse_temp_file_name(entry.path().filename().native());
    if (!name || !ours(name->base) || process_running(name->pid)) continue;
    std::error_code kind_ec;
    if (!std::filesystem::is_regular_file(entry.symlink_status(kind_ec))) continue;
    std::error_code remove_ec;
    if (std::filesystem::remove(entry.path(), remove_ec)) ++removed;
  }
  return removed;
}

std::size_t remove_stale_temp_files_of(const std::filesystem::path& target) {
  if (has_nul(target)) return 0;
  const std::filesystem::path path = written_path(target);
  const std::string base = temp_base_for(path);
  return remove_stale_temp_files(path.parent_path(), [&](std::string_view b) { return b == base; });
}

}  // namespace orvi
