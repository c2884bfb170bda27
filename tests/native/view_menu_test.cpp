// The web view's right-click menu: WebKit's page items never show; inside a
// text field the editing items stay, grouped as WebKit grouped them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/gtk/view_menu.h"

namespace {

// Stands for a separator in the action lists, so that a whole menu, grouping included, compares as
// one flat vector.
constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// Builds a real menu from a flat list, the reverse of actions_of. The caller owns the returned
// reference and must unref it; the appended items belong to the menu.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto a : actions) {
    webkit_context_menu_append(menu, a == kSeparator ? webkit_context_menu_item_new_separator()
                                                     : webkit_context_menu_item_new_from_stock_action(a));
  }
  return menu;
}

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  // The list belongs to the menu, so it is walked but not freed.
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    // Separators are asked for first, so that they read back as the same value menu_of took.
    out.push_back(webkit_context_menu_item_is_separator(item) ? kSeparator
                                                              : webkit_context_menu_item_get_stock_action(item));
  }
  return out;
}

TEST(ViewMenu, OnlyATextFieldKeepsItsEditingItems) {
  using A = WebKitContextMenuAction;
  // The menus WebKit builds: on the page, on a selection, on a link, in a
  // text field with a misspelled word.
  const std::vector<A> page = {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                               WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator,
                               WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT};
  // Copy is an editing item too, yet here it must go: the selection is not in a text field.
  const std::vector<A> selection = {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD};
  const std::vector<A> link = {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                               WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                               WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD};
  const std::vector<A> field = {
      WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
      WEBKIT_CONTEXT_MENU_ACTION_UNICODE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT};
  // Of the 16 entries above, 6 stay. Five separators were offered, but only the one between Delete
  // and Select All still has kept items on both sides; the others would lead, trail or double up.
  const std::vector<A> field_kept = {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                     WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
                                     WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL};
  struct Case {
    const char* where;
    std::vector<A> offered;
    bool editable;
    // Also gives the expected return value: an empty list means trim_view_menu must return false.
    std::vector<A> shown;
  };
  // Menu and flag vary separately: page items go even with editable true, and editing items go
  // when it is false.
  const Case cases[] = {
      {"the page", page, false, {}},
      {"a selection", selection, false, {}},
      {"a link", link, false, {}},
      {"a text field", field, true, field_kept},
      {"a text field's page items", page, true, {}},
      {"a field's items outside a field", field, false, {}},
      {"nothing", {}, true, {}},
  };
  for (const auto& c : cases) {
    WebKitContextMenu* menu = menu_of(c.offered);
    // The trim changes the menu in place, so it must come before the menu is read back. EXPECT
    // rather than ASSERT lets a failed case still reach the unref and the cases after it.
    EXPECT_EQ(host::trim_view_menu(menu, c.editable), !c.shown.empty()) << c.where;
    EXPECT_EQ(actions_of(menu), c.shown) << c.where;
    g_object_unref(menu);
  }
}

}  // namespace
