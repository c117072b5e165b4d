/*
 * Turns raw input-device buffers into mono float samples and moves them on. The stream callback,
 * CaptureInput, downmixes each buffer into a per-stream capture buffer and into the connection's
 * route queue, and never waits for a lock. A timer task, CapturePush, empties that capture buffer
 * each tick into the shared per-connection sample lists and level map, and deals with a failed
 * stream. start_capture resolves the device and its configuration, builds and starts the stream,
 * records the rate and then spawns the push task. The caller owns the returned handle, and its
 * stop flag ends the push task.
 */
#include "audio/capture.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <cmath>
#include <cstring>
#include <thread>

#include "audio/devices.hpp"
#include "audio/pulse.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

auto logger() { return log::get("orvi_lib::audio::capture"); }

// The number of route-map attempts before a buffer's mono samples are held back for the next
// callback.
constexpr int ROUTE_TRIES = 4;

template <class T>
T read_sample(const std::byte* p) {
  // memcpy reads a sample at any address, since a device buffer need not be aligned for float or
  // int16.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// ---- conversion -----------------------------------------------------------

void convert_samples(SampleFormat format, std::span<const std::byte> bytes, std::vector<float>& out) {
  out.clear();
  // sample_bytes gives 0 for a format it has no size for; out then stays empty.
  const std::size_t size = sample_bytes(format);
  if (size == 0) return;
  // For example, 10 bytes of I16 give 5 samples, and 11 bytes also give 5.
  const std::size_t n = bytes.size() / size;
  out.resize(n);
  const std::byte* p = bytes.data();
  switch (format) {
    case SampleFormat::F32:
      for (std::size_t i = 0; i < n; ++i) out[i] = read_sample<float>(p + i * size);
      break;
    case SampleFormat::I16:
      for (std::size_t i = 0; i < n; ++i) out[i] = i16_to_float(read_sample<std::int16_t>(p + i * size));
      break;
    case SampleFormat::U16:
      for (std::size_t i = 0; i < n; ++i) out[i] = u16_to_float(read_sample<std::uint16_t>(p + i * size));
      break;
    default: out.clear();
  }
}

namespace {

// `read(i)` is interleaved sample i of `samples` as a float.
template <class Read>
void downmix_frames(std::size_t samples, std::uint16_t channels, std::span<const std::uint16_t> selected,
                    std::vector<float>& out, Read read) {
  out.clear();
  if (channels == 0) return;  // refused at start; never divide by it
  // Rounds up: 7 samples of 2 channels give 4 frames, the last holding one sample.
  const std::size_t frames = (samples + channels - 1) / channels;
  out.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t begin = f * channels;
    // In that example the last frame has begin 6 and length 1, so only position 0 can be read from
    // it.
    const std::size_t length = std::min<std::size_t>(channels, samples - begin);
    float sum = 0.0f;
    std::size_t count = 0;
    for (std::uint16_t p : selected) {
      // A selected position at or past the frame's length is skipped, so a channel the frame lacks
      // adds nothing and is never read.
      if (p < length) {
        sum += read(begin + p);
        ++count;
      }
    }
    // With positions {0, 1} holding 0.2 and 0.4 the result is 0.3; with {0, 0} the one sample
    // counts twice.
    out[f] = count ? sum / static_cast<float>(count) : 0.0f;
  }
}

}  // namespace

void downmix(std::span<const float> interleaved, std::uint16_t channels, std::span<const std::uint16_t> selected,
             std::vector<float>& out) {
  downmix_frames(interleaved.size(), channels, selected, out, [&](std::size_t i) { return interleaved[i]; });
}

void downmix(SampleFormat format, std::span<const std::byte> bytes, std::uint16_t channels,
             std::span<const std::uint16_t> selected, std::vector<float>& out) {
  const std::size_t size = sample_bytes(format);
  // A format with no size gives n = 0; the switch's default branch then clears out.
  const std::size_t n = size ? bytes.size() / size : 0;
  const std::byte* p = bytes.data();
  switch (format) {
    case SampleFormat::F32:
      downmix_frames(n, channels, selected, out, [&](std::size_t i) { return read_sample<float>(p + i * size); });
      break;
    case SampleFormat::I16:
      downmix_frames(n, channels, selected, out,
                     [&](std::size_t i) { return i16_to_float(read_sample<std::int16_t>(p + i * size)); });
      break;
    case SampleFormat::U16:
      downmix_frames(n, channels, selected, out,
                     [&](std::size_t i) { return u16_to_float(read_sample<std::uint16_t>(p + i * size)); });
      break;
    default: out.clear();
  }
}

float rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  // For {0.5, -0.5} the mean of squares is 0.25, giving 0.5.
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

std::string format_channels(const std::vector<std::uint16_t>& channels) {
  std::string s = "[";
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(channels[i]);
  }
  return s + "]";
}

// ---- data callback --------------------------------------------------------

CaptureInput::CaptureInput(std::string connection_id, std::vector<std::uint16_t> selected, std::uint16_t channels,
                           SampleFormat format, CaptureBuffer buffer, AudioRouteBuffers route)
    : connection_id_(std::move(connection_id)),
      selected_(std::move(selected)),
      channels_(channels),
      format_(format),
      buffer_(std::move(buffer)),
      route_(std::move(route)) {}

void CaptureInput::on_data(std::span<const std::byte> bytes) {
  // mono_ is reused from one callback to the next, so it keeps its capacity.
  downmix(format_, bytes, channels_, selected_, mono_);
  if (auto buffer = buffer_->try_lock()) {
    (*buffer)->insert((*buffer)->end(), mono_.begin(), mono_.end());
  }
  if (!route_) return;
  // The playback callback takes the same lock, and both wake at the same
  // moments of the server, so a busy map is common. Its holders keep it for
  // microseconds: try again a few times, letting them run, and else keep
  // the samples for the next buffer rather than leave a gap in the monitor.
  for (int attempt = 0; attempt < ROUTE_TRIES; ++attempt) {
    if (auto route = route_->try_lock()) {
      // operator[] creates the connection's queue on first use.
      RouteQueue& queue = (**route)[connection_id_];
      // note_hand_over is told the total of held-back and new samples before any of them is
      // pushed.
      queue.note_hand_over(unsent_.size() + mono_.size());
      // Held-back samples are pushed before the new ones, so the queue gets them in capture order.
      if (!unsent_.empty()) queue.push_all(unsent_);
      queue.push(mono_);
      return;
    }
    std::this_thread::yield();
  }
  unsent_.push(mono_);
}

// ---- push task ------------------------------------------------------------

CapturePush::CapturePush(std::string connection_id, std::shared_ptr<std::atomic<bool>> stop,
                         std::shared_ptr<std::atomic<bool>> failed, CaptureBuffer buffer, AudioBuffers buffers,
                         AudioLevels levels)
    : connection_id_(std::move(connection_id)),
      stop_(std::move(stop)),
      failed_(std::move(failed)),
      buffer_(std::move(buffer)),
      buffers_(std::move(buffers)),
      levels_(std::move(levels)) {}

bool CapturePush::tick() {
  const bool failed = failed_->load();
  // marked_lost_ limits the lost mark to the first tick that sees the failure.
  if (failed && !marked_lost_) {
    marked_lost_ = true;
    // The stop flag is read under `samples`: once it is set, a new capture of
    // the connection may already be delivering, and its samples must stay.
    auto samples = buffers_.samples->lock();
    if (!stop_->load()) mark_lost_locked(*samples, *buffers_.lost, connection_id_);
  }
  // A stop ends the task even for a failed stream, and it is checked after the lost mark.
  if (stop_->load()) {
    logger()->info("Capture push task stopping [{}]", connection_id_);
    return false;
  }
  if (failed) {
    // A failed stream's pending samples are thrown away and its level set to 0.0. try_lock keeps
    // this tick from waiting.
    if (auto buffer = buffer_->try_lock()) (*buffer)->clear();
    if (auto levels = levels_->try_lock()) (**levels)[connection_id_] = 0.0f;
    return true;
  }
  std::vector<float> batch;
  {
    auto buffer = buffer_->try_lock();
    if (!buffer) return true;  // the stream is writing: take it all next tick
    // swap takes the whole buffer and leaves it empty, so the lock is held only for that moment.
    batch.swap(**buffer);
  }
  // The level comes from this tick's batch alone, outside any lock; an empty batch gives 0.0.
  const float level = rms(batch);
  {
    // A plain lock here: unlike the level, these samples must not be dropped.
    auto samples = buffers_.samples->lock();
    auto& list = (*samples)[connection_id_];
    list.insert(list.end(), batch.begin(), batch.end());
  }
  // A busy level map skips this tick's level; the next tick writes a fresh one.
  if (auto levels = levels_->try_lock()) (**levels)[connection_id_] = level;
  return true;
}

