// The received-image list: the pictures saved under their automatic name
// (MET-DDMMYY-HHMM.BMP) in a directory, one text line each with date, time
// and line count, and the selected lines turned back into picture entries
// for the print series and the cloud film. There is no file of its own: the
// directory is the list.
//
// The functions work on plain lines of text, so any list widget can show
// them: the dialogs put the lines of Fill_PictureList into their list and
// hand the texts and the selected rows to Collect_Selection.
//
// Which names are listed: regular files whose name starts with "MET" and
// ends with ".BMP" (upper case, as the program writes them), sorted by name
// so the order does not depend on the file system. The date and time are
// read by position from the end of the name; a name shorter than 15
// characters has no room for them and is listed with date and time all
// zero, so the picture can still be chosen. A field whose two characters
// are not both digits reads as 0.
//
// Threads: main thread (the dialogs). Each call reads the directory and the
// first 78 bytes of every listed file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

// DateTime is the old 12-byte date-time record, stored whole in an entry.
static_assert(sizeof(DateTime) == 12);
static_assert(offsetof(DateTime, year) == 6);

// One picture of a print series or a film.
struct PictureEntry {
  DateTime startTime;        // from a file name: the name's fields, seconds, hundredths and the rest 0, the
                             // year as its two digits (96); for the current picture the run's start stamp
  std::uint32_t lineCount;   // picture lines: the file's cy, or the image store's lineCount
  char fileName[260];        // zero-terminated file name, or the label of the current picture
  std::uint32_t fromFile;    // 1: load fileName before use; 0: use the picture in the image store
  std::uint32_t doubleSize;  // print option "Doppelte Größe"
  std::uint32_t noBorder;    // print option "ohne Rand"
};
static_assert(sizeof(PictureEntry) == 288);
static_assert(offsetof(PictureEntry, lineCount) == 12);
static_assert(offsetof(PictureEntry, fileName) == 16);
static_assert(offsetof(PictureEntry, fromFile) == 276);
static_assert(offsetof(PictureEntry, doubleSize) == 280);
static_assert(offsetof(PictureEntry, noBorder) == 284);

// A picture list (the print job list, the film picture list).
using PictureList = std::vector<PictureEntry>;

// Date and time read from a picture name by position from its end (day at
// n − 15, month n − 13, year n − 11, hours n − 8, minutes n − 6, two digits
// each); every other field 0, the year two-digit. A name shorter than 15
// characters gives all zeros and the result false. Any thread.
bool Parse_PictureName(const std::string& name, DateTime& fields);

// cy of the bitmap header of the file at `path` (the 32-bit value at offset
// 22), or 0 when the file cannot be opened or holds fewer than 26 bytes.
// Reads at most 78 bytes. Any thread.
std::uint32_t Read_PictureLineCount(const std::string& path);

// The list line of a picture: "%02d.%02d.%2d  %02d:%02d Uhr  -  Zeilen:%4d
// -  %s" with day, month, two-digit year, hours, minutes, line count and
// name. Any thread.
std::string Format_PictureLine(const DateTime& fields, std::uint32_t lineCount, const std::string& name);

// The lines for all pictures saved under the automatic name in `directory`
// (the current directory by default), in name order. An unreadable
// directory gives an empty list. Main thread.
std::vector<std::string> Fill_PictureList(const std::string& directory = ".");

// Appends one entry per selected line to `target`: `selectedRows` are row
// numbers into `lines` in any order (duplicates and rows out of range are
// ignored); the entries follow list order. The name is the text from the
// first "M" of the line to its end; date and time come from the name, the
// line count from the file (in `directory`), fromFile is 1 and the print
// options 0. A line without "M" is skipped. With a directory other than "."
// fileName holds the path joined to it, so it can be loaded as it is. The
// caller creates `target` empty beforehand. Main thread.
void Collect_Selection(const std::vector<std::string>& lines, const std::vector<int>& selectedRows,
                       PictureList& target, const std::string& directory = ".");
