/*
 * Holds a fax picture as rows of packed pixels at 1, 4 or 8 bits each, together with the header,
 * colour table and dither matrix that go with the chosen depth. Init_Bitmaps turns width, height
 * and depth into row sizes, allocates two equal blocks, fills the format block and erases the
 * bitmap to white; rows then go in through Set_BitmapRows and come out through Query_BitmapRows.
 * Width, height and depth must therefore be set before Init_Bitmaps runs. The bitmap pointer and
 * its pixels are used under bitmapLock, and the change counter rises with each change so that a
 * reader can tell its copy is old.
 */
#include "shell/image_store.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "config/records.h"
#include "platform/return_codes.h"
#include "shell/error_reports.h"
#include "shell/ui.h"
#include "shell/view_zoom.h"
#include "stations/station_entry.h"

namespace {

// The 16-level grey ramp, white to black: the colour table of the four-bit
// format and the first 16 entries of our fixed screen palette.
constexpr std::uint8_t kGreyRamp16[16] = {255, 224, 209, 193, 175, 160, 145, 128,
                                          112, 96,  81,  63,  48,  30,  15,  0};

// Limit for one block, 1 GiB at the start. Init_Bitmaps asks for two blocks, so a picture can take
// up to twice this.
std::size_t allocationLimit = std::size_t{1} << 30;

constexpr RGB2 Grey(std::uint8_t v) { return RGB2{v, v, v, 0}; }

// Recursive Bayer rule: the 2n × 2n matrix is four copies of 4 × M(n) with
// 0 added top left, 2 top right, 3 bottom left and 1 bottom right.
template <std::size_t N>
constexpr std::array<std::uint8_t, N * N> Bayer() {
  // The stride is N from the first round on, so the small matrix sits in the top left corner and
  // grows in place without repacking. N must be a power of two, and at most 16 for the largest
  // value, N × N − 1, to fit a byte.
  std::array<int, N * N> m{};
  std::size_t size = 1;
  while (size < N) {
    std::array<int, N * N> next{};
    for (std::size_t y = 0; y < size; ++y) {
      for (std::size_t x = 0; x < size; ++x) {
        // From the single 0 the first round makes 0 2 / 3 1. The second makes the 4 × 4 matrix,
        // whose top row is 0 8 2 10 and second row 12 4 14 6.
        const int v = 4 * m[y * N + x];
        next[y * N + x] = v;
        next[y * N + x + size] = v + 2;
        next[(y + size) * N + x] = v + 3;
        next[(y + size) * N + x + size] = v + 1;
      }
    }
    m = next;
    size *= 2;
  }
  std::array<std::uint8_t, N * N> out{};
  for (std::size_t i = 0; i < N * N; ++i) out[i] = static_cast<std::uint8_t>(m[i]);
  return out;
}

void Write_GreyRamp16(RGB2* table) {
  for (int i = 0; i < 16; ++i) table[i] = Grey(kGreyRamp16[i]);
}

// Here the index is the grey level itself, so 0 is black and 255 white. The 16-level ramp runs the
// other way, with white at index 0.
void Write_GreyRamp256(RGB2* table) {
  for (int k = 0; k < 256; ++k) table[k] = Grey(static_cast<std::uint8_t>(k));
}

// Gives null instead of throwing when the block is over the limit or memory runs out. The size is
// checked while still 64 bits wide, because the cast to size_t could cut it short on a 32-bit
// build. The block's contents are not initialised.
std::unique_ptr<std::uint8_t[]> Allocate_Block(std::uint64_t bytes) {
  if (bytes > allocationLimit || bytes > std::numeric_limits<std::size_t>::max()) return nullptr;
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)]);
}

void Report_OutOfMemory() {
  Dos_Error_Report(ERROR_NOT_ENOUGH_MEMORY);
  Show_ErrorBox("Fataler Fehler!",
                "Es konnte nicht genügend Speicherfür die FAX-Daten bereitgestellt werden.");
  Request_Quit();
}

// Reads width, height and depth from the store, so Init_Bitmaps calls it only after it has
// replaced an unknown depth.
void Fill_Header(ImageStore& store) {
  BITMAPINFOHEADER2& h = store.header;
  h = BITMAPINFOHEADER2{};
  h.cbFix = sizeof(BITMAPINFOHEADER2);
  h.cx = store.width;
  h.cy = static_cast<std::uint32_t>(store.height);
  h.cPlanes = 1;
  h.cBitCount = static_cast<std::uint16_t>(store.bitsPerPixel);
  h.ulCompression = 0;
  h.cbImage = 0;
  h.cxResolution = h.cyResolution = 70;
  h.cclrUsed = h.cclrImportant = 1u << store.bitsPerPixel;
}

