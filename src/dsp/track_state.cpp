/*
 * Keeps a track's filter state between cycles. build_track_filters creates the slot on first use,
 * and otherwise calls prepare only when the parameters or the sample rate differ.
 */
#include "dsp/track_state.hpp"

#include "dsp/filter_design.hpp"

namespace orvi {

void TrackDspState::prepare(const SoundParams& p, std::uint32_t rate) {
  params = p;
  sample_rate = rate;
  hpf = make_highpass(p.lowCutFreq, rate);
  lpf = make_lowpass(p.highCutFreq, rate);
}

TrackDspState& build_track_filters(std::optional<TrackDspState>& slot, const SoundParams& params,
                                   std::uint32_t sample_rate) {
  if (!slot) {
    slot.emplace();
    slot->prepare(params, sample_rate);
  } else if (params != slot->params || sample_rate != slot->sample_rate) {
    slot->prepare(params, sample_rate);
  }
  return *slot;
}

}  // namespace orvi
