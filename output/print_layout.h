// Where a picture goes on the printed page: the border, the usable page and
// the rectangles each page copies, in printer pels with the origin at the
// lower left of the page's clip area and y upwards (the printer's own
// coordinates; the print job turns them into the painter's).
//
// The rules are those the program has always printed by: a 2 cm border (none
// with "ohne Rand"); the page from the printer's current form, or 25 × 28.7 cm
// when there is none; the picture stretched to the page width, its height in
// pels its line count (at most the page); at double size four pages, one
// quarter of the picture each.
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

// The copies of one picture of `width` pixels and `lines` lines, one per
// page: one page (0, 0)–(width, lines) → (mx, my)–(W, min(H, lines)); at
// double size four pages, the quarters (0, 0)–(w/2, L/2), (w/2, 0)–(w, L/2),
// (0, L/2)–(w/2, L), (w/2, L/2)–(w, L) each → (mx, my)–(W, min(H, T)) with T
// the top of its quarter (the first two pages show the lower half of the
// fax).
std::vector<PageCopy> Page_Copies(const PageLayout& layout, std::int32_t width, std::int32_t lines,
                                  bool doubleSize);

// Pels per metre of `dotsPerInch`, rounded (300 → 11811).
std::int32_t Pels_PerMetre(int dotsPerInch);
