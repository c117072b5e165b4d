/*
 * Provides the UDP sending layer: address text helpers, "host:port" splitting and resolution, and
 * an owning UdpSocket wrapper. resolve_first tries resolve_numeric before getaddrinfo, so a
 * literal address never reaches the resolver. bind_udp asks getaddrinfo with AI_PASSIVE and binds
 * the first address that works. Sockets are opened non-blocking and sends pass MSG_DONTWAIT and
 * MSG_NOSIGNAL, so a full buffer fails a send instead of waiting, and no send raises SIGPIPE.
 */
#include "net/udp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

namespace orvi::net {

std::string error_text(int error) { return std::strerror(error); }

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
  in_addr a{};
  // inet_pton returns 1 only for a complete dotted quad; 0 and -1 both give nullopt.
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string format_ipv4(std::uint32_t host_order) {
  in_addr a{};
  a.s_addr = htonl(host_order);
  // INET_ADDRSTRLEN holds the longest dotted quad and its NUL.
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

namespace {

struct HostPort {
  std::string host;
  std::string port;
};

// "host:port", the host optionally in brackets ("[::1]:0").
Expected<HostPort> split_host_port(std::string_view text) {
  // The last colon is used so an IPv6 host keeps its own colons: "[::1]:80" splits into "[::1]"
  // and "80".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("invalid socket address");
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  // Brackets go only when both are present; unbracketed "::1:80" splits into host "::1" and port
  // "80".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.empty()) return fail("invalid port value");
  for (char c : port) {
    if (c < '0' || c > '9') return fail("invalid port value");
  }
  return HostPort{std::string(host), std::string(port)};
}

struct AddrInfoDeleter {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

Expected<AddrInfoList> lookup(std::string_view host_and_port, int family, int flags) {
  auto hp = split_host_port(host_and_port);
  if (!hp) return fail(hp.error());
  // Five digits at most before stoul, so the conversion cannot overflow, while "65536" still fails
  // the range test.
  if (hp->port.size() > 5 || std::stoul(hp->port) > 65535) return fail("invalid port value");
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &found);
  // EAI_SYSTEM puts the real cause in errno; every other code has its own gai_strerror text.
  if (rc != 0) return fail(rc == EAI_SYSTEM ? error_text(errno) : std::string(gai_strerror(rc)));
  return AddrInfoList(found);
}

SocketAddress from_addrinfo(const addrinfo& ai) {
  SocketAddress a;
  std::memcpy(&a.storage, ai.ai_addr, ai.ai_addrlen);
  a.length = ai.ai_addrlen;
  return a;
}

}  // namespace

std::string SocketAddress::to_string() const {
  char host[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(port());
  }
  if (family() == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(port());
  }
  return "?";
}

std::uint16_t SocketAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

Expected<std::optional<SocketAddress>> resolve_numeric(std::string_view host_and_port, int family) {
  auto hp = split_host_port(host_and_port);
  if (!hp) return fail(hp.error());
  if (hp->port.size() > 5 || std::stoul(hp->port) > 65535) return fail("invalid port value");
  // The range was checked above; sockaddr ports are stored in network order.
  const auto port = htons(static_cast<std::uint16_t>(std::stoul(hp->port)));
  SocketAddress a;
  // AF_UNSPEC tries IPv4 and then IPv6; AF_INET6 skips the IPv4 parse, and AF_INET skips the IPv6
  // one.
  if (family != AF_INET6) {
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    if (inet_pton(AF_INET, hp->host.c_str(), &in->sin_addr) == 1) {
      in->sin_family = AF_INET;
      in->sin_port = port;
      a.length = sizeof(sockaddr_in);
      return std::optional<SocketAddress>(a);
    }
  }
  if (family != AF_INET) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (inet_pton(AF_INET6, hp->host.c_str(), &in6->sin6_addr) == 1) {
      in6->sin6_family = AF_INET6;
      in6->sin6_port = port;
      a.length = sizeof(sockaddr_in6);
      return std::optional<SocketAddress>(a);
    }
  }
  // A literal of the other family: the resolver's own answer, without asking it.
  in6_addr any{};
  if (inet_pton(AF_INET, hp->host.c_str(), &any) == 1 || inet_pton(AF_INET6, hp->host.c_str(), &any) == 1) {
    return fail(gai_strerror(EAI_ADDRFAMILY));
  }
  // An empty optional: the host is a name that only a resolver can answer.
  return std::optional<SocketAddress>();
}

Expected<SocketAddress> resolve_first(std::string_view host_and_port, int family) {
  // A numeric address resolves to itself: no resolver round trip for it.
  auto numeric = resolve_numeric(host_and_port, family);
  if (!numeric) return fail(numeric.error());
  if (*numeric) return **numeric;
  auto list = lookup(host_and_port, family, 0);
  if (!list) return fail(list.error());
  if (!*list) return fail("no addresses to send data to");
  // Only the first entry of the list is used.
  return from_addrinfo(*list->get());
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    // The socket's own descriptor is closed before it takes over the other's.
    close();
    fd_ = other.release();
  }
  return *this;
}

