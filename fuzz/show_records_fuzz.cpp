// Any text given to the record readers must yield a record or an error, never
// a crash; a record read must survive its own compact and pretty forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/record.hpp"
#include "model/connections.hpp"
#include "model/show_records.hpp"
#include "model/track_preset.hpp"

namespace {
template <class T>
void round_trip(std::string_view text) {
  auto r = orvi::json::read_text<T>(text);
  if (!r) return;
  for (const auto& form : {orvi::json::to_compact(*r), orvi::json::to_pretty(*r)}) {
    auto back = orvi::json::read_text<T>(form);
    if (!back) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<std::vector<orvi::AudioTrack>>(text);
  round_trip<orvi::Sub>(text);
  round_trip<orvi::PatchMapping>(text);
  round_trip<std::vector<orvi::OrderEntry>>(text);
  round_trip<orvi::AudioOutputConnection>(text);
  round_trip<orvi::DmxConnection>(text);
  round_trip<orvi::Settings>(text);
  round_trip<orvi::TrackPreset>(text);
  return 0;
}
