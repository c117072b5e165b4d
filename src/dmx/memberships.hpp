#pragma once
// The multicast groups a receive socket has joined, counted per place (a
// group on one interface): joined when the first registration needs it
// there, left when the last registration that needs it goes. The system
// keeps a membership per interface, whichever of its addresses names it, so
// two addresses of one interface are one place; an address that no
// interface is known to hold is a place of its own. The owner serialises
// the calls (a receiver's slot).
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

  // Joined places as (group, the interface address the join named), in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> joined() const;

 private:
  struct Place {
    std::uint32_t group;
    // The interface by the system's number, or, when no interface is known
    // to hold the address, by the address (0: where the routing table says).
    enum class By { Interface, Address } by;
    std::uint32_t key;
    auto operator<=>(const Place&) const = default;
  };
  struct Count {
    int needed = 0;
    bool joined = false;
    std::uint32_t address = 0;  // the join named it; the leave names it too
  };
  using Registration = std::pair<std::uint16_t, std::string>;

  Place place_of(std::uint32_t group, std::uint32_t address);
  // Counts one more need of the place and joins it through `address` if
  // nobody has yet.
  void take(const Place& place, std::uint32_t address, std::uint16_t universe, const std::string& where);

  const char* protocol_;
  net::ReceiveSocket& socket_;
  std::map<Place, Count> places_;
  std::map<Registration, std::vector<Place>> held_;
  bool limit_logged_ = false;  // until a place is left again
};

}  // namespace orvi
