// Every command that saves the settings file rewrites it on disk. Commands of
// other families that save it add their rows to this table.
#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "support/fake_receive_socket.hpp"
#include "support/settings_on_disk.hpp"

using namespace orvi;
using orvi::test::path_arg;
using orvi::test::SettingsSaveCase;
using orvi::test::TempDir;
using orvi::test::TestApp;

namespace {

// Folders that outlive a single case's TestApp.
TempDir& scratch() {
  // One static folder is shared by every case, so paths like Gig.orvi and chosen-presets are the
  // same in all rows.
  static TempDir dir;
  return dir;
}

// DMX receivers read sockets the test feeds: no fixed port is bound here.
std::string with_fed_dmx_sockets(TestApp& t) {
  // The fake sockets are static and shared by every case's app. Replacing open_socket makes DMX
  // receivers read from them instead of binding a port.
  static orvi::test::FakeSockets sockets;
  t.app().dmx_receivers->open_socket = sockets.opener();
  // The arguments are returned, so this function doubles as the argument builder of the
  // create_dmx_connection row.
  return R"({"name":"Desk"})";
}

// Creates one DMX connection, then builds arguments from its id. `more` must be empty or begin
// with a comma, because it is pasted after the id.
std::string dmx_connection_arg(TestApp& t, const std::string& more) {
  with_fed_dmx_sockets(t);
  EXPECT_TRUE(t.call("create_dmx_connection", R"({"name":"Desk"})").ok());
  // Index 0 is the connection just created, which is the only one.
  return R"({"connectionId":")" + t.app().state->lock()->dmx_connections[0].id + R"(")" + more + "}";
}

std::vector<SettingsSaveCase> cases() {
  const auto show = scratch().path() / "Gig.orvi";
  const auto import_file = scratch().path() / "import.json";
  const auto chosen = scratch().path() / "chosen-presets";
  return {
      {"update_theme", [](TestApp&) { return R"({"theme":"light"})"; },
       [](const PersistentSettings& r) { return r.settings.theme == "light"; }},
      {"update_processing_rate", [](TestApp&) { return R"({"rate":30})"; },
       [](const PersistentSettings& r) { return r.settings.processingRate == 30; }},
      {"clear_settings",
       [](TestApp& t) {
         // A connection is put into the state so that clearing has something to remove. The check
         // expects default settings.
         t.app().state->lock()->osc_connections = {{"osc_1", "O"}};
         return "{}";
       },
       [](const PersistentSettings& r) { return r == PersistentSettings{}; }},
      {"import_settings",
       [=](TestApp& t) {
         // Sets theme black, exports it, then clears it, so only the import can bring "black"
         // back.
         EXPECT_TRUE(t.call("update_theme", R"({"theme":"black"})").ok());
         EXPECT_TRUE(t.call("export_settings", path_arg(import_file)).ok());
         EXPECT_TRUE(t.call("clear_settings").ok());
         return path_arg(import_file);
       },
       [](const PersistentSettings& r) { return r.settings.theme == "black"; }},
      {"save_show", [=](TestApp&) { return path_arg(show); },
       [=](const PersistentSettings& r) { return r.lastShowPath == show.string(); }},
      {"open_show",
       [=](TestApp& t) {
         // Saving and then starting a new show clears the last show path. The check then sees
         // open_show set it again.
         EXPECT_TRUE(t.call("save_show", path_arg(show)).ok());
         EXPECT_TRUE(t.call("new_show").ok());
         return path_arg(show);
       },
       [=](const PersistentSettings& r) { return r.lastShowPath == show.string(); }},
      {"new_show",
       [=](TestApp& t) {
         // Saving first sets the last show path, so the check sees new_show clear it.
         EXPECT_TRUE(t.call("save_show", path_arg(show)).ok());
         return "{}";
       },
       [](const PersistentSettings& r) { return !r.lastShowPath; }},
      {"set_preset_path", [=](TestApp&) { return path_arg(chosen); },
       [=](const PersistentSettings& r) { return r.settings.presetPath == chosen.string(); }},
      {"reset_preset_path",
       [=](TestApp& t) {
         // A path is set first, so reset has one to remove.
         EXPECT_TRUE(t.call("set_preset_path", path_arg(chosen)).ok());
         return "{}";
       },
       [](const PersistentSettings& r) { return !r.settings.presetPath; }},
      {"create_osc_connection", [](TestApp&) { return R"({"name":"Lights"})"; },
       [](const PersistentSettings& r) { return r.oscConnections.size() == 1 && r.oscConnections[0].name == "Lights"; }},
      {"update_osc_connection",
       [](TestApp& t) {
         EXPECT_TRUE(t.call("create_osc_connection", R"({"name":"Lights"})").ok());
         // The arguments change only the port of the connection just created.
         return R"({"connectionId":")" + t.app().state->lock()->osc_connections[0].id + R"(","port":9100})";
       },
       [](const PersistentSettings& r) { return r.oscConnections.size() == 1 && r.oscConnections[0].port == 9100; }},
      {"delete_osc_connection",
       [](TestApp& t) {
         EXPECT_TRUE(t.call("create_osc_connection", R"({"name":"Lights"})").ok());
         // Deleting the only connection should leave the saved list empty.
         return R"({"connectionId":")" + t.app().state->lock()->osc_connections[0].id + R"("})";
       },
       [](const PersistentSettings& r) { return r.oscConnections.empty(); }},
      {"create_dmx_connection", with_fed_dmx_sockets,
       [](const PersistentSettings& r) { return r.dmxConnections.size() == 1 && r.dmxConnections[0].name == "Desk"; }},
      {"update_dmx_connection", [](TestApp& t) { return dmx_connection_arg(t, R"(,"name":"Stage")"); },
       [](const PersistentSettings& r) { return r.dmxConnections.size() == 1 && r.dmxConnections[0].name == "Stage"; }},
      // Reception redone: saved once the connection is registered again.
      {"update_dmx_connection", [](TestApp& t) { return dmx_connection_arg(t, R"(,"universe":7)"); },
       [](const PersistentSettings& r) { return r.dmxConnections.size() == 1 && r.dmxConnections[0].universe == 7; }},
      {"delete_dmx_connection", [](TestApp& t) { return dmx_connection_arg(t, ""); },
       [](const PersistentSettings& r) { return r.dmxConnections.empty(); }},
  };
}

}  // namespace

TEST(SettingsFileOnDisk, CommandsThatSaveRewriteTheFile) {
  // Each row runs through the shared check: its setup, then the command, then the predicate on the
  // file read back.
  for (const auto& c : cases()) check_settings_saved(c);
}
