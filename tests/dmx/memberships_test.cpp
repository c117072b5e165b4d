// sACN multicast on a lighting network without a default route, in network
// namespaces the test makes. On the default adapter "0.0.0.0" the receiver
// joins each universe's group on every interface that can receive
// multicast, a desk on the other side reaches it over each link, leaving
// drops every join, and the system's per-socket limit is met gracefully.
// Connections on two addresses of one card share the card's membership.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "dmx/receiver.hpp"
#include "json/document.hpp"
#include "support/dmx_packets.hpp"
#include "support/dmx_receptions.hpp"
#include "support/test_app.hpp"
#include "dmx_wire.hpp"
#include "test_network.hpp"

using namespace orvi;
using namespace orvi::test;

namespace {

// The groups the system has joined, as "device group" with the group in
// dotted form, read from inside the namespace.
std::set<std::string> kernel_memberships() {
  std::ifstream igmp("/proc/thread-self/net/igmp");
  std::set<std::string> out;
  std::string line, device;
  while (std::getline(igmp, line)) {
    std::istringstream fields(line);
    if (line.empty()) continue;
    if (line[0] != '\t') {  // "<index>\t<device> : ..."
      std::string index;
      fields >> index >> device;
      continue;
    }
    std::string hex;
    fields >> hex;
    in_addr a{};
    a.s_addr = static_cast<in_addr_t>(std::stoul(hex, nullptr, 16));  // as stored: network order
    out.insert(device + " " + inet_ntoa(a));
  }
  return out;
}

// A desk's socket on its side of the network, sending through one link.
class Desk {
 public:
  explicit Desk(TestNetwork& network)
      : fd_(network.on_desk_side([] { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); })) {}
  ~Desk() { ::close(fd_); }
  void send(const Bytes& packet, int link, const std::string& to) {
    in_addr out{};
    ::inet_pton(AF_INET, TestNetwork::desk_address(link).c_str(), &out);
    ASSERT_EQ(::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out), 0) << std::strerror(errno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(dmx::SACN_PORT);
    ::inet_pton(AF_INET, to.c_str(), &a.sin_addr);
    ASSERT_GE(::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0)
        << "to " << to << " through link " << link << ": " << std::strerror(errno);
  }

 private:
  int fd_;
};

}  // namespace

TEST(DmxMulticastOnEveryInterface, ADeskWithoutADefaultRouteReachesTheDefaultAdapter) {
  if (auto why = TestNetwork::unavailable(); !why.empty()) GTEST_SKIP() << "skipped: " << why;
  TestNetwork network;
  ASSERT_EQ(network.error(), "");

  // Where the routing table says is nowhere here: the old way fails.
  EXPECT_EQ(network.on_program_side([] {
    auto s = net::UdpReceiveSocket::open();
    return s->join_multicast(dmx::sacn_multicast_group(1), 0).error;
  }),
            "No such device");

  DmxReceivers receivers;
  receivers.open_socket = [&](const DmxSocketSpec& spec) {
    return network.on_program_side([&] { return open_dmx_socket(spec); });
  };
  DmxData data = make_shared_map<DmxUniverse>();
  auto image = [&](const std::string& id) -> int {
    auto images = data->lock();
    auto it = images->find(id);
    return it == images->end() ? -1 : it->second[0];
  };

  LogCapture log;
  ASSERT_TRUE(register_universe(receivers, data, "a", sacn_at(1, "0.0.0.0")).ok());
  ASSERT_TRUE(register_universe(receivers, data, "b", sacn_at(2, "not an address")).ok());
  ASSERT_TRUE(register_universe(receivers, data, "c", sacn_at(2, "0.0.0.0")).ok());
  EXPECT_FALSE(log.contains("failed")) << log.text();
  // Both multicast links, each group once; not the link without multicast.
  const std::set<std::string> both_groups = {"p1 239.255.0.1", "p1 239.255.0.2", "p2 239.255.0.1", "p2 239.255.0.2"};
  auto joined = [&] {
    auto all = network.on_program_side(kernel_memberships);
    std::erase_if(all, [](const std::string& m) { return m.find(" 239.255.") == std::string::npos; });
    return all;
  };
  EXPECT_EQ(joined(), both_groups);

  Desk desk(network);
  desk.send(sacn_packet(1, {11}), 1, "239.255.0.1");
  EXPECT_TRUE(eventually([&] { return image("a") == 11; }));
  desk.send(sacn_packet(1, {12}), 2, "239.255.0.1");
  EXPECT_TRUE(eventually([&] { return image("a") == 12; }));
  desk.send(sacn_packet(2, {13}), 2, "239.255.0.2");
  EXPECT_TRUE(eventually([&] { return image("b") == 13 && image("c") == 13; }));

  // A group stays joined while a connection needs it, and is left on every
  // interface when the last one goes.
  unregister_universe(receivers, "b", sacn_at(2, "not an address"));
  EXPECT_EQ(joined(), both_groups);
  unregister_universe(receivers, "c", sacn_at(2, "0.0.0.0"));
  EXPECT_EQ(joined(), (std::set<std::string>{"p1 239.255.0.1", "p2 239.255.0.1"}));
  desk.send(sacn_packet(1, {14}), 1, "239.255.0.1");
  EXPECT_TRUE(eventually([&] { return image("a") == 14; }));

  // The system allows a socket so many groups (net.ipv4.igmp_max_memberships,
  // 20 unless changed): past it, one warning, and what was joined stays.
  const int limit = network.on_program_side([] {
    std::ifstream f("/proc/sys/net/ipv4/igmp_max_memberships");
    int n = 0;
    f >> n;
    return n;
  });
  ASSERT_GT(limit, 0);
  const std::uint16_t last = static_cast<std::uint16_t>(limit / 2 + 2);  // two links per universe
  for (std::uint16_t u = 2; u <= last; ++u) {
    ASSERT_TRUE(register_universe(receivers, data, "u" + std::to_string(u), sacn_at(u, "0.0.0.0")).ok());
  }
  EXPECT_EQ(joined().size(), static_cast<std::size_t>(limit));
  const std::string text = log.text();
  const auto warning = text.find("as many multicast groups as the system allows");
  ASSERT_NE(warning, std::string::npos) << text;
  EXPECT_EQ(warning, text.rfind("as many multicast groups as the system allows"));
  EXPECT_EQ(text.find("multicast join for universe"), std::string::npos) << text;
  // Unicast still reaches a universe that could not join.
  desk.send(sacn_packet(last, {15}), 1, TestNetwork::program_address(1));
  EXPECT_TRUE(eventually([&] { return image("u" + std::to_string(last)) == 15; }));
}

