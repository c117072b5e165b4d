#pragma once
// The check that a command rewrites the settings file. Every command that
// saves it gets a row in a table of such cases (see
// tests/unit/commands/settings_file_saves_test.cpp); each row runs on a fresh
// TestApp with its own XDG_DATA_HOME.
#include <functional>
#include <string>

#include "persistence/settings_format.hpp"
#include "support/test_app.hpp"

namespace orvi::test {

struct SettingsSaveCase {
  std::string command;
  // Runs first (it may save the file itself: the file is removed after it);
  // answers the command's argument object.
  std::function<std::string(TestApp&)> prepare;
  // True when the file read back shows the command's change.
  std::function<bool(const PersistentSettings&)> shows_change;
};

// Runs the case and checks, with gtest assertions, that the command succeeds,
// that the file exists again, that it is exactly the current state's settings
// form, and that it shows the change.
void check_settings_saved(const SettingsSaveCase& c);

}  // namespace orvi::test
