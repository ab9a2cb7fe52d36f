/*
 * Turns printer resolution and paper size into whole-pel rectangles that say which part of a
 * picture lands where on each page. Page_Layout fixes the borders and edges first; Page_Copies
 * then fits the picture between them and returns one source and target pair per page.
 * Pels_PerMetre converts a dots-per-inch figure to the unit Page_Layout takes. No state is kept
 * between calls.
 */
#include "output/print_layout.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kBorderMetres = 0.02;
constexpr double kDefaultWidthMetres = 0.25;
constexpr double kDefaultHeightMetres = 0.287;

// Rounds down, so a 0.02 m border at 11811 pels per metre (236.22) becomes 236.
std::int32_t Whole_Pels(std::int32_t pelsPerMetre, double metres) {
  return static_cast<std::int32_t>(std::floor(pelsPerMetre * metres));
}

}  // namespace

PageLayout Page_Layout(std::int32_t hres, std::int32_t vres, const PageForm* form, bool noBorder) {
  PageLayout p;
  p.mx = noBorder ? 0 : Whole_Pels(hres, kBorderMetres);
  p.my = noBorder ? 0 : Whole_Pels(vres, kBorderMetres);
  if (form != nullptr) {
    // The product is formed in 64 bits so it cannot overflow before the division; 210 mm at 11811
    // gives 2480, the fraction dropped.
    const std::int64_t width = std::int64_t{form->widthMm} * hres / 1000;
    const std::int64_t height = std::int64_t{form->heightMm - form->bottomClipMm} * vres / 1000;
    p.W = static_cast<std::int32_t>(width) - p.mx;
    p.H = static_cast<std::int32_t>(height) - p.my;
    p.top = static_cast<std::int32_t>(height);
  } else {
    p.W = Whole_Pels(hres, kDefaultWidthMetres) - 2 * p.mx;
    p.H = Whole_Pels(vres, kDefaultHeightMetres) - 2 * p.my;
    p.top = Whole_Pels(vres, kDefaultHeightMetres);
  }
  return p;
}

std::vector<PageCopy> Page_Copies(const PageLayout& layout, std::int32_t width, std::int32_t lines,
                                  std::int32_t trueWidth, bool doubleSize) {
  const std::int32_t roomX = layout.W - layout.mx, roomY = layout.H - layout.my;
  // Also keeps the divisions below away from zero and the clamp's upper bound at 1 or more,
  // without which std::clamp is undefined.
  if (width <= 0 || lines <= 0 || trueWidth <= 0 || roomX <= 0 || roomY <= 0) return {};
  // Pels per row: the page's width decides unless the picture would then
  // run off the page's foot.
  const double perRow = std::min(static_cast<double>(roomX) / trueWidth, static_cast<double>(roomY) / lines);
  const double wide = perRow * trueWidth, high = perRow * lines;
  const auto pels = [](double extent, std::int32_t room) {
    return std::clamp<std::int32_t>(static_cast<std::int32_t>(std::lround(extent)), 1, room);
  };
  // Taken from the normal-size width, so all four double-size pages share this left edge.
  const std::int32_t left = layout.mx + (roomX - pels(wide, roomX)) / 2;
  const auto onto = [&](std::int32_t sl, std::int32_t sb, std::int32_t sr, std::int32_t st, double times) {
    // The double factors come first, so the source span is not cut by integer division: half the
    // columns at times 2 give `wide` again.
    const std::int32_t w = pels(times * wide * (sr - sl) / width, roomX);
    const std::int32_t h = pels(times * high * (st - sb) / lines, roomY);
    return PageCopy{sl, sb, sr, st, left, layout.H - h, left + w, layout.H};
  };
  if (!doubleSize) return {onto(0, 0, width, lines, 1.0)};
  // An odd size leaves the extra column or row to the second half: width 5 splits into 2 and 3.
  const std::int32_t w2 = width / 2, l2 = lines / 2;
  const std::int32_t quarters[4][4] = {{0, 0, w2, l2}, {w2, 0, width, l2}, {0, l2, w2, lines}, {w2, l2, width, lines}};
  std::vector<PageCopy> copies;
  for (const auto& q : quarters) {
    // With width 1, w2 is 0: both left quarters are dropped and at most two pages remain.
    if (q[2] > q[0] && q[3] > q[1]) copies.push_back(onto(q[0], q[1], q[2], q[3], 2.0));
  }
  return copies;
}

std::int32_t Pels_PerMetre(int dotsPerInch) {
  // Rounds to nearest: 96 dpi is 3779.53, giving 3780.
  return static_cast<std::int32_t>(std::lround(dotsPerInch / 0.0254));
}
