/*
 * Maps shell operation names to the enum through one table used both ways, decides per window
 * label which operations are granted, words the refusal, and tells the program's own pages by URI
 * prefix.
 */
#include "app/capability.hpp"

namespace orvi {
namespace {

struct Entry {
  ShellOperation op;
  std::string_view name;
};

// Both lookups return the first match, so names and operations must each appear once.
constexpr Entry kOperations[] = {
    {ShellOperation::WindowDestroy, "window.destroy"},  {ShellOperation::WindowSetTitle, "window.setTitle"},
    {ShellOperation::WindowClose, "window.close"},      {ShellOperation::DialogOpen, "dialog.open"},
    {ShellOperation::DialogSave, "dialog.save"},        {ShellOperation::DialogConfirm, "dialog.confirm"},
    {ShellOperation::DialogAsk, "dialog.ask"},          {ShellOperation::DialogMessage, "dialog.message"},
    {ShellOperation::OpenPath, "opener.openPath"},      {ShellOperation::OpenUrl, "opener.openUrl"},
};

}  // namespace

std::optional<ShellOperation> parse_shell_operation(std::string_view name) {
  for (const auto& e : kOperations) {
    if (e.name == name) return e.op;
  }
  return std::nullopt;
}

std::string_view shell_operation_name(ShellOperation op) {
  for (const auto& e : kOperations) {
    if (e.op == op) return e.name;
  }
  return "unknown";
}

bool shell_operation_allowed(std::string_view label, ShellOperation op) {
  const bool main = label == "main";
  const bool help = label == "help";
  switch (op) {
    case ShellOperation::WindowSetTitle:
      return main;
    case ShellOperation::WindowClose:
      return help;
    // Destroy, the five dialogs and both opener calls land here, granted to main and help only.
    default:
      return main || help;
  }
}

std::string refusal_message(std::string_view label, std::string_view operation) {
  return "refused: " + std::string(operation) + " is not allowed in the window '" + std::string(label) + "'";
}

bool is_own_page(std::string_view uri, std::string_view dev_server_url) {
  // This is a plain prefix test. An empty development URL is skipped, since every URI would start
  // with it.
  if (uri.starts_with(kBuiltinOrigin)) return true;
  return !dev_server_url.empty() && uri.starts_with(dev_server_url);
}

}  // namespace orvi
