#include "app/commands.hpp"

namespace orvi {

void register_midi_commands(CommandTable&) {}

}  // namespace orvi
