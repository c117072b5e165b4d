#include "dmx/receiver.hpp"

#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "dmx/packets.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = log::get("orvi_lib::dmx::receiver");
  return l;
}

using Parser = std::optional<dmx::DmxPacket> (*)(std::span<const std::uint8_t>);

// The body of one receive thread. Runs until the stop flag is seen, which
// happens within one receive time-out (or after the pause of a receive error).
void receive_loop(const char* protocol, Parser parse, std::shared_ptr<std::atomic<bool>> stop,
                  std::shared_ptr<ReceiveSocket> socket, std::shared_ptr<UniverseRegistry> registry, DmxData data) {
  std::vector<std::uint8_t> buffer(dmx::RECEIVE_BUFFER_SIZE, 0);
  std::string connection_id;
  while (!stop->load(std::memory_order_relaxed)) {
    const auto received = socket->receive(buffer);
    switch (received.outcome) {
      case ReceiveSocket::Outcome::TimedOut:
      case ReceiveSocket::Outcome::Truncated:  // oversize: dropped, and no pause for it
        continue;
      case ReceiveSocket::Outcome::Error:
        logger()->warn("{} shared recv error: {}", protocol, received.error);
        std::this_thread::sleep_for(DMX_RECEIVE_ERROR_PAUSE);
        continue;
      case ReceiveSocket::Outcome::Datagram:
        break;
    }
    const auto packet = parse(std::span<const std::uint8_t>(buffer.data(), received.length));
    if (!packet) continue;
    {
      auto reg = registry->lock();
      auto it = reg->find(packet->universe);
      if (it == reg->end()) continue;
      connection_id.assign(it->second);
    }
    // Never wait for the store: a busy one costs this packet, the sender's
    // next one brings the values again.
    auto images = data->try_lock();
    if (!images) continue;
    auto [image, inserted] = (*images)->try_emplace(connection_id);  // 512 zeros when new
    dmx::write_slots(image->second, packet->slots);
  }
  logger()->info("{} shared receiver stopping", protocol);
}

Expected<std::thread> spawn_receive_thread(const char* protocol, Parser parse, std::shared_ptr<std::atomic<bool>> stop,
                                           std::shared_ptr<ReceiveSocket> socket,
                                           std::shared_ptr<UniverseRegistry> registry, const DmxData& data) {
  try {
    return std::thread(receive_loop, protocol, parse, std::move(stop), std::move(socket), std::move(registry), data);
  } catch (const std::system_error& e) {
    return fail(std::string("Failed to start ") + protocol + " receive thread: " + e.what());
  }
}

// The thread ends within one receive time-out of the flag; waiting for it
// means the port is free and nothing touches the stores once we return.
void stop_and_join(const std::shared_ptr<std::atomic<bool>>& stop, std::thread& thread) {
  if (stop) stop->store(true);
  if (thread.joinable()) thread.join();
}

std::uint32_t interface_of(const std::string& adapter) { return dmx::parse_ipv4(adapter).value_or(0); }

}  // namespace

SacnSharedReceiver::SacnSharedReceiver(std::shared_ptr<ReceiveSocket> socket_, std::shared_ptr<UniverseRegistry> registry_,
                                       std::shared_ptr<std::atomic<bool>> stop_, std::thread thread_)
    : socket(std::move(socket_)), registry(std::move(registry_)), stop(std::move(stop_)), thread(std::move(thread_)) {}

SacnSharedReceiver::~SacnSharedReceiver() { stop_and_join(stop, thread); }

ArtnetSharedReceiver::ArtnetSharedReceiver(std::shared_ptr<UniverseRegistry> registry_,
                                           std::shared_ptr<std::atomic<bool>> stop_, std::thread thread_)
    : registry(std::move(registry_)), stop(std::move(stop_)), thread(std::move(thread_)) {}

ArtnetSharedReceiver::~ArtnetSharedReceiver() { stop_and_join(stop, thread); }

DmxReceivers::DmxReceivers() = default;
DmxReceivers::~DmxReceivers() = default;

Expected<ReceiveSocket> open_dmx_socket(const DmxSocketSpec& spec) {
  const std::string protocol = spec.protocol;
  auto socket = ReceiveSocket::open();
  if (!socket) return fail("Failed to create " + protocol + " socket: " + socket.error());
  // On any failure below the socket closes as it goes out of scope.
  if (auto s = socket->set_reuse_address(); !s) return fail("SO_REUSEADDR: " + s.error());
  if (spec.broadcast) {
    if (auto s = socket->set_broadcast(); !s) return fail("SO_BROADCAST: " + s.error());
  }
  if (auto s = socket->bind(0, spec.port); !s) {
    return fail("Failed to bind " + protocol + " socket on 0.0.0.0:" + std::to_string(spec.port) + ": " +
                s.error());
  }
  if (auto s = socket->set_receive_timeout(spec.receive_timeout); !s) {
    return fail("Failed to set receive time-out: " + s.error());
  }
  return socket;
}

