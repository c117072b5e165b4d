#include "dmx/receiver.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "net/udp.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = log::get("orvi_lib::dmx::receiver");
  return l;
}

// The body of one receive thread. Runs until the stop flag is seen, which
// happens within one receive time-out (or after the pause of a receive error).
void receive_loop(const DmxProtocol& protocol, std::shared_ptr<std::atomic<bool>> stop,
                  std::shared_ptr<std::atomic<bool>> ended, std::shared_ptr<net::ReceiveSocket> socket,
                  std::shared_ptr<UniverseRegistry> registry, DmxData data) {
  std::vector<std::uint8_t> buffer(dmx::RECEIVE_BUFFER_SIZE, 0);
  while (!stop->load(std::memory_order_relaxed)) {
    const auto received = socket->receive(buffer);
    switch (received.outcome) {
      case net::ReceiveSocket::Outcome::TimedOut:
      case net::ReceiveSocket::Outcome::Truncated:  // oversize: dropped, and no pause for it
        continue;
      case net::ReceiveSocket::Outcome::Error:
        logger()->warn("{} shared recv error: {}", protocol.name(), received.error);
        std::this_thread::sleep_for(DMX_RECEIVE_ERROR_PAUSE);
        continue;
      case net::ReceiveSocket::Outcome::Datagram:
        break;
    }
    const auto packet = protocol.parse(std::span<const std::uint8_t>(buffer.data(), received.length));
    if (!packet) continue;
    // The registry stays locked while the images are written: once a
    // connection's unregistration returns, no packet writes its image again.
    auto reg = registry->lock();
    auto it = reg->find(packet->universe);
    if (it == reg->end()) continue;
    // Waits for the store: its holders only copy or write images, and the
    // socket queues what arrives meanwhile. Many senders send a change once,
    // so a packet dropped here could be lost for good.
    auto images = data->lock();
    for (const auto& id : it->second) {
      auto [image, inserted] = images->try_emplace(id);  // 512 zeros when new
      dmx::write_slots(image->second, packet->slots);
    }
  }
  logger()->info("{} shared receiver stopping", protocol.name());
  ended->store(true);
}

Mutex<std::unique_ptr<SharedReceiver>>& slot_of(DmxReceivers& receivers, const DmxProtocol& protocol) {
  return &protocol == &SACN ? receivers.sacn : receivers.artnet;
}

// Stops the receiver without waiting for its thread, which closes the socket
// as it ends; threads that have ended meanwhile are joined now.
void retire(DmxReceivers& receivers, std::unique_ptr<SharedReceiver> receiver) {
  receiver->stop->store(true);
  StoppingThread stopping{std::move(receiver->thread), receiver->ended};
  receiver.reset();  // lets go of the socket: the thread holds the last handle
  auto list = receivers.stopping.lock();
  std::erase_if(*list, [](StoppingThread& t) {
    if (!t.ended->load()) return false;
    t.thread.join();  // returns at once: the thread is on its way out
    return true;
  });
  list->push_back(std::move(stopping));
}

}  // namespace

SharedReceiver::SharedReceiver(const DmxProtocol& protocol_, std::shared_ptr<net::ReceiveSocket> socket_,
                               std::shared_ptr<UniverseRegistry> registry_, std::shared_ptr<std::atomic<bool>> stop_,
                               std::shared_ptr<std::atomic<bool>> ended_, std::thread thread_)
    : protocol(protocol_),
      socket(std::move(socket_)),
      registry(std::move(registry_)),
      stop(std::move(stop_)),
      ended(std::move(ended_)),
      thread(std::move(thread_)),
      memberships(protocol_.name(), *socket) {}

// The thread ends within one receive time-out of the flag; waiting for it
// means the port is free and nothing touches the stores once we return.
SharedReceiver::~SharedReceiver() {
  if (stop) stop->store(true);
  if (thread.joinable()) thread.join();
}

DmxReceivers::DmxReceivers() : open_socket(open_dmx_socket) {}

