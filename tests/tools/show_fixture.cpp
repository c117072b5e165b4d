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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <data home> <show path> <input device id> <osc port> <universe> <midi port>\n",
                 argv[0]);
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

  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  const auto app_dir = app_data_dir(build_app_context().identifier);
  if (!app_dir) {
    std::fprintf(stderr, "no application-data folder\n");
    return 1;
  }
  if (!write(*app_dir / "settings.json", write_persistent_settings(settings, false))) return 1;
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
