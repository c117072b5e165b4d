#include "app/commands.hpp"

namespace orvi {

void register_sub_commands(CommandTable&) {}

}  // namespace orvi
