#pragma once
// The local IPv4 addresses the page offers as an OSC or DMX connection's adapter.
#include <functional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "util/expected.hpp"

namespace orvi {

struct NetworkAdapter {
  std::string name;
  std::string ip;

  bool operator==(const NetworkAdapter&) const = default;
};

// Every IPv4 address of every interface, in the system's order; entries
// without an address are skipped. Fails with a description of the step.
Expected<std::vector<NetworkAdapter>> enumerate_ipv4_interfaces();

using InterfaceEnumerator = std::function<Expected<std::vector<NetworkAdapter>>()>;

// "Localhost" 127.0.0.1 first, then every enumerated address but 127.0.0.1.
// When enumeration fails: a warning, and at most one "LAN" entry with the
// address the system would send from towards the outside world.
std::vector<NetworkAdapter> list_network_adapters(const InterfaceEnumerator& enumerate = enumerate_ipv4_interfaces);

}  // namespace orvi

namespace orvi::json {
template <> struct RecordTraits<NetworkAdapter> { static const Schema<NetworkAdapter>& schema(); };
}  // namespace orvi::json
