#include "app/startup.hpp"

#include "app/app.hpp"
#include "engine/processing_loop.hpp"

namespace orvi {

Status app_setup(App& app, ShellHooks& shell) {
  if (auto menu = shell.install_menu(); !menu) return menu;
  spawn_processing_loop(app);
  return ok_status();
}

}  // namespace orvi
