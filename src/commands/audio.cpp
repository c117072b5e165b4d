#include "app/commands.hpp"

namespace orvi {

void register_audio_commands(CommandTable&) {}

}  // namespace orvi
