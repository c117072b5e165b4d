/*
 * Runs one settings-save case on a fresh TestApp: prepare supplies the arguments, the settings
 * file is deleted, the command runs, and the rewritten file must equal the state's serialised
 * settings and parse back for the case's own check.
 */
#include "support/settings_on_disk.hpp"

#include <gtest/gtest.h>

#include "persistence/file_io.hpp"
#include "persistence/settings_file.hpp"

namespace orvi::test {

void check_settings_saved(const SettingsSaveCase& c) {
  SCOPED_TRACE(c.command);
  TestApp t;
  const std::string args = c.prepare ? c.prepare(t) : "{}";
  const auto file = t.data_home().app_dir() / "settings.json";
  // Deleted after prepare, so any file found later was written by the command under test.
  std::filesystem::remove(file);

  auto answer = t.call(c.command, args);
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto text = read_text_file(file);
  ASSERT_TRUE(text.ok()) << "the settings file was not written: " << text.error();
  EXPECT_EQ(*text, write_persistent_settings(persistent_settings_of(*t.app().state->lock()), false));
  auto record = read_persistent_settings(*text);
  ASSERT_TRUE(record.ok()) << record.error();
  if (c.shows_change) {
    EXPECT_TRUE(c.shows_change(*record)) << *text;
  }
}

}  // namespace orvi::test
