#include "engine/osc_output.hpp"

#include <osc/OscOutboundPacketStream.h>

#include <algorithm>
#include <atomic>

#include "util/logging.hpp"

namespace orvi {
namespace {

constexpr std::uint32_t LOG_EVERY_NTH_FAILURE = 100;

std::atomic<std::uint32_t> g_failures{0};

// Counts a failure; only the 1st, 101st, 201st... is logged, so a target
// that stays unreachable does not flood the log at the loop's rate.
template <class... Args>
void count_failure(fmt::format_string<Args...> format, Args&&... args) {
  if (g_failures.fetch_add(1, std::memory_order_relaxed) % LOG_EVERY_NTH_FAILURE == 0) {
    log::get("orvi_lib")->warn(format, std::forward<Args>(args)...);
  }
}

}  // namespace

std::uint32_t osc_failure_count() { return g_failures.load(std::memory_order_relaxed); }

std::vector<char> encode_osc_float(const std::string& address, float value) {
  // Address, its terminator and padding, ",f" padded to 4, the float.
  std::vector<char> buffer((address.size() / 4 + 1) * 4 + 8);
  osc::OutboundPacketStream stream(buffer.data(), buffer.size());
  stream << osc::BeginMessage(address.c_str()) << value << osc::EndMessage;
  buffer.resize(stream.Size());
  return buffer;
}

OscOutput::OscOutput()
    : OscOutput(std::make_shared<net::ThreadedResolver>(), [] { return std::chrono::steady_clock::now(); }) {}

OscOutput::OscOutput(std::shared_ptr<net::NameResolver> resolver, SteadyClock clock)
    : targets_(std::move(resolver), std::move(clock)) {}

const net::UdpSocket* OscOutput::socket_for(const std::string& connection_id) const {
  auto it = sockets_.find(connection_id);
  return it == sockets_.end() ? nullptr : &it->second.socket;
}

OscOutput::CachedSocket* OscOutput::socket_for_connection(const OscConnection& connection) {
  auto it = sockets_.find(connection.id);
  // A changed adapter rebinds, so output leaves by the interface now chosen.
  if (it != sockets_.end() && it->second.adapter == connection.adapter) return &it->second;
  if (it != sockets_.end()) flush();  // what the old socket still owes goes first

  const std::string bind_text = fmt::format("{}:0", connection.adapter);
  auto bound = net::bind_udp(bind_text);
  if (!bound) {
    auto any = net::bind_any_udp();
    if (!any) {
      // Nothing to send through; tried again with the next value.
      count_failure("Failed to bind OSC socket on {}: {}", bind_text, bound.error());
      if (it != sockets_.end()) sockets_.erase(it);
      return nullptr;
    }
    log::get("orvi_lib")->warn("Failed to bind OSC socket on {}: {}", bind_text, bound.error());
    bound = std::move(any);
  }
  const int family = bound->family();
  CachedSocket fresh{connection.adapter, std::move(*bound), family};
  if (it != sockets_.end()) {
    it->second = std::move(fresh);
    return &it->second;
  }
  return &sockets_.emplace(connection.id, std::move(fresh)).first->second;
}

void OscOutput::send_value(const OscSendRequest& record, double value,
                           const std::vector<OscConnection>& connections) {
  if (!record.enabled || record.connection_id.empty() || record.address.empty()) return;
  auto conn = std::find_if(connections.begin(), connections.end(),
                           [&](const OscConnection& c) { return c.id == record.connection_id; });
  if (conn == connections.end()) return;

  CachedSocket* cached = socket_for_connection(*conn);
  if (!cached) return;

  const std::string target = osc_target_text(*conn);
  const float out = static_cast<float>((record.osc_max - record.osc_min) * value + record.osc_min);
  auto last = last_sent_.find(record.id);
  const bool unchanged = last != last_sent_.end() && last->second == out;
  // A held value has not gone yet: it is handed over again, to wherever the
  // record sends now.
  const bool held = held_.erase(record.id) > 0;
  if (unchanged && !held) return;
  // Recorded before sending: a failed send is not retried with the same value.
  if (!unchanged) last_sent_[record.id] = out;
  pending_.push_back({cached, record.id, target, encode_osc_float(record.address, out)});
}

void OscOutput::flush() {
  // Consecutive messages through one socket go together; failures are
  // counted in the order the messages were handed over.
  std::vector<net::SocketAddress> addresses;
  std::vector<net::UdpSocket::Outgoing> run;
  std::vector<const Pending*> run_items;
  const CachedSocket* run_via = nullptr;
  auto send_run = [&] {
    if (run.empty()) return;
    run_via->socket.send_all(run, [&](std::size_t index, const std::string& error) {
      count_failure("OSC send to {} failed: {}", run_items[index]->target, error);
    });
    run.clear();
    run_items.clear();
  };
  targets_.collect();
  addresses.reserve(pending_.size());  // `run` points into it
  for (const Pending& p : pending_) {
    auto to = targets_.find(p.target, p.via->family);
    if (!to) {
      // The name's first lookup is under way: a later value replaces this one.
      held_[p.record_id] = cycle_;
      continue;
    }
    if (!*to) {
      send_run();
      count_failure("OSC send to {} failed: {}", p.target, to->error());
      continue;
    }
    if (p.via != run_via) send_run();
    run_via = p.via;
    addresses.push_back(**to);
    run.push_back({p.datagram, &addresses.back()});
    run_items.push_back(&p);
  }
  send_run();
  pending_.clear();
}

void OscOutput::prune(const std::vector<OscConnection>& connections) {
  flush();
  std::erase_if(held_, [&](const auto& entry) { return entry.second != cycle_; });
  ++cycle_;
  std::erase_if(sockets_, [&](const auto& entry) {
    return std::none_of(connections.begin(), connections.end(),
                        [&](const OscConnection& c) { return c.id == entry.first; });
  });
  targets_.refresh(connections);
}

}  // namespace orvi
