#include "app/commands.hpp"

namespace orvi {

void register_audio_output_commands(CommandTable&) {}

}  // namespace orvi
