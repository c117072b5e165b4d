#include "app/dispatcher.hpp"

#include <asio/post.hpp>

#include <exception>

#include "app/app.hpp"
#include "json/writer.hpp"

namespace orvi {

void CommandTable::add(std::string name, std::vector<ArgSpec> args, Lane lane, Handler handler) {
  commands_.push_back({std::move(name), std::move(args), lane, std::move(handler)});
}

const Command* CommandTable::find(std::string_view name) const {
  for (const auto& c : commands_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

CommandTable build_command_table() {
  CommandTable t;
  register_showfile_commands(t);
  register_settings_commands(t);
  register_preset_commands(t);
  register_track_commands(t);
  register_sub_commands(t);
  register_patch_commands(t);
  register_osc_commands(t);
  register_history_commands(t);
  register_audio_commands(t);
  register_audio_output_commands(t);
  register_dmx_commands(t);
  register_midi_commands(t);
  return t;
}

Dispatcher::Dispatcher(App& app) : app_(app), table_(build_command_table()) {}

bool Dispatcher::dispatch(std::string_view name, std::string args_json, Reply reply) {
  if (name == "get_app_version") {
    reply(true, json::quote(app_.context().version));
    return true;
  }
  const Command* command = table_.find(name);
  if (!command) return false;

  auto task = [this, command, args = std::move(args_json), reply = std::move(reply)]() {
    auto args_read = Args::parse(command->name, args, command->args);
    if (!args_read) {
      reply(false, args_read.error());
      return;
    }
    try {
      auto result = command->handler(app_, *args_read);
      if (result) reply(true, std::move(*result));
      else reply(false, result.error());
    } catch (const std::exception& e) {
      reply(false, e.what());
    }
  };
  if (command->lane == Lane::Show) {
    asio::post(app_.show_lane(), std::move(task));
  } else {
    asio::post(app_.pool(), std::move(task));
  }
  return true;
}

void Dispatcher::invoke(std::string_view name, std::string args_json, Reply reply) {
  auto copy = reply;
  if (!dispatch(name, std::move(args_json), std::move(reply))) {
    copy(false, "Command " + std::string(name) + " not found");
  }
}

}  // namespace orvi
