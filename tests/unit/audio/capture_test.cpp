#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "audio/capture.hpp"
#include "support/test_app.hpp"

using namespace orvi;

namespace {
template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& v) {
  std::vector<std::byte> out(v.size() * sizeof(T));
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

std::vector<float> mix(const std::vector<float>& interleaved, std::uint16_t channels,
                       std::vector<std::uint16_t> selected) {
  std::vector<float> out;
  downmix(interleaved, channels, selected, out);
  return out;
}
}  // namespace
TEST(CaptureConversion, IntegerFormatsMapIntoUnitRange) {
  EXPECT_EQ(i16_to_float(-32768), -1.0f);
  EXPECT_EQ(i16_to_float(0), 0.0f);
  EXPECT_FLOAT_EQ(i16_to_float(32767), 32767.0f / 32768.0f);
  EXPECT_EQ(u16_to_float(0), -1.0f);
  EXPECT_EQ(u16_to_float(32768), 0.0f);
  EXPECT_FLOAT_EQ(u16_to_float(65535), 32767.0f / 32768.0f);

  std::vector<float> out;
  convert_samples(SampleFormat::I16, bytes_of(std::vector<std::int16_t>{-32768, 16384, 32767}), out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.5f, 32767.0f / 32768.0f}));
  convert_samples(SampleFormat::U16, bytes_of(std::vector<std::uint16_t>{0, 32768, 49152}), out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.0f, 0.5f}));
  // Float input passes unscaled, also beyond full scale.
  convert_samples(SampleFormat::F32, bytes_of(std::vector<float>{1.5f, -0.25f}), out);
  EXPECT_EQ(out, (std::vector<float>{1.5f, -0.25f}));
  // A torn sample at the end of a buffer is not read.
  auto torn = bytes_of(std::vector<std::int16_t>{16384, 16384});
  torn.pop_back();
  convert_samples(SampleFormat::I16, torn, out);
  EXPECT_EQ(out, (std::vector<float>{0.5f}));
}

