/*
 * Turns the image store's picture into PNG files in three stages: Picture_FromStore copies the
 * rows into a top-down grey picture, the scaling functions bring it to the true width, and
 * Encode_Png runs libpng into a memory buffer. An empty picture or buffer is the failure signal
 * that passes down this chain, and the save functions turn it into an out-of-memory code. Encoding
 * is finished before a file is touched. Save_StorePng then writes to the one path given, while
 * Save_StorePngNew tries a list of names until one is free.
 */
#include "output/png_file.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <numbers>

#include "output/bitmap_file.h"
#include "platform/clock.h"
#include "platform/file_replace.h"
#include "platform/return_codes.h"
#include "shell/image_store.h"
#include "shell/view_zoom.h"

namespace {

std::uint8_t Grey_Of(const RGB2& colour) {
  // The weights add up to 1000 and the 500 rounds to nearest: white gives 255, pure red (76245 +
  // 500) / 1000 = 76.
  return static_cast<std::uint8_t>((299 * colour.bRed + 587 * colour.bGreen + 114 * colour.bBlue + 500) / 1000);
}

// The leftmost pixel sits in the highest bits. At one bit, x = 10 is bit 5 of byte 1; at four
// bits, x = 3 is the low half of byte 1.
std::uint32_t Pixel_At(const std::uint8_t* row, std::uint32_t x, std::uint32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0Fu;
    default: return row[x];
  }
}

