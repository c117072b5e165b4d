// Item order and undo/redo: "get_item_order", "reorder_items",
// "push_history_snapshot", "undo_action", "redo_action", "get_history_state".
#include "app/app.hpp"
#include "app/commands.hpp"

namespace orvi {
namespace {

CommandResult get_item_order(App& app, const Args&) {
  // Copied under the state lock, which is released at the end of the statement, before the list is
  // serialized.
  auto order = app.state->lock()->item_order;
  return json::to_compact(order);
}

CommandResult reorder_items(App& app, const Args& args) {
  auto order = args.need<std::vector<OrderEntry>>("newOrder");
  // The snapshot is pushed before the new order is stored, so a later undo brings back the order
  // as it stood before this call.
  snapshot_push(*app.state, *app.history);
  // Stored as given: the page skips entries naming nothing when it draws.
  app.state->lock()->item_order = std::move(order);
  return json_null();
}

CommandResult push_history_snapshot(App& app, const Args&) {
  snapshot_push(*app.state, *app.history);
  return json_null();
}

CommandResult undo_action(App& app, const Args&) {
  // The answer is the bare JSON literal true or false, taken from the result undo reports.
  return std::string(undo(*app.state, *app.history) ? "true" : "false");
}

CommandResult redo_action(App& app, const Args&) {
  return std::string(redo(*app.state, *app.history) ? "true" : "false");
}

CommandResult get_history_state(App& app, const Args&) {
  auto history = app.history->lock();
  json::Writer w;
  w.begin_object();
  // Both flags are read under the same history lock, so they describe one moment: an empty stack
  // gives false.
  w.key("canUndo").boolean(!history->undo_stack.empty());
  w.key("canRedo").boolean(!history->redo_stack.empty());
  w.end_object();
  return w.take();
}

}  // namespace

void register_history_commands(CommandTable& t) {
  // Every history command shares Lane::Show.
  t.add("get_item_order", {}, Lane::Show, get_item_order);
  t.add("reorder_items", {required("newOrder", ArgType::OrderList)}, Lane::Show, reorder_items);
  t.add("push_history_snapshot", {}, Lane::Show, push_history_snapshot);
  t.add("undo_action", {}, Lane::Show, undo_action);
  t.add("redo_action", {}, Lane::Show, redo_action);
  t.add("get_history_state", {}, Lane::Show, get_history_state);
}

}  // namespace orvi
