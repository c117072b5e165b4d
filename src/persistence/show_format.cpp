/*
 * Lists which show-file keys are required, reads and writes shows through the generic record
 * helpers, and derives a display name from a path.
 */
#include "persistence/show_format.hpp"

namespace orvi::json {

const Schema<ShowFile>& RecordTraits<ShowFile>::schema() {
  using R = ShowFile;
  static const Schema<R> s{"ShowFile",
                           {
                               required("version", &R::version),
                               required("name", &R::name),
                               required("tracks", &R::tracks),
                               optional("subs", &R::subs),
                               required("patchMappings", &R::patchMappings),
                               optional("itemOrder", &R::itemOrder),
                           }};
  return s;
}

}  // namespace orvi::json

namespace orvi {

Expected<ShowFile> read_show_file(std::string_view text) { return json::read_text<ShowFile>(text); }

std::string write_show_text(const ShowFile& show) { return json::to_pretty(show); }

std::string show_name_for_path(std::string_view path) {
  auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  while (!path.empty() && is_sep(path.back())) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !is_sep(path[start - 1])) --start;
  std::string_view file = path.substr(start);
  // "." and ".." name folders, never a file.
  if (file.empty() || file == "." || file == "..") return "Untitled";
  auto dot = file.rfind('.');
  // A leading dot, as in ".hidden", belongs to the name, so the whole name is kept; only the last
  // dot splits, so "a.b.show" gives "a.b".
  if (dot == std::string_view::npos || dot == 0) return std::string(file);
  return std::string(file.substr(0, dot));
}

}  // namespace orvi
