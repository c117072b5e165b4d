#include "app/commands.hpp"

namespace orvi {

void register_dmx_commands(CommandTable&) {}

}  // namespace orvi
