#pragma once
// Where each OSC target text points, found without ever waiting: a numeric
// address at once, a host name by a resolver away from the loop. A name's
// address is kept per target text and looked up again every NAME_REFRESH,
// so a name that starts to resolve or moves is followed without a restart.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/connections.hpp"
#include "net/name_resolver.hpp"
#include "net/udp.hpp"
#include "util/expected.hpp"

namespace orvi {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::seconds NAME_REFRESH{30};

// "{targetIp}:{port}": the text a connection's messages are sent to.
std::string osc_target_text(const OscConnection& connection);

class OscTargets {
 public:
  // Names go to `resolver`; `clock` times the refreshes.
  OscTargets(std::shared_ptr<net::NameResolver> resolver, SteadyClock clock);

  // The destination of `target` for a socket of `family`; its failure (a
  // malformed text, or the resolver's answer while no lookup has found an
  // address); or nullopt while a name's first lookup is under way, which the
  // first call for a name starts.
  std::optional<Expected<net::SocketAddress>> find(const std::string& target, int family);

  // Takes in the answers that came since the last call.
  void collect();

  // Forgets the names that no connection names any more, and asks again
  // for the others once NAME_REFRESH has passed since they were last asked.
  void refresh(const std::vector<OscConnection>& connections);

  std::size_t name_count() const { return names_.size(); }

 private:
  struct Name {
    std::optional<net::SocketAddress> address;  // found last; kept when a later lookup fails
    std::string error;                          // the last failure while none was found
    bool answered = false;
    bool asking = false;
    std::chrono::steady_clock::time_point asked{};
  };
  using Key = std::pair<std::string, int>;  // target text, family
  void ask(const Key& key, Name& name);

  std::shared_ptr<net::NameResolver> resolver_;
  SteadyClock clock_;
  std::map<Key, Name> names_;
};

}  // namespace orvi
