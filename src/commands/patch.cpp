#include "app/commands.hpp"

namespace orvi {

void register_patch_commands(CommandTable&) {}

}  // namespace orvi
