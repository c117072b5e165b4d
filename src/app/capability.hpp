#pragma once
// Which built-in shell operations a page may call, by the label of its window.
// The program's own commands are not covered: every window may call them.
#include <optional>
#include <string>
#include <string_view>

namespace orvi {

enum class ShellOperation {
  WindowDestroy,
  WindowSetTitle,
  WindowClose,
  DialogOpen,
  DialogSave,
  DialogConfirm,
  DialogAsk,
  DialogMessage,
  OpenPath,
  OpenUrl,
};

// "window.destroy", "dialog.open", "opener.openUrl", ...; nullopt for any other name.
std::optional<ShellOperation> parse_shell_operation(std::string_view name);
std::string_view shell_operation_name(ShellOperation op);

// "main" and "help" get destroy, the dialogs and the opener; only "main" may set
// its title and only "help" may close itself. Any other label gets nothing.
bool shell_operation_allowed(std::string_view window_label, ShellOperation op);

// The rejection a page sees for a call outside the grant.
std::string refusal_message(std::string_view window_label, std::string_view operation);

// Whether `uri` is one of the program's own pages: the built-in scheme, or the
// development server when one is configured. Remote pages get no bridge access.
inline constexpr std::string_view kBuiltinOrigin = "orvi://localhost/";
bool is_own_page(std::string_view uri, std::string_view dev_server_url);

}  // namespace orvi
