// Test tool: prepares a stored show for a whole-program run, written with the
// program's own writers so both files have their exact stored form.
//   - <data home>/<application folder>/settings.json: an audio connection on
//     the given input device, an OSC connection to 127.0.0.1:<osc port>, an
//     sACN connection on <universe>, a MIDI connection to <midi port>, and
//     the last show path;
//   - <show path>: one track on that input sending OSC to that connection,
//     one sub, and a DMX patch on the track's gain (slot 3: 0 -> 1.0, 255 -> 3.0).
// Prints the ids the files use as one JSON object.
// Usage: orvi_show_fixture <data home> <show path> <input device id> <osc port> <universe> <midi port>
//
// With --tracks it writes a large show instead: settings that only name the
// show as the last one, and a show of <count> tracks as "+ Add Track" makes
// them ("Track 1", ...; ids "track_1", ...), in item order. Prints the id of
// the last track (null without tracks).
// Usage: orvi_show_fixture --tracks <count> <data home> <show path>
//
// With --live it writes the long-show benchmark's show: processing rate 60,
// <count> tracks on the input sending OSC to 127.0.0.1:<osc port> (sound
// settings varied from track to track), and one sub sending OSC, patched to
// slot 1 of an sACN connection on <universe>.
// Usage: orvi_show_fixture --live <count> <data home> <show path> <input device id> <osc port> <universe>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/app_context.hpp"
#include "json/writer.hpp"
#include "model/connections.hpp"
#include "persistence/file_io.hpp"
#include "persistence/settings_format.hpp"
#include "persistence/show_format.hpp"
#include "util/paths.hpp"

using namespace orvi;

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (auto written = write_file_atomic(path, text); !written) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), written.error().c_str());
    return false;
  }
  return true;
}

bool write_settings(const std::string& data_home, const PersistentSettings& settings) {
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  const auto app_dir = app_data_dir(build_app_context().identifier);
  if (!app_dir) {
    std::fprintf(stderr, "no application-data folder\n");
    return false;
  }
  return write(*app_dir / "settings.json", write_persistent_settings(settings, false));
}

int large_show(const char* count_text, const std::string& data_home, const std::string& show_path) {
  char* end = nullptr;
  const unsigned long count = std::strtoul(count_text, &end, 10);
  if (!end || *end != '\0' || count > 10'000'000) {
    std::fprintf(stderr, "bad track count %s\n", count_text);
    return 2;
  }
  PersistentSettings settings;
  settings.lastShowPath = show_path;

  ShowFile show;
  show.version = kShowFileVersion;
  show.name = "Large Show";
  show.tracks.reserve(count);
  show.itemOrder.reserve(count);
  for (unsigned long i = 1; i <= count; ++i) {
    const std::string id = "track_" + std::to_string(i);
    show.tracks.push_back(new_audio_track(id, "Track " + std::to_string(i)));
    show.itemOrder.push_back({id, "track"});
  }
  if (!write_settings(data_home, settings)) return 1;
  if (!write(show_path, write_show_text(show))) return 1;

  json::Writer out;
  out.begin_object();
  out.key("lastTrack");
  if (count) out.string("track_" + std::to_string(count));
  else out.null();
  out.end_object();
  std::cout << out.take() << std::endl;
  return 0;
}

