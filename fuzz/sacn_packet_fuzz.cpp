// Any datagram must be accepted or dropped, never read out of bounds; an
// accepted one carries every byte after the start code as slots, at most 512.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dmx/packets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace dmx = orvi::dmx;
  const auto packet = dmx::parse_sacn({data, size});

  const bool accept = size >= 127 && data[0] == 0x00 && data[1] == 0x10 && data[125] == 0;
  if (packet.has_value() != accept) std::abort();
  if (!packet) return 0;
  const std::size_t n = size - 126 > 512 ? 512 : size - 126;
  if (packet->slots.size() != n || packet->slots.data() != data + 126) std::abort();
  if (packet->universe != ((data[113] << 8) | data[114])) std::abort();

  std::array<std::uint8_t, dmx::UNIVERSE_SLOTS> image{};
  dmx::write_slots(image, packet->slots);
  for (std::size_t i = 0; i < n; ++i) {
    if (image[i] != data[126 + i]) std::abort();
  }
  return 0;
}
