// The built-in picture: a surface-analysis-like chart drawn from a few smooth
// fields, so that the demo and the tests have a picture with long lines,
// fine curves and small text at any size, without a file.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/bitmap_font.h"
#include "tools/siggen.h"
#include "tools/siggen_timeline.h"

namespace {

// Ink drops points outside the image, so shapes drawn through it may hang over an edge. It holds a
// reference, so the image must outlive the canvas.
struct Canvas {
  GreyImage& img;
  void Ink(int x, int y) {
    if (x >= 0 && y >= 0 && x < img.width && y < img.height)
      img.pixels[static_cast<std::size_t>(y) * img.width + x] = 0;
  }
  void Box(int x0, int y0, int x1, int y1) {  // filled, inclusive
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) Ink(x, y);
  }
};

// Pressure in hPa over the chart, x and y from 0 to 1.
double Pressure(double x, double y) {
  // The bump is 1 at its centre and falls to 1/e at distance r, so each factor below is a peak
  // height in hPa.
  const auto bump = [](double dx, double dy, double r) { return std::exp(-(dx * dx + dy * dy) / (r * r)); };
  return 1012.0 + 22.0 * bump(x - 0.28, y - 0.32, 0.20) - 27.0 * bump(x - 0.70, y - 0.52, 0.16) +
         10.0 * bump(x - 0.58, y - 0.12, 0.12) - 15.0 * bump(x - 0.14, y - 0.82, 0.15) +
         8.0 * (y - 0.5);
}

// Positive on land: a coast along the lower part and one island.
double Land(double x, double y) {
  const double coast = 0.66 + 0.07 * std::sin(9.0 * x) + 0.04 * std::sin(23.0 * x + 1.0) +
                       0.02 * std::sin(47.0 * x + 2.0);
  // Scaled by its half-axes, the island is the unit circle, and the second term is positive only
  // inside it. The max joins it to the mainland.
  const double ix = (x - 0.80) / 0.07, iy = (y - 0.24) / 0.05;
  return std::max(y - coast, 1.0 - (ix * ix + iy * iy));
}

// A character cell is 5 columns plus one blank, hence the step of 6 * scale. A character with no
// glyph still advances x and leaves a gap.
void Text(Canvas& cv, int x, int y, int scale, const char* text) {
  for (; *text; ++text, x += 6 * scale) {
    const char* g = Font_Glyph(*text);
    if (!g) continue;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 5; ++c)
        if (g[r * 5 + c] == '1') cv.Box(x + c * scale, y + r * scale, x + (c + 1) * scale - 1, y + (r + 1) * scale - 1);
  }
}

// Rows of word-like blocks, as small print looks from a distance.
void Text_Block(Canvas& cv, int x0, int y0, int width, int rows, int u, std::uint64_t seed) {
  for (int r = 0; r < rows; ++r) {
    int x = x0;
    const int y = y0 + r * 4 * u;
    for (std::uint64_t w = 0;; ++w) {
      // Blocks are 3 to 11 units long. With the gap, x grows by at least 5 * u, so the endless
      // loop ends only if u is at least 1.
      const int len = (3 + static_cast<int>(Noise_Bits(seed + r, w) % 9)) * u;
      if (x + len > x0 + width) break;
      cv.Box(x, y, x + len - 1, y + 2 * u - 1);
      x += len + 2 * u;
    }
  }
}

void Draw_Fields(GreyImage& img, int u) {
  const int w = img.width, h = img.height;
  std::vector<int> isobar(static_cast<std::size_t>(w) * h);
  std::vector<char> land(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double fx = (x + 0.5) / w, fy = (y + 0.5) / h;
      // A band spans 4 hPa: 1011.9 gives 252 and 1012.0 gives 253, so a line falls at 1012.
      isobar[static_cast<std::size_t>(y) * w + x] = static_cast<int>(std::floor(Pressure(fx, fy) / 4.0));
      land[static_cast<std::size_t>(y) * w + x] = Land(fx, fy) > 0;
    }
  // A contour is where the band changes within u pixels: a line u wide.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      // Clamping makes the last u columns compare with the edge column, which keeps the index
      // within the row.
      const std::size_t right = static_cast<std::size_t>(y) * w + std::min(x + u, w - 1);
      const std::size_t below = static_cast<std::size_t>(std::min(y + u, h - 1)) * w + x;
      if (isobar[i] != isobar[right] || isobar[i] != isobar[below] || land[i] != land[right] ||
          land[i] != land[below])
        img.pixels[i] = 0;
    }
}

