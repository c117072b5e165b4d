/*
 * Moves a read show's parts into the state, records its path and clears the dirty mark; the show's
 * name and version are not kept.
 */
#include "persistence/show_file.hpp"

namespace orvi {

void adopt_show(AppState& state, ShowFile show, const std::string& path) {
  state.tracks = std::move(show.tracks);
  state.subs = std::move(show.subs);
  state.patch_mappings = std::move(show.patchMappings);
  state.item_order = std::move(show.itemOrder);
  state.current_show_path = path;
  state.show_dirty = false;
}

}  // namespace orvi
