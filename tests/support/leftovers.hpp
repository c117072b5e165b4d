#pragma once
// What an interrupted save leaves behind: temporary files named after the
// writing process, whose process has ended.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace orvi::test {

// A process id that no process has any more: a child that has ended and
// been waited for.
inline pid_t ended_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A temporary file name as the file writer makes it.
inline std::string temp_file_name(const std::string& base, long pid, int n = 0) {
  return "." + base + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp";
}

}  // namespace orvi::test
