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

enum class Lane {
  Parallel,  // may run alongside any other command
  Show,      // reads or changes show data or history: one at a time, in arrival order
};

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  Lane lane;
  Handler handler;
};

class CommandTable {
 public:
  void add(std::string name, std::vector<ArgSpec> args, Lane lane, Handler handler);
  const Command* find(std::string_view name) const;  // exact match
  const std::vector<Command>& all() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

inline CommandResult json_null() { return std::string("null"); }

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
