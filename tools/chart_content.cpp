// Pictures like the charts stations really send, for the decoding benchmark
// and the tests: what the drawn chart lacks is small print (letters of 8 to
// 16 pixels with strokes of one or two), tables of thin rules, dense
// coastlines, a black title band and dark satellite pictures. Each is
// drawn from fixed numbers, so the same size gives the same picture.
#include <algorithm>
#include <cmath>
#include <string>

#include "tools/bitmap_font.h"
#include "tools/siggen.h"
#include "tools/siggen_timeline.h"

namespace {

struct Page {
  GreyImage& img;
  void Set(int x, int y, std::uint8_t v) {
    if (x >= 0 && y >= 0 && x < img.width && y < img.height)
      img.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) + static_cast<std::size_t>(x)] = v;
  }
  void Fill(int x0, int y0, int x1, int y1, std::uint8_t v) {  // inclusive
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) Set(x, y, v);
  }
};

// A letter `height` pixels high (about 5/7 as wide), nearest-neighbour from
// the 5 × 7 glyph: at 8 pixels its strokes are one pixel, at 16 two.
int Letter_Width(int height) { return std::max(3, (height * 5 + 3) / 7); }

int Write(Page& p, int x, int y, int height, const std::string& text, std::uint8_t ink = 0) {
  const int w = Letter_Width(height);
  const int advance = w + std::max(1, height / 6);
  for (const char c : text) {
    if (const char* g = Font_Glyph(c)) {
      for (int py = 0; py < height; ++py)
        for (int px = 0; px < w; ++px)
          if (g[(py * 7 / height) * 5 + px * 5 / w] == '1') p.Set(x + px, y + py, ink);
    }
    x += advance;
  }
  return x;
}

// Word-like groups from a fixed stream: station bulletins, forecasts.
std::string Word(std::uint64_t seed, std::uint64_t index) {
  static const char* const kWords[] = {
      "GALE", "WARNING", "NW", "SE", "25KT", "1012", "HPA", "LOW", "HIGH", "MOVING", "SLOWLY", "EAST",
      "FORECAST", "VALID", "0600", "UTC", "SEA", "STATE", "4M", "RAIN", "VIS", "POOR", "FRONT", "COLD",
      "WARM", "ICE", "45N", "030W", "BISCAY", "FITZROY", "SOLE", "SHANNON", "ROCKALL", "MALIN", "988",
      "DEEPENING", "FILLING", "STORM", "FORCE", "8", "TO", "9", "OCCASIONALLY", "10", "LATER"};
  constexpr std::uint64_t count = sizeof kWords / sizeof kWords[0];
  return kWords[Noise_Bits(seed, index) % count];
}

// Lines of text, letter heights 8 … 16 changing from paragraph to paragraph.
void Bulletin(Page& p, int x0, int y0, int x1, int y1, std::uint64_t seed) {
  static const int kHeights[] = {8, 10, 12, 9, 14, 11, 16, 8, 13};
  int y = y0;
  std::uint64_t word = 0;
  for (int line = 0;; ++line) {
    const int h = kHeights[(line / 3) % (sizeof kHeights / sizeof kHeights[0])];
    if (y + h > y1) break;
    int x = x0;
    const int space = Letter_Width(h);
    for (;;) {
      const std::string w = Word(seed, word);
      const int width = static_cast<int>(w.size()) * (Letter_Width(h) + std::max(1, h / 6));
      if (x + width > x1) break;
      x = Write(p, x, y, h, w) + space;
      ++word;
    }
    y += h + std::max(3, h / 2);
  }
}

void Text_Chart(Page& p) {
  const int w = p.img.width, h = p.img.height;
  Write(p, 20, 6, 16, "FQNT21 EGRR 050600 HIGH SEAS FORECAST");
  Bulletin(p, 20, 30, w - 20, h - 4, 5);
}

// A table of 1-pixel rules: a header row and rows of figures.
void Table_Chart(Page& p) {
  const int w = p.img.width, h = p.img.height;
  Write(p, 20, 4, 14, "SHIP REPORTS 0600 UTC");
  const int top = 24, rowH = 18, columns = 8;
  const int colW = (w - 40) / columns;
  static const char* const kHead[] = {"CALL", "LAT", "LON", "WIND", "KT", "HPA", "TEMP", "SEA"};
  int rows = 0;
  for (int y = top; y + rowH <= h - 2; y += rowH, ++rows) {
    for (int x = 20; x <= 20 + columns * colW; ++x) p.Set(x, y, 0);
    for (int c = 0; c < columns; ++c) {
      const int cx = 20 + c * colW + 4;
      const int letters = rows % 2 == 0 ? 9 : 11;
      const std::string text = rows == 0 ? kHead[c] : Word(17 + static_cast<std::uint64_t>(c), static_cast<std::uint64_t>(rows));
      Write(p, cx, y + (rowH - letters) / 2 + 1, letters, text.substr(0, static_cast<std::size_t>(colW / (Letter_Width(letters) + 1))));
    }
  }
  const int bottom = top + rows * rowH;
  for (int x = 20; x <= 20 + columns * colW; ++x) p.Set(x, bottom, 0);
  for (int c = 0; c <= columns; ++c)
    for (int y = top; y <= bottom; ++y) p.Set(20 + c * colW, y, 0);
}

