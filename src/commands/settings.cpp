#include "app/commands.hpp"

namespace orvi {

void register_settings_commands(CommandTable&) {}

}  // namespace orvi
