#pragma once
// Undo and redo of the show data (tracks, subs, patch mappings, item order).
#include <cstddef>
#include <memory>
#include <vector>

#include "model/show_records.hpp"
#include "state/app_state.hpp"
#include "util/mutex.hpp"

namespace orvi {

struct HistorySnapshot {
  std::vector<AudioTrack> tracks;
  std::vector<Sub> subs;
  std::vector<PatchMapping> patch_mappings;
  std::vector<OrderEntry> item_order;

  bool operator==(const HistorySnapshot&) const = default;
};

struct History {
  std::vector<HistorySnapshot> undo_stack;  // oldest first
  std::vector<HistorySnapshot> redo_stack;  // oldest first
  std::size_t max_snapshots = 50;

  // Appends, drops the oldest above the limit, empties the redo stack.
  void push(HistorySnapshot snapshot);
  void clear();
};

using SharedHistory = std::shared_ptr<Mutex<History>>;

HistorySnapshot take_snapshot(const AppState& state);
void restore_snapshot(AppState& state, HistorySnapshot snapshot);

// Copies the show data under the state lock, releases it, then pushes under
// the history lock: the two locks are never held together.
void snapshot_push(Mutex<AppState>& state, Mutex<History>& history);

// Restore the newest undo (redo) snapshot, keeping the current data on the
// other stack. False, and nothing changed, when the stack is empty.
bool undo(Mutex<AppState>& state, Mutex<History>& history);
bool redo(Mutex<AppState>& state, Mutex<History>& history);

}  // namespace orvi
