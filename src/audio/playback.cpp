#include "audio/playback.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "audio/pulse.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

auto logger() { return log::get("orvi_lib::audio::playback"); }

}  // namespace

std::int16_t float_to_i16(float v) {
  if (std::isnan(v)) return 0;
  const float x = v * 32767.0f;
  if (x >= 32767.0f) return 32767;
  if (x <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(x);  // truncates toward zero
}

PlaybackOutput::PlaybackOutput(std::vector<std::uint16_t> selected, std::string source_id,
                               std::shared_ptr<std::atomic<bool>> stop, AudioRouteBuffers route,
                               std::uint16_t channels, std::size_t margin, std::size_t hand_over_max)
    : selected_(std::move(selected)),
      source_id_(std::move(source_id)),
      stop_(std::move(stop)),
      route_(std::move(route)),
      channels_(channels),
      margin_(std::min(margin, RouteQueue::CAPACITY / 2)),
      hand_over_max_(hand_over_max),
      lead_(margin_) {}

void PlaybackOutput::take(RouteQueue& queue, std::size_t frames) {
  const std::size_t hand_over = queue.largest_hand_over();
  lead_ = std::min(margin_ + std::min(hand_over, hand_over_max_), RouteQueue::CAPACITY / 2);
  const std::size_t want = playable(frames) + lead_;
  taken_.resize(std::max(taken_.size(), want));
  const std::size_t at_hand = held_.size() + queue.size();
  // Between two buffers the capture's bursts move what is at hand by up to
  // one hand-over; more than that, and the output was held up (the server
  // starting the stream, a late buffer): it would lag from then on.
  const bool behind = at_hand > want + margin_ + hand_over;
  // Starting, starting again after running dry or after a gap of the
  // server's, or far behind: play on from the newest samples.
  if (!primed_ || resync_ || behind) {
    const std::size_t total = at_hand;
    if (total >= want) {
      const std::size_t old = total - want;
      const std::size_t old_held = std::min(old, held_.size());
      held_.drop(old_held);
      queue.drop(old - old_held);
      primed_ = true;
      resync_ = false;
    }
  }
  if (held_.size() < want) {
    const std::size_t n = queue.pop(std::span<float>(taken_).first(want - held_.size()));
    held_.push(std::span<const float>(taken_).first(n));
  }
  // What waits here and in the queue together stays within one queue's
  // bound: the oldest go.
  const std::size_t total = held_.size() + queue.size();
  if (total > RouteQueue::CAPACITY) held_.drop(total - RouteQueue::CAPACITY);
}

template <class T, class Convert>
void PlaybackOutput::fill_frames(std::span<T> out, Convert convert) {
  if (stop_->load() || channels_ == 0) {
    std::fill(out.begin(), out.end(), T{});
    return;
  }
  const std::size_t frames = out.size() / channels_;
  if (route_) {
    if (auto route = route_->try_lock()) {
      auto it = (*route)->find(source_id_);
      if (it != (*route)->end()) take(it->second, frames);
    }
  }
  std::size_t taken = 0;
  if (primed_) {
    const std::size_t play = playable(frames);
    taken_.resize(std::max(taken_.size(), play));
    taken = held_.pop(std::span<float>(taken_).first(play));
    if (taken < play) primed_ = false;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    const T value = convert(i < taken ? taken_[i] : 0.0f);
    for (std::size_t c = 0; c < channels_; ++c) {
      const bool on = selected_.empty() || std::find(selected_.begin(), selected_.end(), c) != selected_.end();
      out[i * channels_ + c] = on ? value : T{};
    }
  }
  // Samples past the last whole frame are not part of any frame: silence.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(frames * channels_), out.end(), T{});
}

void PlaybackOutput::on_underflow() {
  resync_ = true;
}

void PlaybackOutput::reserve(std::size_t samples) {
  taken_.reserve(samples);
  f32_.reserve(samples);
  i16_.reserve(samples);
}

void PlaybackOutput::fill(std::span<float> out) {
  fill_frames(out, [](float v) { return v; });
}

void PlaybackOutput::fill(std::span<std::int16_t> out) { fill_frames(out, float_to_i16); }

void PlaybackOutput::on_data(SampleFormat format, std::span<std::byte> bytes) {
  // Typed scratch buffers: the device buffer carries no alignment promise.
  if (format == SampleFormat::F32) {
    f32_.resize(bytes.size() / sizeof(float));
    fill(std::span<float>(f32_));
    std::memcpy(bytes.data(), f32_.data(), f32_.size() * sizeof(float));
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(f32_.size() * sizeof(float)), bytes.end(), std::byte{0});
  } else if (format == SampleFormat::I16) {
    i16_.resize(bytes.size() / sizeof(std::int16_t));
    fill(std::span<std::int16_t>(i16_));
    std::memcpy(bytes.data(), i16_.data(), i16_.size() * sizeof(std::int16_t));
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(i16_.size() * sizeof(std::int16_t)), bytes.end(),
              std::byte{0});
  } else {
    std::fill(bytes.begin(), bytes.end(), std::byte{0});
  }
}

Expected<StreamHandle> start_playback(const std::string& device_id, const std::string& connection_id,
                                        const std::string& source_id, AudioRouteBuffers route,
                                        const std::vector<std::uint16_t>& channels, const MonitoredSource& source) {
  auto found = find_device(Direction::Output, device_id);
  if (!found) return fail(found.error());
  const StreamDevice sink = stream_device(found->device);
  if (source.captures) {
    if (auto loop = feedback_loop(sink, *source.captures)) return fail(*loop);
  }
  auto config = stream_config(Direction::Output, found->device);
  if (!config) return fail(config.error());

  // One source sample per frame: at the source's rate the queue neither
  // runs dry nor overflows, and the server converts to the device's rate.
  const std::uint32_t device_rate = config->rate;
  if (source.rate && *source.rate > 0) config->rate = *source.rate;
  const SampleFormat format = stream_format(Direction::Output, config->format);
  logger()->info("Starting playback [{}]: {}, {} channels, format {}, source={}, sel_ch={}", connection_id,
                 rate_label(config->rate, device_rate), config->channels, format_label(format, config->format),
                 source_id, format_channels(channels));

  StreamHandle handle;
  if (format != SampleFormat::F32 && format != SampleFormat::I16) {
    return fail("Unsupported output sample format: " + std::string(format_name(format)));
  }
  const auto rate = static_cast<std::size_t>(config->rate);
  auto output = std::make_shared<PlaybackOutput>(
      channels, source_id, handle.stop, std::move(route), config->channels, rate * MONITOR_MARGIN.count() / 1000,
      rate * static_cast<std::size_t>(MONITOR_HAND_OVER_MAX.count()) / 1'000'000);
  // Room for a second of audio, so the callback does not allocate later.
  output->reserve(rate * config->channels);
  const pulse::StreamSpec spec = stream_spec(Direction::Output, found->device, *config, format);
  // Both callbacks run on the stream's one thread.
  auto stream = pulse::Stream::build(
      std::move(found->connection), spec, nullptr,
      [output, format](std::span<std::byte> bytes) { output->on_data(format, bytes); },
      [](const std::string& e) { logger()->error("Playback stream error: {}", e); },
      [output] { output->on_underflow(); });
  if (!stream) return fail("Failed to build output stream: " + stream.error());
  if (auto started = (*stream)->start(); !started) return fail("Failed to start playback stream: " + started.error());

  handle.stream = std::move(*stream);
  handle.rate = config->rate;
  handle.device = sink;
  return handle;
}

}  // namespace orvi
