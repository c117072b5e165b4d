#pragma once
// The shared Art-Net and sACN receivers: one socket and one receive thread
// per protocol, shared by every DMX connection of that protocol.
#include "dmx/stores.hpp"

namespace orvi {

class SacnSharedReceiver {
 public:
  virtual ~SacnSharedReceiver() = default;
};

class ArtnetSharedReceiver {
 public:
  virtual ~ArtnetSharedReceiver() = default;
};

}  // namespace orvi
