#include "app/commands.hpp"

namespace orvi {

void register_osc_commands(CommandTable&) {}

}  // namespace orvi
