// The shared receivers over real UDP on loopback.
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
    ASSERT_TRUE(register_sacn_universe(receivers, data, "sacn_target", "127.0.0.1", 1).ok());
    ASSERT_TRUE(register_sacn_universe(receivers, data, "sacn_marker", "127.0.0.1", 2).ok());
    ASSERT_TRUE(register_artnet_universe(receivers, data, "art_target", 0, 0, 0).ok());
    ASSERT_TRUE(register_artnet_universe(receivers, data, "art_marker", 0, 0, 1).ok());
  }

  void TearDown() override {
    unregister_sacn_universe(receivers, 1, "127.0.0.1");
    unregister_sacn_universe(receivers, 2, "127.0.0.1");
    unregister_artnet_universe(receivers, 0, 0, 0);
    unregister_artnet_universe(receivers, 0, 0, 1);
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

TEST_F(SharedReceivers, PacketCases) {
  const Bytes p700 = pattern(700 - 126, 3);
  const Bytes p530 = pattern(530 - 18, 9);
  Bytes bad_id = artnet_packet(0, filled(8, 5));
  bad_id[7] = 'X';
  Bytes bad_preamble = sacn_packet(1, filled(10, 5));
  bad_preamble[1] = 0x11;
  const Bytes art_poll = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x20, 0, 14, 0x02, 0};

  struct Case {
    const char* name;
    bool sacn;
    Bytes datagram;
    std::optional<Bytes> prefill;        // a valid packet's slots sent first
    std::optional<DmxUniverse> expect;   // the target's image afterwards; nullopt: no image
  } cases[] = {
      {"sACN 126 bytes: no slot", true, sacn_packet(1, {}, 126), std::nullopt, std::nullopt},
      {"sACN 127 bytes: slot 1 only", true, sacn_packet(1, {0x42}, 127), filled(512, 0x11),
       image_of({0x42}, 0x11)},
      {"sACN first packet: later slots 0", true, sacn_packet(1, {9, 8, 7}), std::nullopt, image_of({9, 8, 7})},
      {"sACN start code 0xDD", true, sacn_packet(1, filled(100, 0x77), 0, 0xDD), filled(512, 0x11),
       image_of({}, 0x11)},
      {"sACN bad preamble", true, bad_preamble, std::nullopt, std::nullopt},
      {"sACN 700 bytes: 512 slots", true, sacn_packet(1, p700, 700), std::nullopt, image_of(p700)},
      {"sACN unregistered universe", true, sacn_packet(9, filled(512, 1)), std::nullopt, std::nullopt},
      {"sACN 1600-byte datagram", true, sacn_packet(1, filled(1600 - 126, 3)), std::nullopt, std::nullopt},
      {"Art-Net OpCode 0x5100", false, artnet_packet(0, filled(16, 1), -1, -1, 0x5100), std::nullopt,
       std::nullopt},
      {"ArtPoll", false, art_poll, std::nullopt, std::nullopt},
      {"Art-Net bad ID", false, bad_id, std::nullopt, std::nullopt},
      {"Art-Net length 512, 400 bytes", false, artnet_packet(0, filled(400, 0x33), 512, 400), filled(512, 0x11),
       image_of({}, 0x11)},
      {"Art-Net length 600, 530 bytes", false, artnet_packet(0, p530, 600, 530 - 18), std::nullopt,
       image_of(p530)},
      {"Art-Net length 0: zero image", false, artnet_packet(0, {}, 0, 0), std::nullopt, image_of({})},
      {"Art-Net length 0 keeps values", false, artnet_packet(0, {}, 0, 0), filled(512, 0x11), image_of({}, 0x11)},
      {"Art-Net short: slots written", false, artnet_packet(0, {1, 2}), filled(512, 0x11), image_of({1, 2}, 0x11)},
      {"Art-Net high port bit unmasked", false, artnet_packet(0x8000, filled(8, 1)), std::nullopt, std::nullopt},
      {"Art-Net unregistered universe", false, artnet_packet(7, filled(8, 1)), std::nullopt, std::nullopt},
      {"Art-Net 1600-byte datagram", false, artnet_packet(0, filled(1582, 4), 512, 1582), std::nullopt,
       std::nullopt},
  };

  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = c.sacn ? "sacn_target" : "art_target";
    data->lock()->erase(target);
    auto send = [&](const Bytes& datagram) {
      if (c.sacn) sender.sacn(datagram);
      else sender.artnet(datagram);
    };
    if (c.prefill) {
      const Bytes valid = c.sacn ? sacn_packet(1, *c.prefill) : artnet_packet(0, *c.prefill);
      ASSERT_TRUE(eventually([&] {
        send(valid);
        return image(target) == image_of(*c.prefill);
      }));
    }
    // The case, then the marker: once the marker is in, the case was handled.
    // A packet the busy store dropped is sent again, a few times at most.
    for (int attempt = 0; attempt < 5; ++attempt) {
      send(c.datagram);
      ASSERT_TRUE(marker_lands(c.sacn));
      if (image(target) == c.expect) break;
    }
    EXPECT_EQ(image(target), c.expect);
    for (const auto& [id, u] : *data->lock()) {
      EXPECT_TRUE(id == "sacn_target" || id == "sacn_marker" || id == "art_target" || id == "art_marker") << id;
    }
    EXPECT_FALSE(sender.has_reply());
  }
  // Oversize datagrams are dropped without a receive error and its pause.
  EXPECT_FALSE(log.contains("recv error")) << log.text();
}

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
  ASSERT_TRUE(register_sacn_universe(receivers, data, "sacn_other", "127.0.0.1", 1).ok());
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
  unregister_artnet_universe(receivers, 0, 0, 1);  // empty slot: nothing, no log
  unregister_sacn_universe(receivers, 1, "0.0.0.0");
  EXPECT_EQ(log.text(), "");

  ASSERT_TRUE(register_artnet_universe(receivers, data, "a", 0, 16, 3).ok());
  EXPECT_TRUE(log.contains("info orvi_lib::dmx::receiver: Art-Net shared receiver started on 0.0.0.0:6454"));
  EXPECT_TRUE(log.contains("Art-Net: registered universe addr 259 \u2192 a"));
  EXPECT_FALSE(port_is_free(6454));
  unregister_artnet_universe(receivers, 1, 0, 19);  // the same port address: only the low 4 bits count
  EXPECT_TRUE(log.contains("Art-Net: unregistered universe addr 259"));
  EXPECT_FALSE(*receivers.artnet.lock());
  // Again at once, while the old thread may still be in its last receive.
  ASSERT_TRUE(register_artnet_universe(receivers, data, "b", 1, 0, 3).ok());
  Sender sender;
  // Which of two sockets on the port gets a datagram is the system's choice
  // until the old one closes.
  EXPECT_TRUE(eventually([&] {
    sender.artnet(artnet_packet(259, {7}));
    return data->lock()->count("b") == 1;
  }));
  unregister_artnet_universe(receivers, 1, 0, 3);
  EXPECT_TRUE(eventually([] { return port_is_free(6454); }, 1000ms));
  EXPECT_TRUE(log.contains("info orvi_lib::dmx::receiver: Art-Net shared receiver stopping"));

  ASSERT_TRUE(register_sacn_universe(receivers, data, "s", "not an address", 256).ok());
  EXPECT_TRUE(log.contains("sACN shared receiver started on 0.0.0.0:5568"));
  EXPECT_TRUE(log.contains("sACN: registered universe 256 \u2192 s"));
  unregister_sacn_universe(receivers, 256, "not an address");
  EXPECT_TRUE(log.contains("sACN: unregistered universe 256"));
  EXPECT_TRUE(eventually([] { return port_is_free(5568); }, 1000ms));
}

TEST(DmxReceiverLifecycle, BindFailureLeavesTheSlotEmpty) {
  DmxReceivers receivers;
  DmxData data = make_shared_map<DmxUniverse>();
  {
    PortBlocker blocker(5568);
    auto s = register_sacn_universe(receivers, data, "s", "0.0.0.0", 1);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Failed to bind sACN socket on 0.0.0.0:5568: Address already in use");
    EXPECT_FALSE(*receivers.sacn.lock());
  }
  ASSERT_TRUE(register_sacn_universe(receivers, data, "s", "0.0.0.0", 1).ok());
  unregister_sacn_universe(receivers, 1, "0.0.0.0");
  EXPECT_TRUE(eventually([] { return port_is_free(5568); }));
}

TEST(DmxReceiverLifecycle, UnsettableReceiveTimeoutFailsTheStartAndClosesTheSocket) {
  DmxSocketSpec spec = ARTNET_SOCKET;
  spec.receive_timeout = std::chrono::milliseconds(-1);  // refused by the system
  auto s = open_dmx_socket(spec);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Failed to set receive time-out: ", 0), 0u) << s.error();
  EXPECT_TRUE(port_is_free(6454));
}
