#pragma once
// The receiving side of a DMX receiver: a blocking IPv4 UDP socket with a
// receive time-out and multicast membership, each call failing with the
// operating system's own error text. (Sending sockets live in net/udp.hpp.)
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "util/expected.hpp"

namespace orvi {

namespace dmx {
std::string os_error_text(int error);

// Dotted-quad text to an address in host byte order; nullopt for anything else.
std::optional<std::uint32_t> parse_ipv4(const std::string& text);
std::string format_ipv4(std::uint32_t host_order);
}  // namespace dmx

class ReceiveSocket {
 public:
  static Expected<ReceiveSocket> open();

  ReceiveSocket(ReceiveSocket&& other) noexcept;
  ReceiveSocket& operator=(ReceiveSocket&& other) noexcept;
  ReceiveSocket(const ReceiveSocket&) = delete;
  ReceiveSocket& operator=(const ReceiveSocket&) = delete;
  ~ReceiveSocket();

  Status set_reuse_address();
  Status set_broadcast();
  Status set_receive_timeout(std::chrono::milliseconds timeout);
  Status bind(std::uint32_t address, std::uint16_t port);
  Status join_multicast(std::uint32_t group, std::uint32_t interface_address);
  Status leave_multicast(std::uint32_t group, std::uint32_t interface_address);

  enum class Outcome {
    Datagram,   // `length` bytes are in the buffer
    Truncated,  // the datagram was longer than the buffer and is dropped
    TimedOut,   // the receive time-out ran out (or nothing was waiting)
    Error,      // `error` holds the text
  };
  struct Received {
    Outcome outcome;
    std::size_t length = 0;
    std::string error;
  };
  // One datagram; the sender is not looked at.
  Received receive(std::span<std::uint8_t> buffer);

 private:
  explicit ReceiveSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvi
