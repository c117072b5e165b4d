// The shared receivers from the socket to the universe store, on sockets
// the test feeds: no port is bound, nothing is resent, and each datagram is
// known to be handled before the test looks at the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "dmx/receiver.hpp"
#include "net/udp.hpp"
#include "support/dmx_packets.hpp"
#include "support/dmx_receptions.hpp"
#include "support/eventually.hpp"
#include "support/fake_receive_socket.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

namespace {

class FedReceivers : public ::testing::Test {
 protected:
  void SetUp() override {
    receivers.open_socket = sockets.opener();
    ASSERT_TRUE(register_universe(receivers, data, "sacn_target", reception("sacn", 1)).ok());
    ASSERT_TRUE(register_universe(receivers, data, "art_target", reception("artnet", 0)).ok());
  }

  std::optional<DmxUniverse> image(const std::string& id) {
    auto images = data->lock();
    auto it = images->find(id);
    if (it == images->end()) return std::nullopt;
    return it->second;
  }

  // Hands the datagram to the protocol's socket and waits until it is handled.
  void feed(bool sacn, Bytes datagram) {
    auto feed = sockets.feed(sacn ? "sACN" : "Art-Net");
    feed->deliver(std::move(datagram));
    ASSERT_TRUE(feed->wait_until_read());
  }

  FakeSockets sockets;
  DmxReceivers receivers;
  DmxData data = make_shared_map<DmxUniverse>();
};

}  // namespace

TEST_F(FedReceivers, PacketCases) {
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
    std::optional<Bytes> prefill;       // a valid packet's slots handled first
    std::optional<DmxUniverse> expect;  // the target's image afterwards; nullopt: no image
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
    if (c.prefill) {
      feed(c.sacn, c.sacn ? sacn_packet(1, *c.prefill) : artnet_packet(0, *c.prefill));
      ASSERT_EQ(image(target), image_of(*c.prefill));
    }
    feed(c.sacn, c.datagram);
    EXPECT_EQ(image(target), c.expect);
    for (const auto& [id, u] : *data->lock()) EXPECT_TRUE(id == "sacn_target" || id == "art_target") << id;
  }
  // Oversize datagrams are dropped without a receive error and its pause.
  EXPECT_FALSE(log.contains("recv error")) << log.text();
}

// Many senders send a change once: a packet that meets a busy store waits
// for it instead of being dropped.
TEST_F(FedReceivers, ABusyStoreDelaysThePacketAndAReceiveErrorOnlyPauses) {
  auto sacn = sockets.feed("sACN");
  {
    auto held = data->lock();  // the processing loop copying the store, say
    sacn->deliver(sacn_packet(1, {5}));
    ASSERT_TRUE(sacn->wait_until_taken());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(held->count("sacn_target"), 0u);  // still waiting
  }
  ASSERT_TRUE(sacn->wait_until_read());
  EXPECT_EQ(image("sacn_target"), image_of({5}));

  LogCapture log;
  sacn->deliver_error("Network is down");
  sacn->deliver(sacn_packet(1, {7}));
  ASSERT_TRUE(sacn->wait_until_read());
  EXPECT_EQ(image("sacn_target"), image_of({7}));
  EXPECT_TRUE(log.contains("warning orvi_lib::dmx::receiver: sACN shared recv error: Network is down")) << log.text();
}

// Several connections may share a number: each gets every packet, and
// unregistering one leaves the others receiving.
TEST_F(FedReceivers, EveryConnectionOfANumberReceivesUntilItsOwnUnregistration) {
  LogCapture log;
  feed(true, sacn_packet(1, {10}));
  ASSERT_TRUE(register_universe(receivers, data, "sacn_other", reception("sacn", 1)).ok());
  ASSERT_TRUE(register_universe(receivers, data, "sacn_other", reception("sacn", 1)).ok());  // once only
  feed(true, sacn_packet(1, {20}));
  EXPECT_EQ(image("sacn_target"), image_of({20}));
  EXPECT_EQ(image("sacn_other"), image_of({20}));
  EXPECT_EQ((*receivers.sacn.lock())->registry->lock()->at(1),
            (std::vector<std::string>{"sacn_target", "sacn_other"}));
  // The same number in the other protocol is independent.
  feed(false, artnet_packet(1, {30}));
  EXPECT_EQ(image("art_target"), std::nullopt);

  unregister_universe(receivers, "sacn_target", reception("sacn", 1));
  EXPECT_TRUE(log.contains("sACN: unregistered universe 1"));
  feed(true, sacn_packet(1, {40}));
  EXPECT_EQ(image("sacn_target"), image_of({20}));  // keeps its last values
  EXPECT_EQ(image("sacn_other"), image_of({40}));
  unregister_universe(receivers, "nobody", reception("sacn", 1));  // names no registration: nothing
  feed(true, sacn_packet(1, {50}));
  EXPECT_EQ(image("sacn_other"), image_of({50}));
}

