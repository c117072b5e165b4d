#pragma once
// A small lighting network of the test's own: two network namespaces, the
// program's side and a desk's side, joined by three veth links with no
// default route anywhere. The third link has multicast switched off. Needs
// root and the ip tool (iproute2); everything is removed with the object,
// and namespaces left behind by a test process that died are removed by the
// next one.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvi::test {

class TestNetwork {
 public:
  // Why the network cannot be made here (no root, no ip tool), or empty.
  static std::string unavailable() {
    if (::geteuid() != 0) return "making network namespaces needs root";
    if (std::system("ip -V >/dev/null 2>&1") != 0) return "the ip tool (iproute2) is missing";
    return {};
  }

  TestNetwork() : program_(prefix(::getpid()) + "program"), desk_(prefix(::getpid()) + "desk") {
    remove_leftovers();
    made_ = run("ip netns add " + program_) && run("ip netns add " + desk_);
    for (const auto& ns : {program_, desk_}) made_ = made_ && run("ip -n " + ns + " link set lo up");
    for (int link = 1; link <= 3 && made_; ++link) {
      const std::string n = std::to_string(link);
      made_ = run("ip -n " + program_ + " link add p" + n + " type veth peer name d" + n + " netns " + desk_) &&
              run("ip -n " + program_ + " addr add " + program_address(link) + "/24 dev p" + n) &&
              run("ip -n " + desk_ + " addr add " + desk_address(link) + "/24 dev d" + n) &&
              (link != 3 || run("ip -n " + program_ + " link set p3 multicast off")) &&
              run("ip -n " + program_ + " link set p" + n + " up") && run("ip -n " + desk_ + " link set d" + n + " up");
    }
  }
  ~TestNetwork() {
    run("ip netns del " + program_);
    run("ip netns del " + desk_);
  }
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  // Empty when the network is up, else the first command that failed.
  const std::string& error() const { return error_; }

  static std::string program_address(int link) { return "10.77." + std::to_string(link) + ".1"; }
  static std::string desk_address(int link) { return "10.77." + std::to_string(link) + ".2"; }
  // A second address of the program's card on a link, in a subnet of its
  // own, as a lighting network puts a 2.x and a 10.x address on one card.
  static std::string second_program_address(int link) { return "10.78." + std::to_string(link) + ".1"; }

  // Gives the program's card on `link` its second address; false (and
  // error() says why) when that fails.
  bool add_second_address(int link) {
    return run("ip -n " + program_ + " addr add " + second_program_address(link) + "/24 dev p" + std::to_string(link));
  }

  // Runs `fn` on a thread of its own inside the program's (or the desk's)
  // namespace: sockets it makes live there.
  template <class F>
  auto on_program_side(F fn) { return inside(program_, std::move(fn)); }
  template <class F>
  auto on_desk_side(F fn) { return inside(desk_, std::move(fn)); }

 private:
  static std::string prefix(pid_t pid) { return "orvi-" + std::to_string(pid) + "-"; }

  template <class F>
  static auto inside(const std::string& ns, F fn) {
    std::optional<decltype(fn())> result;
    std::string failure;
    std::thread([&] {
      const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) failure = "entering " + ns + ": " + std::strerror(errno);
      else result.emplace(fn());
      if (fd >= 0) ::close(fd);
    }).join();
    if (!result) throw std::runtime_error(failure);
    return std::move(*result);
  }

  bool run(const std::string& command) {
    if (std::system((command + " 2>/dev/null").c_str()) == 0) return true;
    if (error_.empty()) error_ = "failed: " + command;
    return false;
  }

  // Namespaces named after a test process that no longer runs.
  static void remove_leftovers() {
    DIR* dir = ::opendir("/run/netns");
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind("orvi-", 0) != 0) continue;
      const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + 5));
      if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : stale) (void)std::system(("ip netns del " + name + " 2>/dev/null").c_str());
  }

  std::string program_, desk_;
  bool made_ = false;
  std::string error_;
};

}  // namespace orvi::test
