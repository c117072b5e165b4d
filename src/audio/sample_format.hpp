#pragma once
// Sample formats of device streams, named by kind and width ("F32", "I16").
#include <cstddef>
#include <string_view>

namespace orvi {

enum class SampleFormat { F32, I16, U16, U8, I24, I32, F64, ALaw, MuLaw, Unknown };

constexpr std::string_view format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32: return "F32";
    case SampleFormat::I16: return "I16";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U8: return "U8";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::F64: return "F64";
    case SampleFormat::ALaw: return "ALAW";
    case SampleFormat::MuLaw: return "ULAW";
    case SampleFormat::Unknown: break;
  }
  return "UNKNOWN";
}

// Bytes per sample of the formats streams are opened with; 0 for others.
constexpr std::size_t sample_bytes(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32: return 4;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    default: return 0;
  }
}

enum class Direction { Input, Output };

}  // namespace orvi
