// "get_show_state", "open_show", "save_show", "new_show".
#include "app/app.hpp"
#include "app/commands.hpp"
#include "persistence/file_io.hpp"
#include "persistence/settings_file.hpp"
#include "persistence/show_file.hpp"
#include "persistence/show_format.hpp"
#include "util/excerpt.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

constexpr const char* kLogTarget = "orvi_lib::commands::showfile";

CommandResult get_show_state(App& app, const Args&) {
  std::optional<std::string> path;
  bool dirty;
  {
    auto state = app.state->lock();
    path = state->current_show_path;
    dirty = state->show_dirty;
  }
  json::Writer w;
  w.begin_object();
  w.key("currentShowPath");
  json::write_value(w, path);
  w.key("showDirty").boolean(dirty);
  w.end_object();
  return w.take();
}

// Reads and parses the file in parallel, then applies the show on the show
// lane: a slow or hung file holds up no other show edit.
void open_show(App& app, const Args& args, Completion done) {
  const auto path = args.need<std::string>("path");
  auto show = [&]() -> Expected<ShowFile> {
    auto text = app.read_file(path);
    if (!text) return fail("Failed to read show file: " + text.error());
    auto read = read_show_file(*text);
    if (!read) return fail("Failed to parse show file: " + read.error());
    return read;
  }();
  if (!show) return done(fail(show.error()));
  auto read = std::make_shared<ShowFile>(std::move(*show));
  finish_on_show_lane(app, std::move(done), [&app, path, read]() -> CommandResult {
    adopt_show(*app.state->lock(), *read, path);
    app.history->lock()->clear();
    save_settings(app.storage());
    log::get(kLogTarget)->info("Show loaded: {}", excerpt(read->name));
    return json::to_compact(*read);
  });
}

CommandResult save_show(App& app, const Args& args) {
  ShowFile show;
  std::string path;
  {
    auto state = app.state->lock();
    auto given = args.get<std::string>("path");
    if (!given && !state->current_show_path) return fail("No path specified and no current show path");
    path = given ? *given : *state->current_show_path;
    show.version = kShowFileVersion;
    show.name = show_name_for_path(path);
    show.tracks = state->tracks;
    show.subs = state->subs;
    show.patchMappings = state->patch_mappings;
    show.itemOrder = state->item_order;
  }
  // Written from the copy, outside the state lock, so a slow disk never
  // holds up the processing loop. Show commands run one at a time, so the
  // copy is still the show when the path is recorded below.
  if (auto written = write_file_atomic(path, write_show_text(show)); !written) {
    return fail("Failed to write show file: " + written.error());
  }
  // Saves of this show that a crash or a kill cut short left their
  // temporary files beside it.
  remove_stale_temp_files_of(path);
  {
    auto state = app.state->lock();
    state->current_show_path = path;
    state->show_dirty = false;
  }
  log::get(kLogTarget)->info("Show saved to {}", excerpt_path(path));
  save_settings(app.storage());
  return json::quote(path);
}

CommandResult new_show(App& app, const Args&) {
  {
    auto state = app.state->lock();
    state->tracks.clear();
    state->subs.clear();
    state->patch_mappings.clear();
    state->item_order.clear();
    state->current_show_path.reset();
    state->show_dirty = false;
  }
  app.history->lock()->clear();
  save_settings(app.storage());
  return json_null();
}

}  // namespace

void register_showfile_commands(CommandTable& t) {
  using enum ArgType;
  t.add("get_show_state", {}, Lane::Parallel, get_show_state);
  t.add_async("open_show", {required("path", String)}, open_show);
  t.add("save_show", {optional("path", String)}, Lane::Show, save_show);
  t.add("new_show", {}, Lane::Show, new_show);
}

}  // namespace orvi
