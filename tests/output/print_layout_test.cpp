// The printed page: border, usable page and the rectangles of the normal
// and the double size, at the resolutions printers report.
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

TEST(PrintLayout, TheFaxIsStretchedToTheWidthAndItsLinesCountAsPels) {
  const PageForm a4{210, 297, 0};
  const PageLayout p = Page_Layout(11811, 11811, &a4, false);
  auto copies = Page_Copies(p, 1810, 800, false);
  ASSERT_EQ(copies.size(), 1u);
  const PageCopy c = copies[0];
  EXPECT_EQ((std::vector<int>{c.srcLeft, c.srcBottom, c.srcRight, c.srcTop}), (std::vector<int>{0, 0, 1810, 800}));
  EXPECT_EQ((std::vector<int>{c.dstLeft, c.dstBottom, c.dstRight, c.dstTop}), (std::vector<int>{236, 236, 2244, 800}));

  // A picture taller than the page ends at the page's top (150 dpi: the
  // page is 1754 pels high).
  const PageLayout low = Page_Layout(5906, 5906, &a4, false);
  EXPECT_EQ(low.H, 1754 - 118);
  // The top is the smaller of the line count and `H`: 800 lines stay 800 under 3271 above, while
  // 2700 lines are cut to 1636 here.
  EXPECT_EQ(Page_Copies(low, 1810, 2700, false)[0].dstTop, 1636);

  // Double size: the lower half of the fax on the first two pages.
  copies = Page_Copies(p, 1811, 2701, true);
  ASSERT_EQ(copies.size(), 4u);
  // The columns are source left, bottom, right, top, then destination top before bottom. Odd sizes
  // are halved downwards and the second half takes the remainder: 1811 splits into 905 and 906
  // columns that meet at 905, so no column is lost or printed twice.
  const int expected[4][6] = {{0, 0, 905, 1350, 1350, 236},
                              {905, 0, 1811, 1350, 1350, 236},
                              {0, 1350, 905, 2701, 2701, 236},
                              {905, 1350, 1811, 2701, 2701, 236}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copies[i].srcLeft, expected[i][0]);
    EXPECT_EQ(copies[i].srcBottom, expected[i][1]);
    EXPECT_EQ(copies[i].srcRight, expected[i][2]);
    EXPECT_EQ(copies[i].srcTop, expected[i][3]);
    EXPECT_EQ(copies[i].dstTop, expected[i][4]);
    EXPECT_EQ(copies[i].dstBottom, expected[i][5]);
    EXPECT_EQ(copies[i].dstLeft, 236);
    EXPECT_EQ(copies[i].dstRight, 2244);
  }
}

}  // namespace
