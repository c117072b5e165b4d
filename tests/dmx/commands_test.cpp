// The DMX connection and monitor commands, with the receivers on real UDP.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "app/startup_steps.hpp"
#include "dmx/adapters.hpp"
#include "dmx/receiver.hpp"
#include "dmx_wire.hpp"
#include "json/document.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;
using namespace std::chrono_literals;

namespace {

// Reports a failed command as a test failure, then reads the command's JSON answer as a
// DmxConnection.
DmxConnection parse_connection(const Expected<std::string>& text) {
  EXPECT_TRUE(text.ok()) << text.error();
  return json::read_text<DmxConnection>(*text).value();
}

// Builds the {"connectionId":"<id>"} argument that most of the DMX commands take.
std::string id_arg(const std::string& id) { return R"({"connectionId":")" + id + R"("})"; }

// Each test gets a fresh TestApp and a UDP Sender. TearDown deletes every connection the test left
// behind, so the next test can bind the protocol ports again.
class DmxCommands : public ::testing::Test {
 protected:
  void TearDown() override {
    // Takes the ids from the state rather than from the test. Errors from the deletes are ignored,
    // because a test may already have deleted some of its connections.
    for (const auto& c : t.app().state->lock()->dmx_connections) ids.push_back(c.id);
    for (const auto& id : ids) (void)t.call("delete_dmx_connection", id_arg(id));
    // 5568 is the sACN port and 6454 the Art-Net port. Both must be released before the next test
    // starts, or its receivers would fail to bind.
    EXPECT_TRUE(eventually([] { return port_is_free(5568) && port_is_free(6454); }));
  }

  // Reads the connection's 512-slot image through get_dmx_universe, the same path a client would
  // use.
  std::vector<std::uint8_t> universe(const std::string& id) {
    auto text = t.call("get_dmx_universe", id_arg(id));
    EXPECT_TRUE(text.ok()) << text.error();
    return json::read_text<std::vector<std::uint8_t>>(*text).value();
  }

  // Sends `slots` until the connection's first slot shows `slots[0]`.
  bool lands(const std::string& id, bool sacn, std::uint16_t number, std::uint8_t value) {
    // Resends the packet on every poll. A UDP packet that arrives before the receiver is bound is
    // simply lost, so a single send could miss. The check reads slot 0 back through the command.
    return eventually([&] {
      // For sACN, number is the universe; for Art-Net, it is the port address.
      if (sacn) sender.sacn(sacn_packet(number, {value}));
      else sender.artnet(artnet_packet(number, {value}));
      return universe(id)[0] == value;
    });
  }

  TestApp t;
  Sender sender;
  std::vector<std::string> ids;
};

}  // namespace

TEST_F(DmxCommands, CreateRegistersSacnUniverseOneAndAnswersTheRecord) {
  LogCapture log;
  auto a = parse_connection(t.call("create_dmx_connection", R"({"name":"Desk"})"));
  EXPECT_EQ(a.name, "Desk");
  EXPECT_EQ(a.protocol, "sacn");
  EXPECT_EQ(a.adapter, "0.0.0.0");
  EXPECT_EQ(a.net, 0);
  EXPECT_EQ(a.subnet, 0);
  EXPECT_EQ(a.universe, 1);
  EXPECT_EQ(a.color, "#667eea");
  EXPECT_EQ(a.id.rfind("dmx_", 0), 0u);
  // The registration log names the universe and the id of the connection it feeds.
  EXPECT_TRUE(log.contains("sACN: registered universe 1 \u2192 " + a.id));
  EXPECT_TRUE(lands(a.id, true, 1, 42));
  // The list holds exactly the one connection, serialized in the same compact form as the create
  // answer.
  EXPECT_EQ(*t.call("list_dmx_connections"), "[" + json::to_compact(a) + "]");

  std::vector<std::string> colors;
  // Eight more connections, so colors[0] belongs to the second connection created. The first got
  // #667eea; the second gets the next colour in the palette.
  for (int i = 0; i < 8; ++i) colors.push_back(parse_connection(t.call("create_dmx_connection", R"({"name":"x"})")).color);
  EXPECT_EQ(colors[0], "#a78bfa");
  EXPECT_EQ(colors[7], "#667eea");  // the ninth connection
}

