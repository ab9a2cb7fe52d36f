/*
 * Holds the menu rows and the accelerator keys in two constant tables, with a linear search over
 * each. The tables meet only in the command number: F2 gives 201, and row 201 supplies the text
 * and flags. The key shown after a row's tab is plain text that no code here compares with the
 * accelerators, so changing a shortcut means editing both tables.
 */
#include "resources/menu_table.h"

#include <cstring>
#include <iterator>

namespace {

constexpr std::uint8_t D = kMenuDisabled;
constexpr std::uint8_t S = kMenuSubmenu;
constexpr int SEP = kMenuSeparator;

// Nesting comes from the parent id, not from adjacency: 304 follows the rows of 303 but belongs to
// 300. Each parent stands before its children and carries S. Ids other than SEP are unique, which
// Menu_Item relies on, and need not ascend because row order is display order.
constexpr MenuItemDef kMenu[] = {
    {200, 0, "~Datei", S | D},
    {206, 200, "ö~ffnen...\tStrg+O", 0},
    {201, 200, "~speichern\tF2", 0},
    {202, 200, "speichern ~als...", 0},
    {SEP, 200, nullptr, 0},
    {204, 200, "~drucken...", D},
    {207, 200, "~Bildserie drucken...", 0},
    {205, 200, "Drucker ~einrichten...", 0},

    {300, 0, "~Bearbeiten", S | D},
    {301, 300, "~in Zwischenablage kopieren\tStrg+Einfg", D},
    {306, 300, "~Bitmap löschen\tUmsch+Entf", 0},
    {SEP, 300, nullptr, 0},
    {302, 300, "~nachsynchronisieren...\tAlt+N", D},
    {307, 300, "Zeile nach~synchronisieren...\tAlt+S", D},
    {305, 300, "~invertieren\tAlt+I", D},
    {SEP, 300, nullptr, 0},
    {303, 300, "~Zoomen", S | D},
    {317, 303, "an ~Fenster anpassen", 0},
    {SEP, 303, nullptr, 0},
    {310, 303, "Faktor 1:8", 0},
    {311, 303, "Faktor 1:4", 0},
    {312, 303, "Faktor 1:2", 0},
    {SEP, 303, nullptr, 0},
    {313, 303, "Faktor 1:1\tAlt+1", 0},
    {SEP, 303, nullptr, 0},
    {314, 303, "Faktor 2:1", 0},
    {315, 303, "Faktor 4:1", 0},
    {316, 303, "Faktor 8:1", 0},
    {304, 300, "~Seitenansicht...", D},

    {400, 0, "~Fax", S | D},
    {411, 400, "Übertragung st~arten", S},
    {401, 411, "~manueller Start\tF6", D},
    {414, 411, "man. ~Start - autom. Stop\tUmsch+F6", D},
    {412, 411, "~halbautomatischer Start\tStrg+F6", D},
    {413, 411, "~automatischer Start\tAlt+F6", D},
    {SEP, 411, nullptr, 0},
    {416, 411, "~zeitgesteuerter Start\tAlt+Umsch+F6", D},
    {417, 411, "S~quelch-Start\tAlt+Strg+F6", D},
    {402, 400, "Übertragung st~oppen\tF7", D},
    {420, 400, "Schaltuhr st~oppen\tUmsch+F7", D},
    {SEP, 400, nullptr, 0},
    {403, 400, "~Hub (150 Hz)...\tF8", D},
    {404, 400, "Mo~dulation FM\tUmsch+F8", D},
    {415, 400, "~Slewrate-Filter (0 %)...\tStrg+F8", D},
    {SEP, 400, nullptr, 0},
    {410, 400, "Spektruman~zeige...", D},
    {418, 400, "~Zeitschaltuhr...", D},
    {419, 400, "S~quelch...", D},
    {SEP, 400, nullptr, 0},
    {406, 400, "~Faxstationen...\tAlt+F", 0},

    {500, 0, "~Optionen", S},
    {505, 500, "~Empfänger...\tF12", D},
    {SEP, 500, nullptr, 0},
    {502, 500, "~Dithering...", 0},
    {SEP, 500, nullptr, 0},
    {504, 500, "Ein~stellungen...", 0},
    {SEP, 500, nullptr, 0},
    {506, 500, "~Abgleich", D},
    {507, 500, "Abgleich ~löschen", D},
    {SEP, 500, nullptr, 0},
    {508, 500, "A~utostart", 0},
    {SEP, 500, nullptr, 0},
    {SEP, 500, nullptr, 0},
    {509, 500, "W~olkenfilm", 0},

    {900, 0, "~Hilfe", S},
    {901, 900, "Hilfe~index", 0},
    {902, 900, "~erweiterte Hilfe", 0},
    {903, 900, "Hilfe für ~Hilfefunktion", 0},
    {904, 900, "Hilfe für ~Tasten", 0},
    {SEP, 900, nullptr, 0},
    {905, 900, "~Produktinformation", 0},
};

// F-keys, Insert, Delete and the arrows are virtual keys; the letters and
// the digit are characters, pressed with Alt.
constexpr AcceleratorDef kAccelerators[] = {
    {"F2", 201},          {"Ctrl+O", 206},       {"Alt+1", 313},        {"Ctrl+Ins", 301},
    {"Shift+Del", 306},   {"Alt+N", 302},        {"Alt+S", 307},        {"Alt+I", 305},
    {"Alt+Z", 305},       {"Alt+F", 406},        {"F12", 505},          {"F11", 410},
    {"F6", 401},          {"Shift+F6", 414},     {"Ctrl+F6", 412},      {"Alt+F6", 413},
    {"Shift+Alt+F6", 416}, {"Ctrl+Alt+F6", 417}, {"F7", 402},           {"Shift+F7", 420},
    {"F8", 403},          {"Shift+F8", 404},     {"Ctrl+F8", 415},      {"Ctrl+Left", 450},
    {"Ctrl+Right", 451},  {"Ctrl+Up", 452},      {"Ctrl+Down", 453},
};

}  // namespace

// The span views the static table without copying it, so it stays valid for the whole run.
std::span<const MenuItemDef> Menu_Tree() { return kMenu; }

// Commands that exist only as accelerators, such as 450 to 453, have no row and give null.
const MenuItemDef* Menu_Item(int id) {
  // All separators share this id, so without the test the search would return the first of them as
  // if it were an item.
  if (id == kMenuSeparator) return nullptr;
  for (const MenuItemDef& item : kMenu) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

std::span<const AcceleratorDef> Accelerator_Table() { return kAccelerators; }

// The match is exact, including case and the order of modifiers: "Shift+Alt+F6" gives 416, while
// "Alt+Shift+F6" gives 0. `key` must not be null, as strcmp reads it.
int Accelerator_Command(const char* key) {
  for (const AcceleratorDef& a : kAccelerators) {
    if (std::strcmp(a.key, key) == 0) return a.command;
  }
  // 0 is free to mean no match because no accelerator in the table sends command 0.
  return 0;
}
