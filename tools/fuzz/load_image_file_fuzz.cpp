// libFuzzer target for the picture loader: every input is offered as a
// picture file to Load_ImageFile with a real image store behind it.
//
// Beyond "no crash, no sanitizer report" it checks what the loader
// promises: a refused file is reported exactly once and leaves the store as
// it was; an accepted one is reported never and leaves a store whose format
// holds the picture, shown through its depth's own grey ramp (whatever the
// file's table or the store's previous depth was).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output/bitmap_file.h"
#include "shell/image_store.h"

extern int fuzzErrorBoxes;

namespace {

int memoryFile = -1;
std::string memoryPath;

// The store every input meets: narrow, one bit per pixel. Both ways of the
// loader (keep the bitmap, rebuild it wider or at another depth) stay in
// reach, and a small bitmap keeps the rebuilds and checks quick. Inputs that
// leave it bigger are followed by a reset.
void Reset_Store() {
  Clear_ImageStore(imageStore);
  imageStore.height = kBitmapHeight;
  imageStore.width = 256;
  imageStore.bitsPerPixel = 1;
  imageStore.colourCount = 2;
  if (Init_Bitmaps(imageStore) != 1) std::abort();
}

// What a refused file must leave alone. The bitmap is compared as a copy:
// libc's memcmp is far quicker than an instrumented loop over the bytes.
struct Summary {
  std::uint32_t width, bitsPerPixel, displayWidth, lineCount;
  std::int32_t colourCount, scanBytes;
  bool operator==(const Summary&) const = default;
};
Summary reference{};
std::vector<std::uint8_t> referenceBitmap;

std::size_t Bitmap_Bytes() {
  return imageStore.bitmap ? static_cast<std::size_t>(imageStore.height) * imageStore.scanBytes : 0;
}

Summary Summarise() {
  return Summary{imageStore.width,         imageStore.bitsPerPixel,  imageStore.displayWidth.load(),
                 imageStore.lineCount.load(), imageStore.colourCount, imageStore.scanBytes};
}

void Take_Reference() {
  reference = Summarise();
  referenceBitmap.resize(Bitmap_Bytes());
  if (!referenceBitmap.empty()) std::memcpy(referenceBitmap.data(), imageStore.bitmap.get(), referenceBitmap.size());
}

bool Unchanged() {
  return Summarise() == reference && Bitmap_Bytes() == referenceBitmap.size() &&
         (referenceBitmap.empty() ||
          std::memcmp(referenceBitmap.data(), imageStore.bitmap.get(), referenceBitmap.size()) == 0);
}

// Whether the store's format block carries the table of `depth`: black and
// white at one bit, the 16-level ramp from white down to black at four, the
// 256 greys from black up to white at eight.
bool Ramp_Installed(std::uint32_t depth) {
  RGB2 colours[256];
  const std::uint32_t count = Bitmap_Palette(imageStore, colours);
  if (count != (1u << depth)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const RGB2& c = colours[i];
    if (c.bRed != c.bGreen || c.bGreen != c.bBlue) return false;
    if (i > 0 && (depth == 8 ? c.bRed <= colours[i - 1].bRed : c.bRed >= colours[i - 1].bRed)) return false;
  }
  return depth != 8 || (colours[0].bRed == 0 && colours[255].bRed == 255);
}

void Fail(const char* what) {
  std::fprintf(stderr, "loader promise broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memoryFile = ::memfd_create("kivo-fuzz-picture", 0);
  if (memoryFile < 0) std::abort();
  memoryPath = "/proc/self/fd/" + std::to_string(memoryFile);
  Reset_Store();
  Take_Reference();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (::ftruncate(memoryFile, 0) != 0) std::abort();
  if (size > 0 && ::pwrite(memoryFile, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  fuzzErrorBoxes = 0;
  const int result = Load_ImageFile(memoryPath);
  if (result != 0) {
    if (fuzzErrorBoxes != 1) Fail("a refusal must be reported exactly once");
    if (!Unchanged()) Fail("a refused file changed the image store");
  } else {
    if (fuzzErrorBoxes != 0) Fail("an accepted file was reported");
    const std::uint32_t depth = imageStore.bitsPerPixel;
    if (depth != 1 && depth != 4 && depth != 8) Fail("depth out of range");
    if (imageStore.displayWidth.load() == 0 || imageStore.displayWidth.load() > imageStore.width) {
      Fail("the picture is wider than the bitmap");
    }
    if (imageStore.lineCount.load() == 0 || imageStore.lineCount.load() > static_cast<std::uint32_t>(imageStore.height)) {
      Fail("line count outside the bitmap");
    }
    if (imageStore.scanBytes != Scan_Bytes(depth, imageStore.width)) Fail("row pitch does not fit the width");
    if (!Ramp_Installed(depth)) Fail("the picture is not shown through its depth's grey ramp");
  }
  if (imageStore.width > 1024 || imageStore.bitsPerPixel != 1) Reset_Store();
  if (result == 0) Take_Reference();
  return 0;
}
