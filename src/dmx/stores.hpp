#pragma once
// The DMX universe images and the two shared network receivers.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "util/expected.hpp"
#include "util/mutex.hpp"
#include "util/shared_map.hpp"

namespace orvi {

namespace net {
class ReceiveSocket;
}

using DmxUniverse = std::array<std::uint8_t, 512>;  // slot 1 at index 0

// Per DMX connection id. Receive threads and the processing loop only try-lock it.
using DmxData = SharedMap<DmxUniverse>;

class SharedReceiver;
struct DmxSocketSpec;

// Opens the socket a receiver reads from (dmx/receiver.hpp).
using DmxSocketOpener = std::function<Expected<std::unique_ptr<net::ReceiveSocket>>(const DmxSocketSpec&)>;

// Two slots, each holding its receiver exactly while a universe of that
// protocol is registered. Lock order: the sACN slot, then the Art-Net slot.
struct DmxReceivers {
  DmxReceivers();
  ~DmxReceivers();
  Mutex<std::unique_ptr<SharedReceiver>> sacn;
  Mutex<std::unique_ptr<SharedReceiver>> artnet;
  // Where receivers get their sockets: real UDP sockets on the protocols'
  // ports unless replaced (tests) before the first receiver starts.
  DmxSocketOpener open_socket;
};

}  // namespace orvi
