// The station list: the file "KIVO-LST.LST", the in-memory list the list
// dialog edits, the search rule, and making a station the current one.
//
// Text fields stay in code page 850 inside the records (as on disk); the
// functions that hand texts to the user interface return UTF-8.
//
// List rows and array positions: entries whose colourCount is 0 or less are
// kept in the array but neither listed nor saved. The dialog therefore maps
// a list row to its array position with Station_ShownIndexes and every
// function here takes array positions, so a hidden entry never shifts which
// station is edited, deleted or used.
//
// Threads: main thread only (the list dialog and the commands that open
// it); file functions do a few milliseconds of file I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stations/growable_array.h"
#include "stations/station_entry.h"

using StationArray = GrowableArray<StationEntry>;

// The list-box row selected at the last command of the list dialog; it
// survives between openings of the dialog. Starts at 0. Main thread.
extern std::int32_t stationListSelection;

// Where the list lives: "KIVO-LST.LST" in the current directory unless set
// (tests, a chosen working directory). Main thread.
void Set_StationFilePath(const std::string& path);
const std::string& Station_FilePath();

// The list shipped with the program, offered when the user has no list of
// his own. Unless set, the first existing of
// <program dir>/resources/stations/KIVO-LST.LST (the build tree) and
// <program dir>/../share/kivo/KIVO-LST.LST (an installation); "" when
// neither exists. Main thread.
void Set_ShippedStationListPath(const std::string& path);
std::string Shipped_StationListPath();

// Appends the records of the station file `path` to `entries`, in file
// order: size ÷ 172 records, a shorter tail ignored. False when the file
// cannot be opened (nothing is shown; the list stays as it was).
bool Read_StationFile(const std::string& path, StationArray& entries);

// Where Load_StationList found its entries.
enum class StationSource { none, user, shipped };

// Fills `entries` for the list dialog: the user's file; when that does not
// exist at all, the shipped list. Any other failure to read it (no
// permission, not a regular file, far too large) is shown with the DOS
// error report naming the file and leaves the list empty; the file is then
// kept from being replaced until the user agrees (Save_StationList). Main
// thread; blocks while a box is open.
StationSource Load_StationList(StationArray& entries);

// Rewrites `path` with every entry whose colourCount is greater than 0, in
// array order, 172 bytes each. Returns 0 or the system return code; on
// failure the previous file is left as it was.
std::uint32_t Write_StationFile(const std::string& path, const StationArray& entries);

// Write_StationFile to Station_FilePath(), a failure shown with the DOS
// error report. When the last Load_StationList could not read that file,
// the user is asked first whether it is to be replaced; No writes nothing.
// Returns 1 on success, 0 after a reported failure or a No. Blocks while a
// box is open.
int Save_StationList(const StationArray& entries);

// Array positions of the entries the list box shows (colourCount > 0), by
// list row.
std::vector<std::size_t> Station_ShownIndexes(const StationArray& entries);

// The list-box line of an entry, UTF-8:
// "name, call sign, frequency [FM|AM]- remark [drum speed/IOC, n Farben]".
std::string Station_ListLine(const StationEntry& entry);

// The search rule: the first listed entry (colourCount > 0) of which at
// least one of name, call sign, remark, frequency equals the same field of
// `key` exactly (case-sensitive, whole text; empty fields take part, so an
// empty search field matches an entry whose field is empty too). Returns
// its array position, or -1.
long Search_Station(const StationArray& entries, const StationEntry& key);

// A zeroed record for a new entry, with "Schwarz-Weiß" (2 grey levels, one
// bit per pixel) chosen: a new entry can never end up with no depth and
// silently vanish from the list; 120 lines per minute, IOC 576 and FM, as
// most stations send.
StationEntry New_StationRecord();

// Makes `entry` the current station and applies its reception parameters:
// polarity (raster operation and the "POS"/"NEG" button 9809), modulation
// (button 9815, menu text of 404, commandSettings.fmSelected), the control
// bar's drum-speed (9808) and IOC (9810) spin buttons, the double-row mode,
// the image store's displayWidth = width × 60 ÷ drum speed, the menu texts
// of 506 and 507, and posts 306 so the picture is cleared for the new
// station. A drum speed outside the six known ones is taken from the
// drum-speed index (120 lines per minute when that is out of range too),
// so a damaged record cannot divide by zero. colourCount, bitsPerPixel and
// the frequency are not applied here. Main thread; never blocks.
void Use_Station(const StationEntry& entry);

// The grey-level choices of the entry dialog after the cap by the chosen
// port's data bits: when imageStore.colourCount exceeds 2^dataBits it is
// lowered (5 data bits → 16, 6 or 7 → 64, 8 → 256) and the choices above it
// are disabled; otherwise nothing changes and all four stay enabled.
struct EntryColourChoices {
  bool allow64 = true;
  bool allow256 = true;
};
EntryColourChoices Limit_EntryColours(std::uint8_t dataBits);
