/*
 * Sets up the worker pool with a strand on it, stops and joins the pool on destruction, and passes
 * each event to the current sink.
 */
#include "app/app.hpp"

#include "dmx/receiver.hpp"
#include "util/paths.hpp"

namespace orvi {

App::App(AppContext context, std::size_t worker_threads)
    : context_(std::move(context)), pool_(worker_threads), show_lane_(asio::make_strand(pool_.get_executor())) {}

App::~App() {
  // Tasks reach the shared objects through this App: end them first.
  pool_.stop();
  pool_.join();
}

std::optional<std::filesystem::path> App::data_dir() const { return app_data_dir(context_.identifier); }

void App::set_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

void App::emit(std::string_view event, std::string payload_json) {
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard lock(sink_mutex_);
    // The copy is taken under the lock, so the sink is called unlocked and stays alive even if it
    // is replaced meanwhile.
    sink = sink_;
  }
  if (sink) sink->emit(event, std::move(payload_json));
}

}  // namespace orvi