TEST(CaptureDownmix, SelectedChannelsTable) {
  // Stereo frames (L, R): (0.2, 0.6), (-0.4, 0.8).
  const std::vector<float> stereo = {0.2f, 0.6f, -0.4f, 0.8f};
  struct Case {
    std::vector<std::uint16_t> selected;
    std::vector<float> mono;
  } cases[] = {
      {{0, 1}, {(0.2f + 0.6f) / 2, (-0.4f + 0.8f) / 2}},
      {{1}, {0.6f, 0.8f}},
      {{1, 5}, {0.6f, 0.8f}},  // 5 is not in the frame
      {{5}, {0.0f, 0.0f}},
      {{0, 0, 1}, {(0.2f + 0.2f + 0.6f) / 3, (-0.4f - 0.4f + 0.8f) / 3}},
      {{}, {0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    auto got = mix(stereo, 2, c.selected);
    ASSERT_EQ(got.size(), c.mono.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.mono[i]) << "frame " << i;
  }
}

TEST(CaptureDownmix, PartialLastFrame) {
  // 7 samples at C = 2: four frames, the last holding channel 0 only.
  const std::vector<float> seven = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
  auto right = mix(seven, 2, {1});
  EXPECT_EQ(right, (std::vector<float>{0.2f, 0.4f, 0.6f, 0.0f}));
  auto left = mix(seven, 2, {0});
  EXPECT_EQ(left, (std::vector<float>{0.1f, 0.3f, 0.5f, 0.7f}));
  auto both = mix(seven, 2, {0, 1});
  ASSERT_EQ(both.size(), 4u);
  EXPECT_FLOAT_EQ(both[3], 0.7f);  // only the sample that exists counts
  // No channels at all never divides by zero.
  EXPECT_TRUE(mix(seven, 0, {0}).empty());
}

TEST(CaptureDownmix, FromDeviceBytesAsIfConvertedFirst) {
  // Sample i of each buffer; integer formats run through their whole range.
  auto buffer = [](SampleFormat format, std::size_t n) {
    std::vector<float> f(n);
    std::vector<std::int16_t> s(n);
    std::vector<std::uint16_t> u(n);
    for (std::size_t i = 0; i < n; ++i) {
      f[i] = static_cast<float>(i % 13) / 7.0f - 0.9f;
      s[i] = static_cast<std::int16_t>(i * 40503u);
      u[i] = static_cast<std::uint16_t>(i * 40503u);
    }
    return format == SampleFormat::F32 ? bytes_of(f) : format == SampleFormat::I16 ? bytes_of(s) : bytes_of(u);
  };
  struct Layout {
    std::uint16_t channels;
    std::size_t samples;
    std::vector<std::uint16_t> selected;
  } layouts[] = {
      {2, 960, {1}},
      {6, 600, {5, 0, 0}},
      {3, 7, {2}},  // the last frame lacks channel 2
      {3, 7, {0, 2}},
      {4, 64, {9}},  // not in any frame
      {64, 64 * 48, {17}},
      {1, 5, {0}},
  };
  for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
    for (const auto& l : layouts) {
      for (bool torn : {false, true}) {
        auto bytes = buffer(format, l.samples);
        if (torn) bytes.pop_back();
        std::vector<float> converted, want, got;
        convert_samples(format, bytes, converted);
        downmix(converted, l.channels, l.selected, want);
        downmix(format, bytes, l.channels, l.selected, got);
        EXPECT_EQ(got, want) << format_name(format) << ", " << l.channels << " channels, " << l.samples
                             << " samples" << (torn ? ", torn" : "");
      }
    }
  }
  std::vector<float> out{1.0f};
  downmix(SampleFormat::F32, buffer(SampleFormat::F32, 8), 0, std::vector<std::uint16_t>{0}, out);
  EXPECT_TRUE(out.empty());
}

TEST(CaptureRoute, QueueKeepsTheNewest4096) {
  auto counting = [](float from, std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
    return v;
  };
  RouteQueue q;
  q.push(counting(0, 3000));
  EXPECT_EQ(q.size(), 3000u);
  q.push(counting(3000, 2000));  // 5000 in all
  auto held = q.contents();
  ASSERT_EQ(held.size(), BUFFER_MAX_SAMPLES);
  EXPECT_EQ(held.front(), 5000.0f - 4096.0f);
  EXPECT_EQ(held.back(), 4999.0f);

  // One batch larger than the queue keeps its own newest samples.
  q.push(counting(10000, 4096 + 7));
  EXPECT_EQ(q.contents().front(), 10007.0f);
  EXPECT_EQ(q.size(), BUFFER_MAX_SAMPLES);

  // Taking from the front, across the ring's end.
  std::vector<float> out(4000);
  EXPECT_EQ(q.pop(out), 4000u);
  EXPECT_EQ(out.front(), 10007.0f);
  q.push(counting(20000, 10));
  out.assign(200, -1.0f);
  EXPECT_EQ(q.pop(out), 106u);
  EXPECT_EQ(out[95], 14102.0f);
  EXPECT_EQ(out[96], 20000.0f);
  EXPECT_EQ(out[105], 20009.0f);
  EXPECT_EQ(out[106], -1.0f);
  EXPECT_TRUE(q.empty());
}

TEST(CaptureRoute, LargestHandOverIsForgottenAfterTwoStretches) {
  RouteQueue q;
  q.note_hand_over(900);
  q.note_hand_over(RouteQueue::HAND_OVER_STRETCH);  // a stretch ends with it
  EXPECT_EQ(q.largest_hand_over(), RouteQueue::HAND_OVER_STRETCH);
  for (std::size_t n = 480; n < RouteQueue::HAND_OVER_STRETCH; n += 480) q.note_hand_over(480);
  EXPECT_EQ(q.largest_hand_over(), RouteQueue::HAND_OVER_STRETCH) << "still within the last stretch";
  q.note_hand_over(480);  // this stretch ends too
  EXPECT_EQ(q.largest_hand_over(), 480u);
}

TEST(CaptureInputCallback, DestinationsAreIndependentAndNeverWaitedFor) {
  auto buffer = std::make_shared<Mutex<std::vector<float>>>();
  auto route = make_shared_map<RouteQueue>();
  CaptureInput input("audio_1", {0, 1}, 2, SampleFormat::F32, buffer, route);
  const auto frame = bytes_of(std::vector<float>{0.5f, 0.25f});

  input.on_data(frame);
  EXPECT_EQ(*buffer->lock(), (std::vector<float>{0.375f}));
  EXPECT_EQ((*route->lock())["audio_1"].size(), 1u);

  {  // a busy capture buffer: the route queue is still fed
    auto held = buffer->lock();
    input.on_data(frame);
  }
  EXPECT_EQ(buffer->lock()->size(), 1u);
  EXPECT_EQ((*route->lock())["audio_1"].size(), 2u);

  {  // a busy route map: the capture buffer is still fed
    auto held = route->lock();
    input.on_data(frame);
  }
  EXPECT_EQ(buffer->lock()->size(), 2u);
  EXPECT_EQ((*route->lock())["audio_1"].size(), 2u);
  // ... and the samples kept back are queued with the next buffer, in order:
  // for a monitor, one hand-over of two samples.
  EXPECT_EQ((*route->lock())["audio_1"].largest_hand_over(), 1u);
  input.on_data(bytes_of(std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ((*route->lock())["audio_1"].contents(), (std::vector<float>{0.375f, 0.375f, 0.375f, 0.0f}));
  EXPECT_EQ((*route->lock())["audio_1"].largest_hand_over(), 2u);

  // With no route map reachable only the capture buffer is fed.
  CaptureInput unrouted("audio_2", {0}, 2, SampleFormat::F32, buffer, nullptr);
  unrouted.on_data(frame);
  EXPECT_EQ(buffer->lock()->size(), 4u);
}

namespace {
// One push task's stream-side state and the stores it feeds.
struct PushTask {
  CaptureBuffer buffer = std::make_shared<Mutex<std::vector<float>>>();
  AudioBuffers buffers;
  AudioLevels levels = make_shared_map<float>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
  CapturePush task(const std::string& id) { return CapturePush(id, stop, failed, buffer, buffers, levels); }
};
}  // namespace

TEST(CapturePushTask, MovesBatchesWritesLevelsAndStops) {
  test::LogCapture logs;
  PushTask f;
  auto& [buffer, buffers, levels, stop, failed] = f;
  CapturePush push = f.task("audio_1");

  // First tick with nothing captured: the entries exist, empty and 0.0.
  EXPECT_TRUE(push.tick());
  EXPECT_TRUE(buffers.samples->lock()->at("audio_1").empty());
  EXPECT_EQ(levels->lock()->at("audio_1"), 0.0f);

  *buffer->lock() = {0.5f, -0.5f, 0.5f, -0.5f};
  EXPECT_TRUE(push.tick());
  EXPECT_EQ(buffers.samples->lock()->at("audio_1").size(), 4u);
  EXPECT_FLOAT_EQ(levels->lock()->at("audio_1"), 0.5f);
  EXPECT_TRUE(buffer->lock()->empty());

  // A busy capture buffer skips the tick; its samples go with the next one.
  buffer->lock()->push_back(1.0f);
  {
    auto held = buffer->lock();
    EXPECT_TRUE(push.tick());
  }
  EXPECT_EQ(buffers.samples->lock()->at("audio_1").size(), 4u);
  buffer->lock()->push_back(1.0f);
  EXPECT_TRUE(push.tick());
  EXPECT_EQ(buffers.samples->lock()->at("audio_1").size(), 6u);
  EXPECT_FLOAT_EQ(levels->lock()->at("audio_1"), 1.0f);

  // A busy level map skips only the level.
  buffer->lock()->push_back(0.0f);
  {
    auto held = levels->lock();
    EXPECT_TRUE(push.tick());
  }
  EXPECT_EQ(buffers.samples->lock()->at("audio_1").size(), 7u);
  EXPECT_FLOAT_EQ(levels->lock()->at("audio_1"), 1.0f);

  buffer->lock()->push_back(0.25f);
  stop->store(true);
  EXPECT_FALSE(push.tick());
  EXPECT_EQ(buffers.samples->lock()->at("audio_1").size(), 7u);  // discarded
  EXPECT_TRUE(logs.contains("info orvi_lib::audio::capture: Capture push task stopping [audio_1]"));
}

TEST(CapturePushTask, FailureMarksTheConnectionLostOnce) {
  PushTask f;
  auto& [buffer, buffers, levels, stop, failed] = f;
  CapturePush push = f.task("audio_1");
  *buffer->lock() = {0.5f, -0.5f};
  EXPECT_TRUE(push.tick());

  // Samples not yet taken by the loop, and any the stream left behind, go
  // with the failure; the task ticks on, moving nothing, at level 0.0.
  *buffer->lock() = {0.5f};
  failed->store(true);
  EXPECT_TRUE(push.tick());
  EXPECT_TRUE(buffers.samples->lock()->at("audio_1").empty());
  EXPECT_EQ(*buffers.lost->lock(), std::set<std::string>{"audio_1"});
  EXPECT_EQ(levels->lock()->at("audio_1"), 0.0f);
  EXPECT_TRUE(buffer->lock()->empty());

  // Marked once: the loop's take of the mark is not undone.
  buffers.lost->lock()->clear();
  EXPECT_TRUE(push.tick());
  EXPECT_TRUE(buffers.lost->lock()->empty());
  stop->store(true);
  EXPECT_FALSE(push.tick());

  // A stop seen before the failure was handed on: the owner has taken over,
  // and a new capture of the connection may already deliver.
  PushTask g;
  CapturePush late = g.task("audio_2");
  (*g.buffers.samples->lock())["audio_2"] = {0.25f};
  g.failed->store(true);
  g.stop->store(true);
  EXPECT_FALSE(late.tick());
  EXPECT_EQ(g.buffers.samples->lock()->at("audio_2").size(), 1u);
  EXPECT_TRUE(g.buffers.lost->lock()->empty());
}

TEST(CaptureLevel, RmsOfASine) {
  EXPECT_EQ(rms({}), 0.0f);
  std::vector<float> sine(48000);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    sine[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * i / 48000.0));
  }
  EXPECT_NEAR(rms(sine), 0.5f / std::sqrt(2.0f), 1e-4);
}

TEST(CaptureFormat, ChannelListText) {
  EXPECT_EQ(format_channels({}), "[]");
  EXPECT_EQ(format_channels({0, 1}), "[0, 1]");
  EXPECT_EQ(format_channels({5}), "[5]");
}
