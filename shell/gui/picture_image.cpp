/*
 * Unpacks a block of rows from the image store into an indexed Qt image with the earliest line at
 * the top, or wraps an already scaled grey copy as an image. The first kind owns its pixels and
 * the second borrows them, so only the first may outlive its source.
 */
#include "shell/gui/picture_image.h"

#include <algorithm>
#include <vector>

QImage Picture_Image(const ImageStore& store, std::uint32_t width, std::uint32_t lines) {
  return Picture_ImageLines(store, width, 0, lines);
}

QImage Picture_ImageLines(const ImageStore& store, std::uint32_t width, std::uint32_t first,
                          std::uint32_t lines) {
  const auto height = static_cast<std::uint32_t>(std::max(store.height, 0));
  if (!store.bitmap || width == 0 || lines == 0 || first >= height) return QImage();
  width = std::min(width, store.width);
  lines = std::min(lines, height - first);
  const std::uint32_t bpp = store.bitsPerPixel;
  const std::size_t rowBytes = static_cast<std::size_t>(Scan_Bytes(bpp, width));

  // Line n (counted from 1) lives in bitmap row height − n; one transfer
  // reads them all, bottom row first, so data row i holds line
  // first + lines − i.
  std::vector<std::uint8_t> rows(rowBytes * lines);
  Query_BitmapRows(store, static_cast<std::int32_t>(height - first - lines), static_cast<std::int32_t>(lines),
                   width, rows.data(), rowBytes);

  RGB2 colours[256];
  const std::uint32_t count = Bitmap_Palette(store, colours);
  QVector<QRgb> table;
  for (std::uint32_t i = 0; i < count; ++i) table.append(qRgb(colours[i].bRed, colours[i].bGreen, colours[i].bBlue));

  QImage image(static_cast<int>(width), static_cast<int>(lines), QImage::Format_Indexed8);
  image.setColorTable(table);
  for (std::uint32_t y = 0; y < lines; ++y) {
    const std::uint8_t* src = rows.data() + rowBytes * (lines - 1 - y);
    uchar* dst = image.scanLine(static_cast<int>(y));
    for (std::uint32_t x = 0; x < width; ++x) {
      switch (bpp) {
        // The leftmost pixel sits in the highest bits: at one bit per pixel, x = 10 is byte 1
        // shifted right by 5.
        case 1: dst[x] = (src[x / 8] >> (7 - x % 8)) & 1; break;
        case 4: dst[x] = (src[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F; break;
        default: dst[x] = src[x]; break;
      }
    }
  }
  return image;
}

QImage Scaled_Image(const ScaledPicture& picture, std::uint32_t rows) {
  rows = std::min(rows, picture.rows);
  if (rows == 0 || picture.width == 0) return QImage();
  // The rows are packed without padding, so the stride must be given: for a width of 101 Qt would
  // otherwise assume 104 bytes.
  return QImage(picture.grey.data(), static_cast<int>(picture.width), static_cast<int>(rows),
                static_cast<qsizetype>(picture.width), QImage::Format_Grayscale8);
}
