#pragma once
// The DMX universe images and the two shared network receivers.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "util/expected.hpp"
#include "util/mutex.hpp"
#include "util/shared_map.hpp"

namespace orvi {

namespace net {
class ReceiveSocket;
}

using DmxUniverse = std::array<std::uint8_t, 512>;  // slot 1 at index 0

// Per DMX connection id. Everyone holds it only to copy or write images, so
// the receive threads and the processing loop wait for it: a packet being
// stored is never lost, and a cycle never reads an empty store. It is the
// last lock taken, and only a receive thread holds another (its universe
// registry) while it takes it.
using DmxData = SharedMap<DmxUniverse>;

class SharedReceiver;
struct DmxSocketSpec;

// Opens the socket a receiver reads from (dmx/receiver.hpp).
using DmxSocketOpener = std::function<Expected<std::unique_ptr<net::ReceiveSocket>>(const DmxSocketSpec&)>;

// A receive thread told to stop. It ends within one receive time-out,
// closing its socket as it lets go, and is joined once it has ended.
struct StoppingThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;
};

// Two slots, each holding its receiver exactly while a universe of that
// protocol is registered. Lock order: the sACN slot, then the Art-Net slot,
// then `stopping`; a command that registers takes the application state
// with its slot held, to see that its connection still wants it.
struct DmxReceivers {
  DmxReceivers();
  ~DmxReceivers();
  Mutex<std::unique_ptr<SharedReceiver>> sacn;
  Mutex<std::unique_ptr<SharedReceiver>> artnet;
  // Threads of stopped receivers, joined by a later stop or when this goes,
  // so that no command waits for a thread to end.
  Mutex<std::vector<StoppingThread>> stopping;
  // Where receivers get their sockets: real UDP sockets on the protocols'
  // ports unless replaced (tests) before the first receiver starts.
  DmxSocketOpener open_socket;
};

}  // namespace orvi
