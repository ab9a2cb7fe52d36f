// Where a picture goes on the printed page: the border, the usable page and
// the rectangles each page copies, in printer pels with the origin at the
// lower left of the page's clip area and y upwards (the printer's own
// coordinates; the print job turns them into the painter's).
//
// The border and the page are those the program has always printed by: a
// 2 cm border (none with "ohne Rand"); the page from the printer's current
// form, or 25 × 28.7 cm when there is none. The picture is printed at the
// chart's true shape, whatever the printer's resolution: as wide as the page
// inside the border, as high as that makes it, or, when it would then be
// taller than the page, as high as the page and narrower. It stands at the
// top of the page (a strip of a few hundred lines leaves the rest of the
// sheet below it free, as a printed document does), centred between the
// left and the right border. Double size prints it twice as large, one
// quarter of it on each of four pages, each quarter placed where the whole
// picture stands at normal size.
//
// Threads: any; pure computations.
#pragma once

#include <cstdint>
#include <vector>

// The printer's current form in millimetres.
struct PageForm {
  std::int32_t widthMm = 0;
  std::int32_t heightMm = 0;
  std::int32_t bottomClipMm = 0;  // unprintable strip at the bottom
};

struct PageLayout {
  std::int32_t mx = 0;   // border left and right, pels
  std::int32_t my = 0;   // border at the bottom, pels
  std::int32_t W = 0;    // right edge of the picture area, pels from the left
  std::int32_t H = 0;    // top edge of the picture area, pels from the bottom of the clip area
  std::int32_t top = 0;  // top of the page in the same coordinates (where the painter's y is 0)
};

// `hres`, `vres` in pels per metre; `form` null when the printer reports no
// current form. mx = hres × 0.02, my = vres × 0.02 (whole pels, 0 with
// noBorder). With a form: W = widthMm × hres / 1000 − mx, H = (heightMm −
// bottomClipMm) × vres / 1000 − my; without: W = hres × 0.25 − 2 mx, H =
// vres × 0.287 − 2 my.
PageLayout Page_Layout(std::int32_t hres, std::int32_t vres, const PageForm* form, bool noBorder);

// One copy from the picture onto a page. The source is in picture
// coordinates with row 0 the line received last (the bottom), x to the
// right; source and target rectangles are [left, right) × [bottom, top).
struct PageCopy {
  std::int32_t srcLeft, srcBottom, srcRight, srcTop;
  std::int32_t dstLeft, dstBottom, dstRight, dstTop;
};

// The copies of one picture of `width` pixels and `lines` rows, one per
// page. `trueWidth` is the picture's width at its true shape in rows'
// heights: a row of `width` pixels shows as `trueWidth` / `width` rows wide
// per pixel (1810 for a received chart of either IOC, Png_TrueWidth), so the
// printed width : height is trueWidth : lines.
//
// With A = (mx, my)–(W, H) the page inside the border, the picture gets
// s = min((W − mx) / trueWidth, (H − my) / lines) pels per row, is
// trueWidth × s wide and lines × s high (each rounded, at least one pel),
// its top at H, centred between mx and W. Normal size: one copy (0, 0)–
// (width, lines) onto that rectangle. Double size: four pages, the quarters
// (0, 0)–(w/2, L/2), (w/2, 0)–(w, L/2), (0, L/2)–(w/2, L), (w/2, L/2)–(w, L)
// (halves by integer division; the first two pages show the lower half of
// the fax), each at 2 s pels per row from the same top-left corner, cut to
// A; a quarter without pixels (a picture of one line or one column) is left
// out. Empty when the picture or A is empty: nothing fits on the page.
std::vector<PageCopy> Page_Copies(const PageLayout& layout, std::int32_t width, std::int32_t lines,
                                  std::int32_t trueWidth, bool doubleSize);

// Pels per metre of `dotsPerInch`, rounded (300 → 11811).
std::int32_t Pels_PerMetre(int dotsPerInch);
