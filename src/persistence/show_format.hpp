#pragma once
// A show file: the tracks, subs, patch mappings and item order of one show.
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "model/show_records.hpp"
#include "util/expected.hpp"

namespace orvi {

inline constexpr const char* kShowFileVersion = "1.0";

struct ShowFile {
  std::string version;
  std::string name;
  std::vector<AudioTrack> tracks;
  std::vector<Sub> subs;
  std::vector<PatchMapping> patchMappings;
  std::vector<OrderEntry> itemOrder;

  bool operator==(const ShowFile&) const = default;
};

// One JSON value holding a show; only white space around it.
Expected<ShowFile> read_show_file(std::string_view text);

// The file's text: pretty form, every key written, no final line break.
std::string write_show_text(const ShowFile& show);

// The stem of the path's last component; "/" and "\" both separate and
// trailing separators are ignored. "Untitled" when there is no file name.
std::string show_name_for_path(std::string_view path);

}  // namespace orvi

namespace orvi::json {
template <> struct RecordTraits<ShowFile> { static const Schema<ShowFile>& schema(); };
}  // namespace orvi::json
