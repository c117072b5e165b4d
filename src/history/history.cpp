/*
 * Keeps bounded undo and redo stacks of whole show-data snapshots and moves copies between them
 * and the application state. A push records the data as it was before an edit and empties the redo
 * stack. Undo and redo share one helper that puts the newest snapshot of one stack into the state
 * and moves the current data onto the other stack. The state and history mutexes are each locked
 * on their own, one after the other.
 */
#include "history/history.hpp"

namespace orvi {

void History::push(HistorySnapshot snapshot) {
  undo_stack.push_back(std::move(snapshot));
  // The oldest snapshot sits at the front, so the 51st push with the default limit of 50 drops the
  // first one; a limit of 0 keeps nothing.
  if (undo_stack.size() > max_snapshots) undo_stack.erase(undo_stack.begin());
  // Redo snapshots follow from data that the new edit has replaced, so they no longer apply.
  redo_stack.clear();
}

void History::clear() {
  undo_stack.clear();
  redo_stack.clear();
}

HistorySnapshot take_snapshot(const AppState& state) {
  return {state.tracks, state.subs, state.patch_mappings, state.item_order};
}

void restore_snapshot(AppState& state, HistorySnapshot snapshot) {
  state.tracks = std::move(snapshot.tracks);
  state.subs = std::move(snapshot.subs);
  state.patch_mappings = std::move(snapshot.patch_mappings);
  state.item_order = std::move(snapshot.item_order);
}

void snapshot_push(Mutex<AppState>& state, Mutex<History>& history) {
  HistorySnapshot snap = take_snapshot(*state.lock());
  history.lock()->push(std::move(snap));
}

namespace {
// Moves the newest snapshot of `from` into the state, the current data onto
// `to`. No limit applies to `to`: only a push adds new snapshots.
bool step(Mutex<AppState>& state, Mutex<History>& history,
          std::vector<HistorySnapshot> History::*from, std::vector<HistorySnapshot> History::*to) {
  // Copied before the history lock is taken, so that the two locks are not held at once.
  HistorySnapshot current = take_snapshot(*state.lock());
  HistorySnapshot target;
  {
    auto h = history.lock();
    auto& src = (*h).*from;
    // Nothing has been changed yet, and the copy of the current data is dropped.
    if (src.empty()) return false;
    target = std::move(src.back());
    src.pop_back();
    ((*h).*to).push_back(std::move(current));
  }
  // Applied only after the history lock is released.
  restore_snapshot(*state.lock(), std::move(target));
  return true;
}
}  // namespace

bool undo(Mutex<AppState>& state, Mutex<History>& history) {
  return step(state, history, &History::undo_stack, &History::redo_stack);
}

bool redo(Mutex<AppState>& state, Mutex<History>& history) {
  return step(state, history, &History::redo_stack, &History::undo_stack);
}

}  // namespace orvi
