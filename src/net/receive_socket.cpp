/*
 * Wraps a blocking IPv4 UDP descriptor for receiving. open makes it, the setters and bind
 * configure it, receive reads one datagram per call, and join and leave add or drop group
 * memberships. Interfaces are listed through SIOCGIFCONF on this very socket. Alias labels fold
 * into their device, and only devices that are up and multicast-capable stay. interface_index maps
 * a local address back to its device's number. Addresses cross the interface in host byte order
 * and are converted at each system call.
 */
#include "net/receive_socket.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "net/udp.hpp"

namespace orvi::net {
namespace {

Status last_error() { return fail(error_text(errno)); }

// Takes host byte order; htonl and htons turn it into the network order the kernel wants.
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

// 0 on success, else the system's error number.
int membership(int fd, int option, std::uint32_t group, std::uint32_t interface_address) {
  ip_mreq m{};
  m.imr_multiaddr.s_addr = htonl(group);
  m.imr_interface.s_addr = htonl(interface_address);
  // errno is read straight after the failing call, before anything else can change it.
  return ::setsockopt(fd, IPPROTO_IP, option, &m, sizeof m) == 0 ? 0 : errno;
}

// Every IPv4 address of every interface, asked through the socket, so the
// answer is that of the network namespace the socket was made in.
Expected<std::vector<ifreq>> interface_addresses(int fd) {
  std::vector<ifreq> requests(16);
  ifconf conf{};
  while (true) {
    conf.ifc_len = static_cast<int>(requests.size() * sizeof(ifreq));
    conf.ifc_req = requests.data();
    if (::ioctl(fd, SIOCGIFCONF, &conf) != 0) return fail("SIOCGIFCONF: " + error_text(errno));
    // A full buffer may have left addresses out: ask again with more room.
    if (static_cast<std::size_t>(conf.ifc_len) < requests.size() * sizeof(ifreq)) break;
    // A buffer filled exactly may have cut the list short: 16 entries all used means asking again
    // with room for 32.
    requests.resize(requests.size() * 2);
  }
  // ifc_len now holds the bytes the kernel wrote; only that many entries are kept.
  requests.resize(static_cast<std::size_t>(conf.ifc_len) / sizeof(ifreq));
  // Only IPv4 entries stay, since address_of reads each one as a sockaddr_in.
  std::erase_if(requests, [](const ifreq& r) { return r.ifr_addr.sa_family != AF_INET; });
  return requests;
}

// "eth0:1" is a second address of eth0: the device is eth0.
std::string device_of(const ifreq& r) {
  // ifr_name has no NUL when the label fills all IFNAMSIZ bytes, so strnlen bounds it.
  const std::string label(r.ifr_name, ::strnlen(r.ifr_name, IFNAMSIZ));
  // A label without a colon gets npos here, and substr keeps the whole label.
  return label.substr(0, label.find(':'));
}

std::uint32_t address_of(const ifreq& r) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(&r.ifr_addr)->sin_addr.s_addr);
}

}  // namespace

Expected<UdpReceiveSocket> UdpReceiveSocket::open() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return fail(error_text(errno));
  return UdpReceiveSocket(fd);
}

// The moved-from object is left with -1, so its destructor closes nothing.
UdpReceiveSocket::UdpReceiveSocket(UdpReceiveSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpReceiveSocket& UdpReceiveSocket::operator=(UdpReceiveSocket&& other) noexcept {
  // Without this guard a self-move would close the descriptor and then keep it.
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
  // Split into seconds and microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000. A zero
  // time-out means none at all for SO_RCVTIMEO, and receive then blocks.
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

JoinResult UdpReceiveSocket::join_multicast(std::uint32_t group, std::uint32_t interface_address) {
  const int e = membership(fd_, IP_ADD_MEMBERSHIP, group, interface_address);
  // A default JoinResult is Joined, with no text.
  if (e == 0) return {};
  // ENOBUFS: the socket holds net.ipv4.igmp_max_memberships groups already.
  return {e == ENOBUFS ? JoinResult::Outcome::LimitReached : JoinResult::Outcome::Refused, error_text(e)};
}

Status UdpReceiveSocket::leave_multicast(std::uint32_t group, std::uint32_t interface_address) {
  const int e = membership(fd_, IP_DROP_MEMBERSHIP, group, interface_address);
  if (e != 0) return fail(error_text(e));
  return ok_status();
}

Expected<std::vector<MulticastInterface>> UdpReceiveSocket::multicast_interfaces() {
  auto addresses = interface_addresses(fd_);
  if (!addresses) return fail(addresses.error());
  std::vector<MulticastInterface> out;
  std::set<std::string> seen;
  for (const ifreq& r : *addresses) {
    std::string name = device_of(r);
    // Aliases share a device, so only its first entry, and with it the first address, is kept.
    if (!seen.insert(name).second) continue;
    ifreq flags{};
    std::memcpy(flags.ifr_name, r.ifr_name, IFNAMSIZ);
    if (::ioctl(fd_, SIOCGIFFLAGS, &flags) != 0) continue;  // gone meanwhile
    if (!(flags.ifr_flags & IFF_UP) || !(flags.ifr_flags & IFF_MULTICAST)) continue;
    out.push_back({std::move(name), address_of(r)});
  }
  return out;
}

std::optional<unsigned> UdpReceiveSocket::interface_index(std::uint32_t address) {
  auto addresses = interface_addresses(fd_);
  if (!addresses) return std::nullopt;
  for (const ifreq& r : *addresses) {
    if (address_of(r) != address) continue;
    ifreq index{};
    const std::string device = device_of(r);
    // At most IFNAMSIZ - 1 bytes go into the zeroed ifr_name, so the name keeps a closing NUL.
    std::memcpy(index.ifr_name, device.c_str(), std::min(device.size(), std::size_t{IFNAMSIZ - 1}));
    if (::ioctl(fd_, SIOCGIFINDEX, &index) != 0) return std::nullopt;  // gone meanwhile
    return static_cast<unsigned>(index.ifr_ifindex);
  }
  // No IPv4 entry carries this address.
  return std::nullopt;
}

UdpReceiveSocket::Received UdpReceiveSocket::receive(std::span<std::uint8_t> buffer) {
  // MSG_TRUNC makes the call answer the datagram's real length, so an
  // oversize datagram is told apart from a full one.
  ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_TRUNC);
  if (n >= 0) {
    // A 600-byte datagram read into a 512-byte buffer returns 600 here, so it is reported
    // Truncated with length 600.
    if (static_cast<std::size_t>(n) > buffer.size()) return {Outcome::Truncated, static_cast<std::size_t>(n), {}};
    return {Outcome::Datagram, static_cast<std::size_t>(n), {}};
  }
  const int e = errno;
  // An interrupted call counts as a time-out too, so the caller goes back round its loop and
  // checks its stop flag.
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) return {Outcome::TimedOut, 0, {}};
  return {Outcome::Error, 0, error_text(e)};
}

}  // namespace orvi::net
