/*
 * Converts between a film frame held as a packed byte vector, top row first, and a bitmap whose
 * rows start at the bottom and lie scanBytes apart. Storing and reading mirror each other: both go
 * through a temporary row buffer that turns the order round and hands all rows over in a single
 * transfer. Both take their measurements from the record, so it must have been built successfully
 * first.
 */
#include "output/film_frame.h"

#include <algorithm>

int Init_FrameBitmap(ImageStore& frame, std::uint32_t width, std::uint32_t height) {
  Clear_ImageStore(frame);
  frame.width = width;
  frame.height = static_cast<std::int32_t>(height);
  frame.bitsPerPixel = 8;
  frame.colourCount = 256;
  if (!Init_Bitmaps(frame)) return 0;
  for (int k = 0; k < 256; ++k) {
    const auto g = static_cast<std::uint8_t>(k);
    frame.formatBlock.argbColor[k] = RGB2{g, g, g, 0};
  }
  Erase_Bitmap(frame);
  return 1;
}

void Store_FramePixels(ImageStore& frame, const std::vector<std::uint8_t>& pixels) {
  const std::uint32_t width = frame.width;
  const auto height = static_cast<std::uint32_t>(frame.height);
  // Too few pixels leave the frame as it was, without a report; surplus ones are ignored.
  if (pixels.size() < std::size_t{width} * height) return;
  // Bitmap rows count from the bottom, frame rows from the top: one
  // transfer of all rows, handed over bottom row first.
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(frame.scanBytes) * height, 0);
  // With a height of 120, frame row 0 goes to bitmap row 119 and frame row 119 to bitmap row 0.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::copy_n(pixels.data() + std::size_t{y} * width, width,
                rows.data() + static_cast<std::size_t>(frame.scanBytes) * (height - 1 - y));
  }
  Set_BitmapRows(frame, 0, frame.height, width, rows.data(), static_cast<std::size_t>(frame.scanBytes));
}

void Read_FramePixels(const ImageStore& frame, std::vector<std::uint8_t>& pixels) {
  const std::uint32_t width = frame.width;
  const auto height = static_cast<std::uint32_t>(frame.height);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(frame.scanBytes) * height, 0);
  Query_BitmapRows(frame, 0, frame.height, width, rows.data(), static_cast<std::size_t>(frame.scanBytes));
  pixels.resize(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::copy_n(rows.data() + static_cast<std::size_t>(frame.scanBytes) * (height - 1 - y), width,
                pixels.data() + std::size_t{y} * width);
  }
}