Expected<std::unique_ptr<SacnSharedReceiver>> start_sacn_receiver(const DmxData& data) {
  auto opened = open_dmx_socket(SACN_SOCKET);
  if (!opened) return fail(opened.error());
  auto socket = std::make_shared<ReceiveSocket>(std::move(*opened));
  auto registry = std::make_shared<UniverseRegistry>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_receive_thread("sACN", dmx::parse_sacn, stop, socket, registry, data);
  if (!thread) return fail(thread.error());
  logger()->info("sACN shared receiver started on 0.0.0.0:5568");
  return std::make_unique<SacnSharedReceiver>(std::move(socket), std::move(registry), std::move(stop),
                                              std::move(*thread));
}

Expected<std::unique_ptr<ArtnetSharedReceiver>> start_artnet_receiver(const DmxData& data) {
  auto opened = open_dmx_socket(ARTNET_SOCKET);
  if (!opened) return fail(opened.error());
  auto socket = std::make_shared<ReceiveSocket>(std::move(*opened));
  auto registry = std::make_shared<UniverseRegistry>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_receive_thread("Art-Net", dmx::parse_artnet, stop, std::move(socket), registry, data);
  if (!thread) return fail(thread.error());
  logger()->info("Art-Net shared receiver started on 0.0.0.0:6454");
  return std::make_unique<ArtnetSharedReceiver>(std::move(registry), std::move(stop), std::move(*thread));
}

void add_sacn_universe(SacnSharedReceiver& receiver, std::uint16_t universe, const std::string& connection_id,
                       const std::string& adapter) {
  if (auto s = receiver.socket->join_multicast(dmx::sacn_multicast_group(universe), interface_of(adapter)); !s) {
    logger()->warn("sACN: multicast join for universe {} on {} failed (unicast still works): {}", universe,
                   adapter, s.error());
  }
  receiver.registry->lock()->insert_or_assign(universe, connection_id);
  logger()->info("sACN: registered universe {} \u2192 {}", universe, connection_id);
}

void add_artnet_universe(ArtnetSharedReceiver& receiver, std::uint16_t port_address,
                         const std::string& connection_id) {
  receiver.registry->lock()->insert_or_assign(port_address, connection_id);
  logger()->info("Art-Net: registered universe addr {} \u2192 {}", port_address, connection_id);
}

Status register_sacn_universe(DmxReceivers& receivers, const DmxData& data, const std::string& connection_id,
                              const std::string& adapter, std::uint16_t universe) {
  auto slot = receivers.sacn.lock();
  if (!*slot) {
    auto started = start_sacn_receiver(data);
    if (!started) return fail(started.error());
    *slot = std::move(*started);
  }
  add_sacn_universe(**slot, universe, connection_id, adapter);
  return ok_status();
}

Status register_artnet_universe(DmxReceivers& receivers, const DmxData& data, const std::string& connection_id,
                                std::uint8_t net, std::uint8_t subnet, std::uint16_t universe) {
  const auto address = dmx::artnet_port_address(net, subnet, universe);
  auto slot = receivers.artnet.lock();
  if (!*slot) {
    auto started = start_artnet_receiver(data);
    if (!started) return fail(started.error());
    *slot = std::move(*started);
  }
  add_artnet_universe(**slot, address, connection_id);
  return ok_status();
}

void unregister_sacn_universe(DmxReceivers& receivers, std::uint16_t universe, const std::string& adapter) {
  auto slot = receivers.sacn.lock();
  if (!*slot) return;
  auto& receiver = **slot;
  (void)receiver.socket->leave_multicast(dmx::sacn_multicast_group(universe), interface_of(adapter));
  receiver.registry->lock()->erase(universe);
  logger()->info("sACN: unregistered universe {}", universe);
  if (receiver.registry->lock()->empty()) slot->reset();  // sets the stop flag
}

void unregister_artnet_universe(DmxReceivers& receivers, std::uint8_t net, std::uint8_t subnet,
                                std::uint16_t universe) {
  const auto address = dmx::artnet_port_address(net, subnet, universe);
  auto slot = receivers.artnet.lock();
  if (!*slot) return;
  auto& receiver = **slot;
  receiver.registry->lock()->erase(address);
  logger()->info("Art-Net: unregistered universe addr {}", address);
  if (receiver.registry->lock()->empty()) slot->reset();
}

}  // namespace orvi
