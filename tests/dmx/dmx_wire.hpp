#pragma once
// Test side of DMX over UDP: a loopback sender and port checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/dmx_packets.hpp"
#include "support/eventually.hpp"

namespace orvi::test {

// Sends to loopback only: unicast, the loopback broadcast address, or a
// multicast group with 127.0.0.1 as the outgoing interface.
class Sender {
 public:
  Sender() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    int big = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  }
  ~Sender() { ::close(fd_); }
  Sender(const Sender&) = delete;

  void send(const Bytes& b, const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    if (::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
      throw std::runtime_error(std::string("sendto ") + ip);
    }
  }
  void sacn(const Bytes& b, const char* ip = "127.0.0.1") { send(b, ip, 5568); }
  void artnet(const Bytes& b, const char* ip = "127.0.0.1") { send(b, ip, 6454); }

  // True when a datagram came back to this socket (nothing is expected to answer).
  bool has_reply() {
    std::uint8_t buf[2048];
    return ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0;
  }

 private:
  int fd_ = -1;
};

// A UDP counter of this network namespace ("RcvbufErrors": datagrams the
// system dropped because a receive buffer was full; "InErrors" counts those
// and bad checksums), -1 when it cannot be read.
inline long udp_counter(const std::string& counter) {
  std::ifstream snmp("/proc/net/snmp");
  std::string header, values;
  while (std::getline(snmp, header) && std::getline(snmp, values)) {
    if (header.rfind("Udp:", 0) != 0) continue;
    std::istringstream names(header), numbers(values);
    std::string name, number;
    while (names >> name && numbers >> number) {
      if (name == counter) return std::stol(number);
    }
  }
  return -1;
}

// True when nothing holds the port: a plain bind (no address reuse) succeeds.
inline bool port_is_free(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Holds a port without address reuse, so receivers cannot bind it.
class PortBlocker {
 public:
  explicit PortBlocker(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("port busy");
  }
  ~PortBlocker() { ::close(fd_); }

 private:
  int fd_ = -1;
};

}  // namespace orvi::test
