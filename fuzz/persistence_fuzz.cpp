// The settings, show and preset readers take any text without crashing; what
// they accept writes back to a text that reads as the same record and writes
// again to the same bytes; what they refuse they say in a short message,
// however long the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "persistence/preset_format.hpp"
#include "persistence/settings_format.hpp"
#include "persistence/show_format.hpp"
#include "persistence/utf8_format.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Quoted input is cut to a short excerpt, so no message comes near this.
constexpr std::size_t kMostErrorBytes = 600;

void settings(std::string_view text) {
  auto r = orvi::read_persistent_settings(text);
  if (!r) return check(r.error().size() <= kMostErrorBytes);
  for (bool with_presets : {false, true}) {
    const std::string first = orvi::write_persistent_settings(*r, with_presets);
    auto back = orvi::read_persistent_settings(first);
    check(back.ok());
    auto expected = *r;
    if (!with_presets) expected.presets.clear();
    check(*back == expected);
    check(orvi::write_persistent_settings(*back, with_presets) == first);
  }
}

void show(std::string_view text) {
  auto r = orvi::read_show_file(text);
  if (!r) return check(r.error().size() <= kMostErrorBytes);
  const std::string first = orvi::write_show_text(*r);
  auto back = orvi::read_show_file(first);
  check(back.ok() && *back == *r);
  check(orvi::write_show_text(*back) == first);
}

void preset(std::string_view text) {
  auto r = orvi::read_track_preset(text);
  if (!r) check(r.error().size() <= kMostErrorBytes);
  if (r) {
    const std::string first = orvi::write_preset_file_text(*r);
    auto back = orvi::read_track_preset(first);
    check(back.ok() && *back == *r);
    check(orvi::write_preset_file_text(*back) == first);
  }
  // File names never hold a separator and never change length.
  const std::string name = orvi::sanitize_preset_name(text);
  check(name.size() == text.size());
  check(name.find_first_of("/\\:*?\"<>|") == std::string::npos);
  const std::string stem = orvi::show_name_for_path(text);
  check(!stem.empty() && stem.find_first_of("/\\") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orvi::is_valid_utf8(text);
  settings(text);
  show(text);
  preset(text);
  return 0;
}
