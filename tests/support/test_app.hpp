#pragma once
// A whole application without a window: real shared objects, real runtime,
// the real command table, and a private application-data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "util/expected.hpp"

namespace orvi::test {

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points XDG_DATA_HOME at a temporary folder for its lifetime.
class ScopedDataHome {
 public:
  ScopedDataHome();
  ~ScopedDataHome();
  std::filesystem::path app_dir() const { return dir_.path() / "com.orvi.app"; }
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string previous_;
  bool had_previous_ = false;
};

// Keeps every emitted event.
class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  void emit(std::string_view event, std::string payload_json) override;
  std::vector<Event> events();
  std::vector<Event> take();

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

class TestApp {
 public:
  TestApp();
  ~TestApp();

  App& app() { return *app_; }
  Dispatcher& dispatcher() { return *dispatcher_; }
  RecordingSink& sink() { return *sink_; }
  const ScopedDataHome& data_home() const { return data_home_; }

  // Sends a command and waits for its answer: the JSON text, or the error.
  Expected<std::string> call(const std::string& command, const std::string& args_json = "{}");
  // Sends a command; its answer comes later.
  std::future<Expected<std::string>> send(const std::string& command, const std::string& args_json = "{}");

  // Counts of the undo and redo stacks.
  std::size_t undo_size();
  std::size_t redo_size();

 private:
  ScopedDataHome data_home_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::unique_ptr<App> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// The settings file in the app's private data folder.
inline std::filesystem::path settings_path(const TestApp& t) { return t.data_home().app_dir() / "settings.json"; }

// The arguments of a command that takes one path.
inline std::string path_arg(const std::filesystem::path& p) { return R"({"path":)" + json::quote(p.string()) + "}"; }

// A command's answer read as a record (or a list of them); a failed or
// unreadable answer fails the test.
template <class R>
R answer_as(const Expected<std::string>& answer) {
  EXPECT_TRUE(answer.ok()) << answer.error();
  if (!answer.ok()) return R{};
  auto read = json::read_text<R>(*answer);
  EXPECT_TRUE(read.ok()) << read.error() << " in " << *answer;
  return read.ok() ? std::move(*read) : R{};
}

// How often `needle` occurs in `text`, overlapping occurrences included.
inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// Captures log records of every target while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text() const;
  bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvi::test