bool Is_Ascii(const std::string& text) {
  // Without the cast a signed char of 0x80 or more would be negative and pass as ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// libpng's write callback; the I/O pointer is the output vector that Encode_Into registered.
void Append_Bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Needed although it does nothing: given a null flush function, libpng may use its default, which
// takes the I/O pointer for a FILE.
void Flush_Nothing(png_structp) {}

// libpng reports errors by longjmp; everything it touches is prepared
// before the jump point, and nothing with a destructor is created after it.
bool Encode_Into(std::vector<std::uint8_t>& out, const GreyPicture& picture, std::vector<png_text>& chunks,
                 std::vector<std::uint8_t>& row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // setjmp returns a second time, with a non-zero value, when a libpng call below fails. By then
  // `out` may hold part of a file, which Encode_Png discards.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, Append_Bytes, Flush_Nothing);
  const int depth = picture.blackAndWhite ? 1 : 8;
  png_set_IHDR(png, info, picture.width, picture.rows, depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The texts must be set before png_write_info, which writes them ahead of the pixel rows.
  if (!chunks.empty()) png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < picture.rows; ++y) {
    const std::uint8_t* source = picture.grey.data() + static_cast<std::size_t>(y) * picture.width;
    if (depth == 1) {
      // The loop below only sets bits, so those of the previous line have to be cleared first.
      std::fill(row.begin(), row.end(), 0);
      for (std::uint32_t x = 0; x < picture.width; ++x) {
        // A set bit is white in one-bit grey. Pixel 10 sets 0x20 in byte 1.
        if (source[x] >= 128) row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] | (0x80u >> (x & 7)));
      }
      png_write_row(png, row.data());
    } else {
      png_write_row(png, const_cast<png_bytep>(source));
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// One source pixel's share of a new pixel.
struct Tap {
  std::uint32_t index;
  float weight;
};

// For each of `to` new pixels along one axis of `from` source pixels: the
// source pixels it covers and the fraction of it each covers (summing to
// one), laid out once and used for every row or column. Shrinking averages;
// enlarging repeats a source pixel, blending the two at a boundary.
std::vector<std::vector<Tap>> Area_Taps(std::uint32_t from, std::uint32_t to) {
  // Source pixels per new pixel. From 4 to 3 it is 1.333: new pixel 0 takes 0.75 of source 0 and
  // 0.25 of source 1, new pixel 1 takes half each of sources 1 and 2.
  const double step = static_cast<double>(from) / to;
  std::vector<std::vector<Tap>> taps(to);
  for (std::uint32_t n = 0; n < to; ++n) {
    const double begin = n * step;
    const double end = begin + step;
    // The check against `from` keeps the index inside the source even if rounding pushes `end`
    // slightly past it.
    for (auto i = static_cast<std::uint32_t>(begin); i < from && i < end; ++i) {
      const double overlap = std::min<double>(i + 1, end) - std::max<double>(i, begin);
      if (overlap > 0) taps[n].push_back({i, static_cast<float>(overlap / step)});
    }
  }
  return taps;
}

}  // namespace

std::uint32_t Png_TrueWidth(int ioc) { return Chart_TrueWidth(ioc); }

GreyPicture Picture_FromStore(const ImageStore& store, std::uint32_t lineCount) {
  GreyPicture picture;
  // displayWidth is loaded once, so buffer size, row query and result agree on one width.
  const std::uint32_t width = std::min(store.displayWidth.load(), store.width);
  const std::uint32_t lines = std::min<std::uint32_t>(lineCount, store.height > 0 ? store.height : 0);
  if (!Bitmap_Exists(store) || width == 0 || lines == 0) return picture;
  RGB2 colours[256];
  const std::uint32_t entries = Bitmap_Palette(store, colours);
  if (entries == 0) return picture;
  std::uint8_t greyOf[256];
  // Indexes beyond the palette become black, so a lookup is defined for every byte value.
  for (std::uint32_t i = 0; i < 256; ++i) greyOf[i] = i < entries ? Grey_Of(colours[i]) : 0;

  const std::size_t rowBytes = static_cast<std::size_t>(Scan_Bytes(store.bitsPerPixel, width));
  std::vector<std::uint8_t> rows(rowBytes * lines);
  // The wanted lines are the last rows of the bitmap: with height 3000 and 1200 lines, reading
  // starts at row 1800, and row 2999 is the top line.
  const auto startRow = static_cast<std::int32_t>(static_cast<std::uint32_t>(store.height) - lines);
  // Width and rows are set only after a full read, so a short one still returns an empty picture.
  if (Query_BitmapRows(store, startRow, static_cast<std::int32_t>(lines), width, rows.data(), rowBytes) !=
      static_cast<std::int32_t>(lines))
    return picture;

  picture.width = width;
  picture.rows = lines;
  // One bit per pixel is not enough: a store with more than two colours is treated as grey, so
  // scaling averages its dots.
  picture.blackAndWhite = store.bitsPerPixel == 1 && store.colourCount <= 2;
  picture.grey.resize(static_cast<std::size_t>(width) * lines);
  for (std::uint32_t line = 0; line < lines; ++line) {
    // Data row i is bitmap row startRow + i; the top line is the last one.
    const std::uint8_t* source = rows.data() + rowBytes * (lines - 1 - line);
    std::uint8_t* target = picture.grey.data() + static_cast<std::size_t>(line) * width;
    for (std::uint32_t x = 0; x < width; ++x) target[x] = greyOf[Pixel_At(source, x, store.bitsPerPixel)];
  }
  return picture;
}

GreyPicture Scale_ToWidth(const GreyPicture& picture, std::uint32_t width) {
  return Scale_ToSize(picture, width, picture.rows);
}

GreyPicture Scale_ToSize(const GreyPicture& picture, std::uint32_t width, std::uint32_t rows) {
  if (picture.width == 0 || picture.rows == 0 || width == 0 || rows == 0) return GreyPicture{};
  if (width == picture.width && rows == picture.rows) return picture;
  // The weights of the two axes are independent, so one table per axis is enough; a source pixel
  // counts with the product of its row and column weights.
  const std::vector<std::vector<Tap>> across = Area_Taps(picture.width, width);
  const std::vector<std::vector<Tap>> down = Area_Taps(picture.rows, rows);
  GreyPicture scaled;
  scaled.width = width;
  scaled.rows = rows;
  scaled.blackAndWhite = picture.blackAndWhite;
  scaled.grey.resize(static_cast<std::size_t>(width) * rows);
  // Holds one new row, unrounded, until all source rows it covers are added. Rounding or deciding
  // black and white earlier would distort the mean.
  std::vector<float> sum(width);
  for (std::uint32_t y = 0; y < rows; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (const Tap& row : down[y]) {
      const std::uint8_t* source = picture.grey.data() + static_cast<std::size_t>(row.index) * picture.width;
      for (std::uint32_t x = 0; x < width; ++x) {
        float part = 0.0f;
        for (const Tap& tap : across[x]) part += tap.weight * source[tap.index];
        sum[x] += row.weight * part;
      }
    }
    std::uint8_t* target = scaled.grey.data() + static_cast<std::size_t>(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (picture.blackAndWhite) {
        // Exactly half coverage, 127.5, counts as black.
        target[x] = sum[x] <= 127.5f ? 0 : 255;
      } else {
        // Float weights may not add up to exactly one; the clamp keeps the result within a byte.
        target[x] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[x]), 0L, 255L));
      }
    }
  }
  return scaled;
}

