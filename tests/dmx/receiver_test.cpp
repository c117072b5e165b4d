// The shared receivers over real UDP on loopback: the fixed ports, the
// system's multicast, broadcast and oversize datagrams. Packet by packet the
// path to the store is tested on fed sockets (tests/unit/dmx/receiver_test.cpp).
#include <gtest/gtest.h>

#include <optional>

#include "dmx/packets.hpp"
#include "dmx/receiver.hpp"
#include "dmx_wire.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;
using namespace std::chrono_literals;

namespace {

DmxReception sacn_at(std::uint16_t universe, const std::string& adapter) {
  DmxConnection c;
  c.protocol = "sacn";
  c.universe = universe;
  c.adapter = adapter;
  return reception_of(c).value();
}

DmxReception artnet_at(std::uint8_t net, std::uint8_t subnet, std::uint16_t universe) {
  DmxConnection c;
  c.protocol = "artnet";
  c.net = net;
  c.subnet = subnet;
  c.universe = universe;
  return reception_of(c).value();
}

DmxUniverse image_of(const Bytes& slots, std::uint8_t rest = 0) {
  DmxUniverse u;
  u.fill(rest);
  for (std::size_t i = 0; i < slots.size() && i < u.size(); ++i) u[i] = slots[i];
  return u;
}

// Two connections per protocol: a target, and a marker whose packet follows
// every case. Datagrams from one socket arrive in order, so once the marker
// has landed the case before it has been handled.
class SharedReceivers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(register_universe(receivers, data, "sacn_target", sacn_at(1, "127.0.0.1")).ok());
    ASSERT_TRUE(register_universe(receivers, data, "sacn_marker", sacn_at(2, "127.0.0.1")).ok());
    ASSERT_TRUE(register_universe(receivers, data, "art_target", artnet_at(0, 0, 0)).ok());
    ASSERT_TRUE(register_universe(receivers, data, "art_marker", artnet_at(0, 0, 1)).ok());
  }

  void TearDown() override {
    unregister_universe(receivers, sacn_at(1, "127.0.0.1"));
    unregister_universe(receivers, sacn_at(2, "127.0.0.1"));
    unregister_universe(receivers, artnet_at(0, 0, 0));
    unregister_universe(receivers, artnet_at(0, 0, 1));
    EXPECT_TRUE(eventually([] { return port_is_free(5568) && port_is_free(6454); }));
  }

  std::optional<DmxUniverse> image(const std::string& id) {
    auto images = data->lock();
    auto it = images->find(id);
    if (it == images->end()) return std::nullopt;
    return it->second;
  }

  // Sends a valid packet to the protocol's marker until it lands. Resending
  // matters: the receiver drops a packet whenever the store is busy, and
  // this test's own polling keeps it busy now and then.
  bool marker_lands(bool sacn) {
    const auto value = ++marker_value;
    const char* id = sacn ? "sacn_marker" : "art_marker";
    return eventually([&] {
      if (sacn) sender.sacn(sacn_packet(2, {value}));
      else sender.artnet(artnet_packet(1, {value}));
      auto u = image(id);
      return u && (*u)[0] == value;
    });
  }

  DmxReceivers receivers;
  DmxData data = make_shared_map<DmxUniverse>();
  Sender sender;
  std::uint8_t marker_value = 0;
};

}  // namespace

TEST_F(SharedReceivers, OversizeFloodDoesNotStallReception) {
  LogCapture log;
  for (int i = 0; i < 50; ++i) {
    sender.sacn(sacn_packet(1, filled(1500, 1)));
    sender.artnet(artnet_packet(0, filled(1500, 1), 512, 1500));
  }
  ASSERT_TRUE(marker_lands(true));
  ASSERT_TRUE(marker_lands(false));
  EXPECT_FALSE(image("sacn_target"));
  EXPECT_FALSE(image("art_target"));
  EXPECT_FALSE(log.contains("recv error")) << log.text();
}

TEST_F(SharedReceivers, MulticastAndBroadcastArrive) {
  // Sent again while waiting, as a desk would: a busy store drops a packet.
  EXPECT_TRUE(eventually([&] {
    sender.sacn(sacn_packet(1, {1, 2, 3}), "239.255.0.1");
    return image("sacn_target") == image_of({1, 2, 3});
  }));
  EXPECT_TRUE(eventually([&] {
    sender.artnet(artnet_packet(0, {4, 5, 6}), "127.255.255.255");
    return image("art_target") == image_of({4, 5, 6});
  }));
}

