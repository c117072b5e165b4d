// Cost of the processing engine: one track's chain and spectrum, a whole
// cycle with 1, 64 and 256 tracks (JSON included), and the bare FFT and
// filter pass a track's cost is compared with.
//
// Targets, each at 60 Hz within 5 % of one core (a cycle <= 0.83 ms):
// - 256 tracks sharing one input, at a per-track cost <= 3x one bare FFT plus
//   its filter pass;
// - 64 tracks with one input each, at a per-input cost <= 2x one bare FFT
//   plus one filter pass.
// The bare FFT is the spectrum's own; KissFFT's complex and real transforms
// of the same 2048 samples run beside it for comparison.
#include <benchmark/benchmark.h>
#include <kiss_fft.h>
#include <kiss_fftr.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "audio/capture.hpp"
#include "dsp/filter_design.hpp"
#include "dsp/level_mapping.hpp"
#include "dsp/real_fft.hpp"
#include "dsp/smoothing.hpp"
#include "dsp/spectrum.hpp"
#include "dsp/track_chain.hpp"
#include "engine/level_events.hpp"
#include "engine/processing_loop.hpp"
#include "model/show_records.hpp"

using namespace orvi;

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t CHUNK_44HZ = RATE / 44;  // 1090 samples: one cycle at the default rate

std::vector<float> test_chunk(std::size_t n = CHUNK_44HZ) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / RATE;
    out[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 110 * t) +
                                0.2 * std::sin(2 * std::numbers::pi * 2500 * t) + 0.05 * std::sin(i * 12.9898));
  }
  return out;
}

AudioTrack filtered_track(std::string id) {
  AudioTrack t = new_audio_track(std::move(id), "T");
  t.sound.lowCutFreq = 80;
  t.sound.highCutFreq = 8000;
  t.sound.gateThreshold = 0.05;
  t.sound.limiterThreshold = 0.8;
  t.sound.smoothRise = 0.05;
  t.sound.smoothFall = 0.3;
  t.sound.responseCurve = "s_curve";
  return t;
}

class DiscardSink : public EventSink {
 public:
  void emit(std::string_view, std::string payload) override { bytes += payload.size(); }
  std::size_t bytes = 0;
};

// The windowed samples of one 44 Hz chunk, padded to 2048, as the spectrum
// hands them to its transform.
std::vector<float> fft_input() {
  auto chunk = test_chunk();
  chunk.resize(FFT_SIZE, 0.0f);
  return chunk;
}

double thread_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU seconds of one call of `f`: the best of several timed batches, so a
// busy machine inflates it as little as possible.
template <class F>
double seconds_per_call(F&& f) {
  constexpr int ROUNDS = 2000;
  double best = 1e9;
  for (int batch = 0; batch < 7; ++batch) {
    const double t0 = thread_seconds();
    for (int r = 0; r < ROUNDS; ++r) f();
    best = std::min(best, (thread_seconds() - t0) / ROUNDS);
  }
  return best;
}

// Baselines a track's cost is compared with, timed once per process: one
// bare 2048-point FFT of the spectrum, and one pass of both filters over a
// 44 Hz chunk.
struct Baseline {
  double fft_s = 0;
  double filter_s = 0;
};

const Baseline& baseline() {
  static const Baseline b = [] {
    const auto chunk = test_chunk();
    const auto in = fft_input();
    std::vector<float> re(RealFft2048::BINS), im(RealFft2048::BINS);
    auto hp = *make_highpass(80, RATE);
    auto lp = *make_lowpass(8000, RATE);
    Baseline out;
    out.fft_s = seconds_per_call([&] {
      fft_2048().forward(std::span<const float, FFT_SIZE>(in.data(), FFT_SIZE),
                         std::span<float, RealFft2048::BINS>(re.data(), RealFft2048::BINS),
                         std::span<float, RealFft2048::BINS>(im.data(), RealFft2048::BINS));
      benchmark::DoNotOptimize(re.data());
    });
    out.filter_s = seconds_per_call([&] {
      double acc = 0;
      for (float x : chunk) acc += lp.process(hp.process(x));
      benchmark::DoNotOptimize(acc);
    });
    return out;
  }();
  return b;
}

