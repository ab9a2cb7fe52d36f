// Cloud films: FLIC animations in the FLC form (8 bits per pixel, type
// 0xAF12) made of received pictures, one uncompressed frame per picture.
//
// File layout (little-endian): a 128-byte header; the first frame carries a
// 64-level colour chunk (256 greys) and a copy chunk, every later frame only
// a copy chunk of width × height palette indices, rows from the top. The
// file ends with a closing frame, a second copy of the last picture that the
// header's frame count leaves out; appending overwrites it. So the first
// frame is w × h + 800 bytes, every other frame w × h + 22.
//
// The palette is a fixed grey ramp: index k is the grey k (0 black … 255
// white), so frames appended later, from pictures of any depth, mean the
// same colours as the first one without a palette chunk of their own.
//
// Appending never changes the film in place: the film up to its closing
// frame is copied to a temporary file beside it, the new frames and a new
// closing frame are written there, and the copy is renamed over the film
// once it is complete on disk. A failure at any point leaves the old film
// as it was. The film stays locked (flock, exclusive) from the open to the
// rename, so two appends at once (two programs, or the window and the
// command-line tool) take turns instead of one overwriting the other's
// frames; a film whose permissions forbid writing is not appended to. Existing files are appended to only if they are films this
// program wrote and can continue safely; anything else is refused with a
// German sentence and not touched.
//
// Threads: a FilmWriter belongs to one thread at a time (the film thread or
// the command-line tool); the functions block for the file I/O.
#pragma once

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/image_store.h"

static_assert(std::endian::native == std::endian::little, "film records are written as they lie in memory");

#pragma pack(push, 1)
struct FlcHeader {
  std::uint32_t size;       // bytes of the whole file; 0 until the film is finished
  std::uint16_t type;       // 0xAF12
  std::uint16_t frames;     // frames, not counting the closing frame
  std::uint16_t width;      // pixels
  std::uint16_t height;     // pixels
  std::uint16_t depth;      // 8
  std::uint16_t flags;      // 0
  std::uint32_t speed;      // milliseconds per frame
  std::uint16_t reserved1;  // 0
  std::uint32_t created;    // 0
  std::uint32_t creator;    // "KIVO"
  std::uint32_t updated;    // 0
  std::uint32_t updater;    // 0
  std::uint16_t aspectDx;   // width
  std::uint16_t aspectDy;   // height
  std::uint8_t rest[86];    // 0
};
struct FlcFrameHeader {
  std::uint32_t size;       // bytes of the frame with this header
  std::uint16_t type;       // 0xF1FA
  std::uint16_t chunks;     // 2 in the film's first frame, else 1
  std::uint8_t reserved[8];
};
#pragma pack(pop)
static_assert(sizeof(FlcHeader) == 128);
static_assert(offsetof(FlcHeader, type) == 4);
static_assert(offsetof(FlcHeader, frames) == 6);
static_assert(offsetof(FlcHeader, width) == 8);
static_assert(offsetof(FlcHeader, height) == 10);
static_assert(offsetof(FlcHeader, depth) == 12);
static_assert(offsetof(FlcHeader, speed) == 16);
static_assert(offsetof(FlcHeader, creator) == 26);
static_assert(offsetof(FlcHeader, aspectDx) == 38);
static_assert(offsetof(FlcHeader, aspectDy) == 40);
static_assert(sizeof(FlcFrameHeader) == 16);

inline constexpr std::uint16_t kFlcType = 0xAF12;
inline constexpr std::uint16_t kFlcFrameType = 0xF1FA;
inline constexpr std::uint16_t kFlcColour64Chunk = 11;
inline constexpr std::uint16_t kFlcCopyChunk = 16;
inline constexpr std::uint32_t kFlcCreator = 'K' | ('I' << 8) | ('V' << 16) | (std::uint32_t{'O'} << 24);
inline constexpr std::uint32_t kFlcPaletteChunkBytes = 6 + 4 + 3 * 256;  // 778
inline constexpr std::uint32_t kFlcMaxFrames = 65535;                    // the header's 16-bit count

// The frame sizes on offer (width × height; each also turned upright).
struct FilmSize {
  std::uint32_t width;
  std::uint32_t height;
};
inline constexpr FilmSize kFilmSizes[8] = {{160, 120}, {320, 240}, {640, 480}, {800, 600},
                                           {120, 160}, {240, 320}, {480, 640}, {600, 800}};
bool Film_SizeAllowed(std::uint32_t width, std::uint32_t height);

// Milliseconds per frame for `framesPerSecond` (1 … 25): 1000 ÷ rate,
// rounded up (3 → 334).
std::uint32_t Film_Speed(std::uint32_t framesPerSecond);
// Bytes of the first frame (w × h + 800) and of every other one (w × h + 22).
std::uint64_t Film_FirstFrameBytes(std::uint32_t width, std::uint32_t height);
std::uint64_t Film_FrameBytes(std::uint32_t width, std::uint32_t height);

