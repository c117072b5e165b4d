#pragma once
// A thin layer over the PulseAudio client library (also spoken by PipeWire's
// Pulse service): list a direction's devices, and run one stream per
// connection to the server on its own main-loop thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_format.hpp"
#include "audio/stream.hpp"
#include "util/expected.hpp"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace orvi::pulse {

// One source (input; monitors included) or sink (output) as the server
// reports it, with its own sample specification.
struct Device {
  std::string name;         // the server's name, unique ("vsink.monitor")
  std::string description;  // for people ("Monitor of Null Output")
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::Unknown;
  std::vector<int> channel_positions;  // the device's channel map
  // The server's number for the device: unlike a positional id, it stays
  // with the device for as long as the device exists.
  std::uint32_t server_index = 0;
  // A sink's monitor source: that sink's number.
  std::optional<std::uint32_t> monitor_of_sink;
};

// One client connection: a threaded main loop and a context on it.
class Connection {
 public:
  // The server named by PULSE_SERVER, else the session's; never spawns one.
  static Expected<std::unique_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // In the server's order, which stays the same while the device set does.
  Expected<std::vector<Device>> devices(Direction direction);

 private:
  friend class Stream;
  Connection() = default;
  // With the loop locked: waits until `done` holds or the time is up.
  bool wait_locked(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  std::string last_error() const;
  static void on_state(pa_context* c, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
  // Called on the loop thread when the connection fails after it was ready.
  std::function<void(const std::string&)> on_lost_;
};

struct StreamSpec {
  Direction direction = Direction::Input;
  std::string device;  // the server's device name
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<int> channel_positions;
  SampleFormat format = SampleFormat::F32;  // F32 or I16
  // Capture: fragment size. Playback: size of one request.
  std::chrono::milliseconds fragment{10};
  // Playback: the whole buffer kept on the server.
  std::chrono::milliseconds playback_buffer{30};
};

// Capture: everything the server has sent by the time the stream wakes,
// as one buffer. Playback: fill the whole buffer given; told when the
// server ran out of it and played a gap. All run on the stream's main-loop
// thread.
using InputFn = std::function<void(std::span<const std::byte>)>;
using OutputFn = std::function<void(std::span<std::byte>)>;
using UnderflowFn = std::function<void()>;
using ErrorFn = std::function<void(const std::string&)>;

class Stream final : public AudioStream {
 public:
  static Expected<std::unique_ptr<Stream>> build(std::unique_ptr<Connection> connection, const StreamSpec& spec,
                                                 InputFn input, OutputFn output, ErrorFn error,
                                                 UnderflowFn underflow = nullptr);
  // Connects to the device and waits until data flows.
  Status start();
  // Returns once the main-loop thread has ended: no callback runs afterwards.
  ~Stream() override;

 private:
  Stream() = default;
  static void on_state(pa_stream* s, void* self);
  static void on_read(pa_stream* s, std::size_t bytes, void* self);
  static void on_write(pa_stream* s, std::size_t bytes, void* self);
  static void on_underflow(pa_stream* s, void* self);
  void report(const std::string& message);

  std::unique_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  StreamSpec spec_;
  std::size_t frame_bytes_ = 0;
  bool running_ = false;  // loop-locked: errors are reported from here on
  bool reported_ = false;
  InputFn input_;
  OutputFn output_;
  UnderflowFn underflow_;
  ErrorFn error_;
  std::vector<std::byte> read_;  // capture: what one wake-up read
};

}  // namespace orvi::pulse