// A group is joined once per interface however many registrations need it,
// and left when the last of them goes. "0.0.0.0" and text that is no
// address join on every interface that can receive multicast.
TEST(DmxMemberships, CountedPerGroupAndInterface) {
  const net::MulticastInterface eth0{"eth0", 0x0A000001}, eth1{"eth1", 0xC0A80105};
  FakeSockets sockets;
  sockets.configure([&](FakeSocketFeed& f) { f.set_interfaces(std::vector{eth0, eth1}); });
  DmxReceivers receivers;
  receivers.open_socket = sockets.opener();
  DmxData data = make_shared_map<DmxUniverse>();
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  auto joined = [&] { return (*receivers.sacn.lock())->memberships.joined(); };

  ASSERT_TRUE(register_universe(receivers, data, "a", reception("sacn", 1, 0, 0, "0.0.0.0")).ok());
  ASSERT_TRUE(register_universe(receivers, data, "b", reception("sacn", 1, 0, 0, "not an address")).ok());
  ASSERT_TRUE(register_universe(receivers, data, "c", reception("sacn", 1, 0, 0, "192.168.1.5")).ok());
  ASSERT_TRUE(register_universe(receivers, data, "d", reception("sacn", 0x1234, 0, 0, "192.168.1.5")).ok());
  auto feed = sockets.feed("sACN");
  EXPECT_EQ(feed->joined(),
            (Pairs{{0xEFFF0001, eth0.address}, {0xEFFF0001, eth1.address}, {0xEFFF1234, eth1.address}}));

  unregister_universe(receivers, "a", reception("sacn", 1));
  unregister_universe(receivers, "c", reception("sacn", 1));
  EXPECT_TRUE(feed->left().empty()) << "b still needs the group on both interfaces";
  unregister_universe(receivers, "b", reception("sacn", 1));
  EXPECT_EQ(feed->left(), (Pairs{{0xEFFF0001, eth0.address}, {0xEFFF0001, eth1.address}}));
  EXPECT_EQ(joined(), (Pairs{{0xEFFF1234, eth1.address}}));

  // Registering a connection again renews its joins on its new adapter.
  ASSERT_TRUE(register_universe(receivers, data, "d", reception("sacn", 0x1234, 0, 0, "10.0.0.1")).ok());
  EXPECT_EQ(joined(), (Pairs{{0xEFFF1234, eth0.address}}));
  EXPECT_TRUE(sockets.feed("Art-Net") == nullptr || sockets.feed("Art-Net")->joined().empty());
}

