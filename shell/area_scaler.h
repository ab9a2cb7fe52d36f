// The image store's picture made smaller for the screen by area averaging:
// each shown pixel is the mean grey of the picture pixels it covers (parts
// of pixels weighted), so thin lines and small print fade to grey instead of
// vanishing as they do when pixels are dropped. A two-level picture thus
// comes out in grey.
//
// Built line by line while a picture arrives: folding in new lines redoes
// only the shown rows they touch, so the cost per line stays small however
// large the picture is.
//
// Threads: whoever owns the record (the view: the main thread). Reads the
// store through its locked row transfers, so a running writer is never torn.
#pragma once

#include <cstdint>
#include <vector>

struct ImageStore;

// One column of the target row: source pixels first … first + count − 1
// with their weights (summing to 1) at weights[offset …].
struct AreaTap {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t offset = 0;
};

struct ScaledPicture {
  std::uint32_t linePixels = 0;   // source pixels per line
  std::uint32_t width = 0;        // shown pixels per row (≤ linePixels)
  double rowsPerLine = 1.0;       // shown rows per source line (≤ 1)
  std::uint32_t rows = 0;         // shown rows the record has room for
  std::uint32_t lines = 0;        // source lines folded in so far
  std::vector<std::uint8_t> grey; // rows × width, row 0 at the top; 255 white
  std::vector<AreaTap> taps;      // one per shown column
  std::vector<float> weights;
};

// Sets the record up for lines of `linePixels` pixels shown `width` pixels
// wide and `rowsPerLine` rows high each, with room for `maxLines` lines; all
// white, no line folded in. `width` is cut to 1 … linePixels and
// `rowsPerLine` to (0, 1]: the painter enlarges what is larger.
void Scaled_Reset(ScaledPicture& picture, std::uint32_t linePixels, std::uint32_t width, double rowsPerLine,
                  std::uint32_t maxLines);

// Folds the top `lines` lines of `store` in (cut to the room the record has):
// the shown rows covered by lines from `redoFrom` on (counted from 0) are
// computed again from the store, later rows too. A shown row whose lines
// have not all arrived is the mean of those that have. Returns the first
// shown row that changed (rows when none did). Blocks for the row transfers
// only.
std::uint32_t Scaled_Update(ScaledPicture& picture, const ImageStore& store, std::uint32_t lines,
                            std::uint32_t redoFrom);

// Shown rows that lines 0 … lines − 1 reach into.
std::uint32_t Scaled_RowsFor(const ScaledPicture& picture, std::uint32_t lines);
