#pragma once
// Permission checks do not apply to root: tests that need a file or folder
// the program may not read or write run that part as the "nobody" user.
#include <unistd.h>

namespace orvi::test {

// While alive, the process's effective user is "nobody" if it was root.
class ScopedUnprivileged {
 public:
  ScopedUnprivileged() : was_root_(::geteuid() == 0) {
    if (was_root_ && ::seteuid(65534) != 0) was_root_ = false;
  }
  ~ScopedUnprivileged() {
    if (was_root_) (void)::seteuid(0);
  }
  ScopedUnprivileged(const ScopedUnprivileged&) = delete;
  ScopedUnprivileged& operator=(const ScopedUnprivileged&) = delete;

 private:
  bool was_root_;
};

}  // namespace orvi::test
