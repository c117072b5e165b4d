#pragma once
// The command table: every named command of the page, its declared
// arguments, the lane it runs on and its handler.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.hpp"
#include "util/expected.hpp"

namespace orvi {

class App;

// A handler answers compact JSON text, or fails with the message the page shows.
using CommandResult = Expected<std::string>;
using Handler = std::function<CommandResult(App&, const Args&)>;

// How a handler that finishes later hands in its answer: once, from any
// thread. Later calls are ignored.
using Completion = std::function<void(CommandResult)>;

// A handler that may answer after it returns: it calls `done` once its answer
// is ready. It never blocks a worker while it waits, but waits on a timer
// (run_after) and finishes there. `Args` lives only until it returns: what
// it needs later it copies.
using AsyncHandler = std::function<void(App&, const Args&, Completion done)>;

enum class Lane {
  Parallel,  // may run alongside any other command
  // Reads or changes show data or history: one at a time, in arrival order.
  // A command that first reads a file the user names ("open_show",
  // "import_settings", "apply_preset_to_track") reads it in parallel and
  // takes its place here once the read is done, so a slow disk holds up no
  // other show edit.
  Show,
};

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  Lane lane;
  AsyncHandler handler;  // a plain Handler answers as it returns
};

class CommandTable {
 public:
  void add(std::string name, std::vector<ArgSpec> args, Lane lane, Handler handler);
  // Always on the parallel lane: the show lane runs one command to its end
  // before the next.
  void add_async(std::string name, std::vector<ArgSpec> args, AsyncHandler handler);
  const Command* find(std::string_view name) const;  // exact match
  const std::vector<Command>& all() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

inline CommandResult json_null() { return std::string("null"); }

// Runs `body` and hands its answer to `done`, or the message of what it threw.
void finish(const Completion& done, const std::function<CommandResult()>& body);

// For an async handler that has done its slow part in parallel: runs `body`
// on the show lane, in turn with the commands there, and answers through `done`.
void finish_on_show_lane(App& app, Completion done, std::function<CommandResult()> body);

// One per command family, each in src/commands/<family>.cpp.
void register_showfile_commands(CommandTable& table);
void register_settings_commands(CommandTable& table);
void register_preset_commands(CommandTable& table);
void register_track_commands(CommandTable& table);
void register_sub_commands(CommandTable& table);
void register_patch_commands(CommandTable& table);
void register_osc_commands(CommandTable& table);
void register_history_commands(CommandTable& table);
void register_audio_commands(CommandTable& table);
void register_audio_output_commands(CommandTable& table);
void register_dmx_commands(CommandTable& table);
void register_midi_commands(CommandTable& table);

// Every family above.
CommandTable build_command_table();

}  // namespace orvi
