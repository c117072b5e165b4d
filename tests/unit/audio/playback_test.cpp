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

  PlaybackOutput output(std::vector<std::uint16_t> selected, std::uint16_t channels = 2, std::size_t margin = 4,
                        std::size_t hand_over_max = 0) {
    return PlaybackOutput(std::move(selected), "audio_1", stop, route, channels, margin, hand_over_max);
  }
  void queue(std::vector<float> samples) { (*route->lock())["audio_1"].push(samples); }
  // As a capture callback queues one device buffer.
  void hand_over(std::vector<float> samples) {
    auto r = route->lock();
    (*r)["audio_1"].note_hand_over(samples.size());
    (*r)["audio_1"].push(samples);
  }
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
    f.queue({s0, s1, s2, s3, 0.5f, 0.6f, 0.7f, 0.8f});
    auto out = f.output(c.selected);
    std::vector<float> buffer(8, 9.0f);
    out.fill(std::span<float>(buffer));
    EXPECT_EQ(buffer, c.frames);
    EXPECT_EQ(f.queued(), 0u) << "samples are taken even when no channel plays them";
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
  f.queue({0.1f, 0.2f, 0.3f, 0.4f});
  auto out = f.output({}, 2, 2);
  std::vector<float> buffer(5, 9.0f);  // two whole frames and a stray sample
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.0f}));
  EXPECT_EQ(f.queued(), 0u) << "two more taken, at hand for the next buffer";

  // A busy queue plays what is at hand, and silence once that is gone.
  {
    auto held = f.route->lock();  // a capture callback is writing
    out.fill(std::span<float>(buffer));
    EXPECT_EQ(buffer, (std::vector<float>{0.3f, 0.3f, 0.4f, 0.4f, 0.0f}));
    out.fill(std::span<float>(buffer));
    EXPECT_EQ(buffer, std::vector<float>(5, 0.0f));
  }
  f.queue({0.5f, 0.6f, 0.7f, 0.8f});
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, (std::vector<float>{0.5f, 0.5f, 0.6f, 0.6f, 0.0f}));
  EXPECT_EQ(f.queued(), 0u);
}

std::vector<float> counting(float from, std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
  return v;
}

TEST(PlaybackCallback, FallingBehindDropsWhatPiledUp) {
  // The output is held up while the capture goes on (the server starting
  // the stream, say): more than one hand-over beyond the lead and the
  // margin means it would lag from then on, so it plays on from the newest.
  Fixture f;
  auto out = f.output({}, 1, 4, 16);
  std::vector<float> buffer(4);
  f.hand_over(counting(0, 8));  // lead 4 + 8; want 16, behind beyond 28
  f.hand_over(counting(8, 8));
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, counting(0, 4));
  f.hand_over(counting(16, 8));  // 20 at hand: the bursts explain it
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, counting(4, 4));
  f.hand_over(counting(24, 8));
  f.hand_over(counting(32, 8));  // 32 at hand: behind
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, counting(24, 4));
  EXPECT_EQ(f.queued(), 0u);
}

TEST(PlaybackCallback, HeldAndQueuedStayWithinOneQueuesBound) {
  // A stall's burst may leave more waiting than one queue holds, held
  // samples included: the oldest go.
  Fixture f;
  f.queue(counting(0, 200));
  auto out = f.output({}, 1, 100);
  std::vector<float> buffer(100);
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer.front(), 0.0f);
  EXPECT_EQ(buffer.back(), 99.0f);
  f.hand_over(counting(200, RouteQueue::CAPACITY - 50));
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer.front(), 150.0f);
  EXPECT_EQ(buffer.back(), 249.0f);
  EXPECT_EQ(f.queued(), RouteQueue::CAPACITY - 150u);
}

TEST(PlaybackCallback, StartsFromTheNewestSamples) {
  // What the queue gathered before the output started (up to its bound)
  // would delay the monitor for as long as it plays: only the buffer and
  // the margin are kept.
  Fixture f;
  f.queue(counting(0, 3000));
  auto out = f.output({}, 1, 4);
  std::vector<float> buffer(4);
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, counting(2992, 4));
  EXPECT_EQ(f.queued(), 0u);
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, counting(2996, 4));
}

TEST(PlaybackCallback, TheLeadCoversTheSourcesHandOverUpToItsBound) {
  struct Case {
    std::size_t hand_over;
    std::size_t lead;  // margin 2, hand-over at most 5
  } cases[] = {{0, 2}, {3, 5}, {5, 7}, {9, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hand_over);
    Fixture f;
    auto out = f.output({}, 1, 2, 5);
    std::vector<float> buffer(4);
    if (c.hand_over) f.hand_over(std::vector<float>(c.hand_over, 0.5f));
    // One short of the buffer and the lead: silence, nothing lost.
    f.queue(std::vector<float>(4 + c.lead - 1 - c.hand_over, 0.5f));
    out.fill(std::span<float>(buffer));
    EXPECT_EQ(buffer, std::vector<float>(4, 0.0f));
    f.queue({0.5f});
    out.fill(std::span<float>(buffer));
    EXPECT_EQ(buffer, std::vector<float>(4, 0.5f));
    EXPECT_EQ(f.queued(), 0u) << "the lead is held";
  }
}

TEST(PlaybackCallback, AfterAGapOfTheServersWhatPiledUpGoes) {
  Fixture f;
  auto out = f.output({}, 1, 4);
  std::vector<float> buffer(4);
  f.queue(counting(0, 8));
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, counting(0, 4));
  // The output came late: the server played a gap, and the capture kept
  // going meanwhile. Without the gap these would all still play, late.
  f.queue(counting(8, 6));
  out.on_underflow();
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, counting(6, 4));
  EXPECT_EQ(f.queued(), 0u);
  // Only once: later samples play in order.
  f.queue(counting(14, 4));
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, counting(10, 4));
  // A gap with too little at hand plays on what there is.
  out.on_underflow();
  out.fill(std::span<float>(buffer));
  EXPECT_EQ(buffer, counting(14, 4));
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
