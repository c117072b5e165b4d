#pragma once
// A real UDP receiver on loopback for the tests of the OSC output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvi::test {

struct Datagram {
  std::vector<unsigned char> bytes;
  std::string from_ip;
  std::uint16_t from_port = 0;
};

class UdpReceiver {
 public:
  UdpReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("cannot bind test receiver");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpReceiver() { ::close(fd_); }
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  std::uint16_t port() const { return port_; }

  // The next datagram, waiting at most `deadline` (generous: only a broken
  // sender ever makes a test wait that long).
  std::optional<Datagram> receive(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return std::nullopt;
    unsigned char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    return Datagram{std::vector<unsigned char>(buf, buf + n), ip, ntohs(from.sin_port)};
  }

  // A datagram already queued, without waiting.
  std::optional<Datagram> receive_now() { return receive(std::chrono::milliseconds(0)); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The float argument of a one-float OSC message, from its last four bytes.
inline float osc_float_of(const Datagram& d) {
  std::uint32_t bits = 0;
  for (std::size_t i = d.bytes.size() - 4; i < d.bytes.size(); ++i) bits = (bits << 8) | d.bytes[i];
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace orvi::test
