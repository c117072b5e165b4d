#include "model/track_preset.hpp"

namespace orvi::json {

const Schema<TrackPreset>& RecordTraits<TrackPreset>::schema() {
  using R = TrackPreset;
  static const Schema<R> s{"TrackPreset",
                           {
                               required("id", &R::id),
                               required("name", &R::name),
                               optional("gain", &R::gain),
                               optional("lowCutFreq", &R::lowCutFreq),
                               optional("highCutFreq", &R::highCutFreq),
                               optional("gateThreshold", &R::gateThreshold),
                               optional("limiterThreshold", &R::limiterThreshold),
                               optional("smoothRise", &R::smoothRise),
                               optional("smoothFall", &R::smoothFall),
                               optional("responseCurve", &R::responseCurve),
                           }};
  return s;
}

}  // namespace orvi::json
