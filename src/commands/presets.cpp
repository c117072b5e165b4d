#include "app/commands.hpp"

namespace orvi {

void register_preset_commands(CommandTable&) {}

}  // namespace orvi
