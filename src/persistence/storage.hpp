#pragma once
// What the settings file and the preset folder need of the program: the
// state they are written from and the folder they live in.
#include <filesystem>
#include <optional>

#include "state/app_state.hpp"

namespace orvi {

struct Storage {
  SharedState state;
  // The program's application-data folder; none when it cannot be determined.
  std::optional<std::filesystem::path> data_dir;
};

}  // namespace orvi
