// Any datagram must be accepted or dropped, never read out of bounds; an
// accepted one must carry exactly the slots its length field announces (at
// most 512), taken from inside the datagram right after the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dmx/packets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace dmx = orvi::dmx;
  const auto packet = dmx::parse_artnet({data, size});

  const bool header = size >= 18 && std::memcmp(data, "Art-Net\0", 8) == 0 && data[8] == 0x00 && data[9] == 0x50;
  const std::size_t announced = header ? ((data[16] << 8) | data[17]) : 0;
  const std::size_t n = announced > 512 ? 512 : announced;
  const bool accept = header && size >= 18 + n;
  if (packet.has_value() != accept) std::abort();
  if (!packet) return 0;
  if (packet->slots.size() != n || packet->slots.data() != data + 18) std::abort();
  if (packet->universe != (data[14] | (data[15] << 8))) std::abort();

  std::array<std::uint8_t, dmx::UNIVERSE_SLOTS> image{};
  image.fill(0xAA);
  dmx::write_slots(image, packet->slots);
  for (std::size_t i = n; i < image.size(); ++i) {
    if (image[i] != 0xAA) std::abort();
  }
  return 0;
}
