// The web view's own right-click menu.
//
// WebKit offers a page menu (Back, Forward, Stop, Reload, Inspect) that no
// desktop application shows, and whose Reload cuts a recording off under the
// page. Inside a text field the editing items stay, as in any text field of
// the desktop; everywhere else no menu opens.
#pragma once

#include <webkit2/webkit2.h>

namespace host {

// Whether an item with this stock action may show in a text field's menu.
bool is_editing_action(WebKitContextMenuAction action);

// Keeps only the editing items of `menu` when `editable` (none otherwise),
// with a separator only between two kept groups. Answers whether anything
// is left to show.
bool trim_view_menu(WebKitContextMenu* menu, bool editable);

}  // namespace host