void Draw_Grid(Canvas& cv, int u) {
  const int w = cv.img.width, h = cv.img.height;
  for (int k = 1; k < 8; ++k) {
    const int gx = k * w / 8;
    // Dashes and gaps are both 3 * u long: with u = 2, rows 0 to 5 are inked and 6 to 11 left.
    for (int y = 0; y < h; ++y)
      if ((y / (3 * u)) % 2 == 0) cv.Ink(gx, y);
  }
  for (int k = 1; k < 6; ++k) {
    const int gy = k * h / 6;
    for (int x = 0; x < w; ++x)
      if ((x / (3 * u)) % 2 == 0) cv.Ink(x, gy);
  }
  // Frame.
  cv.Box(0, 0, w - 1, 2 * u - 1);
  cv.Box(0, h - 2 * u, w - 1, h - 1);
  cv.Box(0, 0, 2 * u - 1, h - 1);
  cv.Box(w - 2 * u, 0, w - 1, h - 1);
}

void Draw_Labels(Canvas& cv, int u) {
  const int w = cv.img.width, h = cv.img.height;
  const int scale = std::max(1, std::min(w, h) / 120);
  struct Centre { double x, y; char kind; const char* value; };
  // Positions repeat the bump centres in Pressure, and the values are fixed text, so a change to
  // the field must be repeated here.
  static const Centre centres[] = {
      {0.28, 0.32, 'H', "1034"}, {0.70, 0.52, 'L', "985"}, {0.58, 0.12, 'H', "1023"}, {0.14, 0.82, 'L', "999"}};
  for (const Centre& c : centres) {
    const int x = static_cast<int>(c.x * w), y = static_cast<int>(c.y * h);
    const char label[2] = {c.kind, 0};
    // At double scale the letter is 10 by 14 scale units, so these offsets centre it on the point.
    Text(cv, x - 5 * scale, y - 7 * scale, 2 * scale, label);
    Text(cv, x - 12 * scale, y + 9 * scale, scale, c.value);
  }
  // Title box in the upper left corner and a legend line at the bottom.
  const int bx = 4 * u, by = 4 * u, bw = std::max(8 * u, w / 4), bh = std::max(10 * u, h / 9);
  cv.Box(bx, by, bx + bw, by + u - 1);
  cv.Box(bx, by + bh - u + 1, bx + bw, by + bh);
  cv.Box(bx, by, bx + u - 1, by + bh);
  cv.Box(bx + bw - u + 1, by, bx + bw, by + bh);
  // Clears the contours, grid and labels under the box, so it must run after they are drawn. It
  // bypasses Ink's bounds check and relies on the 16 pixel minimum: there the box ends at 12
  // across and 14 down.
  for (int x = bx + u; x < bx + bw - u; ++x)
    for (int y = by + u; y < by + bh - u; ++y) cv.img.pixels[static_cast<std::size_t>(y) * w + x] = 255;
  // For a 900 by 900 chart, u is 3 and bh is 100, giving (100 - 15) / 12 = 7 rows.
  Text_Block(cv, bx + 3 * u, by + 3 * u, bw - 6 * u, std::max(1, (bh - 5 * u) / (4 * u)), u, 11);
  Text_Block(cv, 4 * u, h - 8 * u, w / 2, 1, u, 29);
}

}  // namespace

GreyImage Draw_Weather_Chart(int width, int height) {
  GreyImage img;
  // Smaller requests are raised to 16, so callers must read the size from the result.
  img.width = std::max(width, 16);
  img.height = std::max(height, 16);
  img.pixels.assign(static_cast<std::size_t>(img.width) * img.height, 255);
  // The line unit is 1 until the shorter side reaches 600, then 2. It must not be 0, since
  // Draw_Grid divides by it.
  const int u = std::max(1, std::min(img.width, img.height) / 300);
  Canvas cv{img};
  Draw_Fields(img, u);
  Draw_Grid(cv, u);
  Draw_Labels(cv, u);
  return img;
}

// Hashes the seed with the cell coordinates to make each cell, 4 pixels wide and blockRows high,
// black or white. Equal arguments give an equal picture.
std::shared_ptr<GreyImage> Draw_Block_Picture(int width, int height, std::uint32_t seed, int blockRows) {
  auto image = std::make_shared<GreyImage>();
  image->width = width;
  image->height = height;
  image->pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const int rows = blockRows > 0 ? blockRows : 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t h = seed ^ static_cast<std::uint32_t>(x / 4) * 73856093u ^
                        static_cast<std::uint32_t>(y / rows) * 19349663u;
      h = (h ^ (h >> 13)) * 0x5bd1e995u;
      // Only the lowest bit is used below, and multiplying by an odd number leaves that bit
      // unmixed, so higher bits are folded down here.
      h ^= h >> 15;
      image->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          (h & 1) ? 0 : 255;
    }
  }
  return image;
}
