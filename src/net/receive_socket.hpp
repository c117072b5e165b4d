#pragma once
// Receiving datagrams. ReceiveSocket is all a DMX receiver reads from, so
// the packet -> store path runs in tests on sockets of their own, with no
// port bound; UdpReceiveSocket is the real one, a blocking IPv4 UDP socket
// with a receive time-out and multicast membership. Sending sockets are
// those of net/udp.hpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/expected.hpp"

namespace orvi::net {

// An IPv4 interface that can receive multicast: up, and marked as
// multicast-capable. One entry per interface, with its first address.
struct MulticastInterface {
  std::string name;
  std::uint32_t address = 0;  // host byte order

  bool operator==(const MulticastInterface&) const = default;
};

// A refused join says whether the socket already holds as many memberships
// as the system allows it, since then every further join fails too.
struct JoinResult {
  enum class Outcome { Joined, Refused, LimitReached };
  Outcome outcome = Outcome::Joined;
  std::string error;  // the system's text when not joined

  bool ok() const { return outcome == Outcome::Joined; }
};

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

  // Group and interface addresses in host byte order; interface 0 leaves
  // the choice to the routing table. Failures carry the system's text.
  virtual JoinResult join_multicast(std::uint32_t group, std::uint32_t interface_address) = 0;
  virtual Status leave_multicast(std::uint32_t group, std::uint32_t interface_address) = 0;

  // The interfaces of the network this socket lives in (which need not be
  // the calling thread's) that can receive multicast, in the system's order.
  virtual Expected<std::vector<MulticastInterface>> multicast_interfaces() = 0;

  // The system's number of the interface in that network that holds this
  // local address, or none when none holds it or the system cannot say. The
  // system keeps one membership of a group per interface, whichever of the
  // interface's addresses a join names.
  virtual std::optional<unsigned> interface_index(std::uint32_t address) = 0;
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
  JoinResult join_multicast(std::uint32_t group, std::uint32_t interface_address) override;
  Status leave_multicast(std::uint32_t group, std::uint32_t interface_address) override;
  Expected<std::vector<MulticastInterface>> multicast_interfaces() override;
  std::optional<unsigned> interface_index(std::uint32_t address) override;

 private:
  explicit UdpReceiveSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvi::net
