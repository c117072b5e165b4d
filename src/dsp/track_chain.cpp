#include "dsp/track_chain.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/clamp.hpp"

namespace orvi {

ChainLevels run_signal_chain(TrackDspState& state, std::span<float> chunk) {
  ChainLevels out;
  if (chunk.empty()) return out;

  // One pass: the input sum, the filters and the output sum are independent
  // chains, so the processor overlaps them. Each sum still runs in sample order.
  const double gain = state.params.gain;
  double in_sum = 0.0;
  double out_sum = 0.0;
  auto run = [&](auto&& filter) {
    for (float& x : chunk) {
      const double in = x;
      in_sum += in * in;
      const double y = filter(clamp_keep_nan(in * gain, -1.0, 1.0));
      x = static_cast<float>(y);
      const double processed = x;
      out_sum += processed * processed;
    }
  };
  // Four variants so the per-sample loop carries no branches.
  if (state.hpf && state.lpf) {
    BiquadSection h = *state.hpf, l = *state.lpf;
    run([&](double y) { return l.process(h.process(y)); });
    *state.hpf = h;
    *state.lpf = l;
  } else if (state.hpf) {
    BiquadSection h = *state.hpf;
    run([&](double y) { return h.process(y); });
    *state.hpf = h;
  } else if (state.lpf) {
    BiquadSection l = *state.lpf;
    run([&](double y) { return l.process(y); });
    *state.lpf = l;
  } else {
    run([](double y) { return y; });
  }

  const double n = static_cast<double>(chunk.size());
  out.input_rms = static_cast<float>(std::sqrt(in_sum / n));
  out.rms = static_cast<float>(std::sqrt(out_sum / n));
  out.raw_value = std::fmin(out.rms, 1.0f);
  return out;
}

namespace {

// Eight tracks side by side, as two vectors of four lanes whose filter
// recurrences interleave. A lane without a filter runs an identity section
// (b0 = 1, all else 0), which passes every finite sample unchanged; samples
// are clipped before the filters, so only a NaN gain makes them non-finite,
// and then the rms is NaN either way.
constexpr std::size_t WIDTH = 4;
constexpr std::size_t VECTORS = 2;
constexpr std::size_t LANES = WIDTH * VECTORS;
using Lanes = double __attribute__((vector_size(WIDTH * sizeof(double))));
using LanesF = float __attribute__((vector_size(WIDTH * sizeof(float))));

struct LaneSections {
  double b0[LANES], b1[LANES], b2[LANES], a1[LANES], a2[LANES], s1[LANES], s2[LANES];
};

struct BatchIo {
  const float* chunk;
  std::size_t n;
  double gain[LANES];
  LaneSections hpf, lpf;
  double in_sum;
  double out_sum[LANES];
};

// Vector `v` of a lane array, read and written in place.
using LanesRef = double __attribute__((vector_size(WIDTH * sizeof(double)), aligned(alignof(double)), may_alias));
[[gnu::always_inline]] inline LanesRef& lanes(double (&array)[LANES], std::size_t v) {
  return *reinterpret_cast<LanesRef*>(array + v * WIDTH);
}

struct VectorState {
  Lanes gain, hb0, hb1, hb2, ha1, ha2, lb0, lb1, lb2, la1, la2;
  Lanes hs1, hs2, ls1, ls2, out_sum;
};

// Written like BiquadSection::process and run_signal_chain, lane-wise.
[[gnu::always_inline]] inline void batch_step(VectorState& s, double in) {
  const Lanes lo = Lanes{} - 1.0;
  const Lanes hi = Lanes{} + 1.0;
  Lanes y = in * s.gain;
  y = y < lo ? lo : y;
  y = y > hi ? hi : y;
  const Lanes h = s.hb0 * y + s.hs1;
  s.hs1 = s.hb1 * y + s.hs2 - s.ha1 * h;
  s.hs2 = s.hb2 * y - s.ha2 * h;
  const Lanes l = s.lb0 * h + s.ls1;
  s.ls1 = s.lb1 * h + s.ls2 - s.la1 * l;
  s.ls2 = s.lb2 * h - s.la2 * l;
  const Lanes processed = __builtin_convertvector(__builtin_convertvector(l, LanesF), Lanes);
  s.out_sum += processed * processed;
}

// `Used` vectors of the batch carry tracks; a batch of up to four runs one.
template <std::size_t Used>
[[gnu::always_inline]] inline void batch_kernel(BatchIo& io) {
  VectorState s[Used];
  for (std::size_t v = 0; v < Used; ++v) {
    s[v] = {lanes(io.gain, v),   lanes(io.hpf.b0, v), lanes(io.hpf.b1, v), lanes(io.hpf.b2, v),
            lanes(io.hpf.a1, v), lanes(io.hpf.a2, v), lanes(io.lpf.b0, v), lanes(io.lpf.b1, v),
            lanes(io.lpf.b2, v), lanes(io.lpf.a1, v), lanes(io.lpf.a2, v), lanes(io.hpf.s1, v),
            lanes(io.hpf.s2, v), lanes(io.lpf.s1, v), lanes(io.lpf.s2, v), Lanes{}};
  }
  double in_sum = 0.0;
  for (std::size_t i = 0; i < io.n; ++i) {
    const double in = io.chunk[i];
    in_sum += in * in;
    for (std::size_t v = 0; v < Used; ++v) batch_step(s[v], in);
  }
  for (std::size_t v = 0; v < Used; ++v) {
    lanes(io.hpf.s1, v) = s[v].hs1;
    lanes(io.hpf.s2, v) = s[v].hs2;
    lanes(io.lpf.s1, v) = s[v].ls1;
    lanes(io.lpf.s2, v) = s[v].ls2;
    lanes(io.out_sum, v) = s[v].out_sum;
  }
  io.in_sum = in_sum;
}

[[gnu::target("avx2")]] void batch_kernel_avx2(BatchIo& io, std::size_t tracks) {
  if (tracks <= WIDTH) batch_kernel<1>(io);
  else batch_kernel<VECTORS>(io);
}

void batch_kernel_generic(BatchIo& io, std::size_t tracks) {
  if (tracks <= WIDTH) batch_kernel<1>(io);
  else batch_kernel<VECTORS>(io);
}

void run_batch(BatchIo& io, std::size_t tracks) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) batch_kernel_avx2(io, tracks);
  else batch_kernel_generic(io, tracks);
}

