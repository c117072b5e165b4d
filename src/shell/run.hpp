#pragma once

namespace orvi::shell {

// Starts the program and runs it until the main window is gone. Does not
// return: the process ends with the event loop's exit code, 101 when the
// application context cannot be built, or non-zero with "error while running
// ORVI: <cause>" on standard error when the shell cannot run.
[[noreturn]] void run(int argc, char** argv);

}  // namespace orvi::shell