// The system keeps one membership per group and interface, whichever of the
// interface's addresses asked for it: a second address of an interface adds
// a count, not a join (which the system would refuse), and the group stays
// on the interface until the last registration there goes.
TEST(DmxMemberships, CountedPerInterfaceWhicheverAddressNamesIt) {
  // eth0 holds a 10.x and a 2.x address, as lighting networks often have it.
  const auto ip = [](const std::string& text) { return *net::parse_ipv4(text); };
  const net::MulticastInterface eth0{"eth0", ip("10.0.0.1")}, eth1{"eth1", ip("192.168.1.5")};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> registrations;  // id, adapter; all universe 1
    std::size_t joins;
    std::string deleted;
    std::vector<std::string> still_reached;  // addresses whose interface still receives the group after it
    std::vector<std::string> not_reached;
  } cases[] = {
      {"two addresses on one interface", {{"a", "10.0.0.1"}, {"b", "2.0.0.1"}}, 1, "a", {"2.0.0.1", "10.0.0.1"},
       {"192.168.1.5"}},
      {"0.0.0.0, then another address of an interface it covers", {{"a", "0.0.0.0"}, {"b", "2.0.0.1"}}, 2, "a",
       {"2.0.0.1"}, {"192.168.1.5"}},
      {"an address of an interface, then 0.0.0.0", {{"b", "2.0.0.1"}, {"a", "0.0.0.0"}}, 2, "b",
       {"10.0.0.1", "192.168.1.5"}, {}},
      {"an address no interface holds: counted by the address",
       {{"a", "10.9.9.9"}, {"b", "10.9.9.9"}, {"c", "10.0.0.1"}}, 2, "a", {"10.9.9.9", "10.0.0.1"}, {"192.168.1.5"}},
  };

  const std::uint32_t group = 0xEFFF0001;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSockets sockets;
    sockets.configure([&](FakeSocketFeed& f) {
      f.set_interfaces(std::vector{eth0, eth1});
      f.add_address(ip("10.0.0.1"), 2);
      f.add_address(ip("2.0.0.1"), 2);
      f.add_address(ip("192.168.1.5"), 3);
    });
    DmxReceivers receivers;
    receivers.open_socket = sockets.opener();
    DmxData data = make_shared_map<DmxUniverse>();
    LogCapture log;
    for (const auto& [id, adapter] : c.registrations) {
      ASSERT_TRUE(register_universe(receivers, data, id, sacn_at(1, adapter)).ok());
    }
    auto feed = sockets.feed("sACN");
    EXPECT_FALSE(log.contains("multicast join")) << log.text();
    EXPECT_EQ(feed->joined().size(), c.joins);

    const auto deleted = std::find_if(c.registrations.begin(), c.registrations.end(),
                                      [&](const auto& r) { return r.first == c.deleted; });
    unregister_universe(receivers, deleted->first, sacn_at(1, deleted->second));
    for (const auto& a : c.still_reached) EXPECT_TRUE(feed->receives(group, ip(a))) << a;
    for (const auto& a : c.not_reached) EXPECT_FALSE(feed->receives(group, ip(a))) << a;

    // The last one out leaves every join, each through the address it was made with.
    for (const auto& [id, adapter] : c.registrations) {
      if (id != c.deleted) unregister_universe(receivers, id, sacn_at(1, adapter));
    }
    auto sorted = [](auto v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(sorted(feed->left()), sorted(feed->joined()));
    for (const auto& a : {"10.0.0.1", "2.0.0.1", "192.168.1.5", "10.9.9.9"}) {
      EXPECT_FALSE(feed->receives(group, ip(a))) << a;
    }
  }
}

TEST(DmxMemberships, RefusedJoinsAreLoggedAndTheOthersKept) {
  const net::MulticastInterface eth0{"eth0", 0x0A000001}, eth1{"eth1", 0x0A000101}, eth2{"eth2", 0x0A000201};
  FakeSockets sockets;
  sockets.configure([&](FakeSocketFeed& f) {
    f.set_interfaces(std::vector{eth0, eth1, eth2});
    f.refuse_joins_on(eth1.address, "No such device");
    f.limit_memberships(4);
  });
  DmxReceivers receivers;
  receivers.open_socket = sockets.opener();
  DmxData data = make_shared_map<DmxUniverse>();

  LogCapture log;
  ASSERT_TRUE(register_universe(receivers, data, "a", reception("sacn", 1)).ok());
  EXPECT_TRUE(log.contains("warning orvi_lib::dmx::receiver: sACN: multicast join for universe 1 on eth1 (10.0.1.1) "
                           "failed (unicast still works): No such device"))
      << log.text();
  EXPECT_FALSE(log.contains("on eth0"));
  // Two places per universe: the third universe meets the socket's limit,
  // which is said once, however many joins it refuses.
  for (std::uint16_t u = 2; u <= 4; ++u) {
    ASSERT_TRUE(register_universe(receivers, data, "u" + std::to_string(u), reception("sacn", u)).ok());
  }
  const std::string limit = "sACN: this socket holds as many multicast groups as the system allows; universe 3 on "
                            "eth0 (10.0.0.1) and further groups are not joined (unicast still works): No buffer "
                            "space available";
  EXPECT_TRUE(log.contains(limit)) << log.text();
  EXPECT_EQ(log.text().find("as many multicast groups"), log.text().rfind("as many multicast groups"));
  EXPECT_EQ((*receivers.sacn.lock())->memberships.joined().size(), 4u);
  // Unicast reaches every universe, joined or not.
  auto feed = sockets.feed("sACN");
  feed->deliver(sacn_packet(4, {9}));
  ASSERT_TRUE(feed->wait_until_read());
  EXPECT_EQ(data->lock()->at("u4")[0], 9);

  // A list that cannot be had leaves the choice to the routing table.
  FakeSockets unlisted;
  unlisted.configure([](FakeSocketFeed& f) { f.set_interfaces(fail("SIOCGIFCONF: Operation not permitted")); });
  DmxReceivers other;
  other.open_socket = unlisted.opener();
  ASSERT_TRUE(register_universe(other, data, "x", reception("sacn", 7)).ok());
  EXPECT_TRUE(log.contains("sACN: cannot list the interfaces for universe 7, joining where the routing table says: "
                           "SIOCGIFCONF: Operation not permitted"));
  EXPECT_EQ(unlisted.feed("sACN")->joined(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0xEFFF0007, 0}}));
}

