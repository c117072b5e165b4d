/*
 * Checks preset names and turns them into file names, with sanitize_preset_name plus ".json". It
 * also picks which listed files count as presets, and reads or writes one preset's JSON text
 * through the json record helpers.
 */
#include "persistence/preset_format.hpp"

#include "json/record.hpp"

namespace orvi {

std::string sanitize_preset_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    switch (c) {
      // Only these nine characters change, so "a/b" and "a:b" both become "a_b.json" and share one
      // file.
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        c = '_';
        break;
      default: break;
    }
  }
  return out;
}

std::string preset_file_name(std::string_view name) { return sanitize_preset_name(name) + ".json"; }

std::optional<std::string> preset_name_problem(std::string_view name) {
  // An empty name gives ".json", which is never listed; a NUL would cut the
  // file name short.
  if (name.empty() || name.find('\0') != std::string_view::npos) return "Preset name must not be empty";
  return std::nullopt;
}

bool is_preset_file_name(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  // "x.json" passes and ".json" fails, since its only dot is first; "a.json.bak" fails because
  // only the text after the last dot is compared.
  return dot != std::string_view::npos && dot != 0 && file_name.substr(dot + 1) == "json";
}

Expected<TrackPreset> read_track_preset(std::string_view text) { return json::read_text<TrackPreset>(text); }

std::string write_preset_file_text(const TrackPreset& preset) { return json::to_pretty(preset); }

}  // namespace orvi
