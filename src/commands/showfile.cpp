#include "app/commands.hpp"

namespace orvi {

void register_showfile_commands(CommandTable&) {}

}  // namespace orvi
