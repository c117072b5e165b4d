// The start-up hook registers the stored DMX connections with the shared
// receivers: real sockets on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/startup.hpp"
#include "dmx/receiver.hpp"
#include "dmx_wire.hpp"
#include "persistence/settings_format.hpp"
#include "support/test_app.hpp"

using namespace orvi;

namespace {
class NoMenuShell : public ShellHooks {
 public:
  Status install_menu() override { return ok_status(); }
};

using Registered = std::map<std::uint16_t, std::vector<std::string>>;

Registered registered(const std::shared_ptr<UniverseRegistry>& registry) {
  auto r = registry->lock();
  return {r->begin(), r->end()};
}
}  // namespace

TEST(DmxStartup, RegistersExactProtocolsWithOneSharedReceiverEach) {
  test::TestApp t;
  PersistentSettings s;
  s.dmxConnections = {
      {"dmx_a", "A", "sacn", "127.0.0.1", 0, 0, 1, ""},
      {"dmx_b", "B", "sacn", "0.0.0.0", 0, 0, 2, ""},
      {"dmx_c", "C", "SACN", "0.0.0.0", 0, 0, 3, ""},
      {"dmx_d", "D", "artnet", "0.0.0.0", 1, 2, 3, ""},
      {"dmx_e", "E", "", "0.0.0.0", 0, 0, 4, ""},
  };
  const auto path = t.data_home().app_dir() / "settings.json";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << write_persistent_settings(s, false);

  test::LogCapture logs;
  NoMenuShell shell;
  ASSERT_TRUE(app_setup(t.app(), shell).ok());

  {
    auto sacn = t.app().dmx_receivers->sacn.lock();
    auto artnet = t.app().dmx_receivers->artnet.lock();
    ASSERT_TRUE(*sacn && *artnet);
    EXPECT_EQ(registered((*sacn)->registry), (Registered{{1, {"dmx_a"}}, {2, {"dmx_b"}}}));
    // net 1, subnet 2, universe 3: port address 0x0123.
    EXPECT_EQ(registered((*artnet)->registry), (Registered{{291, {"dmx_d"}}}));
  }
  EXPECT_TRUE(logs.contains("info orvi_lib: Auto-started sACN receiver for A (universe 1)")) << logs.text();
  EXPECT_TRUE(logs.contains("info orvi_lib: Auto-started sACN receiver for B (universe 2)"));
  EXPECT_TRUE(logs.contains("info orvi_lib: Auto-started Art-Net receiver for D"));
  EXPECT_FALSE(logs.contains(" for C")) << logs.text();
  EXPECT_FALSE(logs.contains(" for E"));

  test::Sender sender;
  ASSERT_TRUE(test::eventually([&] {
    sender.artnet(test::artnet_packet(291, test::filled(512, 200)));
    auto data = t.app().dmx_data->lock();
    auto it = data->find("dmx_d");
    return it != data->end() && it->second[0] == 200;
  }));
}

// Connections made, changed and deleted by commands are in the settings file
// at once, so the next start brings them back and receives them.
TEST(DmxStartup, ConnectionsMadeByCommandsComeBackAfterARestart) {
  std::string settings_text;
  std::string kept;
  {
    test::TestApp before;
    kept = test::answer_as<DmxConnection>(before.call("create_dmx_connection", R"({"name":"Desk"})")).id;
    const auto gone = test::answer_as<DmxConnection>(before.call("create_dmx_connection", R"({"name":"Spare"})")).id;
    ASSERT_TRUE(before.call("update_dmx_connection",
                            R"({"connectionId":")" + kept + R"(","protocol":"artnet","net":1,"universe":5})")
                    .ok());
    ASSERT_TRUE(before.call("delete_dmx_connection", R"({"connectionId":")" + gone + R"("})").ok());
    std::ifstream in(before.data_home().app_dir() / "settings.json");
    settings_text.assign(std::istreambuf_iterator<char>(in), {});
  }  // the program ends here, with nothing saved on the way out

  test::TestApp after;
  std::filesystem::create_directories(after.data_home().app_dir());
  std::ofstream(after.data_home().app_dir() / "settings.json") << settings_text;
  NoMenuShell shell;
  ASSERT_TRUE(app_setup(after.app(), shell).ok());
  const auto connections = after.app().state->lock()->dmx_connections;
  ASSERT_EQ(connections.size(), 1u) << settings_text;
  EXPECT_EQ(connections[0].id, kept);
  EXPECT_EQ(connections[0].name, "Desk");
  EXPECT_EQ(connections[0].protocol, "artnet");
  EXPECT_EQ(connections[0].net, 1);
  EXPECT_EQ(connections[0].universe, 5);

  test::Sender sender;
  sender.artnet(test::artnet_packet(0x0105, {77}));
  EXPECT_TRUE(test::eventually([&] {
    auto data = after.app().dmx_data->lock();
    auto it = data->find(kept);
    return it != data->end() && it->second[0] == 77;
  }));
}
