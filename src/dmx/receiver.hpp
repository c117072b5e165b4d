#pragma once
// The shared Art-Net and sACN receivers: one socket and one receive thread
// per protocol, shared by every DMX connection of that protocol. A universe
// registry maps the number on the wire to the DMX connection it feeds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "dmx/stores.hpp"
#include "dmx/receive_socket.hpp"
#include "util/expected.hpp"

namespace orvi {

// Wire universe (sACN) or port address (Art-Net) -> DMX connection id.
using UniverseRegistry = Mutex<std::unordered_map<std::uint16_t, std::string>>;

class SacnSharedReceiver {
 public:
  SacnSharedReceiver(std::shared_ptr<ReceiveSocket> socket, std::shared_ptr<UniverseRegistry> registry,
                     std::shared_ptr<std::atomic<bool>> stop, std::thread thread);
  // Dropping the record stops its thread and waits for it (one receive
  // time-out at most), so the port is free once it is gone.
  ~SacnSharedReceiver();

  std::shared_ptr<ReceiveSocket> socket;  // kept for multicast membership changes
  std::shared_ptr<UniverseRegistry> registry;
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
};

class ArtnetSharedReceiver {
 public:
  ArtnetSharedReceiver(std::shared_ptr<UniverseRegistry> registry, std::shared_ptr<std::atomic<bool>> stop,
                       std::thread thread);
  ~ArtnetSharedReceiver();

  std::shared_ptr<UniverseRegistry> registry;
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
};

inline constexpr std::chrono::milliseconds DMX_RECEIVE_TIMEOUT{100};
inline constexpr std::chrono::milliseconds DMX_RECEIVE_ERROR_PAUSE{100};

// How one receiver's socket is opened; the error texts name the protocol.
struct DmxSocketSpec {
  const char* protocol;  // "sACN" or "Art-Net"
  std::uint16_t port;
  bool broadcast;
  std::chrono::milliseconds receive_timeout = DMX_RECEIVE_TIMEOUT;
};
inline constexpr DmxSocketSpec SACN_SOCKET{"sACN", 5568, false};
inline constexpr DmxSocketSpec ARTNET_SOCKET{"Art-Net", 6454, true};

// Bound to 0.0.0.0:<port> with address reuse (and broadcast for Art-Net) and
// the receive time-out. A time-out that cannot be set fails the open: the
// receive thread would otherwise block for ever and never see its stop flag.
Expected<ReceiveSocket> open_dmx_socket(const DmxSocketSpec& spec);

// Starting expects the caller to hold the protocol's slot.
Expected<std::unique_ptr<SacnSharedReceiver>> start_sacn_receiver(const DmxData& data);
Expected<std::unique_ptr<ArtnetSharedReceiver>> start_artnet_receiver(const DmxData& data);

// Never fail: a refused multicast join is logged and unicast still arrives.
void add_sacn_universe(SacnSharedReceiver& receiver, std::uint16_t universe, const std::string& connection_id,
                       const std::string& adapter);
void add_artnet_universe(ArtnetSharedReceiver& receiver, std::uint16_t port_address,
                         const std::string& connection_id);

// Take the slot themselves: start the receiver when the slot is empty, then add.
Status register_sacn_universe(DmxReceivers& receivers, const DmxData& data, const std::string& connection_id,
                              const std::string& adapter, std::uint16_t universe);
Status register_artnet_universe(DmxReceivers& receivers, const DmxData& data, const std::string& connection_id,
                                std::uint8_t net, std::uint8_t subnet, std::uint16_t universe);

// Remove the number; the receiver stops when its registry is left empty.
void unregister_sacn_universe(DmxReceivers& receivers, std::uint16_t universe, const std::string& adapter);
void unregister_artnet_universe(DmxReceivers& receivers, std::uint8_t net, std::uint8_t subnet,
                                std::uint16_t universe);

}  // namespace orvi
