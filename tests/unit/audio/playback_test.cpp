#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/playback.hpp"

using namespace orvi;

TEST(PlaybackConversion, I16ClampTable) {
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {
      {0.0f, 0},          {0.5f, 16383},     {-0.5f, -16383},   {1.0f, 32767},
      {-1.0f, -32767},    {1.5f, 32767},     {-1.5f, -32768},   {1e-5f, 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(float_to_i16(c.in), c.out) << c.in;
}

namespace {
struct Fixture {
  AudioRouteBuffers route = make_shared_map<RouteQueue>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

  PlaybackOutput output(std::vector<std::uint16_t> selected, std::uint16_t channels = 2, std::size_t margin = 4) {
    return PlaybackOutput(std::move(selected), "audio_1", stop, route, channels, margin);
  }
  void queue(std::vector<float> samples) { (*route->lock())["audio_1"].push(samples); }
  std::size_t queued() { return (*route->lock())["audio_1"].size(); }
};
}  // namespace

TEST(PlaybackCallback, SelectedChannelsTable) {
  const float s0 = 0.1f, s1 = 0.2f, s2 = 0.3f, s3 = 0.4f;
  struct Case {
    std::vector<std::uint16_t> selected;
    std::vector<float> frames;  // four stereo frames
  } cases[] = {
      {{1}, {0, s0, 0, s1, 0, s2, 0, s3}},
      {{}, {s0, s0, s1, s1, s2, s2, s3, s3}},
      {{0}, {s0, 0, s1, 0, s2, 0, s3, 0}},
      {{5}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.queue({s0, s1, s2, s3, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f});
    auto out = f.output(c.selected);
    std::vector<float> buffer(8, 9.0f);
    out.fill(std::span<float>(buffer));
    EXPECT_EQ(buffer, c.frames);
    EXPECT_EQ(f.queued(), 1u) << "samples are taken even when no channel plays them";
  }
}

TEST(PlaybackCallback, StartsOnceAMarginWaitsAndAgainAfterRunningDry) {
  Fixture f;
  auto out = f.output({}, 1, 4);
  std::vector<float> buffer(4, 9.0f);
  // Three samples for a buffer of four frames and a margin of four: not
  // yet, they wait.
  f.queue({0.1f, 0.2f, 0.3f});
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, std::vector<float>(4, 0.0f));
  EXPECT_EQ(f.queued(), 0u);
  // Eight at hand: this buffer plays, four stay as the margin.
  f.queue({0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  // Two more come: the buffer after plays on, the one after that runs dry.
  f.queue({0.9f, 1.0f});
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, (std::vector<float>{0.5f, 0.6f, 0.7f, 0.8f}));
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, (std::vector<float>{0.9f, 1.0f, 0.0f, 0.0f}));
  // Dry: silence until the margin is back.
  f.queue({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f});
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, std::vector<float>(4, 0.0f));
  f.queue({0.8f});
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
}

TEST(PlaybackCallback, TakesWholeFramesAndPlaysWhatIsAtHandWhenBusy) {
  Fixture f;
  f.queue({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
  auto out = f.output({}, 2, 2);
  std::vector<float> buffer(5, 9.0f);  // two whole frames and a stray sample
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.0f}));
  EXPECT_EQ(f.queued(), 2u) << "two more taken, at hand for the next buffer";

  // A busy queue plays what is at hand, and silence once that is gone.
  {
    auto held = f.route->lock();  // a capture callback is writing
    out.fill(std::span<float>(buffer));
    EXPECT_EQ(buffer, (std::vector<float>{0.3f, 0.3f, 0.4f, 0.4f, 0.0f}));
    out.fill(std::span<float>(buffer));
    EXPECT_EQ(buffer, std::vector<float>(5, 0.0f));
  }
  f.queue({0.7f, 0.8f});
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, (std::vector<float>{0.5f, 0.5f, 0.6f, 0.6f, 0.0f}));
  EXPECT_EQ(f.queued(), 0u);
}

TEST(PlaybackCallback, HeldAndQueuedStayWithinOneQueuesBound) {
  Fixture f;
  std::vector<float> ramp(RouteQueue::CAPACITY);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  f.queue(ramp);
  auto out = f.output({}, 1, 100);
  std::vector<float> buffer(100);
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer.front(), 0.0f);
  EXPECT_EQ(buffer.back(), 99.0f);
  // The capture goes on while the output lags: held and queued together
  // are cut to the newest 4096 before the buffer plays, so 50 held go.
  f.queue(std::vector<float>(150, -1.0f));
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer.front(), 150.0f);
  EXPECT_EQ(buffer.back(), 249.0f);
  EXPECT_EQ(f.queued(), RouteQueue::CAPACITY - 150u);
}

TEST(PlaybackCallback, SilenceWhenStoppedBusyOrMissing) {
  {
    Fixture f;
    f.queue({0.5f, 0.5f});
    f.stop->store(true);
    auto out = f.output({});
    std::vector<float> buffer(5, 9.0f);
    out.fill(std::span<float>(buffer));
    EXPECT_EQ(buffer, std::vector<float>(5, 0.0f));
    EXPECT_EQ(f.queued(), 2u);
  }
  {
    Fixture f;
    f.queue({0.5f, 0.5f});
    auto out = f.output({});
    std::vector<float> buffer(4, 9.0f);
    {
      auto held = f.route->lock();  // a capture callback is writing
      out.fill(std::span<float>(buffer));
    }
    EXPECT_EQ(buffer, std::vector<float>(4, 0.0f));
    EXPECT_EQ(f.queued(), 2u);
  }
  {
    Fixture f;  // the source never captured
    auto out = f.output({});
    std::vector<float> buffer(4, 9.0f);
    out.fill(std::span<float>(buffer));
    EXPECT_EQ(buffer, std::vector<float>(4, 0.0f));
  }
}

TEST(PlaybackCallback, FormatsOfTheDeviceBuffer) {
  Fixture f;
  f.queue({1.5f, 0.5f, -1.5f, 0.0f});
  auto out = f.output({}, 1, 2);
  std::vector<std::int16_t> i16(2);
  out.fill(std::span<std::int16_t>(i16));
  EXPECT_EQ(i16, (std::vector<std::int16_t>{32767, 16383}));

  // Raw bytes: F32 passes beyond full scale unchanged.
  std::vector<std::byte> raw(sizeof(float));
  out.on_data(SampleFormat::F32, raw);
  float v;
  std::memcpy(&v, raw.data(), sizeof v);
  EXPECT_EQ(v, -1.5f);
}
