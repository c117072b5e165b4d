/*
 * Holds the command table and turns a named call with JSON arguments into a task on the show lane
 * or the worker pool. add wraps a synchronous handler in the same completion-taking shape that
 * add_async stores, so dispatch treats both kinds alike. dispatch looks the name up, parses the
 * arguments inside the task, and calls the handler with a completion that lets only the first
 * result through. A thrown exception becomes a failure result. finish and finish_on_show_lane let
 * an async handler produce its result later on the show lane with the same exception handling.
 */
#include "app/dispatcher.hpp"

#include <asio/post.hpp>

#include <atomic>
#include <exception>
#include <memory>

#include "app/app.hpp"
#include "json/writer.hpp"
#include "util/excerpt.hpp"

namespace orvi {

void CommandTable::add(std::string name, std::vector<ArgSpec> args, Lane lane, Handler handler) {
  // A synchronous handler is adapted to the async shape: its result goes to the completion at
  // once, on the same thread that ran it.
  auto answer_at_once = [handler = std::move(handler)](App& app, const Args& a, Completion done) {
    done(handler(app, a));
  };
  commands_.push_back({std::move(name), std::move(args), lane, std::move(answer_at_once)});
}

void CommandTable::add_async(std::string name, std::vector<ArgSpec> args, AsyncHandler handler) {
  commands_.push_back({std::move(name), std::move(args), Lane::Parallel, std::move(handler)});
}

// Any std::exception from body becomes a failure through the same completion, so a throwing body
// still gives an answer.
void finish(const Completion& done, const std::function<CommandResult()>& body) {
  try {
    done(body());
  } catch (const std::exception& e) {
    done(fail(e.what()));
  }
}

void finish_on_show_lane(App& app, Completion done, std::function<CommandResult()> body) {
  asio::post(app.show_lane(), [done = std::move(done), body = std::move(body)] { finish(done, body); });
}

// Linear search in registration order; for a duplicate name the first registration is the one
// returned.
const Command* CommandTable::find(std::string_view name) const {
  for (const auto& c : commands_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The order of these calls is the table's order, which decides which of two same-named commands
// find returns.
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
  // Answered on the caller's thread before the table lookup, so this query needs neither a table
  // entry nor a task.
  if (name == "get_app_version") {
    reply(true, json::quote(app_.context().version));
    return true;
  }
  const Command* command = table_.find(name);
  if (!command) return false;

  // The task keeps `this` and a pointer into table_, so the Dispatcher must outlive every task it
  // has posted.
  auto task = [this, command, args = std::move(args_json), reply = std::move(reply)]() {
    auto args_read = Args::parse(command->name, args, command->args);
    if (!args_read) {
      reply(false, bounded_message(args_read.error()));
      return;
    }
    // One answer per call, whoever gives it and however often. A message
    // that quotes too much of its input is cut here at the latest.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Completion done = [answered, reply](CommandResult result) {
      // exchange returns the old value: the first call sees false and goes on, and every later
      // call sees true and returns. A handler that calls done and then throws therefore sends only
      // its first reply.
      if (answered->exchange(true)) return;
      if (result) reply(true, std::move(*result));
      else reply(false, bounded_message(result.error()));
    };
    try {
      command->handler(app_, *args_read, done);
    } catch (const std::exception& e) {
      done(fail(e.what()));
    }
  };
  // Only Lane::Show goes to the show lane; every other lane, including the Parallel lane that
  // add_async sets, goes to the pool.
  if (command->lane == Lane::Show) {
    asio::post(app_.show_lane(), std::move(task));
  } else {
    asio::post(app_.pool(), std::move(task));
  }
  return true;
}

void Dispatcher::invoke(std::string_view name, std::string args_json, Reply reply) {
  // dispatch takes the reply by move, so a copy is kept to answer the not-found case; dispatch
  // does not call reply when it returns false.
  auto copy = reply;
  if (!dispatch(name, std::move(args_json), std::move(reply))) {
    copy(false, "Command " + excerpt(name) + " not found");
  }
}

}  // namespace orvi