int live_show(const char* count_text, const std::string& data_home, const std::string& show_path,
              const std::string& device, const char* osc_port_text, const char* universe_text) {
  const unsigned long count = std::strtoul(count_text, nullptr, 10);
  const auto osc_port = static_cast<std::uint16_t>(std::strtoul(osc_port_text, nullptr, 10));
  const auto universe = static_cast<std::uint16_t>(std::strtoul(universe_text, nullptr, 10));
  if (count == 0 || count > 10'000) {
    std::fprintf(stderr, "bad track count %s\n", count_text);
    return 2;
  }
  PersistentSettings settings;
  settings.audioConnections = {{"audio_1", "Null sink", device, palette_color(0), {0, 1}}};
  settings.oscConnections = {{"osc_1", "Desk", "0.0.0.0", "127.0.0.1", osc_port, palette_color(0)}};
  settings.dmxConnections = {{"dmx_1", "Console", "sacn", "0.0.0.0", 0, 0, universe, palette_color(0)}};
  settings.settings.processingRate = 60;
  settings.lastShowPath = show_path;

  ShowFile show;
  show.version = kShowFileVersion;
  show.name = "Long Show";
  static constexpr const char* kCurves[] = {"linear", "logarithmic", "exponential", "s_curve"};
  for (unsigned long i = 0; i < count; ++i) {
    const std::string n = std::to_string(i + 1);
    AudioTrack t = new_audio_track("track_" + n, "Track " + n);
    t.audioConnectionId = "audio_1";
    t.oscConnectionId = "osc_1";
    t.oscAddress = "/live/" + n;
    t.color = palette_color(i);
    t.sound.gain = 1.0 + static_cast<double>(i % 6);
    t.sound.lowCutFreq = i % 3 ? 40.0 * static_cast<double>(i + 1) : 0.0;
    t.sound.highCutFreq = i % 4 ? 2000.0 + 400.0 * static_cast<double>(i) : 0.0;
    t.sound.gateThreshold = static_cast<double>(i % 5) / 20.0;
    t.sound.limiterThreshold = 1.0 - static_cast<double>(i % 4) / 10.0;
    t.sound.responseCurve = kCurves[i % 4];
    t.sound.smoothRise = static_cast<double>(i % 3) / 10.0;
    show.tracks.push_back(t);
    show.itemOrder.push_back({t.id, "track"});
  }
  Sub sub = new_sub("sub_1", "Fader");
  sub.oscConnectionId = "osc_1";
  sub.oscAddress = "/live/fader";
  sub.color = palette_color(1);
  show.subs = {sub};
  show.itemOrder.push_back({"sub_1", "sub"});
  show.patchMappings = {{"patch_1", "sub_1", "value", "dmx_1", 1, 0.0, 1.0, "dmx", "", 0}};

  if (!write_settings(data_home, settings)) return 1;
  if (!write(show_path, write_show_text(show))) return 1;
  std::cout << "{}" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--tracks") return large_show(argv[2], argv[3], argv[4]);
  if (argc == 8 && std::string(argv[1]) == "--live") {
    return live_show(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);
  }
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: %s <data home> <show path> <input device id> <osc port> <universe> <midi port>\n"
                 "       %s --tracks <count> <data home> <show path>\n"
                 "       %s --live <count> <data home> <show path> <input device id> <osc port> <universe>\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const std::string data_home = argv[1], show_path = argv[2], device = argv[3], midi_port = argv[6];
  const auto osc_port = static_cast<std::uint16_t>(std::strtoul(argv[4], nullptr, 10));
  const auto universe = static_cast<std::uint16_t>(std::strtoul(argv[5], nullptr, 10));

  PersistentSettings settings;
  settings.audioConnections = {{"audio_1", "Null sink", device, palette_color(0), {0, 1}}};
  settings.oscConnections = {{"osc_1", "Desk", "0.0.0.0", "127.0.0.1", osc_port, palette_color(0)}};
  settings.dmxConnections = {{"dmx_1", "Console", "sacn", "0.0.0.0", 0, 0, universe, palette_color(0)}};
  settings.midiConnections = {{"midi_1", "Controller", midi_port, palette_color(0)}};
  settings.lastShowPath = show_path;

  ShowFile show;
  show.version = kShowFileVersion;
  show.name = "Show Test";
  AudioTrack track = new_audio_track("track_1", "Kick");
  track.audioConnectionId = "audio_1";
  track.oscConnectionId = "osc_1";
  track.oscAddress = "/show/kick";
  track.color = palette_color(0);
  Sub sub = new_sub("sub_1", "Fader");
  sub.oscConnectionId = "osc_1";
  sub.oscAddress = "/show/fader";
  sub.value = 0.25;
  sub.color = palette_color(1);
  show.tracks = {track};
  show.subs = {sub};
  show.patchMappings = {{"patch_1", "track_1", "gain", "dmx_1", 3, 1.0, 3.0, "dmx", "", 0}};
  show.itemOrder = {{"track_1", "track"}, {"sub_1", "sub"}};

  if (!write_settings(data_home, settings)) return 1;
  if (!write(show_path, write_show_text(show))) return 1;

  json::Writer ids;
  ids.begin_object();
  for (const auto& [key, value] : {std::pair{"audioConnection", "audio_1"}, {"oscConnection", "osc_1"},
                                   {"dmxConnection", "dmx_1"}, {"midiConnection", "midi_1"}, {"track", "track_1"},
                                   {"sub", "sub_1"}, {"patch", "patch_1"}}) {
    ids.key(key).string(value);
  }
  ids.end_object();
  std::cout << ids.take() << std::endl;
  return 0;
}
