#pragma once
#include <cstdint>
#include <string>

#include "json/record.hpp"

namespace orvi {

// One entry of an audio device list. Input ids are "input_<index>", output
// ids "output_<index>", the index counting every device of that direction.
struct AudioDeviceInfo {
  std::string id;
  std::string name;
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;

  bool operator==(const AudioDeviceInfo&) const = default;
};

}  // namespace orvi

namespace orvi::json {
template <> struct RecordTraits<AudioDeviceInfo> {
  static const Schema<AudioDeviceInfo>& schema() {
    using R = AudioDeviceInfo;
    static const Schema<R> s{"AudioDeviceInfo",
                             {required("id", &R::id), required("name", &R::name),
                              required("sampleRate", &R::sampleRate), required("channels", &R::channels)}};
    return s;
  }
};
}  // namespace orvi::json
