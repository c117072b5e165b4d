/*
 * Builds the fixtures behind TestApp: a uniquely named temporary folder, an XDG_DATA_HOME override
 * pointing at it, an event sink that records emitted events under a mutex, and an in-memory log
 * sink. TestApp holds the data home as its first member, so the override is in place before the
 * App is built from build_app_context and is undone only after the App is gone. Commands go
 * through the Dispatcher, whose reply callback fulfils a promise that call waits on.
 */
#include "support/test_app.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdlib>
#include <future>
#include <random>

#include "util/logging.hpp"

namespace orvi::test {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  // Two random numbers form the name, drawn again while a folder of that name exists.
  do {
    path_ = base / ("orvi-test-" + std::to_string(rd()) + std::to_string(rd()));
  } while (std::filesystem::exists(path_));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are restored on the folder first, so remove_all can still enter it if a test
  // made it unreadable. Errors are collected in ec so the destructor does not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedDataHome::ScopedDataHome() {
  if (const char* p = std::getenv("XDG_DATA_HOME")) {
    previous_ = p;
    had_previous_ = true;
  }
  // The final 1 overwrites any existing value; the old value was saved above for the destructor.
  setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
}

ScopedDataHome::~ScopedDataHome() {
  // Puts back the value seen at construction, or removes the variable if there was none.
  if (had_previous_) setenv("XDG_DATA_HOME", previous_.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

void RecordingSink::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload_json)});
}

std::vector<RecordingSink::Event> RecordingSink::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordingSink::Event> RecordingSink::take() {
  std::lock_guard lock(mutex_);
  // Hands over the events so far and leaves the list empty, so a later take sees only newer
  // events.
  return std::exchange(events_, {});
}

TestApp::TestApp() {
  app_ = std::make_unique<App>(build_app_context());
  app_->set_event_sink(sink_);
  dispatcher_ = std::make_unique<Dispatcher>(*app_);
}

// The Dispatcher, built on the App, is released first, then the App.
TestApp::~TestApp() {
  dispatcher_.reset();
  app_.reset();
}

Expected<std::string> TestApp::call(const std::string& command, const std::string& args_json) {
  return send(command, args_json).get();
}

std::future<Expected<std::string>> TestApp::send(const std::string& command, const std::string& args_json) {
  // The promise is shared so the reply callback, which may run after send returns, keeps it alive.
  // A false ok turns the text into an error.
  auto promise = std::make_shared<std::promise<Expected<std::string>>>();
  auto future = promise->get_future();
  dispatcher_->invoke(command, args_json, [promise](bool ok, std::string text) {
    if (ok) promise->set_value(Expected<std::string>(std::move(text)));
    else promise->set_value(Expected<std::string>(fail(std::move(text))));
  });
  return future;
}

std::size_t TestApp::undo_size() { return app_->history->lock()->undo_stack.size(); }
std::size_t TestApp::redo_size() { return app_->history->lock()->redo_stack.size(); }

namespace {
// Keeps formatted records in memory; safe to read while others log.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes base_sink's mutex, the one held while sink_it_ appends, so reading never overlaps a
  // write.
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    text_.append(buf.data(), buf.size());
  }
  // Records go straight into text_, so flushing has nothing to do.
  void flush_() override {}

 private:
  std::string text_;
};
}  // namespace

struct LogCapture::Impl {
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
};

LogCapture::LogCapture() : impl_(std::make_unique<Impl>()) {
  // Each record is formatted as level, logger name and message.
  impl_->sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%l %n: %v"));
  log::init("info", "never");
  log::sinks()->add_sink(impl_->sink);
}

// Detaches the sink, so records logged afterwards are not kept.
LogCapture::~LogCapture() { log::sinks()->remove_sink(impl_->sink); }

std::string LogCapture::text() const { return impl_->sink->text(); }

}  // namespace orvi::test
