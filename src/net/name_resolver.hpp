#pragma once
// Host names looked up away from the caller. A lookup can wait for a name
// server's time-out, seconds at a time on a network whose server does not
// answer, so a caller that must keep time only asks and later collects.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/udp.hpp"
#include "util/expected.hpp"

namespace orvi::net {

struct NameAnswer {
  std::string target;  // "host:port", as asked
  int family = 0;      // as asked
  Expected<SocketAddress> address;
};

class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // Starts a lookup of `target` ("host:port") in `family`; never waits. A
  // text already being looked up in that family is not asked again.
  virtual void request(const std::string& target, int family) = 0;
  // The answers that came since the last call, oldest first.
  virtual std::vector<NameAnswer> take_answers() = 0;
};

// Looks names up on threads of its own, made as lookups need them and at
// most `max_threads`, so one name whose server never answers holds up no
// other. When the resolver goes, idle threads end at once; one still
// waiting in a lookup is left to end by itself, and its answer is dropped.
class ThreadedResolver final : public NameResolver {
 public:
  using Lookup = std::function<Expected<SocketAddress>(std::string_view target, int family)>;
  static constexpr std::size_t MAX_THREADS = 4;

  explicit ThreadedResolver(Lookup lookup = resolve_first, std::size_t max_threads = MAX_THREADS);
  ~ThreadedResolver() override;
  ThreadedResolver(const ThreadedResolver&) = delete;
  ThreadedResolver& operator=(const ThreadedResolver&) = delete;

  void request(const std::string& target, int family) override;
  std::vector<NameAnswer> take_answers() override;

  std::size_t thread_count() const { return threads_.size(); }

 private:
  struct Shared;
  static void work(const std::shared_ptr<Shared>& shared, std::size_t index);

  // Shared with the threads, which may outlive this object.
  std::shared_ptr<Shared> shared_;
  const std::size_t max_threads_;
  std::vector<std::thread> threads_;
};

}  // namespace orvi::net
