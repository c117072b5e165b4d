#pragma once
// What the About box shows.
#include <string>

#include "app/app_context.hpp"

namespace orvi {

struct AboutInfo {
  std::string title;    // "About ORVI"
  std::string name;     // "ORVI"
  std::string version;  // the program's own version
  std::string comment;  // one line naming the kind of program
};

AboutInfo about_info(const AppContext& context);

}  // namespace orvi
