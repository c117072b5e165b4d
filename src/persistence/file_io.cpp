#include "persistence/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
  // Short enough to be valid wherever the target name is.
  std::string base = target.filename().native().substr(0, 100);
  std::string name = "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
  return target.parent_path() / name;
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
  if (has_nul(path)) return fail(kNulInPath);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(system_error_text(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return fail("the file is not valid UTF-8 text");
  return text;
}

Status write_file_atomic(const std::filesystem::path& requested, std::string_view text) {
  if (has_nul(requested)) return fail(kNulInPath);
  std::filesystem::path path = requested;
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    auto resolved = std::filesystem::canonical(path, ec);
    if (!ec) path = resolved;
  }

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

}  // namespace orvi
