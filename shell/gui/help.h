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
// The help manager's error report for `code`.
void Help_Error(unsigned code);