// A counter reading (time per iteration) / divisor_seconds. Google Benchmark
// prints such inverted rates with an "s" suffix; ratios are plain numbers.
benchmark::Counter per_iteration_over(double divisor_seconds) {
  return benchmark::Counter(divisor_seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

// The spectrum's transform: 2048 real samples to bins 0 .. 1023. Arg 1:
// the portable kernel that processors without AVX2 run.
static void BM_BareFft2048(benchmark::State& state) {
  const auto in = fft_input();
  const RealFft2048 portable(RealFft2048::Kernel::Portable);
  const RealFft2048& fft = state.range(0) ? portable : fft_2048();
  std::vector<float> re(RealFft2048::BINS), im(RealFft2048::BINS);
  for (auto _ : state) {
    fft.forward(std::span<const float, FFT_SIZE>(in.data(), FFT_SIZE),
                       std::span<float, RealFft2048::BINS>(re.data(), RealFft2048::BINS),
                       std::span<float, RealFft2048::BINS>(im.data(), RealFft2048::BINS));
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
  }
}
BENCHMARK(BM_BareFft2048)->ArgName("portable")->Arg(0)->Arg(1);

// The same samples through KissFFT's complex transform, with zero imaginary parts.
static void BM_BareFft2048KissComplex(benchmark::State& state) {
  const auto in = fft_input();
  kiss_fft_cfg plan = kiss_fft_alloc(static_cast<int>(FFT_SIZE), 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> cin(FFT_SIZE), cout(FFT_SIZE);
  for (std::size_t i = 0; i < FFT_SIZE; ++i) cin[i] = {in[i], 0.0f};
  for (auto _ : state) {
    kiss_fft(plan, cin.data(), cout.data());
    benchmark::DoNotOptimize(cout.data());
  }
  kiss_fft_free(plan);
}
BENCHMARK(BM_BareFft2048KissComplex);

// And through KissFFT's real transform.
static void BM_BareFft2048KissReal(benchmark::State& state) {
  const auto in = fft_input();
  kiss_fftr_cfg plan = kiss_fftr_alloc(static_cast<int>(FFT_SIZE), 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> cout(FFT_SIZE / 2 + 1);
  for (auto _ : state) {
    kiss_fftr(plan, in.data(), cout.data());
    benchmark::DoNotOptimize(cout.data());
  }
  kiss_fftr_free(plan);
}
BENCHMARK(BM_BareFft2048KissReal);

// Window, transform, magnitudes and banding of one 44 Hz chunk.
static void BM_SpectrumBands(benchmark::State& state) {
  const auto chunk = test_chunk();
  for (auto _ : state) benchmark::DoNotOptimize(compute_fft_bands(chunk, RATE));
  state.counters["x_fft"] = per_iteration_over(baseline().fft_s);
}
BENCHMARK(BM_SpectrumBands);

static void BM_FilterPass(benchmark::State& state) {
  auto chunk = test_chunk();
  auto hp = *make_highpass(80, RATE);
  auto lp = *make_lowpass(8000, RATE);
  for (auto _ : state) {
    double acc = 0;
    for (float x : chunk) acc += lp.process(hp.process(x));
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_FilterPass);

// An input's share of the capture thread: one 10 ms buffer of a 48 kHz F32
// device with range(0) channels, down-mixed to the one channel a connection
// selects, as for a desk whose direct outputs are one connection each.
static void BM_CaptureDownmix(benchmark::State& state) {
  const auto channels = static_cast<std::uint16_t>(state.range(0));
  std::vector<float> device(RATE / 100 * channels);
  for (std::size_t i = 0; i < device.size(); ++i) device[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
  const auto bytes = std::as_bytes(std::span<const float>(device));
  const std::vector<std::uint16_t> selected{static_cast<std::uint16_t>(channels - 1)};
  std::vector<float> mono;
  for (auto _ : state) {
    downmix(SampleFormat::F32, bytes, channels, selected, mono);
    benchmark::DoNotOptimize(mono.data());
  }
}
BENCHMARK(BM_CaptureDownmix)->ArgName("channels")->Arg(2)->Arg(64);

// The "track-levels" text alone for 256 tracks with live bands.
static void BM_TrackLevelsJson(benchmark::State& state) {
  std::vector<TrackLevels> levels(static_cast<std::size_t>(state.range(0)));
  auto bands = compute_fft_bands(test_chunk(), RATE);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    levels[i].trackId = "track_" + std::to_string(i);
    levels[i].rms = levels[i].inputRms = levels[i].rawValue = 0.3535f + i * 1e-4f;
    levels[i].smoothedX = levels[i].value = 0.31f;
    levels[i].fftBands = bands;
  }
  for (auto _ : state) benchmark::DoNotOptimize(track_levels_json(levels));
}
BENCHMARK(BM_TrackLevelsJson)->Arg(256)->Unit(benchmark::kMicrosecond);

// One track, one 44 Hz chunk at 48 kHz: copy, chain, smoothing, mapping, bands.
static void BM_TrackChainAndSpectrum(benchmark::State& state) {
  const auto chunk = test_chunk();
  const AudioTrack track = filtered_track("track_1");
  std::optional<TrackDspState> slot;
  std::vector<float> work;
  for (auto _ : state) {
    TrackDspState& dsp = build_track_filters(slot, track.sound, RATE);
    work.assign(chunk.begin(), chunk.end());
    auto lv = run_signal_chain(dsp, work);
    float smoothed = smooth_level(dsp, lv.raw_value, 22);
    benchmark::DoNotOptimize(map_level(track.sound, smoothed));
    benchmark::DoNotOptimize(compute_fft_bands(chunk, RATE));
  }
  state.counters["x_fft"] = per_iteration_over(baseline().fft_s);
  state.counters["x_fft_plus_filter"] = per_iteration_over(baseline().fft_s + baseline().filter_s);
}
BENCHMARK(BM_TrackChainAndSpectrum);

// A whole cycle: intake, patches, every track's chain and bands, OSC, JSON.
// range(0): tracks; range(1): audio inputs they are spread over (1: all
// tracks share one input, as on a typical stage; 0: one input per track,
// the worst case of one FFT per track); range(2): 1 to send OSC to loopback;
// range(3): 1 for tracks with both filters, 0 for new (unfiltered) tracks.
static void BM_FullCycle(benchmark::State& state) {
  const auto tracks = static_cast<std::size_t>(state.range(0));
  const auto inputs = state.range(1) == 0 ? tracks : static_cast<std::size_t>(state.range(1));
  const bool with_osc = state.range(2) != 0;
  const bool with_filters = state.range(3) != 0;

  App app(build_app_context(), 1);
  auto sink = std::make_shared<DiscardSink>();
  app.set_event_sink(sink);

  // A loopback receiver drained by a thread, so sends never hit a full buffer.
  int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> received{0};
  std::thread drain([&] {
    char buf[256];
    timeval tv{0, 50000};
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (!stop) {
      if (::recv(rx, buf, sizeof buf, 0) > 0) ++received;
    }
  });

  {
    auto s = app.state->lock();
    OscConnection c;
    c.id = "osc_1";
    c.targetIp = "127.0.0.1";
    c.port = ntohs(addr.sin_port);
    s->osc_connections.push_back(c);
    for (std::size_t i = 0; i < tracks; ++i) {
      AudioTrack t = with_filters ? filtered_track("track_" + std::to_string(i))
                                  : new_audio_track("track_" + std::to_string(i), "T");
      t.audioConnectionId = "audio_" + std::to_string(i % inputs);
      t.oscConnectionId = with_osc ? "osc_1" : "";
      t.oscAddress = "/track/" + std::to_string(i);
      s->tracks.push_back(t);
      s->item_order.push_back({t.id, "track"});
    }
  }
  // Live input: every cycle brings a new chunk at another level, so every
  // track's value changes and every track with OSC sends each cycle.
  std::vector<std::vector<float>> chunks;
  for (int k = 0; k < 16; ++k) {
    auto c = test_chunk();
    for (float& x : c) x *= 0.5f + 0.03f * static_cast<float>(k);
    chunks.push_back(std::move(c));
  }
  std::vector<std::string> input_ids;
  for (std::size_t i = 0; i < inputs; ++i) input_ids.push_back("audio_" + std::to_string(i));
  std::size_t turn = 0;
  auto deliver = [&] {
    const auto& c = chunks[turn++ % chunks.size()];
    auto samples = app.buffers.samples->lock();
    for (const auto& id : input_ids) (*samples)[id] = c;
  };

  ProcessingLoop loop(app.loop_inputs(), app);
  loop.next_interval();
  deliver();
  loop.run_cycle();  // first cycle builds states and sockets
  const auto failures_before = osc_failure_count();
  for (auto _ : state) {
    deliver();
    loop.run_cycle();
  }
  const std::uint64_t failed = osc_failure_count() - failures_before;

  // Let the receiver catch up before counting what arrived.
  const std::uint64_t expected = with_osc ? static_cast<std::uint64_t>(state.iterations()) * tracks - failed : 0;
  for (int i = 0; i < 100 && received < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  drain.join();
  ::close(rx);
  state.counters["datagrams_per_cycle"] =
      static_cast<double>(received.load()) / static_cast<double>(state.iterations());
  state.counters["failed_sends"] = static_cast<double>(failed);

  const double n = static_cast<double>(tracks);
  state.counters["per_track"] = per_iteration_over(n);
  state.counters["per_track_x_fft"] = per_iteration_over(n * baseline().fft_s);
  state.counters["per_track_x_fft_plus_filter"] = per_iteration_over(n * (baseline().fft_s + baseline().filter_s));
  state.counters["core_share_at_60Hz"] = per_iteration_over(1.0 / 60.0);
}
BENCHMARK(BM_FullCycle)
    ->ArgNames({"tracks", "inputs", "osc", "filters"})
    ->Args({1, 1, 0, 1})
    ->Args({64, 1, 0, 1})
    ->Args({256, 1, 0, 1})
    ->Args({256, 8, 0, 1})
    ->Args({1, 1, 1, 1})
    ->Args({64, 1, 1, 1})
    ->Args({256, 1, 1, 1})
    ->Args({256, 1, 1, 0})
    ->Args({64, 0, 0, 1})
    ->Args({256, 0, 0, 1})
    ->Unit(benchmark::kMicrosecond);