int UdpSocket::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UdpSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Expected<SocketAddress> UdpSocket::local_address() const {
  SocketAddress a;
  // Goes in as the buffer's size and comes back as the address's real size.
  a.length = sizeof a.storage;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a.storage), &a.length) != 0) return fail(error_text(errno));
  return a;
}

int UdpSocket::family() const {
  auto a = local_address();
  // AF_UNSPEC when getsockname fails.
  return a ? a->family() : AF_UNSPEC;
}

Status UdpSocket::send_to(std::span<const char> datagram, const SocketAddress& to) const {
  ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&to.storage), to.length);
  if (sent < 0) return fail(error_text(errno));
  return ok_status();
}

std::size_t UdpSocket::send_some(std::span<const Outgoing> datagrams, std::string& error) const {
  // Up to 256 datagrams per sendmmsg call; the stack arrays of headers and iovecs are refilled
  // each round.
  constexpr std::size_t MAX_BATCH = 256;
  mmsghdr headers[MAX_BATCH];
  iovec parts[MAX_BATCH];
  std::size_t done = 0;
  while (done < datagrams.size()) {
    const std::size_t count = std::min(MAX_BATCH, datagrams.size() - done);
    for (std::size_t k = 0; k < count; ++k) {
      const Outgoing& d = datagrams[done + k];
      // iovec holds a non-const pointer; sendmmsg only reads the data.
      parts[k] = {const_cast<char*>(d.datagram.data()), d.datagram.size()};
      headers[k] = {};
      headers[k].msg_hdr.msg_name = const_cast<sockaddr_storage*>(&d.to->storage);
      headers[k].msg_hdr.msg_namelen = d.to->length;
      headers[k].msg_hdr.msg_iov = &parts[k];
      headers[k].msg_hdr.msg_iovlen = 1;
    }
    int sent = ::sendmmsg(fd_, headers, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
    // With 300 datagrams and the 260th failing, the first round sends 256, the second sends 3, and
    // the third sends nothing, so 259 is returned with that error.
    if (sent <= 0) {
      error = sent < 0 ? error_text(errno) : "nothing sent";
      return done;
    }
    done += static_cast<std::size_t>(sent);
  }
  return done;
}

Expected<UdpSocket> bind_udp(std::string_view host_and_port) {
  auto list = lookup(host_and_port, AF_UNSPEC, AI_PASSIVE);
  if (!list) return fail(list.error());
  std::string last_error = "no addresses to bind to";
  // Addresses are tried in order; if none binds, the error of the last failure is returned.
  for (const addrinfo* ai = list->get(); ai; ai = ai->ai_next) {
    // The descriptor is wrapped at once, so a failed bind closes it when the loop moves on.
    UdpSocket s(::socket(ai->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.is_open()) {
      last_error = error_text(errno);
      continue;
    }
    if (::bind(s.fd(), ai->ai_addr, ai->ai_addrlen) != 0) {
      last_error = error_text(errno);
      continue;
    }
    return s;
  }
  return fail(last_error);
}

Expected<UdpSocket> bind_any_udp() { return bind_udp("0.0.0.0:0"); }

}  // namespace orvi::net