DmxReceivers::~DmxReceivers() {
  for (auto& t : *stopping.lock()) t.thread.join();
}

Expected<std::unique_ptr<net::ReceiveSocket>> open_dmx_socket(const DmxSocketSpec& spec) {
  const std::string protocol = spec.protocol;
  auto socket = net::UdpReceiveSocket::open();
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
  return std::unique_ptr<net::ReceiveSocket>(std::make_unique<net::UdpReceiveSocket>(std::move(*socket)));
}

Expected<std::unique_ptr<SharedReceiver>> start_receiver(const DmxProtocol& protocol, const DmxData& data,
                                                         const DmxSocketOpener& open) {
  auto opened = open(protocol.socket);
  if (!opened) return fail(opened.error());
  std::shared_ptr<net::ReceiveSocket> socket = std::move(*opened);
  auto registry = std::make_shared<UniverseRegistry>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = std::thread(receive_loop, std::cref(protocol), stop, ended, socket, registry, data);
  } catch (const std::system_error& e) {
    return fail(std::string("Failed to start ") + protocol.name() + " receive thread: " + e.what());
  }
  logger()->info("{} shared receiver started on 0.0.0.0:{}", protocol.name(), protocol.socket.port);
  return std::make_unique<SharedReceiver>(protocol, std::move(socket), std::move(registry), std::move(stop),
                                          std::move(ended), std::move(thread));
}

void add_universe(SharedReceiver& receiver, std::uint16_t number, const std::string& connection_id,
                  const std::string& adapter) {
  const DmxProtocol& protocol = receiver.protocol;
  if (protocol.multicast) {
    receiver.memberships.need(number, connection_id, dmx::sacn_multicast_group(number), adapter);
  }
  {
    auto registry = receiver.registry->lock();
    auto& ids = (*registry)[number];
    if (std::find(ids.begin(), ids.end(), connection_id) == ids.end()) ids.push_back(connection_id);
  }
  logger()->info("{}: registered {} {} \u2192 {}", protocol.name(), protocol.number_label, number, connection_id);
}

std::optional<DmxReception> reception_of(const DmxConnection& c) {
  if (c.protocol == "sacn") return DmxReception{&SACN, c.universe, c.adapter};
  if (c.protocol == "artnet") return DmxReception{&ARTNET, dmx::artnet_port_address(c.net, c.subnet, c.universe), c.adapter};
  return std::nullopt;
}

Status add_to_slot(std::unique_ptr<SharedReceiver>& slot, const DmxReception& reception,
                   const std::string& connection_id, const DmxData& data, const DmxSocketOpener& open) {
  if (!slot) {
    auto started = start_receiver(*reception.protocol, data, open);
    if (!started) return fail(started.error());
    slot = std::move(*started);
  }
  add_universe(*slot, reception.number, connection_id, reception.adapter);
  return ok_status();
}

Status register_universe(DmxReceivers& receivers, const DmxData& data, const std::string& connection_id,
                         const DmxReception& reception, const std::function<bool()>& wanted) {
  auto slot = slot_of(receivers, *reception.protocol).lock();
  if (wanted && !wanted()) return ok_status();
  return add_to_slot(*slot, reception, connection_id, data, receivers.open_socket);
}

void unregister_universe(DmxReceivers& receivers, const std::string& connection_id, const DmxReception& reception) {
  auto slot = slot_of(receivers, *reception.protocol).lock();
  if (!*slot) return;
  auto& receiver = **slot;
  const DmxProtocol& protocol = receiver.protocol;
  if (protocol.multicast) receiver.memberships.release(reception.number, connection_id);
  bool empty = false;
  {
    auto registry = receiver.registry->lock();
    if (auto it = registry->find(reception.number); it != registry->end()) {
      std::erase(it->second, connection_id);
      if (it->second.empty()) registry->erase(it);
    }
    empty = registry->empty();
  }
  logger()->info("{}: unregistered {} {}", protocol.name(), protocol.number_label, reception.number);
  if (empty) retire(receivers, std::move(*slot));
}

}  // namespace orvi
