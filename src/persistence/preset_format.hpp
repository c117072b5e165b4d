#pragma once
// The preset file: one TrackPreset per file, named after the preset.
#include <optional>
#include <string>
#include <string_view>

#include "model/track_preset.hpp"
#include "util/expected.hpp"

namespace orvi {

// Replaces each of / \ : * ? " < > | by "_"; keeps everything else.
std::string sanitize_preset_name(std::string_view name);

// The file name a preset of this name is saved under.
std::string preset_file_name(std::string_view name);

// A name that cannot name a file: the message to refuse it with.
std::optional<std::string> preset_name_problem(std::string_view name);

// Listed files: a dot that is not the first character, then exactly "json".
bool is_preset_file_name(std::string_view file_name);

Expected<TrackPreset> read_track_preset(std::string_view text);

// The file's text: pretty form, no final line break.
std::string write_preset_file_text(const TrackPreset& preset);

}  // namespace orvi
