#pragma once
// The running application: the eleven shared objects every command, task
// and thread reaches, the async runtime that runs commands and tasks, and
// the way events reach the pages.
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app_context.hpp"
#include "audio/capture.hpp"
#include "audio/stores.hpp"
#include "dmx/stores.hpp"
#include "engine/processing_loop.hpp"
#include "history/history.hpp"
#include "midi/stores.hpp"
#include "persistence/file_io.hpp"
#include "persistence/storage.hpp"
#include "state/app_state.hpp"
#include "util/event_sink.hpp"

namespace orvi {

// Also the sink every event of the program goes through: the loop and the
// commands emit here, and it hands each event on to the pages.
class App : public EventSink {
 public:
  explicit App(AppContext context, std::size_t worker_threads = 8);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }
  // Settings, presets and everything else of the program's own live here.
  std::optional<std::filesystem::path> data_dir() const;

  // What each lower layer is handed of the shared objects.
  Storage storage() const { return {state, data_dir()}; }
  CaptureTargets capture_targets() { return {buffers, levels, route_buffers, pool_.get_executor()}; }
  LoopInputs loop_inputs() const { return {state, buffers, dmx_data, midi_data}; }

  // The shared objects, in the order they are created.
  SharedState state = std::make_shared<Mutex<AppState>>();
  SharedHistory history = std::make_shared<Mutex<History>>();
  std::shared_ptr<AudioCapture> capture = std::make_shared<AudioCapture>();
  AudioLevels levels = make_shared_map<float>();
  AudioBuffers buffers;
  AudioRouteBuffers route_buffers = make_shared_map<RouteQueue>();
  std::shared_ptr<AudioPlayback> playback = std::make_shared<AudioPlayback>();
  DmxData dmx_data = make_shared_map<DmxUniverse>();
  std::shared_ptr<DmxReceivers> dmx_receivers = std::make_shared<DmxReceivers>();
  MidiData midi_data = make_shared_map<std::array<std::uint8_t, 128>>();
  std::shared_ptr<MidiReceivers> midi_receivers = std::make_shared<MidiReceivers>();

  // How commands read a show or settings file the user names. Tests slow it
  // down to see that nothing waits for it; set it before commands run.
  FileReader read_file = read_text_file;

  // Worker threads for command handlers and long-running tasks.
  asio::thread_pool& pool() { return pool_; }
  // Show-data commands run here one at a time, in the order they arrived;
  // one that reads a file first comes here once the file is read (Lane).
  asio::strand<asio::thread_pool::executor_type>& show_lane() { return show_lane_; }

  void set_event_sink(std::shared_ptr<EventSink> sink);
  // To every page; dropped while no sink is set.
  void emit(std::string_view event, std::string payload_json) override;

 private:
  AppContext context_;
  std::mutex sink_mutex_;
  std::shared_ptr<EventSink> sink_;
  asio::thread_pool pool_;
  asio::strand<asio::thread_pool::executor_type> show_lane_;
};

}  // namespace orvi
