#pragma once
// What a DMX connection registers with the shared receivers, and the images
// the tests expect in the universe store.
#include <cstdint>
#include <string>

#include "dmx/receiver.hpp"
#include "dmx/stores.hpp"
#include "model/connections.hpp"
#include "support/dmx_packets.hpp"

namespace orvi::test {

// The reception of a connection with these fields; Art-Net counts `net` and
// `subnet` into its port address, sACN uses `universe` alone.
inline DmxReception reception(const std::string& protocol, std::uint16_t universe, std::uint8_t net = 0,
                              std::uint8_t subnet = 0, const std::string& adapter = "0.0.0.0") {
  DmxConnection c;
  c.protocol = protocol;
  c.net = net;
  c.subnet = subnet;
  c.universe = universe;
  c.adapter = adapter;
  return reception_of(c).value();
}

// sACN universe `universe` received on `adapter`.
inline DmxReception sacn_at(std::uint16_t universe, const std::string& adapter) {
  return reception("sacn", universe, 0, 0, adapter);
}

// A universe image: `slots` from slot 1, every other slot `rest`.
inline DmxUniverse image_of(const Bytes& slots, std::uint8_t rest = 0) {
  DmxUniverse u;
  u.fill(rest);
  for (std::size_t i = 0; i < slots.size() && i < u.size(); ++i) u[i] = slots[i];
  return u;
}

}  // namespace orvi::test
