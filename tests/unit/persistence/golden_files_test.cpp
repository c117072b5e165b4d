// Whole files as the program writes them: a settings file with every kind of
// connection, its export form, a show and a preset. The texts under
// tests/fixtures/ were written by the writers and must stay byte for byte
// what users already have on disk; the readers must give back the records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "persistence/preset_format.hpp"
#include "persistence/settings_format.hpp"
#include "persistence/show_format.hpp"
#include "support/files.hpp"

using namespace orvi;

namespace {

// Fixtures are looked up under ORVI_SOURCE_DIR/tests/fixtures when that variable is set, and
// otherwise under tests/fixtures relative to the working directory. A missing fixture is reported
// as a failure, but the read still goes ahead.
std::string fixture(const std::string& name) {
  const char* source = std::getenv("ORVI_SOURCE_DIR");
  const std::filesystem::path dir = source ? std::filesystem::path(source) / "tests" / "fixtures" : "tests/fixtures";
  const auto path = dir / name;
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  return test::slurp(path);
}

// Compares a written text with its fixture; on a difference the text goes to
// <build>/golden-actual/<name>, ready for a diff against the fixture.
void expect_golden(const std::string& written, const std::string& name) {
  const std::string expected = fixture(name);
  // An equal text returns here with nothing written. Otherwise the actual text goes under
  // ORVI_BINARY_DIR, or under the working directory when that is unset. ADD_FAILURE does not stop
  // the test, so the read-back checks still run.
  if (written == expected) return;
  const char* binary = std::getenv("ORVI_BINARY_DIR");
  const auto out = std::filesystem::path(binary ? binary : ".") / "golden-actual" / name;
  test::put(out, written);
  ADD_FAILURE() << name << " differs from what the writer gives; written to " << out;
}

// Every value distinct, so a key written from the wrong member shows.
TrackPreset kick_preset() {
  TrackPreset p;
  // The long id digits, the quote that needs escaping and the slash in the name all appear in the
  // fixture text, so any change in escaping shows.
  p.id = "preset_1700000000000042";
  p.name = "Kick \"deep\" / low";
  p.sound.gain = 1.75;
  p.sound.lowCutFreq = 35.5;
  p.sound.highCutFreq = 180.0;
  p.sound.gateThreshold = 0.125;
  p.sound.limiterThreshold = 0.875;
  p.sound.smoothRise = 0.01;
  p.sound.smoothFall = 0.35;
  p.sound.responseCurve = "s_curve";
  return p;
}

PersistentSettings every_connection_kind() {
  PersistentSettings s;
  // The second connection of each audio kind leaves its optional member unset and its list empty,
  // so the fixture covers both null and [] forms.
  s.audioConnections.push_back({"audio_1700000000000001", "Stage mics", "input_2", "#667eea", {0, 1}});
  s.audioConnections.push_back({"audio_1700000000000002", "Spare", std::nullopt, "#a78bfa", {}});
  s.audioOutputConnections.push_back(
      {"audio_out_1700000000000003", "Monitor", "output_0", "#f472b6", {1}, "audio_1700000000000001"});
  s.audioOutputConnections.push_back(
      {"audio_out_1700000000000004", "Unrouted", std::nullopt, "#fb923c", {}, std::nullopt});
  s.oscConnections.push_back({"osc_1700000000000005", "Lights", "0.0.0.0", "192.168.1.20", 9000, "#667eea"});
  s.dmxConnections.push_back(
      {"dmx_1700000000000006", "Desk sACN", "sacn", "192.168.1.5", 0, 0, 258, "#667eea"});
  s.dmxConnections.push_back(
      {"dmx_1700000000000007", "Node Art-Net", "artnet", "0.0.0.0", 1, 16, 19, "#a78bfa"});
  s.midiConnections.push_back({"midi_1700000000000008", "Faders", "nanoKONTROL2 MIDI 1", "#667eea"});
  // A presetPath is set and lastShowPath holds non-ASCII letters. The preset added below appears
  // only in the export form.
  s.settings = {"black", 60, std::string("/home/user/ORVI Presets")};
  s.lastShowPath = "/home/user/shows/Friday \u00e9t\u00e9.orvi";
  s.presets.push_back(kick_preset());
  return s;
}

ShowFile show_with_everything() {
  ShowFile show;
  show.version = kShowFileVersion;
  show.name = "Friday";

  AudioTrack kick = new_audio_track("track_1700000000000010", "Kick");
  kick.audioConnectionId = "audio_1700000000000001";
  kick.oscConnectionId = "osc_1700000000000005";
  kick.oscAddress = "/kick/level";
  kick.sound.gain = 2.5;
  kick.sound.lowCutFreq = 40.0;
  kick.sound.highCutFreq = 150.0;
  kick.sound.gateThreshold = 0.05;
  kick.sound.limiterThreshold = 0.9;
  kick.sound.smoothRise = 0.002;
  kick.sound.smoothFall = 0.4;
  kick.color = "#ff0000";
  kick.sound.responseCurve = "logarithmic";
  kick.oscMin = -1.0;
  kick.oscMax = 255.0;
  kick.collapsed = true;
  show.tracks.push_back(kick);

  // These values test the number writer: a tab in the name, 1e-7 and 1e16 at the ends of the
  // range, and a negative zero. 0.1 + 0.2 is not exactly 0.3 as a double, so the read-back
  // equality needs digits that give back the exact value.
  AudioTrack tiny = new_audio_track("track_1700000000000011", "Tab\there");
  tiny.enabled = false;
  tiny.sound.gain = 1e-7;
  tiny.sound.highCutFreq = 1e16;
  tiny.sound.limiterThreshold = -0.0;
  tiny.oscMax = 0.1 + 0.2;
  show.tracks.push_back(tiny);

  Sub master = new_sub("sub_1700000000000012", "Master");
  master.value = 0.75;
  master.oscConnectionId = "osc_1700000000000005";
  master.oscMin = 0.0;
  master.oscMax = 100.0;
  master.color = "#00ff00";
  show.subs.push_back(master);
  Sub off = new_sub("sub_1700000000000013", "Off");
  off.enabled = false;
  off.collapsed = true;
  show.subs.push_back(off);

  show.patchMappings.push_back({"patch_1700000000000014", "track_1700000000000010", "lowCutFreq",
                                "dmx_1700000000000006", 12, 20.0, 20000.0, "dmx", "", 0});
  show.patchMappings.push_back({"patch_1700000000000015", "sub_1700000000000012", "value", "", 1, 0.0, 1.0,
                                "midi", "midi_1700000000000008", 74});
  show.patchMappings.push_back({"patch_1700000000000016", "track_1700000000000010", "responseCurve",
                                "dmx_1700000000000007", 512, 0.0, 1.0, "dmx", "", 0});

  // The order interleaves subs and tracks unlike the lists themselves, so a writer that rebuilt it
  // from the lists would differ.
  show.itemOrder = {{"sub_1700000000000012", "sub"},
                    {"track_1700000000000010", "track"},
                    {"track_1700000000000011", "track"},
                    {"sub_1700000000000013", "sub"}};
  return show;
}

}  // namespace

