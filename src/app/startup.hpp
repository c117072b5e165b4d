#pragma once
// The start-up hook: run once on the main thread after the main window exists.
#include "util/expected.hpp"

namespace orvi {

class App;

// What the hook needs of the desktop shell.
class ShellHooks {
 public:
  virtual ~ShellHooks() = default;
  // Builds the native menu, installs it and registers its handler.
  virtual Status install_menu() = 0;
};

// Restores the settings and last show, starts streams and receivers, installs
// the menu and starts the processing loop. Fails only when the menu fails.
Status app_setup(App& app, ShellHooks& shell);

}  // namespace orvi
