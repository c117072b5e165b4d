// The start-up hook registers the stored DMX connections with the shared
// receivers: real sockets on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/startup.hpp"
#include "dmx/receiver.hpp"
#include "dmx_wire.hpp"
#include "persistence/settings_format.hpp"
#include "support/test_app.hpp"

using namespace orvi;

namespace {
// Shell hooks whose install_menu does nothing and reports success; app_setup gets this in place of
// a real shell.
class NoMenuShell : public ShellHooks {
 public:
  Status install_menu() override { return ok_status(); }
};

// Copies the registry's universe-to-connection-id pairs into a plain map while holding its lock,
// so the comparisons below work on a snapshot.
std::map<std::uint16_t, std::string> registered(const std::shared_ptr<UniverseRegistry>& registry) {
  auto r = registry->lock();
  return {r->begin(), r->end()};
}
}  // namespace

TEST(DmxStartup, RegistersExactProtocolsWithOneSharedReceiverEach) {
  test::TestApp t;
  PersistentSettings s;
  // Five stored connections: C spells its protocol "SACN" and E has none, so neither is expected
  // to register or log; only exact protocol names count.
  s.dmxConnections = {
      {"dmx_a", "A", "sacn", "127.0.0.1", 0, 0, 1, ""},
      {"dmx_b", "B", "sacn", "0.0.0.0", 0, 0, 2, ""},
      {"dmx_c", "C", "SACN", "0.0.0.0", 0, 0, 3, ""},
      {"dmx_d", "D", "artnet", "0.0.0.0", 1, 2, 3, ""},
      {"dmx_e", "E", "", "0.0.0.0", 0, 0, 4, ""},
  };
  const auto path = t.data_home().app_dir() / "settings.json";
  // The ofstream below does not create directories, so the app directory is made first.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << write_persistent_settings(s, false);

  test::LogCapture logs;
  NoMenuShell shell;
  ASSERT_TRUE(app_setup(t.app(), shell).ok());

  {
    // Both receiver slots stay locked only inside this block, released before packets are sent and
    // the data store is polled.
    auto sacn = t.app().dmx_receivers->sacn.lock();
    auto artnet = t.app().dmx_receivers->artnet.lock();
    ASSERT_TRUE(*sacn && *artnet);
    EXPECT_EQ(registered((*sacn)->registry), (std::map<std::uint16_t, std::string>{{1, "dmx_a"}, {2, "dmx_b"}}));
    // net 1, subnet 2, universe 3: port address 0x0123.
    EXPECT_EQ(registered((*artnet)->registry), (std::map<std::uint16_t, std::string>{{291, "dmx_d"}}));
  }
  EXPECT_TRUE(logs.contains("info orvi_lib: Auto-started sACN receiver for A (universe 1)")) << logs.text();
  EXPECT_TRUE(logs.contains("info orvi_lib: Auto-started sACN receiver for B (universe 2)"));
  EXPECT_TRUE(logs.contains("info orvi_lib: Auto-started Art-Net receiver for D"));
  EXPECT_FALSE(logs.contains(" for C")) << logs.text();
  EXPECT_FALSE(logs.contains(" for E"));

  test::Sender sender;
  // The packet goes out again on every poll until dmx_d's first slot reads 200, not just once.
  ASSERT_TRUE(test::eventually([&] {
    sender.artnet(test::artnet_packet(291, test::filled(512, 200)));
    auto data = t.app().dmx_data->lock();
    auto it = data->find("dmx_d");
    return it != data->end() && it->second[0] == 200;
  }));
}