TEST(GoldenFiles, SettingsFileAndExport) {
  const PersistentSettings record = every_connection_kind();
  expect_golden(write_persistent_settings(record, false), "settings.json");
  expect_golden(write_persistent_settings(record, true), "settings-export.json");
  // Read-back uses the fixtures rather than the writer's output, so files already on disk must
  // keep reading into the same records.
  const std::string file_form = fixture("settings.json");
  const std::string export_form = fixture("settings-export.json");

  auto from_export = read_persistent_settings(export_form);
  ASSERT_TRUE(from_export.ok()) << from_export.error();
  EXPECT_EQ(*from_export, record);
  auto from_file = read_persistent_settings(file_form);
  ASSERT_TRUE(from_file.ok()) << from_file.error();
  // The file form carries no presets, so it reads back as the record without them.
  PersistentSettings without_presets = record;
  without_presets.presets.clear();
  EXPECT_EQ(*from_file, without_presets);
}

TEST(GoldenFiles, Show) {
  const ShowFile show = show_with_everything();
  expect_golden(write_show_text(show), "show.orvi");
  const std::string text = fixture("show.orvi");
  auto back = read_show_file(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, show);
}

TEST(GoldenFiles, Preset) {
  const TrackPreset preset = kick_preset();
  expect_golden(write_preset_file_text(preset), "preset.json");
  const std::string text = fixture("preset.json");
  auto back = read_track_preset(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, preset);
}