TEST_F(SharedReceivers, LaterRegistrationOfANumberWins) {
  // Each packet is sent again while waiting: a busy store drops it.
  ASSERT_TRUE(eventually([&] {
    sender.sacn(sacn_packet(1, {10}));
    return image("sacn_target") == image_of({10});
  }));
  ASSERT_TRUE(register_universe(receivers, data, "sacn_other", sacn_at(1, "127.0.0.1")).ok());
  ASSERT_TRUE(eventually([&] {
    sender.sacn(sacn_packet(1, {20}));
    return image("sacn_other") == image_of({20});
  }));
  EXPECT_EQ(image("sacn_target"), image_of({10}));  // keeps its last values
  // The same number in the other protocol is independent.
  ASSERT_TRUE(eventually([&] {
    sender.artnet(artnet_packet(1, {30}));
    return image("art_marker") == image_of({30});
  }));
  EXPECT_EQ(image("sacn_marker"), std::nullopt);
}

TEST(DmxReceiverLifecycle, LastUnregisterStopsAndANewRegistrationStartsAtOnce) {
  DmxReceivers receivers;
  DmxData data = make_shared_map<DmxUniverse>();
  LogCapture log;
  unregister_universe(receivers, artnet_at(0, 0, 1));  // empty slot: nothing, no log
  unregister_universe(receivers, sacn_at(1, "0.0.0.0"));
  EXPECT_EQ(log.text(), "");

  ASSERT_TRUE(register_universe(receivers, data, "a", artnet_at(0, 16, 3)).ok());
  EXPECT_TRUE(log.contains("info orvi_lib::dmx::receiver: Art-Net shared receiver started on 0.0.0.0:6454"));
  EXPECT_TRUE(log.contains("Art-Net: registered universe addr 259 \u2192 a"));
  EXPECT_FALSE(port_is_free(6454));
  unregister_universe(receivers, artnet_at(1, 0, 19));  // the same port address: only the low 4 bits count
  EXPECT_TRUE(log.contains("Art-Net: unregistered universe addr 259"));
  EXPECT_FALSE(*receivers.artnet.lock());
  // Again at once, while the old thread may still be in its last receive.
  ASSERT_TRUE(register_universe(receivers, data, "b", artnet_at(1, 0, 3)).ok());
  Sender sender;
  // Which of two sockets on the port gets a datagram is the system's choice
  // until the old one closes.
  EXPECT_TRUE(eventually([&] {
    sender.artnet(artnet_packet(259, {7}));
    return data->lock()->count("b") == 1;
  }));
  unregister_universe(receivers, artnet_at(1, 0, 3));
  EXPECT_TRUE(eventually([] { return port_is_free(6454); }, 1000ms));
  EXPECT_TRUE(log.contains("info orvi_lib::dmx::receiver: Art-Net shared receiver stopping"));

  ASSERT_TRUE(register_universe(receivers, data, "s", sacn_at(256, "not an address")).ok());
  EXPECT_TRUE(log.contains("sACN shared receiver started on 0.0.0.0:5568"));
  EXPECT_TRUE(log.contains("sACN: registered universe 256 \u2192 s"));
  unregister_universe(receivers, sacn_at(256, "not an address"));
  EXPECT_TRUE(log.contains("sACN: unregistered universe 256"));
  EXPECT_TRUE(eventually([] { return port_is_free(5568); }, 1000ms));
}

TEST(DmxReceiverLifecycle, BindFailureLeavesTheSlotEmpty) {
  DmxReceivers receivers;
  DmxData data = make_shared_map<DmxUniverse>();
  {
    PortBlocker blocker(5568);
    auto s = register_universe(receivers, data, "s", sacn_at(1, "0.0.0.0"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Failed to bind sACN socket on 0.0.0.0:5568: Address already in use");
    EXPECT_FALSE(*receivers.sacn.lock());
  }
  ASSERT_TRUE(register_universe(receivers, data, "s", sacn_at(1, "0.0.0.0")).ok());
  unregister_universe(receivers, sacn_at(1, "0.0.0.0"));
  EXPECT_TRUE(eventually([] { return port_is_free(5568); }));
}

TEST(DmxReceiverLifecycle, UnsettableReceiveTimeoutFailsTheStartAndClosesTheSocket) {
  DmxSocketSpec spec = ARTNET.socket;
  spec.receive_timeout = std::chrono::milliseconds(-1);  // refused by the system
  auto s = open_dmx_socket(spec);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Failed to set receive time-out: ", 0), 0u) << s.error();
  EXPECT_TRUE(port_is_free(6454));
}
