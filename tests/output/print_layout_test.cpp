// The printed page: border, usable page and where the picture goes at
// normal and double size, at the resolutions printers report.
#include <gtest/gtest.h>

#include "output/print_layout.h"

namespace {

// Lengths are millimetres times pels per metre, cut to whole pels: 297 mm at 11811 is 3507.87, so
// 3507, and the 236 pel border is 20 mm. With a form, `W` and `H` are the page's edges less one
// border, 2480 - 236 = 2244; without one, two borders come off, 2952 - 472 = 2480. The 5 mm clip
// shortens only the height, to 292 mm or 3448 pels.
TEST(PrintLayout, BorderAndPageFromTheFormOrTheDefaultSize) {
  const PageForm a4{210, 297, 0};
  const PageForm clipped{210, 297, 5};
  const struct {
    const char* name;
    std::int32_t res;
    const PageForm* form;
    bool noBorder;
    PageLayout expected;
  } cases[] = {
      {"A4 at 300 dpi", 11811, &a4, false, {236, 236, 2244, 3271, 3507}},
      {"A4 without border", 11811, &a4, true, {0, 0, 2480, 3507, 3507}},
      {"no form, no border", 11811, nullptr, true, {0, 0, 2952, 3389, 3389}},
      {"no form, border", 11811, nullptr, false, {236, 236, 2952 - 472, 3389 - 472, 3389}},
      {"A4, 5 mm clip", 11811, &clipped, false, {236, 236, 2244, 3448 - 236, 3448}},
      {"A4 at 600 dpi", 23622, &a4, false, {472, 472, 4960 - 472, 7015 - 472, 7015}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PageLayout p = Page_Layout(c.res, c.res, c.form, c.noBorder);
    EXPECT_EQ(p.mx, c.expected.mx);
    EXPECT_EQ(p.my, c.expected.my);
    EXPECT_EQ(p.W, c.expected.W);
    EXPECT_EQ(p.H, c.expected.H);
    EXPECT_EQ(p.top, c.expected.top);
  }
  // 300 / 0.0254 is 11811.02 and 600 / 0.0254 is 23622.05.
  EXPECT_EQ(Pels_PerMetre(300), 11811);
  EXPECT_EQ(Pels_PerMetre(600), 23622);
}

// The picture at its true shape: 1810 rows' heights wide whatever the
// samples per row, as wide as the page allows unless that makes it taller
// than the page, at the top, centred.
TEST(PrintLayout, ThePictureKeepsItsTrueShapeAtTheTopOfThePage) {
  const PageForm a4{210, 297, 0}, landscape{297, 210, 0}, label{30, 30, 0};
  const PageLayout upright = Page_Layout(11811, 11811, &a4, false);
  const PageLayout wide = Page_Layout(11811, 11811, &landscape, false);
  const PageLayout bare = Page_Layout(11811, 11811, &a4, true);
  using Rect = std::vector<int>;  // source left, bottom, right, top; target the same
  const struct {
    const char* name;
    const PageLayout& page;
    int width, lines;
    bool doubleSize;
    std::vector<Rect> copies;
  } cases[] = {
      // 800 × 2008 / 1810 = 887.5 pels high, under the top border.
      {"800 lines", upright, 1810, 800, false, {{0, 0, 1810, 800, 236, 3271 - 888, 2244, 3271}}},
      // The demo chart: 4000 samples a row, 189 rows: 209.7 pels, not none.
      {"189 lines", upright, 4000, 189, false, {{0, 0, 4000, 189, 236, 3271 - 210, 2244, 3271}}},
      {"2000 lines, no border", bare, 4000, 2000, false, {{0, 0, 4000, 2000, 0, 3507 - 2740, 2480, 3507}}},
      // Taller than the page across: 2008 pels high, 1346 wide, centred.
      {"2700 lines across", wide, 4000, 2700, false, {{0, 0, 4000, 2700, 1080, 236, 1080 + 1346, 2244}}},
      // Twice 2008 × 2996.5; the wider right half is cut to the page.
      {"double size",
       upright,
       1811,
       2701,
       true,
       {{0, 0, 905, 1350, 236, 3271 - 2995, 2243, 3271},
        {905, 0, 1811, 1350, 236, 3271 - 2995, 2244, 3271},
        {0, 1350, 905, 2701, 236, 3271 - 2998, 2243, 3271},
        {905, 1350, 1811, 2701, 236, 3271 - 2998, 2244, 3271}}},
      // One line has no lower half: only the pages that show something.
      {"one line, double size",
       upright,
       4000,
       1,
       true,
       {{0, 0, 2000, 1, 236, 3271 - 2, 2244, 3271}, {2000, 0, 4000, 1, 236, 3271 - 2, 2244, 3271}}},
      {"one line", upright, 4000, 1, false, {{0, 0, 4000, 1, 236, 3271 - 1, 2244, 3271}}},
      {"a page smaller than its border", Page_Layout(11811, 11811, &label, false), 4000, 189, false, {}},
      {"no picture", upright, 0, 189, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PageCopy> copies = Page_Copies(c.page, c.width, c.lines, 1810, c.doubleSize);
    ASSERT_EQ(copies.size(), c.copies.size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
      SCOPED_TRACE(i);
      const PageCopy& k = copies[i];
      EXPECT_EQ((Rect{k.srcLeft, k.srcBottom, k.srcRight, k.srcTop, k.dstLeft, k.dstBottom, k.dstRight, k.dstTop}),
                c.copies[i]);
    }
  }
}

// The printed shape does not follow the printer's resolution.
TEST(PrintLayout, TheSameShapeAtEveryResolution) {
  const PageForm a4{210, 297, 0};
  for (int dpi : {150, 300, 600, 1200}) {
    SCOPED_TRACE(dpi);
    const PageLayout p = Page_Layout(Pels_PerMetre(dpi), Pels_PerMetre(dpi), &a4, false);
    const PageCopy c = Page_Copies(p, 4000, 639, 1810, false).at(0);
    const double mmPerPel = 25.4 / dpi;
    EXPECT_NEAR((c.dstRight - c.dstLeft) * mmPerPel, 170.0, 0.5);
    EXPECT_NEAR((c.dstTop - c.dstBottom) * mmPerPel, 170.0 * 639 / 1810, 0.5);
    EXPECT_NEAR((p.top - c.dstTop) * mmPerPel, 20.0, 0.5);
  }
}

}  // namespace
