#include "util/save_name.hpp"

#include <string_view>

namespace orvi {
namespace {

// An extension that can only lengthen the file's name: no wildcard (the
// all-files filter), no separator and no leading dot.
bool plain_extension(std::string_view ext) {
  return !ext.empty() && ext.front() != '.' && ext.find_first_of(std::string_view("/*?[]\0", 6)) == std::string_view::npos;
}

}  // namespace

std::string with_filter_extension(const std::string& path, const std::vector<std::string>& filter_extensions) {
  if (filter_extensions.size() != 1 || !plain_extension(filter_extensions.front())) return path;
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  if (name.empty()) return path;
  if (name.find('.', 1) != std::string_view::npos) return path;
  return path + '.' + filter_extensions.front();
}

}  // namespace orvi
