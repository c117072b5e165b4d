#pragma once
// Receiving datagrams. ReceiveSocket is all a DMX receiver reads from, so
// the packet -> store path runs in tests on sockets of their own, with no
// port bound; UdpReceiveSocket is the real one, a blocking IPv4 UDP socket
// with a receive time-out and multicast membership. Sending sockets are
// those of net/udp.hpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "util/expected.hpp"

namespace orvi::net {

class ReceiveSocket {
 public:
  virtual ~ReceiveSocket() = default;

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
  // One datagram; the sender is not looked at. Returns within the socket's
  // receive time-out, so the caller sees its own stop flag in time.
  virtual Received receive(std::span<std::uint8_t> buffer) = 0;

  // Group and interface addresses in host byte order; failures carry the
  // system's text.
  virtual Status join_multicast(std::uint32_t group, std::uint32_t interface_address) = 0;
  virtual Status leave_multicast(std::uint32_t group, std::uint32_t interface_address) = 0;
};

class UdpReceiveSocket final : public ReceiveSocket {
 public:
  static Expected<UdpReceiveSocket> open();

  UdpReceiveSocket(UdpReceiveSocket&& other) noexcept;
  UdpReceiveSocket& operator=(UdpReceiveSocket&& other) noexcept;
  UdpReceiveSocket(const UdpReceiveSocket&) = delete;
  UdpReceiveSocket& operator=(const UdpReceiveSocket&) = delete;
  ~UdpReceiveSocket() override;

  Status set_reuse_address();
  Status set_broadcast();
  Status set_receive_timeout(std::chrono::milliseconds timeout);
  Status bind(std::uint32_t address, std::uint16_t port);

  Received receive(std::span<std::uint8_t> buffer) override;
  Status join_multicast(std::uint32_t group, std::uint32_t interface_address) override;
  Status leave_multicast(std::uint32_t group, std::uint32_t interface_address) override;

 private:
  explicit UdpReceiveSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvi::net