// A second connection on a universe used to take it from the first; moving
// it elsewhere then left the first without reception.
TEST_F(DmxCommands, ConnectionsSharingAUniverseKeepReceivingWhateverTheOthersDo) {
  auto a = parse_connection(t.call("create_dmx_connection", R"({"name":"A"})"));
  auto b = parse_connection(t.call("create_dmx_connection", R"({"name":"B"})"));  // sACN universe 1 too
  ASSERT_TRUE(lands(a.id, true, 1, 5));
  // B gets the value without a packet of its own, because both connections are registered on sACN
  // universe 1.
  EXPECT_EQ(universe(b.id)[0], 5);

  // Moving B to Art-Net must leave A registered on sACN universe 1.
  parse_connection(t.call("update_dmx_connection", R"({"connectionId":")" + b.id + R"(","protocol":"artnet"})"));
  EXPECT_TRUE(lands(a.id, true, 1, 6));
  // With net and subnet both 0, Art-Net universe 1 has port address 1.
  EXPECT_TRUE(lands(b.id, false, 1, 7));
  EXPECT_EQ(universe(a.id)[0], 6);

  // Multicast: A and C join universe 1's group on loopback; deleting C
  // leaves the group joined for A.
  parse_connection(t.call("update_dmx_connection", R"({"connectionId":")" + a.id + R"(","adapter":"127.0.0.1"})"));
  auto c = parse_connection(t.call("create_dmx_connection", R"({"name":"C"})"));
  parse_connection(t.call("update_dmx_connection", R"({"connectionId":")" + c.id + R"(","adapter":"127.0.0.1"})"));
  sender.sacn(sacn_packet(1, {8}), "239.255.0.1");
  EXPECT_TRUE(eventually([&] { return universe(a.id)[0] == 8 && universe(c.id)[0] == 8; }));
  ASSERT_EQ(*t.call("delete_dmx_connection", id_arg(c.id)), "null");
  sender.sacn(sacn_packet(1, {9}), "239.255.0.1");
  EXPECT_TRUE(eventually([&] { return universe(a.id)[0] == 9; }));
  // B is on Art-Net, so it ignores this sACN traffic and still holds the 7 sent to it earlier.
  EXPECT_EQ(universe(b.id)[0], 7);
}

TEST_F(DmxCommands, UpdateRedoesReceptionOnlyForReceptionFields) {
  auto a = parse_connection(t.call("create_dmx_connection", R"({"name":"A"})"));
  ASSERT_TRUE(lands(a.id, true, 1, 5));

  // The name alone keeps registration and image.
  auto u = parse_connection(t.call("update_dmx_connection", R"({"connectionId":")" + a.id + R"(","name":"B"})"));
  EXPECT_EQ(u.name, "B");
  EXPECT_EQ(universe(a.id)[0], 5);
  EXPECT_TRUE(lands(a.id, true, 1, 6));

  // The same universe again still clears the image and registers anew.
  u = parse_connection(t.call("update_dmx_connection", R"({"connectionId":")" + a.id + R"(","universe":1})"));
  EXPECT_EQ(u.universe, 1);
  // Registering again empties the connection's image, so get_all_dmx_universes holds no entries.
  // get_dmx_universe then answers 512 zeros.
  EXPECT_EQ(*t.call("get_all_dmx_universes"), "{}");
  EXPECT_EQ(universe(a.id), std::vector<std::uint8_t>(512, 0));
  EXPECT_TRUE(lands(a.id, true, 1, 7));

  // To Art-Net with net 0, subnet 16, universe 19: port address 0x0103.
  u = parse_connection(t.call("update_dmx_connection", R"({"connectionId":")" + a.id +
                                                          R"(","protocol":"artnet","subnet":16,"universe":19,"net":null})"));
  EXPECT_EQ(u.protocol, "artnet");
  EXPECT_EQ(u.subnet, 16);
  EXPECT_EQ(u.universe, 19);
  // Leaving sACN frees port 5568, because no other connection uses that port.
  EXPECT_TRUE(eventually([] { return port_is_free(5568); }));
  EXPECT_TRUE(lands(a.id, false, 0x0103, 8));

  // Any other protocol: stored, nothing registered, and start refuses it.
  u = parse_connection(t.call("update_dmx_connection", R"({"connectionId":")" + a.id + R"(","protocol":"midi"})"));
  EXPECT_EQ(u.protocol, "midi");
  // The unknown protocol registers nothing, so the Art-Net port is freed as well.
  EXPECT_TRUE(eventually([] { return port_is_free(6454); }));
  EXPECT_EQ(t.call("start_dmx_receiver", id_arg(a.id)).error(), "Unknown protocol: midi");
  // Stop answers null even for a connection that has no receiver.
  EXPECT_EQ(*t.call("stop_dmx_receiver", id_arg(a.id)), "null");

  EXPECT_EQ(t.call("update_dmx_connection", R"({"connectionId":"dmx_x","universe":300})").error(),
            "DMX connection 'dmx_x' not found");
  // A net of 256 is refused.
  EXPECT_FALSE(t.call("update_dmx_connection", R"({"connectionId":")" + a.id + R"(","net":256})").ok());
}