// What a film that can be appended to holds.
struct FilmInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t speed = 0;           // milliseconds per frame
  std::uint32_t frameRate = 0;       // 1000 ÷ speed
  std::uint32_t frames = 0;          // not counting the closing frame
  std::uint64_t closingOffset = 0;   // where the closing frame starts (new frames go here)
  std::uint64_t fileSize = 0;
};

// Checks the open film `fd` (of `fileSize` bytes) for appending. Returns 0
// with `info` filled; -1 with a German sentence in `refusal` when the file
// (naming the film `name`) is not a finished film of this program that ends with a closing frame of
// its frame size (another type, a depth other than 8, a frame size not on
// offer, a speed of 0 or beyond one second, another creator, a size field
// that is not the file's length, a truncated or damaged frame, a missing
// closing frame); a positive errno when reading failed. Reads only the
// header and the 16-byte frame headers.
int Check_Film(int fd, std::uint64_t fileSize, const std::string& name, FilmInfo& info, std::string& refusal);

// A film being written.
struct FilmWriter {
  std::string path;          // the film (a link is followed to the file it names)
  std::string tempPath;      // the copy being written
  int fd = -1;               // of tempPath
  std::uint32_t width = 0;   // frame size in pixels
  std::uint32_t height = 0;
  std::uint32_t frameRate = 0;
  std::uint32_t startFrame = 0;   // frames the film held before this run
  std::uint32_t written = 0;      // frames written in this run
  std::vector<std::uint8_t> lastFrame;  // pixels of the latest frame, for the closing frame
  bool existed = false;           // the film had frames before
  int lockFd = -1;                // of path, holding the film's lock until Finish or Abandon
  bool createdEmpty = false;      // path was made (empty) by this open, to hold the lock
};

// How long Open_Film waits for another append to the same film by default.
inline constexpr std::chrono::milliseconds kFilmLockWait{30000};

// Opens `path` for appending. A missing or empty file becomes a new film
// of `width` × `height` (one of kFilmSizes) at `framesPerSecond` (1 … 25);
// an existing film keeps its own size and rate (`film` says which). Takes
// the film's lock first, waiting up to `lockWait` while another append to
// it runs, and then removes the copies that killed appends to this film
// left behind. Returns 0; -1 with `refusal` when the file is refused (it
// is not touched: not a film of ours, write-protected, still locked after
// `lockWait`); or a positive errno (nothing is left behind). Blocks for
// the wait and for copying the film.
int Open_Film(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t framesPerSecond,
              FilmWriter& film, std::string& refusal, std::chrono::milliseconds lockWait = kFilmLockWait);

// Removes, in `directory`, the copies of films that appends killed before
// their rename left behind (".NAME.kivo-film-PID-N" of a process that no
// longer runs, or of this one, which at its start writes no film). Returns
// how many were removed. For the start of the program; blocks for the
// directory scan.
int Remove_StaleFilmCopies(const std::string& directory);

// Appends one frame of film.width × film.height palette indices (rows from
// the top). The film's very first frame gets the palette chunk. Returns 0
// or the errno of a failed write (the film can only be abandoned then).
int Write_FilmFrame(FilmWriter& film, const std::uint8_t* pixels);

// Writes the closing frame (a copy of the latest frame), the header's size
// and frame count, flushes the copy to disk and renames it over the film,
// then releases the film's lock. A run that wrote no frame leaves the film
// as it was (a new file is not created) and returns 0. Returns 0 or an errno (the old film is intact).
int Finish_Film(FilmWriter& film);

// Gives the run up: the copy is removed, the film stays as it was (a file
// this open made only to hold the lock goes again), the lock is released.
void Abandon_Film(FilmWriter& film);

// A picture to be turned into a frame: `lines` rows of `rowBytes`, the
// lowest line first (as in the bitmap and its files), `depth` bits per
// pixel, of which `pixels` per line are used; `colours` gives the colour of
// each pixel value.
struct FilmSource {
  std::uint32_t pixels = 0;
  std::uint32_t lines = 0;
  std::uint32_t depth = 0;
  std::size_t rowBytes = 0;
  const std::uint8_t* rows = nullptr;
  const RGB2* colours = nullptr;  // 2^depth entries
};

// Scales `source` to a frame of width × height grey indices (rows from the
// top): each frame pixel takes the source pixel it falls on, so rows and
// columns that fall away when shrinking are dropped. An empty source gives
// a white frame. `frame` is resized to width × height.
void Scale_ToFrame(const FilmSource& source, std::uint32_t width, std::uint32_t height,
                   std::vector<std::uint8_t>& frame);
