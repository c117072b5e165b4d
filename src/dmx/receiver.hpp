#pragma once
// The shared Art-Net and sACN receivers: one socket and one receive thread
// per protocol, shared by every DMX connection of that protocol. A universe
// registry maps the number on the wire to the DMX connection it feeds. The
// two protocols differ only in what DmxProtocol says of them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dmx/memberships.hpp"
#include "dmx/packets.hpp"
#include "dmx/stores.hpp"
#include "model/connections.hpp"
#include "net/receive_socket.hpp"
#include "util/expected.hpp"

namespace orvi {

// Wire universe (sACN) or port address (Art-Net) -> the DMX connections it
// feeds, in the order they registered. Every one of them gets each packet.
// Lock order: a receiver's slot, then its registry, then DmxData (the
// receive thread holds the registry while it writes a packet's images).
using UniverseRegistry = Mutex<std::unordered_map<std::uint16_t, std::vector<std::string>>>;

inline constexpr std::chrono::milliseconds DMX_RECEIVE_TIMEOUT{100};
inline constexpr std::chrono::milliseconds DMX_RECEIVE_ERROR_PAUSE{100};

// How one receiver's socket is opened; the error texts name the protocol.
struct DmxSocketSpec {
  const char* protocol;  // "sACN" or "Art-Net"
  std::uint16_t port;
  bool broadcast;
  std::chrono::milliseconds receive_timeout = DMX_RECEIVE_TIMEOUT;
};

// Everything in which the two protocols differ. There are exactly two, SACN
// and ARTNET below; receivers refer to them, and each has its slot.
struct DmxProtocol {
  DmxSocketSpec socket;
  bool multicast;            // one group membership per registered universe
  const char* number_label;  // what log lines call the registered number
  std::optional<dmx::DmxPacket> (*parse)(std::span<const std::uint8_t> datagram);

  const char* name() const { return socket.protocol; }
};

inline constexpr DmxProtocol SACN{{"sACN", dmx::SACN_PORT, false}, true, "universe", dmx::parse_sacn};
inline constexpr DmxProtocol ARTNET{{"Art-Net", dmx::ARTNET_PORT, true}, false, "universe addr", dmx::parse_artnet};

// A running receiver. Unregistering its last universe hands its thread to
// DmxReceivers::stopping and drops the record; dropping it otherwise (at the
// end) stops the thread and waits for it, one receive time-out at most.
class SharedReceiver {
 public:
  SharedReceiver(const DmxProtocol& protocol, std::shared_ptr<net::ReceiveSocket> socket,
                 std::shared_ptr<UniverseRegistry> registry, std::shared_ptr<std::atomic<bool>> stop,
                 std::shared_ptr<std::atomic<bool>> ended, std::thread thread);
  ~SharedReceiver();

  const DmxProtocol& protocol;
  std::shared_ptr<net::ReceiveSocket> socket;  // kept for multicast membership changes
  std::shared_ptr<UniverseRegistry> registry;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> ended;  // set by the thread as it ends
  std::thread thread;
  MulticastMemberships memberships;  // changed only with the slot held
};

// Bound to 0.0.0.0:<port> with address reuse (and broadcast for Art-Net) and
// the receive time-out. A time-out that cannot be set fails the open: the
// receive thread would otherwise block for ever and never see its stop flag.
Expected<std::unique_ptr<net::ReceiveSocket>> open_dmx_socket(const DmxSocketSpec& spec);

// A new receiver with an empty registry, its thread reading the socket that
// `open` gives. Expects the caller to hold the protocol's slot.
Expected<std::unique_ptr<SharedReceiver>> start_receiver(const DmxProtocol& protocol, const DmxData& data,
                                                         const DmxSocketOpener& open = open_dmx_socket);

// Adds the connection to those the number feeds (once; registering it
// again renews its multicast joins). Never fails: a refused join is logged
// and unicast still arrives.
void add_universe(SharedReceiver& receiver, std::uint16_t number, const std::string& connection_id,
                  const std::string& adapter);

// How a stored DMX connection is received: the protocol's receiver, the
// number on the wire (the sACN universe, or the Art-Net port address), and
// the adapter on which an sACN universe joins its multicast group.
struct DmxReception {
  const DmxProtocol* protocol;
  std::uint16_t number;
  std::string adapter;

  bool operator==(const DmxReception&) const = default;
};

// None for a protocol other than exactly "sacn" or "artnet": such a
// connection receives nothing.
std::optional<DmxReception> reception_of(const DmxConnection& connection);

// With the slot held: starts the receiver when the slot is empty, then adds
// the universe. Fails only when the receiver cannot start.
Status add_to_slot(std::unique_ptr<SharedReceiver>& slot, const DmxReception& reception,
                   const std::string& connection_id, const DmxData& data, const DmxSocketOpener& open);

// Take the protocol's slot themselves. Registering fails with the receiver's
// start error. With `wanted`, it registers only if that still holds when
// asked with the slot held: a connection deleted or changed while the
// registration waited gets nothing, and no receiver starts for it. (Lock
// order: the slot, then whatever `wanted` takes.) Unregistering removes only the named connection from the
// number, leaving any other connection of that number receiving, and leaves
// the multicast groups nobody needs any more; the receiver stops when its
// registry is left empty, without waiting for its thread.
Status register_universe(DmxReceivers& receivers, const DmxData& data, const std::string& connection_id,
                         const DmxReception& reception, const std::function<bool()>& wanted = {});
void unregister_universe(DmxReceivers& receivers, const std::string& connection_id, const DmxReception& reception);

}  // namespace orvi
