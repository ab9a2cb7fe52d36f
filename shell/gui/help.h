// Help: our own HTML pages, one per panel id ("100.html" for the main
// window, "40000.html" for the keys, "index.html" the contents, "0.html"
// help on using help), shown in an in-program help browser.
//
// The pages are looked for in $KIVO_HELP_DIR, then beside the installed
// program (../share/kivo/help), then in the source tree the program was
// built from.
//
// Threads: main thread only.
#pragma once

class QWidget;

// The start-up's help instance: true when the help pages were found.
// Otherwise one box (caption "KIVO für OS/2 - Hilfe", text "Hilfe nicht
// verfügbar. KIVO.HLP") is shown and the program runs on without help.
bool Help_Create();
// Whether a help instance exists.
bool Help_Available();
// Forgets the help instance (closes the browser).
void Help_Destroy();
// The folder the pages were found in ("" without help).
const char* Help_Directory();

// The help commands: 901 contents, 902 extended help of the main window,
// 903 help on using help, 904 the keys panel. Without a help instance they
// do nothing.
void Help_Command(int command);
// Shows panel `panel` (a window or dialog id) in the help browser. A
// missing page is the help manager's error: its box, then the program goes
// on without help. Without a help instance nothing happens.
void Help_ShowPanel(int panel);
// F1: the page of the window or dialog that has the focus (`focus`, the
// widget the key went to). The nearest of it and its parents named
// "id<panel>" (a notebook page before the notebook, a dialog's control
// before the dialog) whose page exists is shown; the main window and its
// controls show the contents, an open menu its menu's page. Returns the
// panel shown, 0 for the contents, -1 when there is no help instance.
int Help_ForFocus(const QWidget* focus);
// The page F1 shows for `focus` (as above, without showing it).
int Help_PanelFor(const QWidget* focus);
// The help manager's error report for `code`.
void Help_Error(unsigned code);
