#pragma once
// A thin adapter over POSIX UDP sockets: bind, resolve, send one datagram.
// Every socket made here is non-blocking, so a send never waits.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace orvi::net {

// The system's text for an errno value.
std::string error_text(int error);

// Dotted-quad text to an IPv4 address in host byte order; nullopt for anything else.
std::optional<std::uint32_t> parse_ipv4(const std::string& text);
std::string format_ipv4(std::uint32_t host_order);

// One resolved socket address.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  // "a.b.c.d:port" or "[v6]:port".
  std::string to_string() const;
  std::uint16_t port() const;
};

// Splits "host:port" at its last colon and resolves it; `family` narrows the
// answer (AF_UNSPEC for any). Fails with the resolver's text, or with
// "no addresses to send data to" when nothing is found. A host name can
// wait for the name server's time-out: call it where waiting does no harm.
Expected<SocketAddress> resolve_first(std::string_view host_and_port, int family = AF_UNSPEC);

// The same without asking any resolver: the address when the host is a
// numeric address of `family`, nullopt when only a resolver can tell (a host
// name), or the failure of a text that is no "host:port" at all or whose
// numeric address is of another family.
Expected<std::optional<SocketAddress>> resolve_numeric(std::string_view host_and_port, int family = AF_UNSPEC);

class UdpSocket {
 public:
  UdpSocket() = default;
  explicit UdpSocket(int fd) : fd_(fd) {}
  ~UdpSocket() { close(); }
  UdpSocket(UdpSocket&& other) noexcept : fd_(other.release()) {}
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release();
  void close();

  // The address the system gave the socket.
  Expected<SocketAddress> local_address() const;
  int family() const;

  // One datagram; fails rather than waits when the send buffer is full.
  Status send_to(std::span<const char> datagram, const SocketAddress& to) const;

  struct Outgoing {
    std::span<const char> datagram;
    const SocketAddress* to;
  };
  // Several datagrams in order, with as few system calls as possible. Each
  // one that cannot be sent is reported by its index and the error's text;
  // the others still go.
  template <class OnFailure>
  void send_all(std::span<const Outgoing> datagrams, OnFailure&& on_failure) const {
    std::size_t next = 0;
    while (next < datagrams.size()) {
      std::string error;
      next += send_some(datagrams.subspan(next), error);
      if (!error.empty()) on_failure(next++, error);
    }
  }

 private:
  // Sends from the front until one fails: the count sent, and the error of
  // the one that failed (empty when all went).
  std::size_t send_some(std::span<const Outgoing> datagrams, std::string& error) const;

  int fd_ = -1;
};

// A non-blocking UDP socket bound to "host:port" (port 0: the system picks).
Expected<UdpSocket> bind_udp(std::string_view host_and_port);

// A UDP socket bound to "0.0.0.0:0".
Expected<UdpSocket> bind_any_udp();

}  // namespace orvi::net
