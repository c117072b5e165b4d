#pragma once
// Art-Net ArtDmx and sACN (E1.31) data packets as the receivers read them.
// Pure functions over the received bytes: no sockets, threads or logging.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvi::dmx {

inline constexpr std::size_t UNIVERSE_SLOTS = 512;
// One Ethernet frame's worth; a longer datagram is dropped, never read in part.
inline constexpr std::size_t RECEIVE_BUFFER_SIZE = 1500;

inline constexpr std::uint16_t SACN_PORT = 5568;
inline constexpr std::uint16_t ARTNET_PORT = 6454;

namespace sacn {
inline constexpr std::size_t PREAMBLE_OFFSET = 0;  // preamble size 0x0010, big-endian
inline constexpr std::uint8_t PREAMBLE_HI = 0x00;
inline constexpr std::uint8_t PREAMBLE_LO = 0x10;
inline constexpr std::size_t UNIVERSE_OFFSET = 113;  // big-endian
inline constexpr std::size_t START_CODE_OFFSET = 125;
inline constexpr std::uint8_t DMX_START_CODE = 0;
inline constexpr std::size_t SLOTS_OFFSET = 126;
inline constexpr std::size_t MIN_LENGTH = SLOTS_OFFSET + 1;  // at least one slot
}  // namespace sacn

namespace artnet {
inline constexpr std::array<std::uint8_t, 8> ID = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
inline constexpr std::size_t ID_OFFSET = 0;
inline constexpr std::size_t OPCODE_OFFSET = 8;  // little-endian
inline constexpr std::uint16_t OP_DMX = 0x5000;
inline constexpr std::size_t PORT_ADDRESS_OFFSET = 14;  // SubUni then Net: little-endian
inline constexpr std::size_t LENGTH_OFFSET = 16;        // big-endian
inline constexpr std::size_t SLOTS_OFFSET = 18;
inline constexpr std::size_t MIN_LENGTH = SLOTS_OFFSET;
}  // namespace artnet

// An accepted data packet: the wire universe (sACN) or port address
// (Art-Net) and the slots it carries, slot 1 first, at most 512.
struct DmxPacket {
  std::uint16_t universe = 0;
  std::span<const std::uint8_t> slots;
};

std::optional<DmxPacket> parse_sacn(std::span<const std::uint8_t> datagram);
std::optional<DmxPacket> parse_artnet(std::span<const std::uint8_t> datagram);

// (net << 8) | (subnet << 4) | (universe & 0xF); net and subnet unmasked, so a
// subnet above 15 runs into the net's bits.
std::uint16_t artnet_port_address(std::uint8_t net, std::uint8_t subnet, std::uint16_t universe);

// sACN multicast group 239.255.<universe high>.<universe low>, host byte order.
std::uint32_t sacn_multicast_group(std::uint16_t universe);

// Overwrites the first slots.size() entries of the image, keeping the rest.
void write_slots(std::array<std::uint8_t, UNIVERSE_SLOTS>& image, std::span<const std::uint8_t> slots);

}  // namespace orvi::dmx