// A coastline: the level line of a sum of waves at many scales, so that it
// winds into bays and islands; one pixel wide.
double Relief(double x, double y) {
  double v = 0, a = 1, f = 3;
  for (int k = 0; k < 7; ++k) {
    v += a * std::sin(f * x + 1.7 * k) * std::cos(f * 0.83 * y + 0.9 * k * k);
    v += a * 0.5 * std::sin(f * 0.61 * (x + y) + 2.3 * k);
    a *= 0.55;
    f *= 2.1;
  }
  return v + 0.8 * (y - 0.5) * 4;
}

// With `bands` the level lines of every half unit (contours by the coast,
// islands off it), without only the coast.
void Coastlines(Page& p, std::uint8_t ink, bool bands) {
  const int w = p.img.width, h = p.img.height;
  const auto land = [&](int x, int y) {
    const double v = Relief(x / 170.0, y / 170.0);
    return bands ? static_cast<int>(std::floor(2 * v)) : v > 0 ? 1 : 0;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int here = land(x, y);
      if (here != land(x + 1, y) || here != land(x, y + 1)) p.Set(x, y, ink);
    }
}

void Coast_Chart(Page& p) {
  const int w = p.img.width, h = p.img.height;
  Coastlines(p, 0, true);
  for (int gx = w / 10; gx < w; gx += w / 10)
    for (int y = 0; y < h; ++y) p.Set(gx, y, 0);
  for (int gy = 40; gy < h; gy += 60)
    for (int x = 0; x < w; ++x) p.Set(x, gy, 0);
  for (int k = 0; k < 12; ++k) Write(p, 30 + k * (w / 12), 10 + (k * 37) % std::max(1, h - 30), 10, Word(41, static_cast<std::uint64_t>(k)));
}

// The drawn chart under a black title band with white letters: its first
// rows are all black, as many stations' charts begin.
void Band_Chart(Page& p) {
  const int w = p.img.width;
  p.img = Draw_Weather_Chart(w, p.img.height);
  const int band = std::min(28, p.img.height / 4);
  p.Fill(0, 0, w - 1, band - 1, 0);
  Write(p, 24, (band - 14) / 2, 14, "DWD PINNEBERG SURFACE ANALYSIS 0000 UTC", 255);
}

// A satellite picture: dark sea, grey land, white cloud fields with grey
// edges, a white coastline and graticule: mostly dark.
void Satellite_Chart(Page& p) {
  const int w = p.img.width, h = p.img.height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double fx = x / 260.0, fy = y / 260.0;
      const double cloud = std::sin(2.1 * fx + 0.4) * std::cos(1.7 * fy) + 0.6 * std::sin(5.3 * fx - 3.1 * fy) +
                           0.3 * std::sin(13.0 * fx + 7.0 * fy + 1.0) + 0.15 * std::cos(29.0 * fx - 23.0 * fy);
      const double ground = Relief(x / 170.0, y / 170.0) > 0 ? 90 : 25;
      const double c = std::clamp((cloud - 0.55) * 300.0, 0.0, 255.0);
      p.Set(x, y, static_cast<std::uint8_t>(std::max(ground, c)));
    }
  Coastlines(p, 255, false);
  for (int gx = w / 8; gx < w; gx += w / 8)
    for (int y = 0; y < h; y += 3) p.Set(gx, y, 200);
}

}  // namespace

const char* Chart_Content_Name(ChartContent content) {
  switch (content) {
    case ChartContent::Drawn: return "drawn";
    case ChartContent::Text: return "text";
    case ChartContent::Table: return "table";
    case ChartContent::Coast: return "coast";
    case ChartContent::Band: return "band";
    case ChartContent::Satellite: return "satellite";
  }
  return "";
}

GreyImage Draw_Chart_Content(ChartContent content, int width, int height) {
  GreyImage img;
  img.width = std::max(width, 16);
  img.height = std::max(height, 16);
  img.pixels.assign(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height), 255);
  Page p{img};
  switch (content) {
    case ChartContent::Drawn: img = Draw_Weather_Chart(img.width, img.height); break;
    case ChartContent::Text: Text_Chart(p); break;
    case ChartContent::Table: Table_Chart(p); break;
    case ChartContent::Coast: Coast_Chart(p); break;
    case ChartContent::Band: Band_Chart(p); break;
    case ChartContent::Satellite: Satellite_Chart(p); break;
  }
  return img;
}
