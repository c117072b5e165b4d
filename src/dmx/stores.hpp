#pragma once
// The DMX universe images and the two shared network receivers.
#include <array>
#include <cstdint>
#include <memory>

#include "util/mutex.hpp"
#include "util/shared_map.hpp"

namespace orvi {

using DmxUniverse = std::array<std::uint8_t, 512>;  // slot 1 at index 0

// Per DMX connection id. Receive threads and the processing loop only try-lock it.
using DmxData = SharedMap<DmxUniverse>;

class SacnSharedReceiver;
class ArtnetSharedReceiver;

// Two slots, each holding its receiver exactly while a universe of that
// protocol is registered. Lock order: the sACN slot, then the Art-Net slot.
struct DmxReceivers {
  DmxReceivers();
  ~DmxReceivers();
  Mutex<std::unique_ptr<SacnSharedReceiver>> sacn;
  Mutex<std::unique_ptr<ArtnetSharedReceiver>> artnet;
};

}  // namespace orvi
