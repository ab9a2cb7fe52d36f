// Names for the resource numbers of menu items, commands and controls that
// code outside the window uses (the engine sets menus, the control bar and
// the panes through shell/ui.h and posts commands). The numbers are part of
// the system: the menu tree (menu_table.cpp), the dialog templates and the
// help pages use them too.
#pragma once

namespace ui_id {

// Menu bar and menu items; also the commands they send.
inline constexpr int kMenuFile = 200;          // "~Datei"
inline constexpr int kSave = 201;              // "~speichern" (posted with a line count)
inline constexpr int kSaveAs = 202;            // "speichern ~als..."
inline constexpr int kPrint = 204;             // "~drucken..."
inline constexpr int kMenuEdit = 300;          // "~Bearbeiten"
inline constexpr int kCopy = 301;              // "~in Zwischenablage kopieren"
inline constexpr int kResync = 302;            // "~nachsynchronisieren..."
inline constexpr int kMenuZoom = 303;          // "~Zoomen"
inline constexpr int kPagePreview = 304;       // "~Seitenansicht..."
inline constexpr int kInvert = 305;            // "~invertieren"
inline constexpr int kErase = 306;             // "~Bitmap löschen"
inline constexpr int kResyncLine = 307;        // "Zeile nach~synchronisieren..."
inline constexpr int kZoomFirst = 310;         // "Faktor 1:8"
inline constexpr int kZoomOneToOne = 313;      // "Faktor 1:1"
inline constexpr int kZoomLast = 316;          // "Faktor 8:1"
inline constexpr int kStartManual = 401;       // "~manueller Start"
inline constexpr int kStop = 402;              // "Übertragung st~oppen" (posted by workers)
inline constexpr int kShift = 403;             // "~Hub (150 Hz)..."
inline constexpr int kModulation = 404;        // "Mo~dulation FM"
inline constexpr int kSpectrum = 410;          // "Spektruman~zeige..."
inline constexpr int kStartHalfAutomatic = 412;  // "~halbautomatischer Start"
inline constexpr int kStartAutomatic = 413;    // "~automatischer Start"
inline constexpr int kStartManualAutoStop = 414;  // "man. ~Start - autom. Stop"
inline constexpr int kSlewRate = 415;          // "~Slewrate-Filter (0 %)..."
// Posted by the sound card's acquisition, no menu item: the drum speed
// read off a picture's phasing lines (its index 0 … 5) or, with −1, the
// user's drum speed back at the picture's end.
inline constexpr int kDrumSpeedFound = 421;
inline constexpr int kMenuOptions = 500;       // "~Optionen"
inline constexpr int kAlignment = 506;         // "~Abgleich"
inline constexpr int kClearAlignment = 507;    // "Abgleich ~löschen"

// Control bar.
inline constexpr int kBarSave = 9801;          // "~Sichern"
inline constexpr int kBarPrint = 9802;         // "~Druck"
inline constexpr int kBarStart = 9803;         // "~Start"
inline constexpr int kBarStop = 9804;          // "~Stop"
inline constexpr int kBarLeft = 9806;
inline constexpr int kBarRight = 9807;
inline constexpr int kBarDrumSpeed = 9808;
inline constexpr int kBarPolarity = 9809;      // "~POS" / "NEG"
inline constexpr int kBarIoc = 9810;
inline constexpr int kBarModulation = 9815;    // "FM" / "AM"
inline constexpr int kBarAuto = 9816;          // "~Auto"
inline constexpr int kBarShift = 9817;
inline constexpr int kBarSlewRate = 9818;

// Status bar panes.
inline constexpr int kPanePosition = 9812;     // pixels, colours, zoom
inline constexpr int kPaneTime = 9813;         // the picture's time stamp
inline constexpr int kPaneStatus = 9814;       // what the program is doing

}  // namespace ui_id
