// "list_presets", "save_preset_from_track", "apply_preset_to_track",
// "delete_preset", "get_preset_path", "get_default_preset_path",
// "set_preset_path", "reset_preset_path", "open_preset_folder".
#include "app/app.hpp"
#include "app/commands.hpp"
#include "commands/lookup.hpp"
#include "model/ids.hpp"
#include "persistence/presets.hpp"
#include "persistence/settings_file.hpp"
#include "persistence/utf8_format.hpp"

namespace orvi {
namespace {

// Each call reloads every preset file and scans for the id; when ids repeat, the first file in
// load order wins, and it is moved out of the temporary list.
std::optional<StoredPreset> find_preset(App& app, const std::string& id) {
  for (auto& stored : load_preset_files(app.storage())) {
    if (stored.preset.id == id) return std::move(stored);
  }
  return std::nullopt;
}

// Unlike the other preset commands, this one uses `load_all_presets` rather than the stored-file
// list.
CommandResult list_presets(App& app, const Args&) { return json::to_compact(load_all_presets(app.storage())); }

CommandResult save_preset_from_track(App& app, const Args& args) {
  const auto track_id = args.need<std::string>("trackId");
  TrackPreset preset;
  {
    auto state = app.state->lock();
    // The track is read under the lock, but only its sound block is copied out, so the file write
    // below runs without the lock.
    const AudioTrack* t = find_by_id(state->tracks, track_id);
    if (!t) return fail(not_found<AudioTrack>(track_id));
    // The preset gets a fresh id each time, so saving the same track twice gives two presets.
    preset.id = generate_id("preset");
    preset.name = args.need<std::string>("name");
    preset.sound = t->sound;
  }
  // If the write fails, its error becomes the reply and the preset is not returned.
  if (auto saved = save_preset_file(app.storage(), preset); !saved) return fail(saved.error());
  return json::to_compact(preset);
}

// The preset folder is read in parallel; the snapshot and the change take
// their place on the show lane once it is read.
void apply_preset_to_track(App& app, const Args& args, Completion done) {
  const auto preset_id = args.need<std::string>("presetId");
  const auto track_id = args.need<std::string>("trackId");
  // The preset folder is scanned on the calling context, before any show-lane work is queued.
  auto stored = find_preset(app, preset_id);
  // A missing preset completes the call at once with a failure; nothing reaches the show lane.
  if (!stored) return done(fail(not_found<TrackPreset>(preset_id)));
  // `track_id` and the sound block are captured by value and `app` by reference. The track is
  // looked up again inside, because it may have been deleted while the task waited.
  finish_on_show_lane(app, std::move(done), [&app, track_id, sound = stored->preset.sound]() -> CommandResult {
    // The snapshot comes before the lookup, inside the show-lane task.
    snapshot_push(*app.state, *app.history);
    auto state = app.state->lock();
    AudioTrack* t = find_by_id(state->tracks, track_id);
    if (!t) return fail(not_found<AudioTrack>(track_id));
    // The whole sound block is replaced; the track's name, connections and colour stay as they
    // were.
    t->sound = sound;
    return json_null();
  });
}

CommandResult delete_preset(App& app, const Args& args) {
  const auto preset_id = args.need<std::string>("presetId");
  // Lookup is by id across all loaded files, not by the preset's name.
  auto stored = find_preset(app, preset_id);
  if (!stored) return fail(not_found<TrackPreset>(preset_id));
  // The file it was read from: a file named after its name may hold another preset.
  if (auto removed = remove_preset_file(*stored); !removed) {
    return fail("Failed to delete preset file: " + removed.error());
  }
  return json_null();
}

CommandResult get_preset_path(App& app, const Args&) {
  // This is the folder currently in effect, and its error text is passed through unchanged.
  auto dir = preset_dir_string(app.storage());
  if (!dir) return fail(dir.error());
  return json::quote(*dir);
}

CommandResult get_default_preset_path(App& app, const Args&) {
  // This is built from the data directory alone and ignores any `presetPath` stored in settings.
  auto dir = default_preset_dir(app.data_dir());
  if (!dir) return fail("Could not determine default preset directory");
  // The path is returned as a quoted JSON string, so a path that is not valid UTF-8 is refused.
  if (!is_valid_utf8(dir->string())) return fail("Invalid preset path");
  return json::quote(dir->string());
}

CommandResult set_preset_path(App& app, const Args& args) {
  const auto path = args.need<std::string>("path");
  // An empty path would name the current folder; a NUL would cut it short.
  if (path.empty() || path.find('\0') != std::string::npos) return fail("Invalid preset path");
  std::error_code ec;
  // `symlink_status` does not follow links, so an existing symlink, even a dangling one, counts as
  // present and nothing is created.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    // Missing parent folders are created too. The error code is checked only after creation.
    std::filesystem::create_directories(path, ec);
    if (ec) return fail("Failed to create preset directory: " + ec.message());
  }
  // The path is stored exactly as given, not canonicalized.
  app.state->lock()->settings.presetPath = path;
  save_settings(app.storage());
  return json_null();
}

CommandResult reset_preset_path(App& app, const Args&) {
  // The stored path is cleared and saved first, so the folder reported afterwards is the one
  // `preset_dir_string` now resolves to.
  app.state->lock()->settings.presetPath.reset();
  save_settings(app.storage());
  auto dir = preset_dir_string(app.storage());
  if (!dir) return fail(dir.error());
  return json::quote(*dir);
}

CommandResult open_preset_folder_command(App& app, const Args&) {
  if (auto opened = open_preset_folder(app.storage()); !opened) return fail(opened.error());
  return json_null();
}

}  // namespace

void register_preset_commands(CommandTable& t) {
  using enum ArgType;
  t.add("list_presets", {}, Lane::Parallel, list_presets);
  t.add("save_preset_from_track", {required("trackId", String), required("name", String)}, Lane::Parallel,
        save_preset_from_track);
  // No lane is given because the function itself queues its show-lane step through
  // `finish_on_show_lane`.
  t.add_async("apply_preset_to_track", {required("presetId", String), required("trackId", String)},
              apply_preset_to_track);
  t.add("delete_preset", {required("presetId", String)}, Lane::Parallel, delete_preset);
  t.add("get_preset_path", {}, Lane::Parallel, get_preset_path);
  t.add("get_default_preset_path", {}, Lane::Parallel, get_default_preset_path);
  t.add("set_preset_path", {required("path", String)}, Lane::Parallel, set_preset_path);
  t.add("reset_preset_path", {}, Lane::Parallel, reset_preset_path);
  t.add("open_preset_folder", {}, Lane::Parallel, open_preset_folder_command);
}

}  // namespace orvi