// Needs the header from Fill_Header. At 4 and 8 bits it also rewrites the shared colourTable,
// whichever store is being built.
void Fill_FormatBlock(ImageStore& store) {
  store.formatBlock.header = store.header;
  // The table of this depth, whichever depth colourTable was last filled
  // for (the start builds the bitmap before the palette is refreshed).
  Load_GreyRamp(store.bitsPerPixel);
  const std::uint32_t colours = 1u << store.bitsPerPixel;
  const RGB2* table = store.bitsPerPixel == 1 ? blackWhiteTable : colourTable;
  std::copy(table, table + colours, store.formatBlock.argbColor);
  store.formatBlockSize = 68 + 4 * colours;
}

// How many whole bytes and which high bits of the next byte make up
// `pixels` pixels of a row, after cutting `pixels` down to what both the
// bitmap and the caller's row hold.
struct RowSpan {
  std::size_t fullBytes;
  std::uint8_t lastMask;  // bits of byte fullBytes that belong to the row; 0 if none
};

// Call it only once a bitmap is known to exist: a cleared store has depth 0, and the depth is a
// divisor here. For example, 13 pixels at one bit give 1 full byte and 5 bits over, mask 0xF8; 5
// pixels at four bits give 2 full bytes and mask 0xF0, the high half of the third.
RowSpan Row_Span(const ImageStore& store, std::uint32_t pixels, std::size_t rowBytes) {
  const std::uint64_t bpp = store.bitsPerPixel;
  std::uint64_t usable = std::min<std::uint64_t>(pixels, store.width);
  usable = std::min<std::uint64_t>(usable, static_cast<std::uint64_t>(rowBytes) * 8 / bpp);
  const std::uint64_t bits = usable * bpp;
  const unsigned rest = static_cast<unsigned>(bits % 8);
  return RowSpan{static_cast<std::size_t>(bits / 8),
                 static_cast<std::uint8_t>(rest ? 0xFFu << (8 - rest) : 0u)};
}

// The byte that fills a row with white: see the pixel meaning in the header.
std::uint8_t White_Byte(const ImageStore& store) {
  // A 0 bit is white in this format, as Bitmap_Palette reports it, although blackWhiteTable begins
  // with black.
  if (store.bitsPerPixel == 1) return 0x00;
  const std::uint32_t colours = 1u << store.bitsPerPixel;
  std::uint32_t brightest = 0;
  int best = -1;
  for (std::uint32_t i = 0; i < colours; ++i) {
    const RGB2& c = store.formatBlock.argbColor[i];
    const int sum = c.bRed + c.bGreen + c.bBlue;
    // The first of equally bright entries wins. With the 16-level ramp that is index 0, giving
    // byte 0x00; with the 256-level ramp it is index 255, giving 0xFF.
    if (sum > best) {
      best = sum;
      brightest = i;
    }
  }
  // At four bits a byte holds two pixels, so the index goes into both halves.
  return store.bitsPerPixel == 4 ? static_cast<std::uint8_t>(brightest << 4 | brightest)
                                 : static_cast<std::uint8_t>(brightest);
}

}  // namespace

ImageStore imageStore;

RGB2 blackWhiteTable[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};

// The 16-level ramp, then black.
RGB2 colourTable[256] = {Grey(255), Grey(224), Grey(209), Grey(193), Grey(175), Grey(160),
                         Grey(145), Grey(128), Grey(112), Grey(96),  Grey(81),  Grey(63),
                         Grey(48),  Grey(30),  Grey(15),  Grey(0)};

// A const at namespace scope is local to its source file unless it is declared extern, hence the
// keyword on these definitions.
extern const std::array<std::uint8_t, 16> ditherMatrix4 = Bayer<4>();
extern const std::array<std::uint8_t, 64> ditherMatrix8 = Bayer<8>();
extern const std::array<std::uint8_t, 256> ditherMatrix16 = Bayer<16>();

std::uint8_t activeDither[256] = {};

// Bytes per row, rounded up to whole 32-bit words: 1810 pixels at one bit are 1841 / 32 = 57
// words, 228 bytes. The sum is done in 64 bits because depth times pixels can exceed 32.
std::int64_t Scan_Bytes(std::uint32_t bitsPerPixel, std::uint32_t pixels) {
  return (static_cast<std::int64_t>(bitsPerPixel) * pixels + 31) / 32 * 4;
}

