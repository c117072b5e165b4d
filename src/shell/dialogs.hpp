#pragma once
// Native GTK dialogs for the pages: file open and save, message, ask, confirm.
// Each is modal to its window and answers through a callback on the main loop.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvi::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  bool directory = false;    // open only: pick a folder
  std::string default_path;  // a folder, a file, or just a file name
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageOptions {
  std::string title;
  MessageKind kind = MessageKind::Info;
};

class DialogPlugin {
 public:
  using PathAnswer = std::function<void(std::optional<std::string>)>;
  using ChoiceAnswer = std::function<void(bool)>;

  void open(GtkWindow* parent, const FileDialogOptions& options, PathAnswer answer) const;
  void save(GtkWindow* parent, const FileDialogOptions& options, PathAnswer answer) const;
  // OkCancel and YesNo answer true for OK / Yes; Ok answers true when dismissed.
  void message(GtkWindow* parent, const std::string& text, const MessageOptions& options,
               MessageButtons buttons, ChoiceAnswer answer) const;
};

}  // namespace orvi::shell
