/*
 * Shrinks a stored picture in two passes: across each line with column weights worked out once,
 * then down the lines into the shown rows. Scaled_Reset has to run first, because it fixes the
 * scale, sizes the grey buffer and lays the weights. Scaled_Update can then be called again and
 * again as lines arrive. Its sums live for one update only, so a row that is touched again is
 * computed anew from its first line.
 */
#include "shell/area_scaler.h"

#include <algorithm>
#include <cmath>

#include "shell/image_store.h"

namespace {

// Lines read from the store per transfer: large enough that the lock is
// taken rarely, small enough that a full rebuild needs little memory.
constexpr std::uint32_t kLinesPerTransfer = 64;

// Each shown column spans step source pixels, and a pixel's weight is its overlap with that span
// divided by step. For 5 pixels shown 2 wide, step is 2.5: column 0 takes pixels 0, 1, 2 at 0.4,
// 0.4, 0.2 and column 1 takes pixels 2, 3, 4 at 0.2, 0.4, 0.4. Pixel 2 is shared, so neighbouring
// taps may overlap.
void Lay_Taps(ScaledPicture& picture) {
  picture.taps.assign(picture.width, AreaTap{});
  picture.weights.clear();
  const double step = static_cast<double>(picture.linePixels) / picture.width;
  for (std::uint32_t x = 0; x < picture.width; ++x) {
    const double from = x * step;
    const double to = std::min<double>(from + step, picture.linePixels);
    AreaTap& tap = picture.taps[x];
    tap.first = static_cast<std::uint32_t>(from);
    tap.offset = static_cast<std::uint32_t>(picture.weights.size());
    for (std::uint32_t i = tap.first; i < picture.linePixels && i < to; ++i) {
      const double overlap = std::min<double>(i + 1, to) - std::max<double>(i, from);
      picture.weights.push_back(static_cast<float>(overlap / step));
      ++tap.count;
    }
  }
}

// The leftmost pixel sits in the highest bits of its byte: at 1 bit, x = 10 is byte 1 shifted
// right by 5; at 4 bits, an even x is the upper half. Other depths are read as one byte per pixel.
std::uint32_t Pixel_Of(const std::uint8_t* row, std::uint32_t x, std::uint32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 4: return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0Fu;
    default: return row[x];
  }
}

}  // namespace

void Scaled_Reset(ScaledPicture& picture, std::uint32_t linePixels, std::uint32_t width, double rowsPerLine,
                  std::uint32_t maxLines) {
  picture.linePixels = linePixels;
  // The lower bound falls to 0 for an empty line, since std::clamp needs its bounds in order.
  picture.width = std::clamp<std::uint32_t>(width, linePixels > 0 ? 1 : 0, linePixels);
  picture.rowsPerLine = rowsPerLine > 0.0 && rowsPerLine < 1.0 ? rowsPerLine : 1.0;
  picture.lines = 0;
  // Cleared before the call below: Scaled_RowsFor caps its result at a nonzero rows, so the
  // previous picture's size would limit the new one.
  picture.rows = 0;
  picture.rows = Scaled_RowsFor(picture, maxLines);
  picture.grey.assign(static_cast<std::size_t>(picture.width) * picture.rows, 255);
  Lay_Taps(picture);
}

std::uint32_t Scaled_RowsFor(const ScaledPicture& picture, std::uint32_t lines) {
  // Rounds up, so a row that is only begun counts: at 0.4 rows per line, 3 lines give 1.2 and thus
  // 2 rows. The 1e-9 stops a product a hair above a whole number from adding a row.
  const auto rows = static_cast<std::uint32_t>(std::ceil(lines * picture.rowsPerLine - 1e-9));
  return picture.rows > 0 ? std::min(rows, picture.rows) : rows;
}