// Uses the store's current depth, so the depth must be set first. A row size beyond the 32-bit
// range is stored as the largest 32-bit value rather than wrapping to a negative one.
void Set_DisplayWidth(ImageStore& store, std::uint32_t pixels) {
  const std::int64_t bytes = Scan_Bytes(store.bitsPerPixel, pixels);
  store.displayWidth.store(pixels, std::memory_order_relaxed);
  store.displayScanBytes.store(
      static_cast<std::int32_t>(std::min<std::int64_t>(bytes, std::numeric_limits<std::int32_t>::max())),
      std::memory_order_relaxed);
}

void Clear_ImageStore(ImageStore& store) {
  {
    // The bitmap goes first: once it is null, the row functions return 0 before they reach the
    // width, height and depth that are zeroed below.
    LockGuard<Mutex> guard(store.bitmapLock);
    store.bitmap.reset();
  }
  // The counter goes up and is not reset with the other fields, since a reader that compares it
  // with a remembered value must see a difference.
  ++store.changes;
  store.colourCount = 0;
  store.displayWidth.store(0, std::memory_order_relaxed);
  store.width = 0;
  store.height = 0;
  store.lineCount.store(0, std::memory_order_relaxed);
  store.displayScanBytes.store(0, std::memory_order_relaxed);
  store.scanBytes = 0;
  store.bitsPerPixel = 0;
  store.header = BITMAPINFOHEADER2{};
  store.formatBlock = FormatBlock{};
  store.formatBlockSize = 0;
  store.bitsStorage.reset();
  store.bitsBase = store.bitsCursor = nullptr;
  store.zoom = 0.0f;
  store.zoomCommand = 0;
  store.lineBlitPoints = 0;
}

// Returns 1 with a white bitmap in place, or 0. A width of 0 returns before anything is touched,
// so an existing bitmap stays; after a failed allocation the old one is already gone.
int Init_Bitmaps(ImageStore& store) {
  if (store.width == 0) return 0;
  Delete_Bitmaps(store);
  // A damaged profile can hold any depth; the colour table and the row
  // arithmetic only know these three.
  if (store.bitsPerPixel != 1 && store.bitsPerPixel != 4 && store.bitsPerPixel != 8) store.bitsPerPixel = 1;
  if (store.bitsPerPixel == 1) Check_ZoomItems(store.zoomCommand);

  const std::int32_t drumSpeed = currentStation.drumSpeed;
  // The received picture's lines are as long as the drum speed makes them,
  // whether they are dithered into bits or kept as grey bytes.
  const bool receptionFormat = store.bitsPerPixel == 1 || (store.bitsPerPixel == 8 && &store == &imageStore);
  // A width of 1810 at drum speed 120 shows 1810 × 60 / 120 = 905 pixels. Rows are still allocated
  // for the full width. An eight-bit store other than imageStore, any four-bit store and a drum
  // speed of 0 or less show the full width.
  const std::uint32_t shown =
      receptionFormat && drumSpeed > 0
          ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(store.width) * 60 / drumSpeed)
          : store.width;
  const std::int64_t scanBytes = Scan_Bytes(store.bitsPerPixel, store.width);
  const std::uint64_t rows = static_cast<std::uint64_t>(std::max(store.height, 0));

  // A width too wide for the row arithmetic cannot be held either.
  const bool fits = scanBytes <= std::numeric_limits<std::int32_t>::max();
  store.scanBytes = fits ? static_cast<std::int32_t>(scanBytes) : 0;
  Set_DisplayWidth(store, shown);
  store.zoom = static_cast<float>(Zoom_Scale(store.zoomCommand, shown, View_ClientWidth(), currentStation.ioc).x);
  Fill_Header(store);

  // Both factors stay below 2^31, so the product fits 64 bits.
  const std::uint64_t bytes = rows * static_cast<std::uint64_t>(fits ? scanBytes : 0);
  std::unique_ptr<std::uint8_t[]> bits = fits ? Allocate_Block(bytes) : nullptr;
  // The second block is tried only if the first succeeded, and one test then covers both. If this
  // one fails, the first is freed on return.
  std::unique_ptr<std::uint8_t[]> bitmap = bits ? Allocate_Block(bytes) : nullptr;
  if (!bitmap) {
    Report_OutOfMemory();
    return 0;
  }
  store.bitsStorage = std::move(bits);
  store.bitsBase = store.bitsCursor = store.bitsStorage.get();
  // Must come before Erase_Bitmap, which looks up white in the format block's colour table at 4
  // and 8 bits.
  Fill_FormatBlock(store);
  {
    // The scope ends before Erase_Bitmap, which takes the same lock itself.
    LockGuard<Mutex> guard(store.bitmapLock);
    store.bitmap = std::move(bitmap);
  }
  // Start from a defined page rather than whatever the allocator left.
  Erase_Bitmap(store);
  return 1;
}

