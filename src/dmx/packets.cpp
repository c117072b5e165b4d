/*
 * Parses Art-Net and sACN data datagrams into a wire universe number and the slots they carry, and
 * derives Art-Net port addresses and sACN multicast groups. The returned slots view points into
 * the caller's buffer.
 */
#include "dmx/packets.hpp"

#include <algorithm>

namespace orvi::dmx {
namespace {

std::uint16_t read_be16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

std::uint16_t read_le16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

}  // namespace

std::optional<DmxPacket> parse_sacn(std::span<const std::uint8_t> d) {
  using namespace sacn;
  if (d.size() < MIN_LENGTH) return std::nullopt;
  if (d[PREAMBLE_OFFSET] != PREAMBLE_HI || d[PREAMBLE_OFFSET + 1] != PREAMBLE_LO) return std::nullopt;
  if (d[START_CODE_OFFSET] != DMX_START_CODE) return std::nullopt;
  // sACN takes its slot count from the datagram length, capped at 512: a 200-byte datagram gives
  // 74 slots.
  const std::size_t n = std::min(d.size() - SLOTS_OFFSET, UNIVERSE_SLOTS);
  return DmxPacket{read_be16(d, UNIVERSE_OFFSET), d.subspan(SLOTS_OFFSET, n)};
}

std::optional<DmxPacket> parse_artnet(std::span<const std::uint8_t> d) {
  using namespace artnet;
  if (d.size() < MIN_LENGTH) return std::nullopt;
  if (!std::equal(ID.begin(), ID.end(), d.begin() + ID_OFFSET)) return std::nullopt;
  if (read_le16(d, OPCODE_OFFSET) != OP_DMX) return std::nullopt;
  // Art-Net takes the count from its big-endian length field instead.
  const std::size_t n = std::min<std::size_t>(read_be16(d, LENGTH_OFFSET), UNIVERSE_SLOTS);
  // A packet that announces more slots than it carries is dropped whole.
  if (d.size() < SLOTS_OFFSET + n) return std::nullopt;
  return DmxPacket{read_le16(d, PORT_ADDRESS_OFFSET), d.subspan(SLOTS_OFFSET, n)};
}

std::uint16_t artnet_port_address(std::uint8_t net, std::uint8_t subnet, std::uint16_t universe) {
  return static_cast<std::uint16_t>((net << 8) | (subnet << 4) | (universe & 0x0F));
}

std::uint32_t sacn_multicast_group(std::uint16_t universe) {
  return (239u << 24) | (255u << 16) | universe;
}

void write_slots(std::array<std::uint8_t, UNIVERSE_SLOTS>& image, std::span<const std::uint8_t> slots) {
  std::copy_n(slots.begin(), std::min(slots.size(), image.size()), image.begin());
}

}  // namespace orvi::dmx
