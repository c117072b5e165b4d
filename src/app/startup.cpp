#include "app/startup.hpp"

#include "app/app.hpp"

namespace orvi {

Status app_setup(App& app, ShellHooks& shell) {
  if (auto menu = shell.install_menu(); !menu) return menu;
  return ok_status();
}

}  // namespace orvi