TEST_F(DmxCommands, StopKeepsTheImageAndStartRegistersAgain) {
  auto a = parse_connection(t.call("create_dmx_connection", R"({"name":"A"})"));
  ASSERT_TRUE(lands(a.id, true, 1, 9));
  EXPECT_EQ(*t.call("stop_dmx_receiver", id_arg(a.id)), "null");
  EXPECT_TRUE(eventually([] { return port_is_free(5568); }));
  // Stopping unregisters the connection but leaves its last image readable.
  EXPECT_EQ(universe(a.id)[0], 9);
  EXPECT_EQ(*t.call("start_dmx_receiver", id_arg(a.id)), "null");
  EXPECT_TRUE(lands(a.id, true, 1, 10));
  // On the only registered connection, start replaces the receiver at once.
  EXPECT_EQ(*t.call("start_dmx_receiver", id_arg(a.id)), "null");
  EXPECT_TRUE(lands(a.id, true, 1, 11));
  // All three commands give the same error for an unknown id.
  for (const char* c : {"start_dmx_receiver", "stop_dmx_receiver", "delete_dmx_connection"}) {
    EXPECT_EQ(t.call(c, id_arg("nope")).error(), "DMX connection 'nope' not found") << c;
  }
}

TEST_F(DmxCommands, DeletingTheLastConnectionFreesThePortAndANewOneBindsAgain) {
  auto a = parse_connection(t.call("create_dmx_connection", R"({"name":"A"})"));
  parse_connection(t.call("update_dmx_connection", R"({"connectionId":")" + a.id + R"(","protocol":"artnet"})"));
  ASSERT_TRUE(lands(a.id, false, 1, 3));
  // The Art-Net port stays bound for as long as one Art-Net connection exists.
  ASSERT_FALSE(port_is_free(6454));
  ASSERT_EQ(*t.call("delete_dmx_connection", id_arg(a.id)), "null");
  // The port must be released within one second of the delete.
  EXPECT_TRUE(eventually([] { return port_is_free(6454); }, 1000ms));
  EXPECT_EQ(*t.call("get_all_dmx_universes"), "{}");
  EXPECT_EQ(*t.call("list_dmx_connections"), "[]");

  auto b = parse_connection(t.call("create_dmx_connection", R"({"name":"B"})"));
  // Checked without waiting, so creating the connection binds the sACN port before it answers.
  EXPECT_FALSE(port_is_free(5568));
  EXPECT_TRUE(lands(b.id, true, 1, 4));
}