TEST_F(FedReceivers, ReceiverLifecycle) {
  LogCapture log;
  // Art-Net registers the port address: net 0, subnet 16 is net 1, subnet 0.
  ASSERT_TRUE(register_universe(receivers, data, "a", reception("artnet", 3, 0, 16)).ok());
  EXPECT_TRUE(log.contains("info orvi_lib::dmx::receiver: Art-Net: registered universe addr 259 \u2192 a"));
  feed(false, artnet_packet(259, {7}));
  EXPECT_EQ(image("a"), image_of({7}));

  // The last number out stops the receiver without waiting for its thread;
  // the next registration starts a new one with a socket of its own.
  unregister_universe(receivers, "a", reception("artnet", 19, 1, 0));
  unregister_universe(receivers, "art_target", reception("artnet", 0));
  EXPECT_TRUE(log.contains("Art-Net: unregistered universe addr 259"));
  EXPECT_FALSE(*receivers.artnet.lock());
  unregister_universe(receivers, "art_target", reception("artnet", 0));  // an empty slot: nothing
  ASSERT_TRUE(register_universe(receivers, data, "b", reception("artnet", 0)).ok());
  EXPECT_EQ(sockets.opened("Art-Net"), 2);
  feed(false, artnet_packet(0, {9}));
  EXPECT_EQ(image("b"), image_of({9}));
  (void)eventually([&] { return log.contains("Art-Net shared receiver stopping"); });
  EXPECT_TRUE(log.contains("info orvi_lib::dmx::receiver: Art-Net shared receiver stopping"));
}

TEST(DmxReception, OnlyTheTwoProtocolsReceiveAndAStartFailureLeavesTheSlotEmpty) {
  DmxConnection c;
  for (const char* other : {"", "SACN", "ArtNet", "midi"}) {
    c.protocol = other;
    EXPECT_FALSE(reception_of(c)) << other;
  }
  c.protocol = "artnet";
  c.net = 1;
  c.subnet = 2;
  c.universe = 0x13;
  EXPECT_EQ(reception_of(c)->number, 0x0123);
  EXPECT_EQ(reception_of(c)->protocol, &ARTNET);

  FakeSockets sockets;
  DmxReceivers receivers;
  receivers.open_socket = sockets.opener();
  DmxData data = make_shared_map<DmxUniverse>();
  sockets.refuse_next_open("Failed to bind sACN socket on 0.0.0.0:5568: Address already in use");
  auto refused = register_universe(receivers, data, "s", reception("sacn", 1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Failed to bind sACN socket on 0.0.0.0:5568: Address already in use");
  EXPECT_FALSE(*receivers.sacn.lock());
  EXPECT_TRUE(register_universe(receivers, data, "s", reception("sacn", 1)).ok());
  EXPECT_TRUE(*receivers.sacn.lock());
}
