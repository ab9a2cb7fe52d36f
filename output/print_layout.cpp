/*
 * Turns printer resolution and form size into whole-pel page bounds, which Page_Copies then pairs
 * with picture rectangles, one per page. Resolutions must be in pels per metre, as Pels_PerMetre
 * gives them. Nothing is kept between calls.
 */
#include "output/print_layout.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kBorderMetres = 0.02;
constexpr double kDefaultWidthMetres = 0.25;
constexpr double kDefaultHeightMetres = 0.287;

// Rounds down: 11811 pels per metre × 0.02 m = 236.22 gives 236.
std::int32_t Whole_Pels(std::int32_t pelsPerMetre, double metres) {
  return static_cast<std::int32_t>(std::floor(pelsPerMetre * metres));
}

}  // namespace

PageLayout Page_Layout(std::int32_t hres, std::int32_t vres, const PageForm* form, bool noBorder) {
  PageLayout p;
  p.mx = noBorder ? 0 : Whole_Pels(hres, kBorderMetres);
  p.my = noBorder ? 0 : Whole_Pels(vres, kBorderMetres);
  if (form != nullptr) {
    // Multiplied in 64 bits so the product cannot overflow before the division; 210 mm at 11811
    // gives 2480.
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
                                  bool doubleSize) {
  const auto onto = [&](std::int32_t sl, std::int32_t sb, std::int32_t sr, std::int32_t st) {
    return PageCopy{sl, sb, sr, st, layout.mx, layout.my, layout.W, std::min(layout.H, st)};
  };
  if (!doubleSize) return {onto(0, 0, width, lines)};
  // An odd width or line count leaves the extra one to the right or upper half: 1811 splits into
  // 905 and 906.
  const std::int32_t w2 = width / 2, l2 = lines / 2;
  return {onto(0, 0, w2, l2), onto(w2, 0, width, l2), onto(0, l2, w2, lines), onto(w2, l2, width, lines)};
}

std::int32_t Pels_PerMetre(int dotsPerInch) {
  return static_cast<std::int32_t>(std::lround(dotsPerInch / 0.0254));
}
