#pragma once
// The multicast groups a receive socket has joined, counted per place (a
// group on one interface): joined when the first registration needs it
// there, left when the last registration that needs it goes. The owner
// serialises the calls (a receiver's slot).
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/receive_socket.hpp"

namespace orvi {

class MulticastMemberships {
 public:
  // `protocol` names the receiver in log lines; `socket` outlives this.
  MulticastMemberships(const char* protocol, net::ReceiveSocket& socket) : protocol_(protocol), socket_(socket) {}

  // The registration of `universe` for `connection_id` needs `group`: on the
  // adapter's interface, or, for "0.0.0.0" and any text that is not an
  // address, on every interface that can receive multicast. A refused join
  // is logged and the others kept; registering the pair again first drops
  // what it held before.
  void need(std::uint16_t universe, const std::string& connection_id, std::uint32_t group,
            const std::string& adapter);
  // That registration is gone: its places are left where nobody else needs them.
  void release(std::uint16_t universe, const std::string& connection_id);

  // Joined places as (group, interface address), in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> joined() const;

 private:
  struct Place {
    std::uint32_t group;
    std::uint32_t interface_address;  // 0: where the routing table says
    auto operator<=>(const Place&) const = default;
  };
  struct Count {
    int needed = 0;
    bool joined = false;
  };
  using Registration = std::pair<std::uint16_t, std::string>;

  // Counts one more need of the place and joins it if nobody has yet.
  void take(const Place& place, std::uint16_t universe, const std::string& where);

  const char* protocol_;
  net::ReceiveSocket& socket_;
  std::map<Place, Count> places_;
  std::map<Registration, std::vector<Place>> held_;
  bool limit_logged_ = false;  // until a place is left again
};

}  // namespace orvi