// Keeps width, height and depth, so that Init_Bitmaps can build again from them. The format block
// size of 0 tells Bitmap_Palette that there is no table to give.
void Delete_Bitmaps(ImageStore& store) {
  {
    LockGuard<Mutex> guard(store.bitmapLock);
    store.bitmap.reset();
  }
  ++store.changes;
  store.bitsStorage.reset();
  store.bitsBase = store.bitsCursor = nullptr;
  store.formatBlockSize = 0;
}

// The answer can be out of date once the lock is released, which is why the functions that touch
// pixels test the pointer again under their own lock.
bool Bitmap_Exists(const ImageStore& store) {
  LockGuard<Mutex> guard(store.bitmapLock);
  return store.bitmap != nullptr;
}

void Erase_Bitmap(ImageStore& store) {
  LockGuard<Mutex> guard(store.bitmapLock);
  if (!store.bitmap) return;
  const std::size_t bytes = static_cast<std::size_t>(std::max(store.height, 0)) *
                            static_cast<std::size_t>(store.scanBytes);
  std::memset(store.bitmap.get(), White_Byte(store), bytes);
  ++store.changes;
}

// Returns the rows written; rows that fall outside the bitmap are skipped, not treated as an
// error. The lock is held for the whole batch, and the change counter rises once per call.
std::int32_t Set_BitmapRows(ImageStore& store, std::int32_t startRow, std::int32_t rowCount,
                            std::uint32_t pixels, const std::uint8_t* rows, std::size_t rowBytes) {
  if (!rows || rowCount <= 0) return 0;
  LockGuard<Mutex> guard(store.bitmapLock);
  if (!store.bitmap) return 0;
  const RowSpan span = Row_Span(store, pixels, rowBytes);
  // The index keeps counting the caller's rows. With startRow −2 and 5 rows, first is 2, so source
  // rows 2 to 4 land on bitmap rows 0 to 2. The 64-bit cast lets even the lowest 32-bit startRow
  // be negated.
  const std::int64_t first = std::max<std::int64_t>(0, -static_cast<std::int64_t>(startRow));
  const std::int64_t last = std::min<std::int64_t>(rowCount, static_cast<std::int64_t>(store.height) - startRow);
  std::int32_t written = 0;
  for (std::int64_t i = first; i < last; ++i) {
    const std::uint8_t* src = rows + static_cast<std::size_t>(i) * rowBytes;
    std::uint8_t* dst = store.bitmap.get() + static_cast<std::size_t>(startRow + i) * store.scanBytes;
    std::memcpy(dst, src, span.fullBytes);
    if (span.lastMask) {
      // Only the masked bits are replaced, so pixels to the right of a narrower row keep their
      // values.
      dst[span.fullBytes] = static_cast<std::uint8_t>((dst[span.fullBytes] & ~span.lastMask) |
                                                      (src[span.fullBytes] & span.lastMask));
    }
    ++written;
  }
  if (written > 0) ++store.changes;
  return written;
}

// The counterpart of Set_BitmapRows, with the same clipping. Caller rows that lie outside the
// bitmap are left as they were, so the caller must go by the count or clear its buffer beforehand.
std::int32_t Query_BitmapRows(const ImageStore& store, std::int32_t startRow, std::int32_t rowCount,
                              std::uint32_t pixels, std::uint8_t* rows, std::size_t rowBytes) {
  if (!rows || rowCount <= 0) return 0;
  LockGuard<Mutex> guard(store.bitmapLock);
  if (!store.bitmap) return 0;
  const RowSpan span = Row_Span(store, pixels, rowBytes);
  const std::size_t used = span.fullBytes + (span.lastMask ? 1 : 0);
  const std::int64_t first = std::max<std::int64_t>(0, -static_cast<std::int64_t>(startRow));
  const std::int64_t last = std::min<std::int64_t>(rowCount, static_cast<std::int64_t>(store.height) - startRow);
  std::int32_t read = 0;
  for (std::int64_t i = first; i < last; ++i) {
    const std::uint8_t* src = store.bitmap.get() + static_cast<std::size_t>(startRow + i) * store.scanBytes;
    std::uint8_t* dst = rows + static_cast<std::size_t>(i) * rowBytes;
    std::memcpy(dst, src, span.fullBytes);
    if (span.lastMask) dst[span.fullBytes] = src[span.fullBytes] & span.lastMask;
    // Row_Span has cut the pixels to what rowBytes holds, so used cannot exceed rowBytes and the
    // subtraction cannot wrap.
    std::memset(dst + used, 0, rowBytes - used);
    ++read;
  }
  return read;
}