void put_lane(LaneSections& sections, std::size_t lane, const std::optional<BiquadSection>& s) {
  const BiquadSection identity{1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const BiquadSection& b = s ? *s : identity;
  sections.b0[lane] = b.b0;
  sections.b1[lane] = b.b1;
  sections.b2[lane] = b.b2;
  sections.a1[lane] = b.a1;
  sections.a2[lane] = b.a2;
  sections.s1[lane] = b.s1;
  sections.s2[lane] = b.s2;
}

void take_lane(const LaneSections& sections, std::size_t lane, std::optional<BiquadSection>& s) {
  if (!s) return;
  s->s1 = sections.s1[lane];
  s->s2 = sections.s2[lane];
}

}  // namespace

void run_signal_chain_batch(std::span<TrackDspState* const> states, std::span<const float> chunk,
                            std::span<ChainLevels> out) {
  if (chunk.empty()) {
    for (auto& o : out) o = {};
    return;
  }
  const double n = static_cast<double>(chunk.size());
  for (std::size_t first = 0; first < states.size(); first += LANES) {
    const std::size_t count = std::min(LANES, states.size() - first);
    BatchIo io{};
    io.chunk = chunk.data();
    io.n = chunk.size();
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      TrackDspState* st = lane < count ? states[first + lane] : nullptr;
      io.gain[lane] = st ? st->params.gain : 0.0;
      put_lane(io.hpf, lane, st ? st->hpf : std::nullopt);
      put_lane(io.lpf, lane, st ? st->lpf : std::nullopt);
    }
    run_batch(io, count);
    const float input_rms = static_cast<float>(std::sqrt(io.in_sum / n));
    for (std::size_t lane = 0; lane < count; ++lane) {
      TrackDspState& st = *states[first + lane];
      take_lane(io.hpf, lane, st.hpf);
      take_lane(io.lpf, lane, st.lpf);
      ChainLevels& o = out[first + lane];
      o.input_rms = input_rms;
      o.rms = static_cast<float>(std::sqrt(io.out_sum[lane] / n));
      o.raw_value = std::fmin(o.rms, 1.0f);
    }
  }
}

}  // namespace orvi
