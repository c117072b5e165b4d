// The shared receivers over real UDP on loopback: the fixed ports, the
// system's multicast, broadcast and oversize datagrams. Packet by packet the
// path to the store is tested on fed sockets (tests/unit/dmx/receiver_test.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "dmx/packets.hpp"
#include "dmx/receiver.hpp"
#include "dmx_wire.hpp"
#include "support/dmx_receptions.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;
using namespace std::chrono_literals;

namespace {

// Two connections per protocol: a target, and a marker whose packet follows
// every case. Datagrams from one socket arrive in order, so once the marker
// has landed the case before it has been handled.
class SharedReceivers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(register_universe(receivers, data, "sacn_target", sacn_at(1, "127.0.0.1")).ok());
    ASSERT_TRUE(register_universe(receivers, data, "sacn_marker", sacn_at(2, "127.0.0.1")).ok());
    ASSERT_TRUE(register_universe(receivers, data, "art_target", reception("artnet", 0)).ok());
    ASSERT_TRUE(register_universe(receivers, data, "art_marker", reception("artnet", 1)).ok());
  }

  void TearDown() override {
    unregister_universe(receivers, "sacn_target", sacn_at(1, "127.0.0.1"));
    unregister_universe(receivers, "sacn_marker", sacn_at(2, "127.0.0.1"));
    unregister_universe(receivers, "art_target", reception("artnet", 0));
    unregister_universe(receivers, "art_marker", reception("artnet", 1));
    EXPECT_TRUE(eventually([] { return port_is_free(5568) && port_is_free(6454); }));
  }

  std::optional<DmxUniverse> image(const std::string& id) {
    auto images = data->lock();
    auto it = images->find(id);
    if (it == images->end()) return std::nullopt;
    return it->second;
  }

  // Sends one valid packet to the protocol's marker and waits until it
  // lands: nothing drops it, however often this test polls the store.
  bool marker_lands(bool sacn) {
    const auto value = ++marker_value;
    const char* id = sacn ? "sacn_marker" : "art_marker";
    if (sacn) sender.sacn(sacn_packet(2, {value}));
    else sender.artnet(artnet_packet(1, {value}));
    return eventually([&] {
      auto u = image(id);
      return u && (*u)[0] == value;
    });
  }

  // Sends once and waits for the image to show the slots.
  bool lands(const std::string& id, const Bytes& slots, const std::function<void()>& send) {
    send();
    return eventually([&] { return image(id) == image_of(slots); });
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
  EXPECT_TRUE(lands("sacn_target", {1, 2, 3}, [&] { sender.sacn(sacn_packet(1, {1, 2, 3}), "239.255.0.1"); }));
  EXPECT_TRUE(lands("art_target", {4, 5, 6}, [&] { sender.artnet(artnet_packet(0, {4, 5, 6}), "127.255.255.255"); }));
}

// Two connections of one universe both receive, multicast included; the
// group stays joined while either still needs it.
TEST_F(SharedReceivers, ConnectionsSharingAUniverseBothReceiveUntilEachUnregisters) {
  ASSERT_TRUE(register_universe(receivers, data, "sacn_other", sacn_at(1, "127.0.0.1")).ok());
  auto multicast = [&](std::uint8_t v) { return [&, v] { sender.sacn(sacn_packet(1, {v}), "239.255.0.1"); }; };
  ASSERT_TRUE(lands("sacn_other", {10}, multicast(10)));
  EXPECT_EQ(image("sacn_target"), image_of({10}));

  unregister_universe(receivers, "sacn_target", sacn_at(1, "127.0.0.1"));
  ASSERT_TRUE(lands("sacn_other", {20}, multicast(20)));
  EXPECT_EQ(image("sacn_target"), image_of({10}));  // keeps its last values

  // Back again, then the other one leaves: the group is still joined.
  ASSERT_TRUE(register_universe(receivers, data, "sacn_target", sacn_at(1, "127.0.0.1")).ok());
  unregister_universe(receivers, "sacn_other", sacn_at(1, "127.0.0.1"));
  ASSERT_TRUE(lands("sacn_target", {30}, multicast(30)));
  EXPECT_EQ(image("sacn_other"), image_of({20}));

  // The same number in the other protocol is independent.
  ASSERT_TRUE(lands("art_marker", {40}, [&] { sender.artnet(artnet_packet(1, {40})); }));
  EXPECT_EQ(image("sacn_marker"), std::nullopt);
}

TEST(DmxReceiverLifecycle, LastUnregisterStopsAndANewRegistrationStartsAtOnce) {
  DmxReceivers receivers;
  DmxData data = make_shared_map<DmxUniverse>();
  LogCapture log;
  unregister_universe(receivers, "a", reception("artnet", 1));  // empty slot: nothing, no log
  unregister_universe(receivers, "s", sacn_at(1, "0.0.0.0"));
  EXPECT_EQ(log.text(), "");

  ASSERT_TRUE(register_universe(receivers, data, "a", reception("artnet", 3, 0, 16)).ok());
  EXPECT_TRUE(log.contains("info orvi_lib::dmx::receiver: Art-Net shared receiver started on 0.0.0.0:6454"));
  EXPECT_TRUE(log.contains("Art-Net: registered universe addr 259 \u2192 a"));
  EXPECT_FALSE(port_is_free(6454));
  unregister_universe(receivers, "a", reception("artnet", 19, 1, 0));  // the same port address: only the low 4 bits count
  EXPECT_TRUE(log.contains("Art-Net: unregistered universe addr 259"));
  EXPECT_FALSE(*receivers.artnet.lock());
  // Again at once, while the old thread may still be in its last receive.
  ASSERT_TRUE(register_universe(receivers, data, "b", reception("artnet", 3, 1, 0)).ok());
  Sender sender;
  // Which of two sockets on the port gets a datagram is the system's choice
  // until the old one closes.
  EXPECT_TRUE(eventually([&] {
    sender.artnet(artnet_packet(259, {7}));
    return data->lock()->count("b") == 1;
  }));
  unregister_universe(receivers, "b", reception("artnet", 3, 1, 0));
  EXPECT_TRUE(eventually([] { return port_is_free(6454); }, 1000ms));
  EXPECT_TRUE(log.contains("info orvi_lib::dmx::receiver: Art-Net shared receiver stopping"));

  ASSERT_TRUE(register_universe(receivers, data, "s", sacn_at(256, "not an address")).ok());
  EXPECT_TRUE(log.contains("sACN shared receiver started on 0.0.0.0:5568"));
  EXPECT_TRUE(log.contains("sACN: registered universe 256 \u2192 s"));
  unregister_universe(receivers, "s", sacn_at(256, "not an address"));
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
  unregister_universe(receivers, "s", sacn_at(1, "0.0.0.0"));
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
