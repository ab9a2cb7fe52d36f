/*
 * Checks how the newest received line is turned into row copies for the picture view, at three
 * levels. The geometry tests pass a hand-made frame to a calculation and compare the rectangles it
 * returns. The fixture tests set the shared reception and image state, then read back the copies
 * recorded by the fake view. The last test runs the display thread itself, where a post on one
 * semaphore stands for one finished line.
 */
#include "engine/display_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "shell/image_store.h"
#include "support/fake_ui.h"

using namespace std::chrono_literals;

// For the comparisons below (internal: other test files may want their own).
static bool operator==(const RowBlit& a, const RowBlit& b) {
  return a.points == b.points && a.targetLeft == b.targetLeft && a.targetBottom == b.targetBottom &&
         a.targetRight == b.targetRight && a.targetTop == b.targetTop && a.sourceLeft == b.sourceLeft &&
         a.sourceBottom == b.sourceBottom && a.sourceRight == b.sourceRight && a.sourceTop == b.sourceTop;
}

// googletest finds this printer by argument-dependent lookup, so it has to stay in RowBlit's own
// namespace, outside the anonymous one below.
static void PrintTo(const RowBlit& b, std::ostream* os) {
  *os << b.points << " points, target (" << b.targetLeft << "," << b.targetBottom << ")-(" << b.targetRight
      << "," << b.targetTop << "), source (" << b.sourceLeft << "," << b.sourceBottom << ")-("
      << b.sourceRight << "," << b.sourceTop << ")";
}

namespace {

// The row width (905) and the client width (1234) differ on purpose, so a stretched copy can't be
// mistaken for a one-to-one copy.
DisplayFrame Frame(std::uint32_t lineCount, std::int32_t points, std::uint32_t doubleRows) {
  DisplayFrame f;
  f.lineCount = lineCount;
  f.pixels = 905;
  f.height = 2700;
  f.blitPoints = points;
  f.doubleRows = doubleRows;
  f.pictureActive = 1;
  f.startMode = 4;
  f.origin = 600;
  f.clientWidth = 1234;
  return f;
}

// r = lineCount − 1 = 9 below: the row of line 9 (bitmap row 2691) goes
// just under the line of the origin that line 9 stands for.
TEST(DisplayGeometry, ThreePointsCopyTheRowBeforeTheNewOneOneToOne) {
  RowBlit out[2]{};
  ASSERT_EQ(Display_Geometry(Frame(10, 3, 0), out), 1);
  EXPECT_EQ(out[0], (RowBlit{3, 0, 591, 905, 592, 0, 2691, 905, 2692}));
}

TEST(DisplayGeometry, FourPointsStretchTheRowToTheClientWidth) {
  RowBlit out[2]{};
  ASSERT_EQ(Display_Geometry(Frame(10, 4, 0), out), 1);
  EXPECT_EQ(out[0], (RowBlit{4, 0, 591, 1234, 592, 0, 2691, 905, 2692}));
}

TEST(DisplayGeometry, DoubleRowsAddAnUnstretchedCopyOneHigher) {
  for (const std::int32_t points : {3, 4}) {
    RowBlit out[2]{};
    ASSERT_EQ(Display_Geometry(Frame(10, points, 1), out), 2) << points;
    EXPECT_EQ(out[0].points, points);
    // The extra copy keeps 3 points and width 905 even when the first is stretched; only its rows
    // move up by one, 591 to 592 and 2691 to 2692.
    EXPECT_EQ(out[1], (RowBlit{3, 0, 592, 905, 593, 0, 2692, 905, 2693})) << points << " points";
  }
}

TEST(DisplayGeometry, NothingIsShownWhileThePictureIsInactiveOrNoRunExists) {
  const struct { std::uint32_t pictureActive; std::uint8_t startMode; } cases[] = {{0, 4}, {1, 0}, {0, 0}};
  for (const auto& c : cases) {
    // Double rows are on here, so a result of 0 shows that both copies are held back, not just the
    // first.
    DisplayFrame f = Frame(10, 3, 1);
    f.pictureActive = c.pictureActive;
    f.startMode = c.startMode;
    RowBlit out[2]{};
    EXPECT_EQ(Display_Geometry(f, out), 0);
  }
}

class DisplayFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake_Ui_Reset();
    Fake_Ui().clientWidth = 777;
    imageStore.height = kBitmapHeight;
    imageStore.lineBlitPoints = 4;
    imageStore.lineCount = 100;
    Set_DisplayWidth(imageStore, 383);
    receptionState.pictureActive = 1;
    receptionState.startMode = kModeManual;
    receptionState.doubleRows = 1;
    receptionState.displayOrigin = 2000;
  }
  void TearDown() override {
    receptionState.pictureActive = 0;
    receptionState.startMode = 0;
    receptionState.doubleRows = 0;
    receptionState.displayRunning = 0;
    imageStore.lineCount = 0;
  }
  // Returns a copy taken under the lock, because the display thread may be adding entries while
  // the test reads.
  static std::vector<RowBlit> Blits() {
    std::lock_guard<std::mutex> guard(Fake_Ui().lock);
    return Fake_Ui().blits;
  }
};

TEST_F(DisplayFeedTest, EachLineGoesToTheViewWithTheStateOfTheMoment) {
  EXPECT_EQ(Display_Line(2700), 2);
  const std::vector<RowBlit> blits = Blits();
  ASSERT_EQ(blits.size(), 2u);
  // With 100 lines r is 99: target row 2000 − 99 = 1901, source row 2700 − 99 = 2601. The width
  // 777 comes from the fake view.
  EXPECT_EQ(blits[0], (RowBlit{4, 0, 1901, 777, 1902, 0, 2601, 383, 2602}));
  EXPECT_EQ(blits[1], (RowBlit{3, 0, 1902, 383, 1903, 0, 2602, 383, 2603}));

  receptionState.pictureActive = 0;
  EXPECT_EQ(Display_Line(2700), 0);
  EXPECT_EQ(Blits().size(), 2u);
}

TEST_F(DisplayFeedTest, ThreadShowsALinePerPostUntilItsFlagIsCleared) {
  auto run = std::make_shared<RunContext>();
  run->sems.faxOutput = std::make_shared<EventSem>();
  run->sems.startGate = std::make_shared<EventSem>();
  // Single rows give one copy per post, so the number of copies can be compared with the line
  // number.
  receptionState.doubleRows = 0;
  receptionState.displayRunning = 1;
  std::thread display(Display_Thread, run);
  Sem_Post(*run->sems.startGate);

  for (std::uint32_t line = 1; line <= 3; ++line) {
    // The count is set before the post and left alone until the copy appears; otherwise the thread
    // could pair a post with a later line.
    imageStore.lineCount = line;
    Sem_Post(*run->sems.faxOutput);
    for (int i = 0; i < 5000 && Blits().size() < line; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(Blits().size(), line);
    EXPECT_EQ(Blits().back().sourceBottom, 2700 - static_cast<std::int32_t>(line) + 1);
  }
  // The flag is cleared before the post, so the thread finds it down when it wakes and join can
  // return.
  receptionState.displayRunning = 0;
  Sem_Post(*run->sems.faxOutput);
  display.join();
}

}  // namespace