// The system keeps a membership per card, not per address: connections on
// two addresses of one card, and one on "0.0.0.0", share it, and deleting
// one leaves the others receiving multicast.
TEST(DmxMulticastOnOneCard, TwoAddressesOfOneCardKeepTheGroupUntilTheLastGoes) {
  if (auto why = TestNetwork::unavailable(); !why.empty()) GTEST_SKIP() << "skipped: " << why;
  TestNetwork network;
  ASSERT_EQ(network.error(), "");
  ASSERT_TRUE(network.add_second_address(1)) << network.error();

  TestApp t;
  t.app().dmx_receivers->open_socket = [&](const DmxSocketSpec& spec) {
    return network.on_program_side([&] { return open_dmx_socket(spec); });
  };
  auto id_arg = [](const std::string& id) { return R"({"connectionId":")" + id + R"("})"; };
  auto create = [&](const std::string& adapter) {
    auto made = answer_as<DmxConnection>(t.call("create_dmx_connection", R"({"name":"Desk"})"));
    auto changed = answer_as<DmxConnection>(t.call(
        "update_dmx_connection", R"({"connectionId":")" + made.id + R"(","adapter":")" + adapter + R"("})"));
    EXPECT_EQ(changed.adapter, adapter);
    return made.id;
  };
  auto first_slot = [&](const std::string& id) {
    auto slots = answer_as<std::vector<std::uint8_t>>(t.call("get_dmx_universe", id_arg(id)));
    return slots.empty() ? -1 : slots[0];
  };
  auto card_has_group = [&] { return network.on_program_side(kernel_memberships).count("p1 239.255.0.1") > 0; };
  Desk desk(network);
  // Multicast for universe 1 over the card's link until the connection shows it.
  auto reaches = [&](const std::string& id, std::uint8_t value) {
    return eventually([&] {
      desk.send(sacn_packet(1, {value}), 1, "239.255.0.1");
      return first_slot(id) == value;
    });
  };

  LogCapture log;
  // The first joins through the card's second address, so that each later
  // connection names another address of the card than the join did.
  const std::string first = create(TestNetwork::second_program_address(1));
  const std::string second = create(TestNetwork::program_address(1));
  EXPECT_FALSE(log.contains("multicast join")) << log.text();
  EXPECT_TRUE(card_has_group());
  EXPECT_TRUE(reaches(first, 21));
  EXPECT_TRUE(reaches(second, 22));

  auto remove = [&](const std::string& id) {
    ASSERT_TRUE(t.call("delete_dmx_connection", id_arg(id)).ok());
  };
  remove(first);
  EXPECT_TRUE(card_has_group());
  EXPECT_TRUE(reaches(second, 23));

  // "0.0.0.0" names the card by its first address: the same membership.
  const std::string everywhere = answer_as<DmxConnection>(t.call("create_dmx_connection", R"({"name":"All"})")).id;
  remove(second);
  EXPECT_TRUE(card_has_group());
  EXPECT_TRUE(reaches(everywhere, 24));

  remove(everywhere);
  EXPECT_FALSE(card_has_group());
  EXPECT_FALSE(log.contains("multicast join")) << log.text();
}
