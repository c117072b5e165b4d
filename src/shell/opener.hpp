#pragma once
// Opens paths and links with the system's default handler (xdg-open).
#include <string_view>

#include "util/expected.hpp"

namespace orvi::shell {

class OpenerPlugin {
 public:
  // Web and mail links only: a page must not start local programs through a link.
  Status open_url(std::string_view url) const;
  // An absolute path to something that exists.
  Status open_path(std::string_view path) const;
};

}  // namespace orvi::shell
