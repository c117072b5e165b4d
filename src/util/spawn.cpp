/*
 * Starts a program through posix_spawnp, which searches PATH, with standard input on /dev/null,
 * descriptors above standard error closed and an empty signal mask. A detached thread then waits
 * for the child so that it is reaped without blocking the caller.
 */
#include "util/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

extern char** environ;

namespace orvi {

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program given");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Closes every descriptor numbered 3 and up in the child, so files, pipes and sockets open here
  // are not inherited.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A fresh signal mask: the caller's thread may block signals.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int error = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number instead of setting errno; it becomes the system's
  // message text.
  if (error != 0) return fail(std::error_code(error, std::generic_category()).message());

  // Nobody waits for the program, but it must not stay a zombie.
  std::thread([pid] {
    int status = 0;
    // Retries only while waitpid is interrupted by a signal; any other failure ends the thread.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok_status();
}

}  // namespace orvi
