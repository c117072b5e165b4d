#pragma once
// Starting a helper program without a shell and without waiting for it.
#include <string>
#include <vector>

#include "util/expected.hpp"

namespace orvi {

// Starts argv[0] (looked up in PATH) with the arguments exactly as given;
// no shell sees them. Standard input reads nothing, no other descriptor
// of ours is inherited, and the child is reaped in the background.
// Fails with the system's text when the program cannot be started.
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace orvi
