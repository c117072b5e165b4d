#include "shell/context_menu.hpp"

namespace orvi::shell {
namespace {

// WebKit drops a button release that arrives while its request for a menu is
// on the way, and a menu that shows takes the release itself. Either way the
// page is left thinking the right button is still down and takes the next
// press for a second button: no pointerdown, so no drag and no undo step. A
// page that declines the menu itself sends no request, and its right-click
// ends like any other.
constexpr const char* kScript = R"JS((function () {
  'use strict';
  window.addEventListener('contextmenu', function (e) { e.preventDefault(); }, true);
})();
)JS";

}  // namespace

void decline_page_menus(WebKitUserContentManager* content) {
  WebKitUserScript* script = webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Should a request come through all the same: the pages are the program,
  // not documents, so back, forward and reload mean nothing there, and reload
  // would drop edits not yet sent.
  return TRUE;
}

}  // namespace orvi::shell
