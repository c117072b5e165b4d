#pragma once
// The pages have no right-click menu, not even in text fields: cut, copy,
// paste and select all are in the Edit menu and on their keys.
#include <webkit2/webkit2.h>

namespace orvi::shell {

// Makes every page of `content` decline the menu before WebKit asks for one.
void decline_page_menus(WebKitUserContentManager* content);

// The web view's "context-menu" handler: shows none.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);

}  // namespace orvi::shell
