/*
 * Lists the local IPv4 addresses the page can offer as adapters, and gives `NetworkAdapter` its
 * JSON schema. `list_network_adapters` always puts a "Localhost" entry first, then adds what the
 * enumerator returns (by default, `getifaddrs` via `enumerate_ipv4_interfaces`), leaving out
 * copies of 127.0.0.1. If enumeration fails, it logs a warning and falls back to a UDP probe.
 * Connecting a socket to an outside address makes the system choose a source address, and that
 * address is read back as the single "LAN" entry.
 */
#include "dmx/adapters.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/udp.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

inline constexpr const char* LOCALHOST_IP = "127.0.0.1";
// Only the route towards it matters: the probe connects and sends nothing.
inline constexpr const char* FALLBACK_PROBE_IP = "8.8.8.8";
inline constexpr std::uint16_t FALLBACK_PROBE_PORT = 80;

std::optional<std::string> outward_address() {
  auto socket = net::bind_any_udp();
  if (!socket) return std::nullopt;
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(FALLBACK_PROBE_PORT);
  // `parse_ipv4` works in host byte order, so `htonl` converts it for the socket address.
  probe.sin_addr.s_addr = htonl(*net::parse_ipv4(FALLBACK_PROBE_IP));
  // Connecting a UDP socket only records the destination and sends nothing; a failure such as
  // having no route gives no address.
  if (::connect(socket->fd(), reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0) return std::nullopt;
  auto local = socket->local_address();
  if (!local || local->family() != AF_INET) return std::nullopt;
  const auto* a = reinterpret_cast<const sockaddr_in*>(&local->storage);
  // The local address the system chose for that route is converted back to host order and then to
  // text.
  return net::format_ipv4(ntohl(a->sin_addr.s_addr));
}

}  // namespace

Expected<std::vector<NetworkAdapter>> enumerate_ipv4_interfaces() {
  ifaddrs* list = nullptr;
  // If the interface list cannot be read, the call fails with the `errno` text and nothing needs
  // freeing.
  if (::getifaddrs(&list) != 0) return fail("getifaddrs failed: " + net::error_text(errno));
  std::vector<NetworkAdapter> out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    // Entries with no address or a non-IPv4 family, such as IPv6, are skipped.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    // A null interface name becomes an empty string. The strings are copied, so `out` stays valid
    // after the list is freed.
    out.push_back({i->ifa_name ? i->ifa_name : "", net::format_ipv4(ntohl(a->sin_addr.s_addr))});
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<NetworkAdapter> list_network_adapters(const InterfaceEnumerator& enumerate) {
  std::vector<NetworkAdapter> adapters{{"Localhost", LOCALHOST_IP}};
  auto found = enumerate();
  if (found) {
    for (auto& a : *found) {
      if (a.ip != LOCALHOST_IP) adapters.push_back(std::move(a));
    }
    return adapters;
  }
  log::get("orvi_lib::dmx::receiver")->warn("Network interface enumeration failed, using fallback: {}", found.error());
  // The fallback adds at most one entry, and only when the probe yields an address other than
  // 127.0.0.1.
  if (auto ip = outward_address(); ip && *ip != LOCALHOST_IP) adapters.push_back({"LAN", *ip});
  return adapters;
}

}  // namespace orvi

namespace orvi::json {
const Schema<NetworkAdapter>& RecordTraits<NetworkAdapter>::schema() {
  using R = NetworkAdapter;
  // The schema is built once on first use; both fields are required.
  static const Schema<R> s{"NetworkAdapter", {required("name", &R::name), required("ip", &R::ip)}};
  return s;
}
}  // namespace orvi::json
