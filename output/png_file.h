// Pictures as PNG files at the chart's true aspect, for the web pages, chart
// plotters and image viewers that read what an unattended station saves.
//
// The bitmap holds a line at the converter's sample rate (4000 pixels and
// more for a 120 lpm chart), which stretches the chart about 2.2 : 1. A
// transmission resolves IOC × π picture elements per line (1810 at IOC 576),
// so that many pixels per line with one row per line gives square pixels.
// An IOC 288 chart is received with every line twice (two rows per line),
// so it too gets 2 × 288 × π = 1810 pixels per row.
//
// A black-and-white picture becomes a one-bit PNG (a pixel is black when at
// least half of what it covers is black); a picture with grey levels (or
// dithered to them in one bit) becomes an eight-bit grey PNG whose pixels
// are the mean of what they cover, so a flat grey area keeps its value.
//
// Threads: Picture_FromStore is for the main thread (it reads the image
// store's format); everything else works on its own data, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DateTime;
struct ImageStore;

// A picture as grey values, row 0 at the top: 0 is black, 255 white.
struct GreyPicture {
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> grey;  // rows × width
  bool blackAndWhite = false;      // two levels only: written as one bit per pixel
};

// A text chunk of the PNG file (keyword 1 to 79 Latin-1 characters, text
// UTF-8).
struct PngText {
  std::string keyword;
  std::string text;
};

// Pixels per row at the chart's true aspect: IOC × π rounded, doubled for
// IOC 288 whose lines arrive as two rows each (1810 for both).
std::uint32_t Png_TrueWidth(int ioc);

// The top `lineCount` lines of `store` (cut to its height and its lines),
// `displayWidth` pixels each, as grey values through the store's palette.
// A store that is black-and-white (one bit per pixel, two levels) gives a
// black-and-white picture. Empty (width 0) without a bitmap or lines.
GreyPicture Picture_FromStore(const ImageStore& store, std::uint32_t lineCount);

// `picture` scaled to `width` pixels per row, rows unchanged: each new pixel
// is the mean of the source pixels it covers (fractions weighted), so the
// chart keeps its lines and flat areas keep their values. A black-and-white
// picture stays black-and-white (black from half coverage on).
GreyPicture Scale_ToWidth(const GreyPicture& picture, std::uint32_t width);

// `picture` scaled to `width` pixels per row and `rows` rows by the same
// rule along both axes (each new pixel the mean of the area it covers;
// black-and-white stays so, decided once on the whole area). Empty when
// either size is 0 or the picture is empty. Any thread.
GreyPicture Scale_ToSize(const GreyPicture& picture, std::uint32_t width, std::uint32_t rows);

// Encodes `picture` as PNG with `texts` as text chunks. Empty when the
// picture is empty or the encoder fails.
std::vector<std::uint8_t> Encode_Png(const GreyPicture& picture, const std::vector<PngText>& texts);

// Writes `picture` to `path` as PNG: through a temporary file renamed over
// `path`, so a failure leaves the old file. Returns 0, or the system return
// code (platform/return_codes.h) of the failing step; ERROR_NOT_ENOUGH_MEMORY
// (8) when the picture is empty or cannot be encoded.
std::uint32_t Write_PngFile(const std::string& path, const GreyPicture& picture,
                            const std::vector<PngText>& texts);

// The text chunks KIVO writes: "Source" the station (when one is known),
// "Creation Time" the start of the transmission (ISO 8601, local time with
// its offset when the clock knows it), "Software" the program.
std::vector<PngText> Png_Texts(const std::string& station, const DateTime& start);

// The top `lineCount` lines of the image store as a PNG at the true aspect
// for `ioc` (Write_PngFile's results). The saved flag is not touched: the
// picture kept for reopening is the bitmap file. Main thread.
std::uint32_t Save_StorePng(const std::string& path, std::uint32_t lineCount, int ioc,
                            const std::vector<PngText>& texts);

// The names a PNG of a picture started at `start` may take, in order:
// "MET-DDMMYY-HHMM.png", then "METB-…" to "METZ-…" as the bitmap files do.
std::vector<std::string> Png_FileNames(const DateTime& start);

// Writes the top `lineCount` lines of the image store as a PNG at the true
// aspect for `ioc` under the first of `names` that is free (never
// replacing a file), through a temporary file. Returns 0 with `written`
// set, EEXIST when every name is taken, or the errno of the failing step
// (ENOMEM when there is nothing to encode). Main thread.
int Save_StorePngNew(const std::vector<std::string>& names, std::uint32_t lineCount, int ioc,
                     const std::vector<PngText>& texts, std::string& written);
