#pragma once
// A thin IPv4 UDP socket: the few calls the receivers and adapter probe need,
// each failing with the operating system's own error text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "util/expected.hpp"

namespace orvi {

// "<strerror text> (os error <n>)" for an errno value.
std::string os_error_text(int error);

// Dotted-quad text to an address in host byte order; nullopt for anything else.
std::optional<std::uint32_t> parse_ipv4(const std::string& text);
std::string format_ipv4(std::uint32_t host_order);

class UdpSocket {
 public:
  static Expected<UdpSocket> open();

  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  Status set_reuse_address();
  Status set_broadcast();
  Status set_receive_timeout(std::chrono::milliseconds timeout);
  Status bind(std::uint32_t address, std::uint16_t port);
  Status connect(std::uint32_t address, std::uint16_t port);
  Status join_multicast(std::uint32_t group, std::uint32_t interface_address);
  Status leave_multicast(std::uint32_t group, std::uint32_t interface_address);
  Expected<std::uint32_t> local_address() const;
  Expected<std::uint16_t> local_port() const;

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
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvi
