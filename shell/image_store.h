// The image store: the one received picture as a device-independent bitmap
// of our own (1, 4 or 8 bits per pixel), its format block with colour
// table, a bits buffer for whole-picture transfers, the colour tables of the
// possible formats and the ordered-dither matrices.
//
// Bitmap layout: `height` rows of `scanBytes` bytes (rows padded to whole
// 32-bit words), row 0 at the bottom, so received line n lives in row
// `height` − n and the picture grows from the top down. Pixels are packed
// from the most significant bit of each byte.
//
// What the pixel values mean (the view, the clipboard, printing and the
// bitmap files must agree on this):
//   - 1 bit per pixel: 0 is white (the erased background), 1 is black (what
//     the writers set). A bitmap file of depth 1 therefore gets the colour
//     table white, black and the rows exactly as Query_BitmapRows returns
//     them. The format block carries `blackWhiteTable` (black, white) as the
//     old format block did; it is a record of the format, not the meaning of
//     the bits: use Bitmap_Palette for that.
//   - 4 and 8 bits per pixel: the value is an index into the format block's
//     colour table (the first 16 or 256 entries of `colourTable` when the
//     bitmap was built, or what a loaded file installed): white is entry 0
//     of the 16-level ramp and entry 255 of the 256-level ramp. At 8 bits
//     the index is the grey level itself (0 black … 255 white): that is
//     the format of the 256-grey-level depth, whose writer stores each
//     sample's grey instead of a dithered dot.
// Transfers never translate colours: rows go in and out in the bitmap's own
// format.
//
// Threads: the fields fall into three groups (so marked in the record).
//  - Set by the main thread while no reception run is active (the format,
//    the buffers for whole-picture transfers, the colour tables): plain.
//  - Shared with the reception threads: atomics. displayWidth and
//    displayScanBytes are set by the main thread (also during a run, when
//    the drum speed changes) and read by the workers. lineCount has several
//    writers: the writer thread (the number of each line it writes), the
//    detector at a stop signal (the finished picture's count) and the main
//    thread between runs (0 at the start, from rowCounter at the stop, a
//    loaded picture's count). The writer stores its line before it advances
//    rowCounter and the detector reads rowCounter after that, so both store
//    the same count at a stop signal, whichever comes last.
//  - The bitmap: guarded by `bitmapLock`, taken once per single transfer
//    (Set_BitmapRows, Query_BitmapRows, Erase_Bitmap), so a row written by
//    the writer and a row copied by the display never interleave; the clang
//    build checks it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/mutex.h"

// A colour table entry.
struct RGB2 {
  std::uint8_t bBlue;
  std::uint8_t bGreen;
  std::uint8_t bRed;
  std::uint8_t fcOptions;  // 0
};
static_assert(sizeof(RGB2) == 4);

// The bitmap format, as it also heads a bitmap file after its 14-byte file
// header (offsets below + 14 are the file offsets).
struct BITMAPINFOHEADER2 {
  std::uint32_t cbFix;          // 64
  std::uint32_t cx;             // pixels per row
  std::uint32_t cy;             // rows
  std::uint16_t cPlanes;        // 1
  std::uint16_t cBitCount;      // 1, 4 or 8
  std::uint32_t ulCompression;  // 0: uncompressed
  std::uint32_t cbImage;        // 0
  std::uint32_t cxResolution;   // 70
  std::uint32_t cyResolution;   // 70
  std::uint32_t cclrUsed;       // 2^cBitCount
  std::uint32_t cclrImportant;  // 2^cBitCount
  std::uint16_t usUnits;
  std::uint16_t usReserved;
  std::uint16_t usRecording;
  std::uint16_t usRendering;
  std::uint32_t cSize1;
  std::uint32_t cSize2;
  std::uint32_t ulColorEncoding;
  std::uint32_t ulIdentifier;   // 0 in the store; "KIVO" in our files
};
static_assert(sizeof(BITMAPINFOHEADER2) == 64);
static_assert(offsetof(BITMAPINFOHEADER2, cx) == 4);
static_assert(offsetof(BITMAPINFOHEADER2, cy) == 8);
static_assert(offsetof(BITMAPINFOHEADER2, cPlanes) == 12);
static_assert(offsetof(BITMAPINFOHEADER2, cBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER2, ulCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER2, cbImage) == 20);
static_assert(offsetof(BITMAPINFOHEADER2, cxResolution) == 24);
static_assert(offsetof(BITMAPINFOHEADER2, cyResolution) == 28);
static_assert(offsetof(BITMAPINFOHEADER2, cclrUsed) == 32);
static_assert(offsetof(BITMAPINFOHEADER2, cclrImportant) == 36);
static_assert(offsetof(BITMAPINFOHEADER2, usUnits) == 40);
static_assert(offsetof(BITMAPINFOHEADER2, usRendering) == 46);
static_assert(offsetof(BITMAPINFOHEADER2, cSize1) == 48);
static_assert(offsetof(BITMAPINFOHEADER2, cSize2) == 52);
static_assert(offsetof(BITMAPINFOHEADER2, ulColorEncoding) == 56);
static_assert(offsetof(BITMAPINFOHEADER2, ulIdentifier) == 60);

// The format block (the old BITMAPINFO2): the header values followed by the
// colour table. Its meaningful size is ImageStore::formatBlockSize =
// 68 + 4 × 2^bitsPerPixel bytes (the structure's own colour entry plus one
// per colour); room is kept for the largest format so that the block always
// exists, also before the first bitmap.
struct FormatBlock {
  BITMAPINFOHEADER2 header;
  RGB2 argbColor[257];
};
static_assert(offsetof(FormatBlock, argbColor) == 64);
static_assert(sizeof(FormatBlock) == 68 + 4 * 256);

// Height of the image store's bitmap in lines; set at window creation.
inline constexpr std::int32_t kBitmapHeight = 2700;

struct ImageStore {
  // Shared with the reception threads (atomics; see above for who writes).
  std::atomic<std::uint32_t> displayWidth{0};     // pixels of each line used and shown (samples per line)
  std::atomic<std::int32_t> displayScanBytes{0};  // bytes of a row of displayWidth pixels, padded to 32 bits
  std::atomic<std::uint32_t> lineCount{0};        // number of the line written last, counted from the top; 0 = empty
  // Guarded by bitmapLock. The bitmap itself (where the old bitmap handle
  // stood): height × scanBytes bytes. Touch it only through Set_BitmapRows,
  // Query_BitmapRows and Erase_Bitmap; null while no bitmap exists.
  mutable Mutex bitmapLock;                       // held for each single transfer
  std::unique_ptr<std::uint8_t[]> bitmap GUARDED_BY(bitmapLock);
  // Counts every change of the bitmap (rows written, erased, rebuilt), so
  // the view can tell that what it scaled down is out of date.
  std::atomic<std::uint32_t> changes{0};
  // Set by the main thread while no run is active.
  std::int32_t colourCount = 0;                   // grey levels: 2, 16, 64, 256 ("KIVO-Bit_per_Pixel"); dithered at 1 bit per pixel
  std::uint32_t width = 0;                        // bitmap width in pixels = converter sample rate ("KIVO-BMP_CX"); 0 = not configured
  std::int32_t height = 0;                        // bitmap rows (kBitmapHeight once the window exists)
  std::int32_t scanBytes = 0;                     // bytes of a row of width pixels, padded to 32 bits
  std::uint32_t bitsPerPixel = 0;                 // 1, 4 or 8 ("KIVO-BMPCount")
  BITMAPINFOHEADER2 header{};                     // the bitmap's format
  FormatBlock formatBlock{};                      // header values + colour table; see above
  std::uint32_t formatBlockSize = 0;              // 68 + 4 × 2^bitsPerPixel once built
  // The bits buffer for whole-picture transfers (files, printing, clipboard,
  // films): height × scanBytes bytes, main thread only. bitsStorage owns it;
  // bitsBase is its start and bitsCursor the moving position.
  std::unique_ptr<std::uint8_t[]> bitsStorage;
  std::uint8_t* bitsBase = nullptr;
  std::uint8_t* bitsCursor = nullptr;
  float zoom = 0.0f;                              // display scale across: 0.125 … 8.0, or the fitted view's
  std::int32_t zoomCommand = 0;                   // the zoom item in force (310 … 316, 317 fitted; "KIVO-Zoom"); 0 = 1:1
  std::int32_t lineBlitPoints = 0;                // 3: live rows copied 1:1; 4: stretched to the window ("KIVO-Breite")
};

// The one received picture.
extern ImageStore imageStore;

// Colour table of the one-bit format: black, white.
extern RGB2 blackWhiteTable[2];
// Colour table of the four- and eight-bit formats (first 16 or all 256
// entries). Starts as the 16-level ramp white → black, the rest black.
extern RGB2 colourTable[256];
// Bayer index matrices, row by row.
extern const std::array<std::uint8_t, 16> ditherMatrix4;    // 4 × 4, values 0 … 15
extern const std::array<std::uint8_t, 64> ditherMatrix8;    // 8 × 8, values 0 … 63
extern const std::array<std::uint8_t, 256> ditherMatrix16;  // 16 × 16, values 0 … 255
// Copy of the matrix in use, at its own row length (16, 64 or 256 bytes
// used). Read by the writer threads; changed only between runs.
extern std::uint8_t activeDither[256];

// Bytes of a row of `pixels` pixels at `bitsPerPixel`, padded to whole
// 32-bit words: ((bitsPerPixel × pixels + 31) ÷ 32) × 4. Any thread.
std::int64_t Scan_Bytes(std::uint32_t bitsPerPixel, std::uint32_t pixels);

// Whether the store has a bitmap (Init_Bitmaps built one). Any thread;
// takes bitmapLock briefly.
bool Bitmap_Exists(const ImageStore& store);

// Sets displayWidth to `pixels` and displayScanBytes to match (the store's
// bitsPerPixel). Main thread (also during a run, when the drum speed
// changes); never blocks.
void Set_DisplayWidth(ImageStore& store, std::uint32_t pixels);

// Resets every field of the record to zero and releases its buffers (the
// profile reader starts from a cleared record). Main thread.
void Clear_ImageStore(ImageStore& store);

// Builds the bitmap, the format block and the bits buffer from the record's
// width, height and bitsPerPixel and the colour tables. Returns 1, or 0 when
// width is 0 (silently) or memory runs out (DOS error report 8, the box
// "Fataler Fehler!", the program asked to quit). With one bit per pixel it
// sets the zoom items' check marks for zoomCommand (shell/view_zoom.h);
// displayWidth = width × 60 ÷ the current drum speed at one bit per pixel,
// else width; zoom = the across scale of zoomCommand for the view's width
// (the zoom is the user's choice and outlives a rebuilt bitmap). The one image store at 8 bits per pixel (the grey depth, or
// a file about to be loaded, which sets its own width afterwards) follows
// the drum speed as at one bit; other 4- and 8-bit records (the film
// frame) show their whole width. A bitsPerPixel other than 1, 4 or 8 (a damaged profile) is
// taken as 1. Any earlier bitmap of the record is released first. The new
// bitmap starts erased to white. Works on any record (the film frame builds
// its own). Main thread; allocates up to 2 × height × scanBytes bytes.
int Init_Bitmaps(ImageStore& store);

// Releases the bitmap and the bits buffer and marks the format block empty
// (formatBlockSize 0). Safe on a record without a bitmap. Main thread.
void Delete_Bitmaps(ImageStore& store);

// Fills the bitmap with white (see the pixel meaning above; at 4 and 8 bits
// the brightest entry of the format block's colour table) under the lock.
// Does nothing without a bitmap. Any thread; holds the lock for one pass
// over height × scanBytes bytes.
void Erase_Bitmap(ImageStore& store);

// Writes rowCount rows into the bitmap: data row i goes to bitmap row
// startRow + i (row 0 is the bottom). Rows of the data lie rowBytes apart
// and are in the bitmap's format; `pixels` pixels are taken from the left of
// each (the old format block's cx: more than width, or more than rowBytes
// holds, is cut down). Bits of a bitmap row beyond `pixels` keep what they
// were. Rows outside 0 … height − 1 are skipped. Returns the rows written.
// One locked transfer; any thread; blocks only while another transfer runs.
std::int32_t Set_BitmapRows(ImageStore& store, std::int32_t startRow, std::int32_t rowCount,
                            std::uint32_t pixels, const std::uint8_t* rows, std::size_t rowBytes);

// Reads rowCount rows out of the bitmap: bitmap row startRow + i goes to
// data row i (rowBytes apart). Each data row gets `pixels` pixels from the
// left (cut down as for Set_BitmapRows); its remaining bits and bytes up to
// rowBytes are set to 0, so rows can go to a file as they are. Data rows
// whose bitmap row lies outside 0 … height − 1 are left untouched. Returns
// the rows read. One locked transfer; any thread.
std::int32_t Query_BitmapRows(const ImageStore& store, std::int32_t startRow, std::int32_t rowCount,
                              std::uint32_t pixels, std::uint8_t* rows, std::size_t rowBytes);

// The colours that the bitmap's pixel values stand for (index = pixel
// value): white, black for one bit per pixel; the format block's 16 or 256
// entries otherwise. Returns the number of entries (0 without a
// format). Main thread.
std::uint32_t Bitmap_Palette(const ImageStore& store, RGB2 colours[256]);

// The depth choices, as dialog 7000, the settings page "Bitmap" and the
// station entry number them (Set_ColourDepth takes choice + 1):
//   0 … 3  2, 16, 64, 256 grey levels dithered into one bit per pixel;
//   4      16 levels in four bits (reached only through a profile or a file);
//   5      "256 Graustufen": 256 true grey levels, eight bits per pixel.
inline constexpr int kDepthChoiceGrey = 5;
// The choice the store's colourCount and bitsPerPixel stand for (the grey
// depth also with fewer levels, see Is_GreyDepth); −1 when they match none
// (a damaged profile). Any thread.
int Depth_Choice(std::int32_t colourCount, std::uint32_t bitsPerPixel);
// Whether colourCount and bitsPerPixel make the grey depth: eight bits per
// pixel holding grey levels (colourCount 16, 64 or 256: a serial converter
// with fewer data bits delivers fewer levels, which the grey writer spreads
// over the whole ramp). Any thread.
bool Is_GreyDepth(std::int32_t colourCount, std::uint32_t bitsPerPixel);

// Writes the grey ramp of a 4- or 8-bit format into colourTable: the
// 16-level ramp white → black at 4 bits, entry k = (k, k, k) at 8 bits;
// other depths leave it. Whoever builds or loads a bitmap of that depth
// calls it first, so the format block never carries the other depth's
// table. Main thread; no run active.
void Load_GreyRamp(std::uint32_t bitsPerPixel);

// Applies depth choice type − 1 (table: 1…4 one bit per pixel, 5 four bits
// with the 16-level ramp, 6 eight bits with the 256-level ramp) to the image
// store: rebuilds the bitmap (the picture so far is gone) and loads the
// dither matrix for colourCount. The caller sets colourCount first and
// stores the choice (config/profile_store.h: Change_ColourDepth). Returns 1,
// or 0 when the bitmap could not be built (reported by Init_Bitmaps). Main
// thread; no run active.
int Set_ColourDepth(int type);

// Copies the matrix for 16, 64 or 256 grey levels into activeDither; other
// counts leave it as it is. Main thread; no run active.
void Load_DitherMatrix(std::int32_t colourCount);

// Caps imageStore.colourCount by the data bits of the chosen port (5 → 16;
// 6, 7 → 64; 8 → 256), loads the dither matrix and, with 4 or 8 bits per
// pixel, refills the first 2^bitsPerPixel entries of colourTable from the
// screen palette. Our screen palette is fixed: 16 entries are the 16-level
// ramp white → black, 256 entries the ramp (k, k, k). Main thread.
void Limit_ColourCount();

// Test hook: blocks larger than maxBytes count as "not enough memory"
// (default: 1 GiB, far above the 21.6 MB of the widest real format, so that
// a damaged width fails cleanly instead of exhausting the machine). Returns
// the previous limit. Main thread.
std::size_t ImageStore_SetAllocationLimit(std::size_t maxBytes);
