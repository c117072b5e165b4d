#include "net/receive_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "net/udp.hpp"

namespace orvi::net {
namespace {

Status last_error() { return fail(error_text(errno)); }

sockaddr_in make_address(std::uint32_t address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

Status set_flag(int fd, int level, int option) {
  int on = 1;
  if (::setsockopt(fd, level, option, &on, sizeof on) != 0) return last_error();
  return ok_status();
}

Status membership(int fd, int option, std::uint32_t group, std::uint32_t interface_address) {
  ip_mreq m{};
  m.imr_multiaddr.s_addr = htonl(group);
  m.imr_interface.s_addr = htonl(interface_address);
  if (::setsockopt(fd, IPPROTO_IP, option, &m, sizeof m) != 0) return last_error();
  return ok_status();
}

}  // namespace

Expected<UdpReceiveSocket> UdpReceiveSocket::open() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return fail(error_text(errno));
  return UdpReceiveSocket(fd);
}

UdpReceiveSocket::UdpReceiveSocket(UdpReceiveSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpReceiveSocket& UdpReceiveSocket::operator=(UdpReceiveSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UdpReceiveSocket::~UdpReceiveSocket() {
  if (fd_ >= 0) ::close(fd_);
}

Status UdpReceiveSocket::set_reuse_address() { return set_flag(fd_, SOL_SOCKET, SO_REUSEADDR); }
Status UdpReceiveSocket::set_broadcast() { return set_flag(fd_, SOL_SOCKET, SO_BROADCAST); }

Status UdpReceiveSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return last_error();
  return ok_status();
}

Status UdpReceiveSocket::bind(std::uint32_t address, std::uint16_t port) {
  auto a = make_address(address, port);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return last_error();
  return ok_status();
}

Status UdpReceiveSocket::join_multicast(std::uint32_t group, std::uint32_t interface_address) {
  return membership(fd_, IP_ADD_MEMBERSHIP, group, interface_address);
}

Status UdpReceiveSocket::leave_multicast(std::uint32_t group, std::uint32_t interface_address) {
  return membership(fd_, IP_DROP_MEMBERSHIP, group, interface_address);
}

UdpReceiveSocket::Received UdpReceiveSocket::receive(std::span<std::uint8_t> buffer) {
  // MSG_TRUNC makes the call answer the datagram's real length, so an
  // oversize datagram is told apart from a full one.
  ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_TRUNC);
  if (n >= 0) {
    if (static_cast<std::size_t>(n) > buffer.size()) return {Outcome::Truncated, static_cast<std::size_t>(n), {}};
    return {Outcome::Datagram, static_cast<std::size_t>(n), {}};
  }
  const int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) return {Outcome::TimedOut, 0, {}};
  return {Outcome::Error, 0, error_text(e)};
}

}  // namespace orvi::net
