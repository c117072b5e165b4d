#include "persistence/settings_file.hpp"

namespace orvi {

void save_settings(App&) {}

}  // namespace orvi
