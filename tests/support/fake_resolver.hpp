#pragma once
// A name resolver that answers only when the test says so: a request it is
// never told to answer is a name server that never replies.
#include <sys/socket.h>

#include <string>
#include <utility>
#include <vector>

#include "net/name_resolver.hpp"

namespace orvi::test {

class FakeResolver : public net::NameResolver {
 public:
  void request(const std::string& target, int family) override { asked.push_back({target, family}); }
  std::vector<net::NameAnswer> take_answers() override { return std::exchange(answers, {}); }
  void answer(const std::string& target, Expected<net::SocketAddress> address, int family = AF_INET) {
    answers.push_back({target, family, std::move(address)});
  }

  std::vector<std::pair<std::string, int>> asked;
  std::vector<net::NameAnswer> answers;
};

// 127.0.0.1 at `port`.
inline net::SocketAddress loopback_at(std::uint16_t port) {
  return *net::resolve_first("127.0.0.1:" + std::to_string(port));
}

}  // namespace orvi::test
