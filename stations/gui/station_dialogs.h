// The dialogs of the station list and the timer schedule (Qt).
//
// Each dialog comes from its Designer template (object names are the
// resource ids, "id4001" …). Run_* is what the main window calls: it builds
// the dialog with `owner` as parent, centres it on the screen, runs it
// modally, destroys it and gives the focus back to the owner. Create_*
// builds and fills the same dialog without running it (the caller owns it
// and may show() it; tests drive it this way).
//
// Threads: main thread only. Run_* blocks until the user closes the
// dialog; the files are written on OK (milliseconds), a failed write shows
// the DOS error report before the dialog closes.
#pragma once

class QDialog;
class QWidget;
struct StationEntry;

// Command 406 "~Faxstationen..." and the receiver dialog's "~Frequenzliste":
// dialog 4000 "Liste der Stationen". Loads the user's "KIVO-LST.LST" (the
// shipped list when the user has none yet). OK (or a double click or Enter
// on a line) makes the selected station the current one (Use_Station) and
// rewrites the file; "Abbruch" forgets every change. Returns 1 after OK
// (the current station's frequency is then the one to tune), 0 after
// "Abbruch".
int Run_StationListDialog(QWidget* owner);
QDialog* Create_StationListDialog(QWidget* owner);

// Dialog 3000 "Eintrag in Faxliste" in its three modes. `record` is shown
// (edit: a copy of the entry; new: New_StationRecord; search: a zeroed
// record) and, after OK, holds what the user entered. Returns 1 after OK, 0
// after "Abbruch" (record unchanged). Opening it caps the image store's grey
// levels by the chosen port's data bits. It leaves the current station
// alone: reception parameters change only through Use_Station, so the
// control bar never shows other values than a run would use (a search
// record would otherwise set 60 lines per minute unseen).
enum class StationEntryMode { edit, search, create };
int Run_StationEntryDialog(QWidget* owner, StationEntryMode mode, StationEntry& record);
QDialog* Create_StationEntryDialog(QWidget* owner, StationEntryMode mode, StationEntry* record);

// Command 418 "~Zeitschaltuhr...": dialog 1100 "Zeitschaltuhr". Edits the
// process-wide schedule directly (a switched-on timer uses additions and
// deletions at once); OK writes "KIVO-TIM.LST" and sets the enabled state of
// command 416 by the entry count, "Abbruch" leaves the file as it was.
// Returns 1 after OK, 0 after "Abbruch".
int Run_TimerDialog(QWidget* owner);
QDialog* Create_TimerDialog(QWidget* owner);
