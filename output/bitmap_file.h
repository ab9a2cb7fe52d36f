// Picture files: the received picture written from the image store into an
// OS/2 2.x bitmap file and read back, the names the pictures are saved
// under, and the open command's work after its file dialog.
//
// File layout (little-endian): the 14-byte file header, the 64-byte bitmap
// header with "KIVO" in its last field (file offset 74), the colour table of
// 2^n entries (blue, green, red, 0), then cy rows padded to whole 32-bit
// words, the lowest picture line (the one received last) first. offBits is
// 78 + 4 × 2^n: 86, 142 or 1102. Depth 1 gets the table white, black, so a
// set bit is black, as in the image store.
//
// Only files that carry "KIVO" are loaded, and a file is checked completely
// before the image store is touched: a refused file leaves the store as it
// was.
//
// Saving writes a temporary file beside the target and renames it over the
// target once everything is on disk, so a failed save never destroys the
// picture saved before under that name.
//
// Threads: main thread only (the commands, the print series and the film
// maker call these). Saving and loading block for the file I/O of one
// picture (at most about 44 MB).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "shell/image_store.h"

static_assert(std::endian::native == std::endian::little,
              "picture files are read and written by copying little-endian records");

#pragma pack(push, 1)
// The file header in front of the bitmap header.
struct BITMAPFILEHEADER2 {
  std::uint16_t usType;     // 0x4D42, "BM"
  std::uint32_t cbSize;     // 78: the size of the two headers, not of the file
  std::int16_t xHotspot;    // 0
  std::int16_t yHotspot;    // 0
  std::uint32_t offBits;    // file offset of the first pixel row
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER2) == 14);
static_assert(offsetof(BITMAPFILEHEADER2, cbSize) == 2);
static_assert(offsetof(BITMAPFILEHEADER2, xHotspot) == 6);
static_assert(offsetof(BITMAPFILEHEADER2, yHotspot) == 8);
static_assert(offsetof(BITMAPFILEHEADER2, offBits) == 10);

inline constexpr std::uint16_t kBitmapFileType = 0x4D42;       // "BM"
inline constexpr std::uint32_t kPictureHeaderBytes = 14 + 64;  // both headers
inline constexpr std::uint32_t kPictureIdentifierOffset = 74;  // "KIVO"
// The four bytes "KIVO" read as the little-endian ulIdentifier.
inline constexpr std::uint32_t kPictureIdentifier = 'K' | ('I' << 8) | ('V' << 16) | (std::uint32_t{'O'} << 24);
// The widest line a file may bring (the widest converter delivers 8000).
inline constexpr std::uint32_t kMaxPictureWidth = 16384;

// Status pane texts while a file is written or read.
inline constexpr int kStringSaving = 21031;   // "speichern..."
inline constexpr int kStringLoading = 21032;  // "laden..."
inline constexpr int kStatusPane = 9814;

// offBits of a file of `bitsPerPixel` (1, 4 or 8): 78 + 4 × 2^n. Any thread.
std::uint32_t Picture_OffBits(std::uint32_t bitsPerPixel);

// The automatic name of a picture whose reception started at `start`:
// "MET-DDMMYY-HHMM.BMP" (year modulo 100). A start stamp of all zeros (no
// reception run yet) gives "MET-000000-0000.BMP". Any thread.
std::string Automatic_FileName(const DateTime& start);
// The names an automatic save may take, in order: the automatic name, then
// the same with a letter after "MET" ("METB-161226-1000.BMP" … "METZ-…").
// The date and time keep their places counted from the end of the name,
// where the picture list reads them. Any thread.
std::vector<std::string> Automatic_Names(const DateTime& start);
// The short name used when the file system refuses the automatic name as
// too long: "DDMMHHMM.BMP". Any thread.
std::string Short_FileName(const DateTime& start);

// Command 201: saves the top `lineCount` lines of the image store under the
// automatic name of `start` (the start stamp of the picture, all zeros
// before the first reception) in the current directory. A different
// picture never replaces a file saved before, nor a file this program run
// did not write: when the automatic name is taken, the picture gets the
// first free one of "METB-DDMMYY-HHMM.BMP" … "METZ-DDMMYY-HHMM.BMP" (the
// picture list reads them like the automatic name); only the same picture
// (same start stamp, no other picture received or loaded since) replaces
// its own file. Every name taken gives the DOS error report with [082]. The dispatcher has
// already replaced the count by imageStore.lineCount when no run is active;
// counts above the bitmap's height are cut to it. Returns 1 when the file was
// written (the saved flag is then set and currentFileName is the name
// written), 0 when nothing was written: a count of 0 or no bitmap (silently),
// or a failure that has been reported (DOS error report with the system's
// code, lastSaveFailure set; the saved flag stays as it was). When the file system refuses the
// name as too long the short name is used without asking. Main thread;
// blocks for the file write.
int Save_Picture(std::uint32_t lineCount, const DateTime& start);

// The name Save_Picture would write the picture of `start` under now: the
// first automatic name that is free or this picture's own earlier save;
// "" when every one is taken. The questions before an unsaved picture is
// lost name it. Main thread; looks at the directory only.
std::string Automatic_SaveName(const DateTime& start);

// Command 202 after its file dialog: as Save_Picture, under `path` (the
// full path the user chose; it becomes currentFileName and menu item 201 is
// enabled). A name refused as too long falls back to the relative short
// name of `start`, in the current directory. A count of 0 does nothing at
// all. Main thread.
int Save_PictureAs(std::uint32_t lineCount, const std::string& path, const DateTime& start);

// Writes the top `lineCount` lines (1 … height) of the image store to
// `path`: status pane "speichern...", the rows read out of the bitmap into
// the bits buffer, header, colour table and rows to a temporary file in the
// same directory, flushed to disk and renamed over `path`, the directory
// flushed after the rename so that the new name survives a crash. Returns 0,
// or the
// errno of the first failure (nothing reported here; the temporary file is
// removed and `path` is left as it was). Does not touch the saved flag.
// Main thread.
int Write_ImageFile(const std::string& path, std::uint32_t lineCount);

// Removes the temporary files that saves into `directory` left behind when
// the program was killed half-way: ".kivo-save-PID-XXXXXXXX.tmp" of a
// process that no longer runs, and any ".kivo-save-*.tmp" not written to
// for an hour. Returns how many were removed. Call once at start-up,
// before the first save. Main thread; blocks for a directory scan.
int Remove_StaleSaveFiles(const std::string& directory);

// Loads the picture file `path` into the image store. Status pane
// "laden...". The file must exist, be readable and be a regular file; it
// is opened read-only and without waiting (a pipe or terminal is refused
// with [005], never waited for).
// The whole file is checked first; a refusal is reported and leaves the
// store untouched: a file without "KIVO" at offset 74 ("Es können nur
// KIVO-Bilder geladen werden!"), and damaged headers, sizes (cx 1 … 16384, cy
// 1 … height), depths other than 1, 4, 8, an offBits that does not fit the
// depth, or a file shorter than its header says (boxes titled "KIVO für
// OS/2"); system failures go to the DOS error report. An accepted file sets
// colourCount to 2^n, lineCount to cy, displayWidth to cx; the bitmap is
// re-created (at depth n, at least cx wide) when it is narrower than cx or
// of another depth, otherwise kept; it is erased and the rows fill its top
// cy lines. Returns 0 on success, otherwise non-zero after the report. The
// saved flag and currentFileName are not changed. Main thread; blocks for
// reading the file.
int Load_ImageFile(const std::string& path);

// The open command's work once its file dialog has given `path` (the
// question about an unsaved picture and the dialog belong to the window):
// `path` becomes currentFileName, the file is loaded, and whatever the
// outcome the view gets the picture size (displayWidth × height) and the
// file and view menu items are enabled (200, 201, 202, 300 … 307; 204 and
// the control bar's "~Druck" 9802 when a printer is set up; "~Sichern"
// 9801). Returns Load_ImageFile's result. Main thread.
int Open_Picture(const std::string& path);