std::vector<std::uint8_t> Encode_Png(const GreyPicture& picture, const std::vector<PngText>& texts) {
  std::vector<std::uint8_t> out;
  // Encode_Into reads width bytes for each row without checking, so the buffer size must match
  // exactly.
  if (picture.width == 0 || picture.rows == 0 ||
      picture.grey.size() != static_cast<std::size_t>(picture.width) * picture.rows)
    return out;
  // png_text points into these strings; they live until the encoder is done.
  std::vector<std::string> keywords, values;
  // The chunks keep pointers into these strings. Without the reserve, a growing vector would move
  // the strings and leave earlier pointers dangling.
  keywords.reserve(texts.size());
  values.reserve(texts.size());
  std::vector<png_text> chunks;
  for (const PngText& t : texts) {
    // An unusable keyword drops only its own text, not the picture.
    if (t.keyword.empty() || t.keyword.size() > 79) continue;
    keywords.push_back(t.keyword);
    values.push_back(t.text);
    png_text chunk{};
    // Plain ASCII goes into an ordinary text chunk, anything else into the international one,
    // which is defined as UTF-8. The length belongs in the field that matches the kind.
    chunk.compression = Is_Ascii(t.text) ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
    chunk.key = keywords.back().data();
    chunk.text = values.back().data();
    chunk.text_length = chunk.compression == PNG_TEXT_COMPRESSION_NONE ? values.back().size() : 0;
    chunk.itxt_length = chunk.compression == PNG_TEXT_COMPRESSION_NONE ? 0 : values.back().size();
    chunks.push_back(chunk);
  }
  // One packed line, rounded up to whole bytes: 227 for 1810 pixels. It is created here because a
  // jump out of Encode_Into would skip its destructor there.
  std::vector<std::uint8_t> row((picture.width + 7) / 8);
  if (!Encode_Into(out, picture, chunks, row)) out.clear();
  return out;
}

std::uint32_t Write_PngFile(const std::string& path, const GreyPicture& picture,
                            const std::vector<PngText>& texts) {
  const std::vector<std::uint8_t> bytes = Encode_Png(picture, texts);
  if (bytes.empty()) return ERROR_NOT_ENOUGH_MEMORY;
  return Replace_File(path, bytes.data(), bytes.size());
}

std::vector<PngText> Png_Texts(const std::string& station, const DateTime& start) {
  std::vector<PngText> texts;
  if (!station.empty()) texts.push_back({"Source", station});
  // A zero year stands for an unknown start, and the time chunk is left out.
  if (start.year != 0) {
    char when[40];
    std::snprintf(when, sizeof when, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{start.year}, unsigned{start.month},
                  unsigned{start.day}, unsigned{start.hours}, unsigned{start.minutes}, unsigned{start.seconds});
    std::string text = when;
    if (start.timeZone != -1) {
      // The clock counts UTC minus local time; ISO 8601 wants local minus UTC.
      const int offset = -start.timeZone;
      char zone[8];
      // The sign is printed on its own and both numbers are made positive: timeZone -60 gives
      // "+01:00", 210 gives "-03:30".
      std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                    std::abs(offset) % 60);
      text += zone;
    }
    texts.push_back({"Creation Time", text});
  }
  texts.push_back({"Software", "KIVO"});
  return texts;
}

std::uint32_t Save_StorePng(const std::string& path, std::uint32_t lineCount, int ioc,
                            const std::vector<PngText>& texts) {
  const GreyPicture picture = Picture_FromStore(imageStore, lineCount);
  return Write_PngFile(path, Scale_ToWidth(picture, Png_TrueWidth(ioc)), texts);
}

std::vector<std::string> Png_FileNames(const DateTime& start) {
  std::vector<std::string> names = Automatic_Names(start);
  // Swaps the last four characters, so each name must end in a four-character extension.
  for (std::string& name : names) name.replace(name.size() - 4, 4, ".png");
  return names;
}

int Save_StorePngNew(const std::vector<std::string>& names, std::uint32_t lineCount, int ioc,
                     const std::vector<PngText>& texts, std::string& written) {
  // No name to try is answered like all names taken.
  if (names.empty()) return EEXIST;
  const GreyPicture picture = Picture_FromStore(imageStore, lineCount);
  const std::vector<std::uint8_t> bytes = Encode_Png(Scale_ToWidth(picture, Png_TrueWidth(ioc)), texts);
  if (bytes.empty()) return ENOMEM;
  TempFile file;
  // Named like the bitmap saves' temporary files, so a start-up after a
  // kill clears this one away too.
  int err = Temp_Create(Directory_Of(names.front()), ".kivo-save-" + std::to_string(::getpid()) + "-", ".tmp", 0,
                        file);
  // Each step runs only if the one before succeeded, so `err` keeps the first failure.
  if (err == 0) err = Temp_Write(file, bytes.data(), bytes.size());
  if (err == 0) err = Temp_Finish(file);
  if (err != 0) {
    Temp_Remove(file);
    return err;
  }
  for (const std::string& name : names) {
    // `false` forbids replacing an existing file. EEXIST moves on to the next name, while another
    // error would not be cured by a new name and ends the loop.
    err = Temp_Commit(file, name, false);
    if (err == 0) {
      written = name;
      return 0;
    }
    if (err != EEXIST) break;
  }
  // Reached only when no name was committed; `err` is then EEXIST or the error that ended the
  // loop, and `written` is unchanged.
  Temp_Remove(file);
  return err;
}
