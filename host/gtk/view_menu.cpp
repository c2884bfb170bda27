/*
 * Filters the engine's context menu in place, in one pass that judges items by their stock action
 * and puts separators back only once a later item is kept.
 */
#include "host/gtk/view_menu.h"

#include <vector>

namespace host {

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

bool trim_view_menu(WebKitContextMenu* menu, bool editable) {
  // Walked over a copy of the list: removing an item changes the menu's own.
  std::vector<WebKitContextMenuItem*> items;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    // The extra reference keeps an item valid after the menu has dropped its own.
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(l->data)));
  }
  bool kept_any = false;
  bool separator_due = false;
  for (WebKitContextMenuItem* item : items) {
    if (webkit_context_menu_item_is_separator(item)) {
      // Each separator is removed, and remembered only if something was kept before it. Back,
      // separator, Cut, separator, Inspect, separator, Select All becomes Cut, separator, Select
      // All; a trailing separator never returns.
      separator_due = kept_any;
      webkit_context_menu_remove(menu, item);
    } else if (editable && is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      if (separator_due) {
        // Moved to where the kept group before it ends.
        webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(),
                                   static_cast<gint>(g_list_index(webkit_context_menu_get_items(menu), item)));
        separator_due = false;
      }
      kept_any = true;
    } else {
      webkit_context_menu_remove(menu, item);
    }
    g_object_unref(item);
  }
  return kept_any;
}

}  // namespace host