// Returns the number of entries written, 0 without a format block. Entries past that count are not
// touched, so a caller that compares all 256 has to clear them first.
std::uint32_t Bitmap_Palette(const ImageStore& store, RGB2 colours[256]) {
  if (store.formatBlockSize == 0) return 0;
  if (store.bitsPerPixel == 1) {
    colours[0] = Grey(255);
    colours[1] = Grey(0);
    return 2;
  }
  const std::uint32_t count = 1u << store.bitsPerPixel;
  std::copy(store.formatBlock.argbColor, store.formatBlock.argbColor + count, colours);
  return count;
}

int Depth_Choice(std::int32_t colourCount, std::uint32_t bitsPerPixel) {
  // Grey levels capped by a serial port's data bits are still greys.
  if (Is_GreyDepth(colourCount, bitsPerPixel)) return kDepthChoiceGrey;
  // The grey depths have been dealt with, so the count alone decides, except that 16 colours give
  // 4 at four bits and 1 otherwise.
  switch (colourCount) {
    case 2: return 0;
    case 16: return bitsPerPixel == 4 ? 4 : 1;
    case 64: return 2;
    case 256: return bitsPerPixel == 8 ? kDepthChoiceGrey : 3;
    default: return -1;
  }
}

bool Is_GreyDepth(std::int32_t colourCount, std::uint32_t bitsPerPixel) {
  return bitsPerPixel == 8 && (colourCount == 16 || colourCount == 64 || colourCount == 256);
}

// At one bit nothing changes, as that depth uses blackWhiteTable. At four bits only the first 16
// entries are written and the others keep their old values.
void Load_GreyRamp(std::uint32_t bitsPerPixel) {
  if (bitsPerPixel == 4) Write_GreyRamp16(colourTable);
  if (bitsPerPixel == 8) Write_GreyRamp256(colourTable);
}

// Types below 5 give one bit, 5 gives four and 6 gives eight; a higher type keeps the present
// depth. The colour count is not set here, so it must already be right for the matrix loaded at
// the end.
int Set_ColourDepth(int type) {
  if (type < 5) {
    imageStore.bitsPerPixel = 1;
  } else if (type == 5) {
    imageStore.bitsPerPixel = 4;
  } else if (type == 6) {
    imageStore.bitsPerPixel = 8;
  }
  Load_GreyRamp(imageStore.bitsPerPixel);
  // Init_Bitmaps deletes too, but not when the width is 0. Without this call a bitmap of the
  // former depth would remain in that case.
  Delete_Bitmaps(imageStore);
  if (Init_Bitmaps(imageStore) != 1) return 0;
  Load_DitherMatrix(imageStore.colourCount);
  return 1;
}

// The matrix is packed at the front of activeDither with a side of 4, 8 or 16, so a reader must
// take its stride from the same colour count. Entries behind it are left over from earlier loads.
void Load_DitherMatrix(std::int32_t colourCount) {
  switch (colourCount) {
    case 16:
      std::copy(ditherMatrix4.begin(), ditherMatrix4.end(), activeDither);
      break;
    case 64:
      std::copy(ditherMatrix8.begin(), ditherMatrix8.end(), activeDither);
      break;
    case 256:
      std::copy(ditherMatrix16.begin(), ditherMatrix16.end(), activeDither);
      break;
    default:
      break;  // the two-level writer uses no matrix
  }
}

void Limit_ColourCount() {
  // A serial converter cannot deliver more grey levels than its data bits
  // carry.
  const int dataBits = serialPortSettings.dataBits;
  // With 7 data bits, 256 colours exceed 128 and become 64, the next count that has a matrix; with
  // 5 bits, 64 exceeds 32 and becomes 16. A count within the limit stays, and a lowered one is not
  // raised again here.
  if (dataBits >= 5 && dataBits <= 8 && imageStore.colourCount > (1 << dataBits)) {
    imageStore.colourCount = dataBits == 5 ? 16 : dataBits == 8 ? 256 : 64;
  }
  // Comes after the cap so that the matrix matches the reduced count.
  Load_DitherMatrix(imageStore.colourCount);
  // Our screen palette is fixed, so the depth's own ramp stands in for it.
  Load_GreyRamp(imageStore.bitsPerPixel);
}

// Returns the former limit so that the caller can put it back. Blocks already allocated are not
// affected.
std::size_t ImageStore_SetAllocationLimit(std::size_t maxBytes) {
  const std::size_t previous = allocationLimit;
  allocationLimit = maxBytes;
  return previous;
}