namespace {

struct PushTask : std::enable_shared_from_this<PushTask> {
  PushTask(const asio::any_io_executor& ex, CapturePush p) : timer(ex), push(std::move(p)) {}

  void run() {
    // A false tick schedules no new wait, so the last shared_ptr to the task goes away and the
    // task is freed.
    if (!push.tick()) return;
    // Fixed schedule: a late tick shortens the next wait instead of drifting.
    next += PUSH_INTERVAL;
    // next starts at construction, so if a tick ends at 50 ms, next is 33 ms and already past, and
    // the timer fires at once.
    timer.expires_at(next);
    timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
      // A cancelled or failed wait ends the task, just as a stop does.
      if (!ec) self->run();
    });
  }

  asio::steady_timer timer;
  CapturePush push;
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

}  // namespace

void spawn_capture_push(const asio::any_io_executor& executor, CapturePush push) {
  auto task = std::make_shared<PushTask>(executor, std::move(push));
  // The first tick runs on the executor, not on the caller's thread. The captured shared_ptr keeps
  // the task alive until run passes it on through shared_from_this.
  asio::post(executor, [task] { task->run(); });
}

// ---- start and stop -------------------------------------------------------

Expected<StreamHandle> start_capture(const std::string& device_id, const std::string& connection_id,
                                      const CaptureTargets& targets, const std::vector<std::uint16_t>& channels) {
  auto found = find_device(Direction::Input, device_id);
  if (!found) return fail(found.error());
  auto config = stream_config(Direction::Input, found->device);
  if (!config) return fail(config.error());

  const SampleFormat format = stream_format(Direction::Input, config->format);
  logger()->info("Starting capture [{}]: {}Hz, {} channels, format {}, sel_ch={}", connection_id, config->rate,
                 config->channels, format_label(format, config->format), format_channels(channels));

  auto buffer = std::make_shared<Mutex<std::vector<float>>>();
  // Room for one second of mono samples at the device rate, 48000 floats at 48 kHz.
  buffer->lock()->reserve(config->rate);
  StreamHandle handle;
  // An unsupported format is refused before any stream or push task exists.
  if (format != SampleFormat::F32 && format != SampleFormat::I16 && format != SampleFormat::U16) {
    return fail("Unsupported sample format: " + std::string(format_name(format)));
  }

  // config->channels is the device's frame width; `channels` holds the selected positions within
  // each frame.
  CaptureInput input(connection_id, channels, config->channels, format, buffer, targets.route);
  pulse::StreamSpec spec = stream_spec(Direction::Input, found->device, *config, format);
  spec.fragment = std::chrono::milliseconds(10);
  // The device is gone or the server lost: only a flag, so the callback
  // never waits; the push task and the commands act on it.
  auto stream = pulse::Stream::build(
      std::move(found->connection), spec,
      [input = std::move(input)](std::span<const std::byte> bytes) mutable { input.on_data(bytes); }, nullptr,
      [failed = handle.failed](const std::string& e) {
        logger()->error("Audio stream error: {}", e);
        failed->store(true);
      });
  if (!stream) return fail("Failed to build input stream: " + stream.error());
  if (auto started = (*stream)->start(); !started) return fail("Failed to start stream: " + started.error());

  // A plain lock: a skipped store would leave the stream analysed at the
  // wrong rate for its whole life.
  (*targets.buffers.sample_rates->lock())[connection_id] = config->rate;

  // The push task starts only once the stream has started and its rate is stored, so a failed
  // start leaves no task behind. It shares the handle's stop and failed flags.
  spawn_capture_push(targets.executor, CapturePush(connection_id, handle.stop, handle.failed, buffer,
                                                   targets.buffers, targets.levels));
  // The returned handle owns the stream; the push task holds no reference to it.
  handle.stream = std::move(*stream);
  handle.rate = config->rate;
  handle.device = stream_device(found->device);
  return handle;
}

}  // namespace orvi
