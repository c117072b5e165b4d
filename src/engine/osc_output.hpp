#pragma once
// OSC output: one float per track or sub, sent only when it changed, over a
// non-blocking UDP socket kept per OSC connection. Nothing here waits for a
// name server: a target that is a host name is looked up away from the loop.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/osc_targets.hpp"
#include "model/connections.hpp"
#include "net/name_resolver.hpp"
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
  // Names are looked up on threads of the output's own, timed by the steady clock.
  OscOutput();
  OscOutput(std::shared_ptr<net::NameResolver> resolver, SteadyClock clock);

  // Scales `value` to the record's range and hands it over for sending,
  // unless it equals the value last handed over for the record and that one
  // has gone. Never fails towards the caller.
  void send_value(const OscSendRequest& record, double value, const std::vector<OscConnection>& connections);

  // Sends everything handed over since the last flush, in order. A cycle's
  // messages to one connection leave in one system call. A message to a
  // name whose first lookup is under way is held instead: the record's
  // latest value goes once the name resolves, as long as the record still
  // sends (it hands its value over again each cycle while held).
  void flush();

  // Once per cycle, after the sends: drops held values that their record
  // did not hand over again this cycle (disabled, deleted, or its
  // connection gone), closes the sockets of connections that no longer
  // exist, forgets names no connection names and looks the others up again
  // when due.
  void prune(const std::vector<OscConnection>& connections);

  std::size_t socket_count() const { return sockets_.size(); }
  const net::UdpSocket* socket_for(const std::string& connection_id) const;
  std::size_t held_count() const { return held_.size(); }
  std::size_t name_count() const { return targets_.name_count(); }

 private:
  struct CachedSocket {
    std::string adapter;  // the adapter text it was bound for
    net::UdpSocket socket;
    int family = 0;  // targets are resolved in the socket's own family
  };
  CachedSocket* socket_for_connection(const OscConnection& connection);

  struct Pending {
    const CachedSocket* via;
    std::string record_id;
    std::string target;
    std::vector<char> datagram;
  };

  OscTargets targets_;
  std::unordered_map<std::string, CachedSocket> sockets_;
  std::vector<Pending> pending_;
  std::unordered_map<std::string, float> last_sent_;
  // Records whose last value waits for its name, and the cycle that held it.
  std::unordered_map<std::string, std::uint64_t> held_;
  std::uint64_t cycle_ = 0;
};

}  // namespace orvi
