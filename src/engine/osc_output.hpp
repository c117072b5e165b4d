#pragma once
// OSC output: one float per track or sub, sent only when it changed, over a
// non-blocking UDP socket kept per OSC connection.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/connections.hpp"
#include "net/udp.hpp"

namespace orvi {

// One OSC message: the address exactly as given, ",f", a big-endian float.
std::vector<char> encode_osc_float(const std::string& address, float value);

// What a track or a sub hands to the output.
struct OscSendRequest {
  const std::string& id;
  bool enabled;
  const std::string& connection_id;
  const std::string& address;
  double osc_min;
  double osc_max;
};

// Failed resolutions and sends so far, process-wide.
std::uint32_t osc_failure_count();

class OscOutput {
 public:
  // Scales `value` to the record's range and hands it over for sending,
  // unless it equals the value last handed over for the record. Never fails
  // towards the caller.
  void send_value(const OscSendRequest& record, double value, const std::vector<OscConnection>& connections);

  // Sends everything handed over since the last flush, in order. A cycle's
  // messages to one connection leave in one system call.
  void flush();

  // Closes the sockets of connections that no longer exist.
  void prune(const std::vector<OscConnection>& connections);

  std::size_t socket_count() const { return sockets_.size(); }
  const net::UdpSocket* socket_for(const std::string& connection_id) const;

 private:
  struct CachedSocket {
    std::string adapter;  // the adapter text it was bound for
    net::UdpSocket socket;
    int family = 0;  // targets are resolved in the socket's own family
  };
  CachedSocket* socket_for_connection(const OscConnection& connection);

  struct Pending {
    const CachedSocket* via;
    std::string target;
    std::vector<char> datagram;
  };

  std::unordered_map<std::string, CachedSocket> sockets_;
  std::vector<Pending> pending_;
  std::unordered_map<std::string, float> last_sent_;
};

}  // namespace orvi
