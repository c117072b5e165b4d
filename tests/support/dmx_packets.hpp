#pragma once
// DMX packets as the wire carries them, built byte by byte for tests.
#include <cstdint>
#include <vector>

namespace orvi::test {

using Bytes = std::vector<std::uint8_t>;

// A valid-looking E1.31 data packet of `total` bytes; slots from offset 126.
inline Bytes sacn_packet(std::uint16_t universe, const Bytes& slots, std::size_t total = 0,
                         std::uint8_t start_code = 0) {
  if (total == 0) total = 126 + slots.size();
  Bytes p(total, 0);
  p[0] = 0x00;
  p[1] = 0x10;
  const char* acn = "ASC-E1.17";
  for (int i = 0; i < 9; ++i) p[4 + i] = static_cast<std::uint8_t>(acn[i]);
  p[113] = static_cast<std::uint8_t>(universe >> 8);
  p[114] = static_cast<std::uint8_t>(universe & 0xFF);
  p[125] = start_code;
  for (std::size_t i = 0; i < slots.size() && 126 + i < total; ++i) p[126 + i] = slots[i];
  return p;
}

// An ArtDmx packet whose length field says `length` and that carries `carried`
// data bytes (defaults: all of `slots`).
inline Bytes artnet_packet(std::uint16_t port_address, const Bytes& slots, int length = -1, int carried = -1,
                           std::uint16_t opcode = 0x5000) {
  if (length < 0) length = static_cast<int>(slots.size());
  if (carried < 0) carried = static_cast<int>(slots.size());
  Bytes p = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
  p.push_back(opcode & 0xFF);
  p.push_back(opcode >> 8);
  p.push_back(0);
  p.push_back(14);  // protocol version
  p.push_back(0);   // sequence
  p.push_back(0);   // physical
  p.push_back(port_address & 0xFF);
  p.push_back(port_address >> 8);
  p.push_back(static_cast<std::uint8_t>(length >> 8));
  p.push_back(static_cast<std::uint8_t>(length & 0xFF));
  for (int i = 0; i < carried; ++i) p.push_back(i < static_cast<int>(slots.size()) ? slots[i] : 0);
  return p;
}

inline Bytes filled(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

inline Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251 + 1);
  return b;
}

}  // namespace orvi::test