// An update that redoes reception registers again only after a pause; what
// it registers then is what the state holds by that time.
TEST_F(DmxCommands, ReceptionAfterThePauseFollowsWhatCameMeanwhile) {
  // Sends the update through the dispatcher without waiting for it to finish. The answer callback
  // fulfils a shared promise. The callback holds a shared pointer to the promise, so the promise
  // lives until the callback has run.
  auto update = [&](const std::string& args) {
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = answer->get_future();
    t.dispatcher().invoke("update_dmx_connection", args,
                          [answer](bool ok, std::string text) { answer->set_value({ok, std::move(text)}); });
    return future;
  };
  // Waits up to 5 seconds for an update's answer and expects it to have succeeded.
  auto answered = [](std::future<std::pair<bool, std::string>>& f) {
    EXPECT_EQ(f.wait_for(5s), std::future_status::ready);
    auto [ok, text] = f.get();
    EXPECT_TRUE(ok) << text;
  };

  // Deleted during the pause: nothing receives for it afterwards.
  auto a = parse_connection(t.call("create_dmx_connection", R"({"name":"A"})"));
  auto moved = update(R"({"connectionId":")" + a.id + R"(","protocol":"artnet"})");
  // Commands run side by side: the delete goes once the update is in the state.
  ASSERT_TRUE(eventually([&] { return t.app().state->lock()->dmx_connections.at(0).protocol == "artnet"; }));
  // The delete lands while the update is still pausing before it registers again.
  ASSERT_EQ(*t.call("delete_dmx_connection", id_arg(a.id)), "null");
  // The update still answers success, even though its connection is gone.
  answered(moved);
  // Neither port ends up bound, because the delayed registration found no connection to register.
  EXPECT_TRUE(eventually([] { return port_is_free(6454) && port_is_free(5568); }, 1000ms));
  EXPECT_EQ(*t.call("get_all_dmx_universes"), "{}");

  // Two updates within the pause: only the later reception stays.
  auto b = parse_connection(t.call("create_dmx_connection", R"({"name":"B"})"));
  auto first = update(R"({"connectionId":")" + b.id + R"(","protocol":"artnet"})");
  // Updates run side by side: the second goes once the first is in the state.
  ASSERT_TRUE(eventually([&] { return t.app().state->lock()->dmx_connections.at(0).protocol == "artnet"; }));
  // Issued while the first update is still in its pause.
  auto second = update(R"({"connectionId":")" + b.id + R"(","protocol":"sacn","universe":7})");
  answered(first);
  answered(second);
  // The Art-Net registration from the first update is never left running.
  EXPECT_TRUE(eventually([] { return port_is_free(6454); }, 1000ms));
  // Only the later update's sACN universe 7 receives.
  EXPECT_TRUE(lands(b.id, true, 7, 9));
}

TEST_F(DmxCommands, AnUnbindablePortWarnsOnCreateAndFailsStart) {
  std::string id;
  {
    // Holds port 5568 for the block, so every sACN bind inside it fails.
    PortBlocker blocker(5568);
    LogCapture log;
    auto a = parse_connection(t.call("create_dmx_connection", R"({"name":"A"})"));
    id = a.id;
    const std::string error = "Failed to bind sACN socket on 0.0.0.0:5568: Address already in use";
    // Create still succeeds and returns the record; the bind failure is only logged as a warning.
    EXPECT_TRUE(log.contains("warning orvi_lib::commands::dmx: sACN add failed for new connection: " + error))
        << log.text();
    EXPECT_EQ(t.call("start_dmx_receiver", id_arg(id)).error(), error);
    // Update reports the bind error, but the new universe is stored anyway, as the next line
    // checks.
    EXPECT_EQ(t.call("update_dmx_connection", R"({"connectionId":")" + id + R"(","universe":4})").error(), error);
    EXPECT_EQ(t.app().state->lock()->dmx_connections[0].universe, 4);  // kept
  }
  // The blocker has gone out of scope, so start can now bind and receive on the kept universe 4.
  EXPECT_EQ(*t.call("start_dmx_receiver", id_arg(id)), "null");
  EXPECT_TRUE(lands(id, true, 4, 1));
}

TEST_F(DmxCommands, StartupRegistersStoredConnections) {
  {
    auto state = t.app().state->lock();
    // An Art-Net connection on net 1, subnet 2, universe 3; an sACN connection on loopback,
    // universe 7; and one with an unknown protocol.
    state->dmx_connections = {
        {"dmx_a", "A", "artnet", "0.0.0.0", 1, 2, 3, "#667eea"},
        {"dmx_s", "S", "sacn", "127.0.0.1", 0, 0, 7, "#a78bfa"},
        {"dmx_o", "O", "other", "0.0.0.0", 0, 0, 1, "#f472b6"},
    };
  }
  LogCapture log;
  {
    PortBlocker blocker(5568);
    autostart_dmx_receivers(t.app());
  }
  EXPECT_TRUE(log.contains("info orvi_lib: Auto-started Art-Net receiver for A"));
  // The sACN connections share a single receiver, so the bind failure is logged against that
  // receiver, and S is not started.
  EXPECT_TRUE(log.contains("warning orvi_lib: Failed to create shared sACN receiver: Failed to bind sACN socket"));
  EXPECT_FALSE(log.contains("Auto-started sACN"));
  // A connection with an unknown protocol is skipped without any log line.
  EXPECT_FALSE(log.contains("for O"));
  // In Art-Net, the port address is net<<8 | subnet<<4 | universe, so net 1, subnet 2, universe 3
  // gives 0x0123.
  EXPECT_TRUE(lands("dmx_a", false, 0x0123, 12));
  // A second run, after the blocker is gone, lets the shared sACN receiver bind and S start.
  autostart_dmx_receivers(t.app());
  EXPECT_TRUE(log.contains("info orvi_lib: Auto-started sACN receiver for S (universe 7)"));
  EXPECT_TRUE(lands("dmx_s", true, 7, 13));
}

