// The processing loop on the system's own resolver, in network and mount
// namespaces of the test's own (tests/services/own_resolver.sh): only
// loopback, a name server on 127.0.0.1 that this test keeps and that never
// answers, and a hosts file that names osc-target.test. Without them (no
// root) the tests skip, so no query is ever asked of the machine's resolver.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "engine/processing_loop.hpp"
#include "model/show_records.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"
#include "support/udp_receiver.hpp"

using namespace orvi;
using orvi::test::eventually;
using orvi::test::TestApp;
using orvi::test::UdpReceiver;

namespace {

std::string file_text(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Why this process is not where a name lookup stays on the machine, or empty.
std::string not_isolated() {
  if (::geteuid() != 0) return "needs root, to make namespaces of its own (tests/services/own_resolver.sh)";
  if (struct if_nameindex* list = ::if_nameindex()) {
    std::string others;
    for (const struct if_nameindex* i = list; i->if_index != 0; ++i) {
      if (std::string(i->if_name) != "lo") others += std::string(" ") + i->if_name;
    }
    ::if_freenameindex(list);
    if (!others.empty()) return "not in a network of its own: interfaces" + others;
  }
  if (file_text("/etc/resolv.conf") != "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n" ||
      file_text("/etc/nsswitch.conf") != "hosts: files dns\n" ||
      file_text("/etc/hosts").find("osc-target.test") == std::string::npos) {
    return "not run through tests/services/own_resolver.sh";
  }
  return {};
}

// A name server on 127.0.0.1:53 that reads every query and never answers;
// it counts the queries that ask for `label` (one label of a name).
class SilentNameServer {
 public:
  explicit SilentNameServer(std::string label) : label_(std::move(label)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (bound_) reader_ = std::thread([this] { read(); });
  }
  ~SilentNameServer() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }
  int queries() const { return queries_.load(); }

 private:
  void read() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[1500];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0 && std::string(buf, static_cast<std::size_t>(n)).find(label_) != std::string::npos) ++queries_;
    }
  }
  const std::string label_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<int> queries_{0};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// Noise of a new loudness every 10 ms into one audio connection, as a
// capture would deliver it, so each cycle has a new level to send.
class NoiseFeeder {
 public:
  NoiseFeeder(App& app, std::string connection) : app_(app), connection_(std::move(connection)) {
    thread_ = std::thread([this] { feed(); });
  }
  ~NoiseFeeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  void feed() {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> loudness(0.05f, 0.9f);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    while (!stop_) {
      const float level = loudness(random);
      std::vector<float> chunk(480);
      for (float& s : chunk) s = level * sample(random);
      {
        auto samples = app_.buffers.samples->lock();
        auto& list = (*samples)[connection_];
        list.insert(list.end(), chunk.begin(), chunk.end());
        (*app_.buffers.sample_rates->lock())[connection_] = 48000;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  App& app_;
  std::string connection_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

OscConnection connection(std::string id, std::string target, std::uint16_t port) {
  OscConnection c;
  c.id = std::move(id);
  c.name = c.id;
  c.adapter = "127.0.0.1";
  c.targetIp = std::move(target);
  c.port = port;
  return c;
}

AudioTrack track_to(std::string id, std::string connection_id) {
  AudioTrack t = new_audio_track(std::move(id), "Noise");
  t.audioConnectionId = "audio_1";
  t.oscConnectionId = std::move(connection_id);
  return t;
}

std::size_t count_named(TestApp& t, const std::string& name) {
  std::size_t n = 0;
  for (const auto& e : t.sink().events()) n += e.name == name;
  return n;
}

}  // namespace

TEST(OscTargetNames, ANameThatNeverResolvesHoldsUpNeitherLevelsNorOtherTargets) {
  if (auto why = not_isolated(); !why.empty()) GTEST_SKIP() << why;
  SilentNameServer dns("osc-silent");
  ASSERT_TRUE(dns.bound()) << "cannot bind 127.0.0.1:53";

  TestApp t;
  UdpReceiver numeric;
  UdpReceiver by_hosts;
  UdpReceiver silent;  // the name never resolves, so nothing can arrive here
  Sub sub = new_sub("sub_1", "Fader");
  sub.oscConnectionId = "osc_hosts";
  sub.oscAddress = "/sub";
  sub.value = 0.6;
  {
    auto s = t.app().state->lock();
    s->settings.processingRate = 44;
    // The hanging name comes first: before, every cycle waited for it.
    s->osc_connections = {connection("osc_silent", "osc-silent.test", silent.port()),
                          connection("osc_numeric", "127.0.0.1", numeric.port()),
                          connection("osc_hosts", "osc-target.test", by_hosts.port())};
    s->tracks = {track_to("track_silent", "osc_silent"), track_to("track_numeric", "osc_numeric"),
                 track_to("track_hosts", "osc_hosts")};
    s->subs = {sub};
  }
  NoiseFeeder noise(t.app(), "audio_1");
  const auto failures = osc_failure_count();
  spawn_processing_loop(t.app().loop_inputs(), t.app(), t.app().pool().get_executor());

  ASSERT_TRUE(eventually([&] { return dns.queries() > 0; }, std::chrono::seconds(20)))
      << "the name was never asked of the silent server";

  // Frozen, a cycle waited 150 s for the lookup: at most one event in this
  // test. Now they keep coming; 40 is about a second at rate 44.
  const std::size_t levels_then = count_named(t, "track-levels");
  EXPECT_TRUE(eventually([&] { return count_named(t, "track-levels") >= levels_then + 40; },
                         std::chrono::seconds(20)))
      << count_named(t, "track-levels") - levels_then << " level events while the name hangs";

  // The other tracks' output flows: every changed level to the address, and
  // to the name from the hosts file, with the sub's resting value too.
  std::set<float> to_numeric;
  EXPECT_TRUE(eventually([&] {
    while (auto d = numeric.receive_now()) to_numeric.insert(orvi::test::osc_float_of(*d));
    return to_numeric.size() >= 20;
  }, std::chrono::seconds(20))) << to_numeric.size() << " levels reached 127.0.0.1";
  std::set<float> track_to_name;
  bool sub_arrived = false;
  EXPECT_TRUE(eventually([&] {
    while (auto d = by_hosts.receive_now()) {
      const bool from_sub = std::string(d->bytes.begin(), d->bytes.begin() + 4) == std::string("/sub", 4);
      if (from_sub) sub_arrived = sub_arrived || orvi::test::osc_float_of(*d) == 0.6f;
      else track_to_name.insert(orvi::test::osc_float_of(*d));
    }
    return sub_arrived && track_to_name.size() >= 20;
  }, std::chrono::seconds(20))) << "sub: " << sub_arrived << ", track levels: " << track_to_name.size();

  // All the while the silent name's lookup hung: nothing answered it, so
  // nothing has counted as failed and nothing reached its port.
  EXPECT_EQ(osc_failure_count(), failures);
  EXPECT_FALSE(silent.receive_now());
  EXPECT_GT(dns.queries(), 0);
}
