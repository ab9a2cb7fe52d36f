// The main window's menu tree and accelerator table, as data: what the Qt
// shell builds its menu bar and key handling from, and what tests compare
// against. Texts are UTF-8 and keep the old notation: "~" marks the
// mnemonic, the key text follows a tab ("~speichern\tF2").
//
// Threads: any thread; the tables are constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A row of the menu tree, in display order. `parent` is the id of the
// submenu the row belongs to (0: the menu bar). A separator is a row with
// id kMenuSeparator and no text.
struct MenuItemDef {
  int id;
  int parent;
  const char* text;
  std::uint8_t flags;  // kMenuDisabled | kMenuSubmenu
};
inline constexpr int kMenuSeparator = -1;
inline constexpr std::uint8_t kMenuDisabled = 1;  // disabled when the window is created
inline constexpr std::uint8_t kMenuSubmenu = 2;   // the row opens a submenu

// The menu tree with every item, submenu and separator.
std::span<const MenuItemDef> Menu_Tree();
// The row of menu item `id`, or null when the tree has none.
const MenuItemDef* Menu_Item(int id);

// An accelerator: a key (as a Qt key-sequence text such as "Shift+F6",
// "Ctrl+Ins", "Alt+N") and the command it sends.
struct AcceleratorDef {
  const char* key;
  int command;
};
std::span<const AcceleratorDef> Accelerator_Table();
// The command of the accelerator `key` (Qt key-sequence text), or 0.
int Accelerator_Command(const char* key);