TEST(DmxMonitor, UniversesAndAdapters) {
  TestApp t;
  EXPECT_EQ(*t.call("get_all_dmx_universes"), "{}");
  // An unknown id, here the empty one, answers 512 zeros instead of an error.
  EXPECT_EQ(*t.call("get_dmx_universe", R"({"connectionId":""})"),
            json::to_compact(std::vector<std::uint8_t>(512, 0)));
  {
    DmxUniverse u{};
    u[0] = 1;
    u[511] = 255;
    // Writes straight into the image map, bypassing the receivers, so the commands read exactly
    // this image.
    t.app().dmx_data->lock()->emplace("dmx_1", u);
  }
  // get_all_dmx_universes answers a JSON object keyed by connection id.
  auto all = json::parse(*t.call("get_all_dmx_universes")).value();
  ASSERT_EQ(all.members.size(), 1u);
  EXPECT_EQ(all.members[0].key, "dmx_1");
  auto one = json::read_text<std::vector<std::uint8_t>>(*t.call("get_dmx_universe", R"({"connectionId":"dmx_1"})"));
  ASSERT_EQ(one->size(), 512u);
  EXPECT_EQ((*one)[0], 1);
  EXPECT_EQ((*one)[511], 255);

  auto adapters = json::read_text<std::vector<NetworkAdapter>>(*t.call("get_network_adapters")).value();
  ASSERT_FALSE(adapters.empty());
  EXPECT_EQ(adapters[0], (NetworkAdapter{"Localhost", "127.0.0.1"}));
  auto listed = enumerate_ipv4_interfaces().value();
  std::vector<NetworkAdapter> expected{{"Localhost", "127.0.0.1"}};
  for (auto& a : listed) {
    if (a.ip != "127.0.0.1") expected.push_back(a);
  }
  EXPECT_EQ(adapters, expected);
  // The JSON form uses the fields name and ip.
  EXPECT_EQ(json::to_compact(adapters[0]), R"({"name":"Localhost","ip":"127.0.0.1"})");
}

TEST(DmxMonitor, AdapterListKeepsEveryAddressAndFallsBackOnFailure) {
  // The enumerator is passed in, so the test can feed fixed results or a failure.
  auto adapters = list_network_adapters([]() -> Expected<std::vector<NetworkAdapter>> {
    return std::vector<NetworkAdapter>{
        {"lo", "127.0.0.1"}, {"lo", "127.0.0.2"}, {"eth0", "10.0.0.2"}, {"eth0", "10.0.0.3"}};
  });
  EXPECT_EQ(adapters, (std::vector<NetworkAdapter>{
                          {"Localhost", "127.0.0.1"}, {"lo", "127.0.0.2"}, {"eth0", "10.0.0.2"}, {"eth0", "10.0.0.3"}}));

  LogCapture log;
  // When enumeration fails, the function logs a warning with the error text and falls back to a
  // default list.
  adapters = list_network_adapters([]() -> Expected<std::vector<NetworkAdapter>> { return fail("step 2: code 55"); });
  EXPECT_TRUE(log.contains(
      "warning orvi_lib::dmx::receiver: Network interface enumeration failed, using fallback: step 2: code 55"));
  // The fallback holds Localhost, optionally followed by one LAN entry with a different address,
  // so the test accepts either form.
  ASSERT_GE(adapters.size(), 1u);
  ASSERT_LE(adapters.size(), 2u);
  EXPECT_EQ(adapters[0], (NetworkAdapter{"Localhost", "127.0.0.1"}));
  if (adapters.size() == 2) {
    EXPECT_EQ(adapters[1].name, "LAN");
    EXPECT_NE(adapters[1].ip, "127.0.0.1");
  }
}
