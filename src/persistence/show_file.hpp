#pragma once
// A show read from a file becoming the open show.
#include <string>

#include "persistence/show_format.hpp"
#include "state/app_state.hpp"

namespace orvi {

// Replaces the state's show by `show`, opened from `path` and not changed since.
void adopt_show(AppState& state, ShowFile show, const std::string& path);

}  // namespace orvi