std::uint32_t Scaled_Update(ScaledPicture& picture, const ImageStore& store, std::uint32_t lines,
                            std::uint32_t redoFrom) {
  const double rpl = picture.rowsPerLine;
  // Only the lines that have room; a line beyond the store is not there.
  const auto storeLines = static_cast<std::uint32_t>(std::max(store.height, 0));
  lines = std::min({lines, storeLines, static_cast<std::uint32_t>(std::floor(picture.rows / rpl + 1e-9))});
  // At 0.4 rows per line, redoFrom 3 gives 1.2 and so row 1. A product that lands just below a
  // whole number only redoes one row more.
  const std::uint32_t firstRow = std::min(static_cast<std::uint32_t>(std::floor(std::min(redoFrom, lines) * rpl)),
                                          picture.rows);
  const std::uint32_t endRow = Scaled_RowsFor(picture, lines);
  picture.lines = lines;
  // The line count above is already stored here, even when no row needs work.
  if (firstRow >= endRow || picture.width == 0) return picture.rows;

  RGB2 colours[256];
  const std::uint32_t entries = Bitmap_Palette(store, colours);
  float greyOf[256];
  for (std::uint32_t i = 0; i < 256; ++i) {
    const RGB2& c = colours[i];
    // The weights add up to 1000, so white stays 255. Indices past the palette count as black, and
    // with 256 entries any 8-bit pixel value is a valid index.
    greyOf[i] = i < entries ? (299.0f * c.bRed + 587.0f * c.bGreen + 114.0f * c.bBlue) / 1000.0f : 0.0f;
  }

  // Every source line that reaches into the rows to redo, folded into
  // running sums of its grey and of its weight.
  const std::uint32_t width = picture.width;
  const auto firstLine = static_cast<std::uint32_t>(std::floor(firstRow / rpl + 1e-9));
  std::vector<float> sum(static_cast<std::size_t>(endRow - firstRow) * width, 0.0f);
  std::vector<float> cover(endRow - firstRow, 0.0f);
  const std::size_t rowBytes = static_cast<std::size_t>(Scan_Bytes(store.bitsPerPixel, picture.linePixels));
  std::vector<std::uint8_t> chunk(rowBytes * kLinesPerTransfer);
  std::vector<float> line(picture.linePixels);
  std::vector<float> across(width);
  for (std::uint32_t s0 = firstLine; s0 < lines; s0 += kLinesPerTransfer) {
    const std::uint32_t count = std::min(kLinesPerTransfer, lines - s0);
    // Line s (from 0) lives in bitmap row height − 1 − s; data row i of one
    // transfer holds line s0 + count − 1 − i.
    Query_BitmapRows(store, store.height - static_cast<std::int32_t>(s0 + count), static_cast<std::int32_t>(count),
                     picture.linePixels, chunk.data(), rowBytes);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t s = s0 + k;
      const std::uint8_t* bits = chunk.data() + rowBytes * (count - 1 - k);
      for (std::uint32_t x = 0; x < picture.linePixels; ++x) line[x] = greyOf[Pixel_Of(bits, x, store.bitsPerPixel)];
      for (std::uint32_t x = 0; x < width; ++x) {
        const AreaTap& tap = picture.taps[x];
        const float* w = picture.weights.data() + tap.offset;
        float v = 0.0f;
        for (std::uint32_t t = 0; t < tap.count; ++t) v += w[t] * line[tap.first + t];
        across[x] = v;
      }
      // A line covers at most two shown rows (a row is at least a line high).
      const auto rowA = static_cast<std::uint32_t>(std::floor(s * rpl + 1e-9));
      const double split = std::min<double>(s + 1, (rowA + 1) / rpl);
      const double weights[2] = {split - s, s + 1 - split};
      for (int part = 0; part < 2; ++part) {
        const std::uint32_t row = rowA + static_cast<std::uint32_t>(part);
        // Skips empty parts and the share of a straddling line that falls in a row outside this
        // update, for which sum has no space.
        if (weights[part] <= 1e-9 || row < firstRow || row >= endRow) continue;
        const auto w = static_cast<float>(weights[part]);
        float* target = sum.data() + static_cast<std::size_t>(row - firstRow) * width;
        for (std::uint32_t x = 0; x < width; ++x) target[x] += w * across[x];
        cover[row - firstRow] += w;
      }
    }
  }
  for (std::uint32_t row = firstRow; row < endRow; ++row) {
    const float c = cover[row - firstRow];
    const float* source = sum.data() + static_cast<std::size_t>(row - firstRow) * width;
    std::uint8_t* target = picture.grey.data() + static_cast<std::size_t>(row) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      target[x] = c > 0.0f ? static_cast<std::uint8_t>(std::clamp(std::lround(source[x] / c), 0L, 255L)) : 255;
    }
  }
  return firstRow;
}
