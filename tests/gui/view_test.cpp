// The picture view: zoom and scroll ranges, keys, invert, resynchronise,
// clipboard, page preview, the calibration line, the colour-depth dialog,
// and painting during a run.
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <cstring>
#include <functional>
#include <vector>

#include "output/bitmap_file.h"
#include "output/picture_state.h"
#include "shell/view_zoom.h"

#include "config/profile_store.h"
#include "engine/reception_state.h"
#include "shell/gui/view_commands.h"
#include "shell/gui/view_widget.h"
#include "shell/image_store.h"
#include "shell/shell_commands.h"
#include "stations/station_entry.h"
#include "window_fixture.h"

namespace {

// A configured window whose picture has `lines` lines, line k black from
// pixel k % 200 for 24 pixels, so every line differs from its neighbours.
class ViewTest : public WindowTest {
 protected:
  void Open(std::uint32_t lines) {
    // At 1:1 and with live rows copied as they are, as a profile without our
    // own zoom key starts.
    Write_Configured([] {
      imageStore.zoomCommand = 313;
      imageStore.lineBlitPoints = 3;
    });
    Start();
    const std::uint32_t n = imageStore.displayWidth.load();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(imageStore.scanBytes));
    for (std::uint32_t k = 1; k <= lines; ++k) {
      std::fill(row.begin(), row.end(), 0);
      for (std::uint32_t x = k % 200; x < k % 200 + 24 && x < n; ++x)
        row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      Set_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(k), 1, n, row.data(), row.size());
    }
    imageStore.lineCount = lines;
    window_->resize(1000, 700);
    QCoreApplication::processEvents();
    window_->Set_PictureSize(imageStore.displayWidth.load(), static_cast<std::uint32_t>(imageStore.height));
  }
  // Line k (from 1) as stored.
  static std::vector<std::uint8_t> Line(std::uint32_t k) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(imageStore.scanBytes));
    Query_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(k), 1, imageStore.width, row.data(),
                     row.size());
    return row;
  }
  static std::vector<std::uint8_t> Whole_Bitmap() {
    std::vector<std::uint8_t> all(static_cast<std::size_t>(imageStore.scanBytes) * imageStore.height);
    Query_BitmapRows(imageStore, 0, imageStore.height, imageStore.width, all.data(),
                     static_cast<std::size_t>(imageStore.scanBytes));
    return all;
  }
  void Click(const QPoint& at) {
    QTest::mouseClick(window_->View(), Qt::LeftButton, Qt::NoModifier, at);
  }
  QString Position_Pane() const { return window_->Pane(9812)->text(); }

  // A configured window (settings as `adjust` leaves them) whose picture has
  // `lines` lines, each black where `black`(line, x) says, line 1 at the top.
  void Open_Drawn(std::uint32_t lines, const std::function<void()>& adjust,
                  const std::function<bool(std::uint32_t, std::uint32_t)>& black) {
    Write_Configured(adjust);
    Start();
    window_->resize(1000, 700);
    QCoreApplication::processEvents();
    Draw(lines, black);
  }
  static void Draw(std::uint32_t lines, const std::function<bool(std::uint32_t, std::uint32_t)>& black) {
    const std::uint32_t n = imageStore.displayWidth.load();
    const bool grey = imageStore.bitsPerPixel == 8;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(imageStore.scanBytes));
    for (std::uint32_t k = 1; k <= lines; ++k) {
      std::fill(row.begin(), row.end(), grey ? 255 : 0);
      for (std::uint32_t x = 0; x < n; ++x) {
        if (!black(k, x)) continue;
        if (grey) {
          row[x] = 0;
        } else {
          row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
      }
      Set_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(k), 1, n, row.data(), row.size());
    }
    imageStore.lineCount = lines;
    if (MainWindow* window = Main_Window()) window->View()->update();
  }
  // A frame around the picture: the first and last 32 pixels of every line,
  // the first and last four lines whole.
  static std::function<bool(std::uint32_t, std::uint32_t)> Frame(std::uint32_t lines) {
    return [lines](std::uint32_t k, std::uint32_t x) {
      const std::uint32_t n = imageStore.displayWidth.load();
      return x < 32 || x + 32 >= n || k <= 4 || k + 4 > lines;
    };
  }
};

TEST_F(ViewTest, ZoomDoublesTheScrollRangesAndHalvesTheSynchronisationColumn) {
  Open(40);
  QScrollBar* h = window_->Horizontal_Bar();
  QScrollBar* v = window_->Vertical_Bar();
  const int viewW = window_->View()->width();
  const int viewH = window_->View()->height();
  // A bar's maximum is the zoomed picture size less the view size, so the sum gives the picture
  // size whatever size the window really got.
  EXPECT_EQ(h->maximum() + viewW, 4000);
  EXPECT_EQ(v->maximum() + viewH, 2700);
  Dispatch_Command(314, 0);
  EXPECT_EQ(h->maximum() + viewW, 8000);
  EXPECT_EQ(v->maximum() + viewH, 5400);
  EXPECT_TRUE(window_->Menu_Action(314)->isChecked());
  EXPECT_FALSE(window_->Menu_Action(313)->isChecked());
  EXPECT_TRUE(window_->Menu_Action(303)->isChecked());

  Dispatch_Command(302, 0);
  QTest::mouseMove(window_->View(), QPoint(125, 30));
  const int tick = Timer_TickMs();
  // The synchronisation column is first rounded down to a whole tick in view pixels and then
  // halved for the 2:1 zoom. With a tick of 50, 125 would become 100 and the pane would show 50.
  EXPECT_EQ(Position_Pane(), QString::asprintf("Synch: %4d", (125 / tick * tick) / 2));
  Start_Resynchronise(false);
  QTest::mouseMove(window_->View(), QPoint(127, 31));
  // With the mode ended the pane shows plain picture coordinates, halved without tick rounding:
  // 127 gives 63 and 31 gives 15.
  EXPECT_EQ(Position_Pane(), QString::asprintf("x:%4d y:%4d", 127 / 2, 31 / 2));

  Dispatch_Command(313, 0);
  EXPECT_FALSE(window_->Menu_Action(303)->isChecked());
}

TEST_F(ViewTest, PageKeysStopExactlyAtTheEnds) {
  Open(40);
  QScrollBar* v = window_->Vertical_Bar();
  QScrollBar* h = window_->Horizontal_Bar();
  const int halfPage = window_->View()->height() / 2;
  // A page step is half the view. From here it would overshoot the end by 7, so the bar has to
  // stop at its maximum instead.
  v->setValue(v->maximum() - halfPage + 7);
  QTest::keyClick(window_->View(), Qt::Key_PageDown);
  EXPECT_EQ(v->value(), v->maximum());
  QTest::keyClick(window_->View(), Qt::Key_Down);
  EXPECT_EQ(v->value(), v->maximum());
  // The same at the top: a half-page step up from here would reach -3 and has to stop at 0.
  v->setValue(halfPage - 3);
  QTest::keyClick(window_->View(), Qt::Key_PageUp);
  EXPECT_EQ(v->value(), 0);
  QTest::keyClick(window_->View(), Qt::Key_Down);
  EXPECT_EQ(v->value(), 1) << "a line is one pixel";
  // Ctrl turns the page keys to the horizontal bar.
  QTest::keyClick(window_->View(), Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(h->value(), window_->View()->width() / 2);
  // The vertical bar still has its 1 from the Down key, so Ctrl redirects the key and does not
  // move both bars.
  EXPECT_EQ(v->value(), 1);
}

TEST_F(ViewTest, InvertingTwiceGivesThePictureBack) {
  Open(250);
  // Both the whole store and the last line are kept: the first proves that two inversions cancel
  // out, the second that a single one did something.
  const auto before = Whole_Bitmap();
  const auto lastLine = Line(250);
  Dispatch_Command(305, 0);
  EXPECT_NE(Line(250), lastLine) << "the last received line is inverted too";
  EXPECT_EQ(Line(251), std::vector<std::uint8_t>(static_cast<std::size_t>(imageStore.scanBytes), 0))
      << "lines not received stay white";
  Dispatch_Command(305, 0);
  EXPECT_EQ(Whole_Bitmap(), before);
}

// "~Abbruch" ends the work between two rows: every line is either done or
// untouched.
TEST_F(ViewTest, CancelledInversionLeavesEveryLineWholeOrUntouched) {
  Open(1000);
  std::vector<std::vector<std::uint8_t>> before;
  for (std::uint32_t k = 1; k <= 1000; ++k) before.push_back(Line(k));
  // The timer must be set before Invert_Picture, which does not return until the work ends. It can
  // only fire when the inversion lets events through, and by then the progress window has to be
  // visible for the click to land.
  QTimer::singleShot(0, [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == "id9900" && widget->isVisible())
        widget->findChild<QPushButton*>("DID_CANCEL")->click();
    }
  });
  const std::uint32_t done = Invert_Picture();
  // The return value is the number of lines finished. The test needs a cancel in the middle: with
  // 0 or 1000 lines done, one side of the comparison below would go unchecked.
  ASSERT_GT(done, 0u);
  ASSERT_LT(done, 1000u);
  // Only the bytes of the display width are inverted. The rest of each stored row must stay as it
  // was, so the expected row is inverted up to d only.
  const std::size_t d = static_cast<std::size_t>(imageStore.displayScanBytes.load());
  for (std::uint32_t k = 1; k <= 1000; ++k) {
    auto expected = before[k - 1];
    if (k <= done) {
      for (std::size_t i = 0; i < d; ++i) expected[i] = static_cast<std::uint8_t>(~expected[i]);
    }
    ASSERT_EQ(Line(k), expected) << "line " << k << " after " << done << " lines";
  }
}

TEST_F(ViewTest, ResynchronisingFromTheFirstLineMovesEveryLaterLine) {
  Open(60);
  std::vector<std::vector<std::uint8_t>> before;
  for (std::uint32_t k = 1; k <= 61; ++k) before.push_back(Line(k));
  Dispatch_Command(307, 0);
  EXPECT_FALSE(Enabled(200));
  EXPECT_FALSE(Enabled(400));
  const int tick = Timer_TickMs();
  // Clicking half a tick past the fourth tick shows that the column is rounded down to 4 * tick.
  Click(QPoint(4 * tick + tick / 2, 0));
  EXPECT_TRUE(Enabled(200)) << "the click ends the mode";
  EXPECT_FALSE(shellFlags.resyncMode);

  const std::size_t d = static_cast<std::size_t>(imageStore.displayScanBytes.load());
  // The shift is in bytes, rounded up to whole 32-bit words. For a column of 100 pixels, (100 +
  // 31) / 32 is 4 words, so 16 bytes or 128 pixels.
  const std::size_t shift = ((4 * tick + 31) / 32) * 4;
  EXPECT_EQ(Line(1), before[0]) << "the clicked line keeps its place";
  for (std::uint32_t k = 2; k <= 61; ++k) {
    auto expected = before[k - 1];
    // The line turns left within its display bytes: what stood before the new start reappears at
    // the end, and nothing is lost.
    std::rotate(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(shift),
                expected.begin() + static_cast<std::ptrdiff_t>(d));
    ASSERT_EQ(Line(k), expected) << k;
  }
}

TEST_F(ViewTest, ASynchronisationColumnBeyondTheLineChangesNothing) {
  Open(30);
  Dispatch_Command(310, 0);  // 1:8, so a click lands far beyond the 4000 pixels
  const auto before = Whole_Bitmap();
  Dispatch_Command(302, 0);
  // At 1:8, view pixel 700 stands for picture column 5600. The click must leave the bitmap alone
  // and still end the mode.
  Click(QPoint(700, 10));
  EXPECT_EQ(Whole_Bitmap(), before);
  EXPECT_FALSE(shellFlags.resyncMode);
}

TEST_F(ViewTest, ClipboardGetsTheReceivedLinesInTheirColours) {
  Open(33);
  Dispatch_Command(301, 0);
  const QImage image = QGuiApplication::clipboard()->image();
  ASSERT_EQ(image.size(), QSize(4000, 33));
  // Line 5 is black from pixel 5 for 24 pixels.
  EXPECT_EQ(QColor(image.pixel(4, 4)), QColor(Qt::white));
  EXPECT_EQ(QColor(image.pixel(5, 4)), QColor(Qt::black));
  EXPECT_EQ(QColor(image.pixel(28, 4)), QColor(Qt::black));
  EXPECT_EQ(QColor(image.pixel(29, 4)), QColor(Qt::white));
}

// The page preview shows the received lines at the chart's true shape, as
// wide as its area and at the top, or as high as the area when the chart is
// longer than that; its title names the picture it shows.
TEST_F(ViewTest, PagePreviewShowsTheTrueShapeUnderThePicturesName) {
  struct Case {
    std::uint32_t lines;
    const char* savedAs;  // saved under this name first, or received only
  };
  const Case cases[] = {{0, nullptr}, {900, nullptr}, {900, "KARTE.BMP"}, {2700, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lines << " lines" << (c.savedAs ? ", saved" : ""));
    Open_Drawn(c.lines, [] { imageStore.zoomCommand = 313; }, Frame(c.lines));
    DateTime start{};
    start.day = 24;
    start.month = 12;
    start.year = 1996;
    start.hours = 6;
    start.minutes = 5;
    Set_ReceptionStartTime(start);
    ++pictureGeneration;  // as a run's start does: a picture without a file yet
    if (c.savedAs != nullptr) {
      ASSERT_EQ(Save_PictureAs(c.lines, dir_ + "/" + c.savedAs, start), 1);
    }
    QString title;
    QImage area;
    {
      ModalAnswerer answer([&](QWidget* dialog) {
        title = dialog->windowTitle();
        area = dialog->findChild<QWidget*>("id6001")->grab().toImage();
        static_cast<QDialog*>(dialog)->accept();
      });
      Dispatch_Command(304, 0);
    }
    const QString name = c.savedAs != nullptr ? QString::fromLatin1(c.savedAs) : QStringLiteral("MET-241296-0605");
    EXPECT_EQ(title, QString::asprintf("%s, 4000 x %u Pixel", qPrintable(name), c.lines));
    ASSERT_FALSE(area.isNull());
    const QRect ink = Ink_Box(area, 128);
    if (c.lines == 0) {
      EXPECT_TRUE(ink.isNull()) << "only the background";
      Close_Window();
      continue;
    }
    ASSERT_FALSE(ink.isNull());
    EXPECT_EQ(ink.top(), 0) << "at the top";
    const double shown = static_cast<double>(ink.width()) / ink.height();
    EXPECT_NEAR(shown / (1810.0 / c.lines), 1.0, 0.02) << ink.width() << " x " << ink.height();
    if (1810.0 / c.lines >= static_cast<double>(area.width()) / area.height()) {
      EXPECT_GE(ink.width(), area.width() - 1) << "as wide as the area";
    } else {
      EXPECT_GE(ink.height(), area.height() - 1) << "as high as the area";
      EXPECT_NEAR(ink.left(), area.width() - 1 - ink.right(), 2) << "centred across";
    }
    // Readable: the frame's inside is white, its edges dark, not smeared.
    EXPECT_GT(qGray(area.pixel(ink.center())), 200);
    Close_Window();
  }
}

TEST_F(ViewTest, CalibrationLineDrawnWithTheMouseFillsTheCorrectionRow) {
  Open(10);
  converterType = 4;
  // The drum speed index picks the row of the correction table that the line fills, here row 2.
  currentStation.drumSpeedIndex = 2;
  std::memset(correctionTable, 0, sizeof correctionTable);
  Dispatch_Command(506, 0);
  QWidget* view = window_->View();
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
  QTest::mouseMove(view, QPoint(115, 150));
  EXPECT_TRUE(window_->View()->Calibration_Drawing());
  // The pane shows the horizontal distance from the press point, 115 - 100.
  EXPECT_EQ(Position_Pane(), QStringLiteral("dx:  15"));
  QTest::mouseMove(view, QPoint(130, 250));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(130, 250));
  EXPECT_FALSE(shellFlags.calibrationMode[0]);
  EXPECT_FALSE(shellFlags.calibrationMode[1]);
  std::int16_t drawn[10];
  std::memcpy(drawn, correctionTable[2], sizeof drawn);

  // The table is cleared again so that the comparison cannot succeed on values left by the mouse.
  std::memset(correctionTable, 0, sizeof correctionTable);
  const int h = view->height();
  // Store_Alignment is given heights counted from the bottom edge of the view, so mouse y becomes
  // h - 1 - y. The same line entered directly must give the same ten corrections.
  Store_Alignment(100, h - 1 - 50, 130, h - 1 - 250);
  EXPECT_EQ(std::memcmp(drawn, correctionTable[2], sizeof drawn), 0);
  EXPECT_NE(std::count(drawn, drawn + 10, 1), 0) << "the line's slope adds corrections";
  std::int16_t stored[6][10];
  ASSERT_TRUE(Read_ProfileKey(kKeyCorrectionTable, stored, sizeof stored));
  EXPECT_EQ(std::memcmp(stored[2], drawn, sizeof drawn), 0);
}

TEST_F(ViewTest, ColourDepthDialogFollowsTheDataBitsAndRebuildsThePicture) {
  Open(20);
  // Five data bits are too few for the finer depths, so their buttons are locked.
  serialPortSettings.dataBits = 5;
  {
    ModalAnswerer answer([&](QWidget* dialog) {
      EXPECT_FALSE(dialog->findChild<QRadioButton*>("id7004")->isEnabled());
      EXPECT_FALSE(dialog->findChild<QRadioButton*>("id7005")->isEnabled());
      EXPECT_TRUE(dialog->findChild<QRadioButton*>("id7002")->isChecked());
      dialog->findChild<QPushButton*>("id2")->click();
    });
    Dispatch_Command(502, 0);
  }
  EXPECT_EQ(imageStore.lineCount.load(), 20u) << "Abbruch changes nothing";

  serialPortSettings.dataBits = 8;
  {
    ModalAnswerer answer([&](QWidget* dialog) {
      dialog->findChild<QRadioButton*>("id7004")->setChecked(true);
      dialog->findChild<QPushButton*>("id1")->click();
    });
    Dispatch_Command(502, 0);
  }
  EXPECT_EQ(imageStore.colourCount, 64);
  // The 64 levels are dithered: the store stays at one bit per pixel and the 8 by 8 matrix becomes
  // the active one.
  EXPECT_EQ(imageStore.bitsPerPixel, 1u);
  EXPECT_EQ(std::memcmp(activeDither, ditherMatrix8.data(), 64), 0);
  EXPECT_EQ(Line(1), std::vector<std::uint8_t>(static_cast<std::size_t>(imageStore.scanBytes), 0))
      << "the picture was rebuilt";
  std::int32_t stored = 0;
  ASSERT_TRUE(Read_ProfileKey(kKeyColourCount, &stored, sizeof stored));
  EXPECT_EQ(stored, 64);
}

// "256 Graustufen": an eight-bit store with the grey ramp, the choice kept
// in the profile, the button shown checked the next time, and the view
// painting the greys the grey writer stores. Too few data bits lock it
// like the dithered 256 levels.
TEST_F(ViewTest, ColourDepthDialogGivesTheGreyDepth) {
  Open(20);
  serialPortSettings.dataBits = 7;
  {
    ModalAnswerer answer([&](QWidget* dialog) {
      EXPECT_FALSE(dialog->findChild<QRadioButton*>("id7007")->isEnabled());
      EXPECT_EQ(dialog->findChild<QRadioButton*>("id7007")->text(), QStringLiteral("256 &Graustufen"));
      dialog->findChild<QPushButton*>("id2")->click();
    });
    Dispatch_Command(502, 0);
  }
  serialPortSettings.dataBits = 8;
  {
    ModalAnswerer answer([&](QWidget* dialog) {
      auto* grey = dialog->findChild<QRadioButton*>("id7007");
      EXPECT_TRUE(grey->isEnabled());
      EXPECT_FALSE(grey->isChecked());
      grey->click();
      dialog->findChild<QPushButton*>("id1")->click();
    });
    Dispatch_Command(502, 0);
  }
  EXPECT_EQ(imageStore.colourCount, 256);
  EXPECT_EQ(imageStore.bitsPerPixel, 8u);
  EXPECT_EQ(imageStore.scanBytes, static_cast<std::int32_t>(Scan_Bytes(8, imageStore.width)));
  // The multiplication has to come first, since 60 / 120 alone is 0 in integers. The result is
  // half the store width.
  EXPECT_EQ(imageStore.displayWidth.load(), imageStore.width * 60 / 120) << "lines as long as the drum speed makes them";
  RGB2 palette[256];
  ASSERT_EQ(Bitmap_Palette(imageStore, palette), 256u);
  EXPECT_TRUE(palette[0].bRed == 0 && palette[128].bGreen == 128 && palette[255].bBlue == 255);
  std::int32_t colours = 0;
  std::uint32_t bits = 0;
  ASSERT_TRUE(Read_ProfileKey(kKeyColourCount, &colours, sizeof colours));
  // The colour count of 256 also fits the dithered choice, so the bits per pixel must be kept to
  // tell the two apart when the dialog opens again.
  ASSERT_TRUE(Read_ProfileKey(kKeyBitsPerPixel, &bits, sizeof bits));
  EXPECT_EQ(colours, 256);
  EXPECT_EQ(bits, 8u);
  {
    ModalAnswerer answer([&](QWidget* dialog) {
      EXPECT_TRUE(dialog->findChild<QRadioButton*>("id7007")->isChecked());
      EXPECT_FALSE(dialog->findChild<QRadioButton*>("id7005")->isChecked());
      dialog->findChild<QPushButton*>("id2")->click();
    });
    Dispatch_Command(502, 0);
  }

  // A grey line as the writer would leave it shows as those greys.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(imageStore.scanBytes), 255);
  // Here 0 is black and 255 white, the reverse of the one-bit store. The rest of the row stays
  // white.
  for (std::size_t x = 0; x < 256; ++x) row[x] = static_cast<std::uint8_t>(x);
  Set_BitmapRows(imageStore, imageStore.height - 1, 1, imageStore.width, row.data(), row.size());
  imageStore.lineCount = 1;
  // At 1:1 view pixel x is picture pixel x, so each sampled grey must equal its own column number.
  Dispatch_Command(313, 0);  // 1:1
  const QImage shown = window_->View()->grab().toImage();
  for (int x : {0, 64, 128, 200, 255}) EXPECT_EQ(qGray(shown.pixel(x, 0)), x) << x;
}

int Red_Pixels(QWidget* view) {
  const QImage shown = view->grab().toImage();
  int red = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QColor c = shown.pixelColor(x, y);
      red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
    }
  }
  return red;
}

// Erasing takes everything drawn on the picture with it, a calibration
// line too (drawn to its end, or still following the mouse), and leaves
// nothing to save: neither the menu's saving nor the bar's "~Sichern".
TEST_F(ViewTest, EraseEmptiesThePictureAndDisablesSaving) {
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released);
    Open(20);
    converterType = 4;
    currentStation.drumSpeedIndex = 2;
    Dispatch_Command(506, 0);
    QWidget* view = window_->View();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
    QTest::mouseMove(view, QPoint(130, 250));
    if (released) QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(130, 250));
    ASSERT_GT(Red_Pixels(view), 100) << "the calibration line is shown";
    for (int id : {201, 202, 506}) window_->Menu_Action(id)->setEnabled(true);
    window_->Bar_Control(9801)->setEnabled(true);
    Dispatch_Command(306, 0);
    EXPECT_EQ(imageStore.lineCount.load(), 0u);
    EXPECT_EQ(Line(5), std::vector<std::uint8_t>(static_cast<std::size_t>(imageStore.scanBytes), 0));
    for (int id : {201, 202, 506}) EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_FALSE(window_->Bar_Control(9801)->isEnabled());
    EXPECT_FALSE(window_->View()->Calibration_Drawing());
    EXPECT_EQ(Red_Pixels(view), 0) << "the calibration line went with the picture";
    if (!released) QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(130, 250));
    Close_Window();
  }
}

// During a run the view shows nothing but the lines the display feed has
// delivered.
TEST_F(ViewTest, DuringARunOnlyDeliveredLinesArePainted) {
  Open(50);
  receptionState.runActive = 1;
  receptionState.startMode = 4;
  ViewWidget* view = window_->View();
  view->Begin_Run();
  // Counts the view rows with a dark pixel. A mark ends at pixel 222 at the latest, so 230 columns
  // catch each one, and 60 rows would also show lines beyond the 50 stored.
  auto dark_lines = [&] {
    const QImage shot = view->grab().toImage();
    int lines = 0;
    for (int y = 0; y < 60; ++y) {
      bool dark = false;
      for (int x = 0; x < 230; ++x) dark = dark || qGray(shot.pixel(x, y)) < 128;
      lines += dark;
    }
    return lines;
  };
  // All 50 lines are in the store and counted, yet none shows, because the run has delivered none
  // so far.
  EXPECT_EQ(dark_lines(), 0);
  view->Note_RowDelivered(20);
  QCoreApplication::processEvents();
  EXPECT_EQ(dark_lines(), 20);
  receptionState.runActive = 0;
  receptionState.startMode = 0;
  EXPECT_EQ(dark_lines(), 50) << "without a run the whole picture shows";
}

// "an Fenster anpassen": the whole line across the view and the lines as
// high as the chart's true shape wants (IOC × π picture elements across are
// as many lines down), whatever the sample rate, the depth, the IOC and the
// window's size; nothing to scroll across.
TEST_F(ViewTest, FittedViewShowsTheWholeLineAtTheTrueShape) {
  struct Case {
    const char* name;
    std::uint32_t sampleRate;
    std::int16_t ioc;
    std::uint32_t bitsPerPixel;
    std::uint32_t lines;
    QSize window;
  };
  const Case cases[] = {
      {"8000 samples/s", 8000, 576, 1, 400, {1000, 700}},
      {"11025 samples/s, 256 Graustufen", 11025, 576, 8, 400, {1000, 700}},
      {"IOC 288: rows come twice", 8000, 288, 1, 400, {1000, 700}},
      {"16000 samples/s", 16000, 576, 1, 300, {1000, 700}},
      {"a small window", 8000, 576, 1, 400, {330, 300}},
      {"a wide window", 8000, 576, 1, 200, {1900, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open_Drawn(c.lines, [&] {
      imageStore.width = c.sampleRate;
      imageStore.bitsPerPixel = c.bitsPerPixel;
      imageStore.colourCount = c.bitsPerPixel == 8 ? 256 : 2;
    }, Frame(c.lines));
    currentStation.ioc = c.ioc;
    window_->resize(c.window);
    QCoreApplication::processEvents();
    Dispatch_Command(kZoomFit, 0);
    ViewWidget* view = window_->View();
    EXPECT_EQ(imageStore.displayWidth.load(), c.sampleRate / 2) << "a line at 120 lines per minute";
    EXPECT_EQ(window_->Horizontal_Bar()->maximum(), 0);
    const QRect ink = Ink_Box(view->grab().toImage(), 128);
    ASSERT_FALSE(ink.isNull());
    EXPECT_EQ(ink.left(), 0);
    EXPECT_GE(ink.right(), view->width() - 1) << "the line's end in sight";
    const double shown = static_cast<double>(ink.width()) / ink.height();
    EXPECT_NEAR(shown / (1810.0 / c.lines), 1.0, 0.02) << ink.width() << " x " << ink.height();
    EXPECT_TRUE(window_->Menu_Action(kZoomFit)->isChecked());
    Close_Window();
  }
  currentStation.ioc = 576;
}

// Below the picture's own size every zoom shows the mean of what it leaves
// out: lines that alternate black and white become an even grey, in two
// levels as in grey, where dropping lines would leave black or white.
TEST_F(ViewTest, ScaledDownViewsAverageInsteadOfDroppingLines) {
  for (const std::uint32_t bits : {1u, 8u}) {
    Open_Drawn(800, [&] {
      imageStore.bitsPerPixel = bits;
      imageStore.colourCount = bits == 8 ? 256 : 2;
    }, [](std::uint32_t k, std::uint32_t) { return k % 2 == 1; });
    for (const int zoom : {310, 311, 312, kZoomFit}) {
      SCOPED_TRACE(testing::Message() << bits << " bits per pixel, zoom " << zoom);
      Dispatch_Command(zoom, 0);
      const QImage shown = window_->View()->grab().toImage();
      const ViewScale scale = window_->View()->Shown_Scale();
      const int rows = std::min(shown.height(), static_cast<int>(800 * scale.y) - 1);
      const int columns = std::min(shown.width(), static_cast<int>(imageStore.displayWidth.load() * scale.x));
      int outside = 0;
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; x += 7) outside += qGray(shown.pixel(x, y)) < 90 || qGray(shown.pixel(x, y)) > 165;
      }
      EXPECT_EQ(outside, 0) << "of " << rows << " rows";
    }
    Close_Window();
  }
}

// The zoom in force is checked (and the submenu item above it when it is
// not 1:1); no other item shows an empty box. The choice survives rebuilt
// bitmaps and comes back from the profile at the next start.
TEST_F(ViewTest, ZoomChoiceIsCheckedAndKeptInTheProfile) {
  Open(10);
  QAction* submenu = window_->Menu_Action(303);
  EXPECT_TRUE(window_->Menu_Action(313)->isChecked());
  EXPECT_FALSE(submenu->isCheckable()) << "no empty box beside the submenu";
  Dispatch_Command(311, 0);
  EXPECT_TRUE(window_->Menu_Action(311)->isChecked());
  EXPECT_TRUE(submenu->isCheckable() && submenu->isChecked());
  Dispatch_Command(kZoomFit, 0);
  for (int id = 310; id <= 316; ++id) EXPECT_FALSE(window_->Menu_Action(id)->isChecked()) << id;
  EXPECT_TRUE(window_->Menu_Action(kZoomFit)->isChecked());
  EXPECT_TRUE(submenu->isChecked());
  for (int id = 310; id <= 316; ++id) EXPECT_FALSE(window_->Menu_Action(id)->isCheckable()) << "no empty box: " << id;
  // The colour-depth dialog's OK rebuilds the bitmap: the zoom stays.
  {
    ModalAnswerer answer([&](QWidget* dialog) { dialog->findChild<QPushButton*>("id1")->click(); });
    Dispatch_Command(502, 0);
  }
  EXPECT_EQ(imageStore.zoomCommand, kZoomFit);
  EXPECT_TRUE(window_->Menu_Action(kZoomFit)->isChecked());
  Dispatch_Command(312, 0);
  Close_Window();
  std::int32_t stored = 0;
  ASSERT_TRUE(Read_ProfileKey(kKeyZoom, &stored, sizeof stored));
  EXPECT_EQ(stored, 312);
  Start();
  EXPECT_TRUE(window_->Menu_Action(312)->isChecked());
  EXPECT_FALSE(window_->Menu_Action(313)->isChecked());
  EXPECT_EQ(window_->View()->Zoom_Scale().y, 0.5);
}

// During a run the view keeps the newest line in sight; scrolling away
// stops that until the user brings the newest line back into view.
TEST_F(ViewTest, DuringARunTheViewFollowsTheNewestLineUntilTheUserLooksElsewhere) {
  Open(2000);
  receptionState.runActive = 1;
  receptionState.startMode = 4;
  ViewWidget* view = window_->View();
  QScrollBar* v = window_->Vertical_Bar();
  view->Begin_Run();
  const int h = view->height();
  view->Note_RowDelivered(100);
  QCoreApplication::processEvents();
  EXPECT_EQ(v->value(), 0) << "a short picture needs no scrolling";
  view->Note_RowDelivered(1000);
  QCoreApplication::processEvents();
  EXPECT_EQ(v->value(), 1000 - h) << "the newest line at the foot of the view";
  v->triggerAction(QAbstractSlider::SliderPageStepSub);
  const int lookedAt = v->value();
  view->Note_RowDelivered(1100);
  QCoreApplication::processEvents();
  EXPECT_FALSE(view->Following());
  EXPECT_EQ(v->value(), lookedAt) << "the view stays where the user put it";
  v->setSliderPosition(1100 - h + 5);
  v->triggerAction(QAbstractSlider::SliderMove);
  EXPECT_TRUE(view->Following());
  view->Note_RowDelivered(1300);
  QCoreApplication::processEvents();
  EXPECT_EQ(v->value(), 1300 - h);
  // A zoom change during the run keeps following at the new scale.
  Dispatch_Command(312, 0);
  view->Note_RowDelivered(1400);
  QCoreApplication::processEvents();
  EXPECT_EQ(v->value(), std::max(0, 700 - h));
  receptionState.runActive = 0;
  receptionState.startMode = 0;
}

// Pictures of one line and of the whole bitmap, in a tiny and a huge
// window, at the smallest, the fitted and the largest zoom: each paints its
// first line (all black) at the top, and nothing of the store changes.
TEST_F(ViewTest, AnyLengthAnyWindowAnyZoomPaints) {
  for (const std::uint32_t lines : {1u, 2u, 2700u}) {
    Open_Drawn(lines, {}, [](std::uint32_t k, std::uint32_t x) { return k == 1 || x % 3 == 0; });
    const auto before = Whole_Bitmap();
    for (const QSize window : {QSize(160, 200), QSize(2600, 1900)}) {
      window_->resize(window);
      QCoreApplication::processEvents();
      for (const int zoom : {310, kZoomFit, 316}) {
        SCOPED_TRACE(testing::Message() << lines << " lines, " << window.width() << " wide, zoom " << zoom);
        Dispatch_Command(zoom, 0);
        const QImage shown = window_->View()->grab().toImage();
        ASSERT_FALSE(shown.isNull());
        // The top row holds line 1 and, at 1:8, parts of the lines below
        // it, a third of whose pixels are black.
        const double across = imageStore.displayWidth.load() * window_->View()->Shown_Scale().x;
        const int middle = static_cast<int>(std::min<double>(shown.width(), across)) / 2;
        for (const int x : {1, middle}) EXPECT_LT(qGray(shown.pixel(x, 0)), 160) << x;
      }
    }
    EXPECT_EQ(Whole_Bitmap(), before);
    EXPECT_EQ(imageStore.lineCount.load(), lines);
    Close_Window();
  }
}

// "Bitmapbreite bei Empfang auf Fensterbreite setzen" holds for the whole
// run, through repaints, resizes and zoom changes: every delivered line is
// as wide as the view, at the rows' own zoom. After the run the zoom alone
// decides again.
TEST_F(ViewTest, WindowWidthOptionHoldsForTheWholeRun) {
  Open_Drawn(300, [] {
    imageStore.zoomCommand = 313;
    imageStore.lineBlitPoints = 4;
  }, Frame(300));
  receptionState.runActive = 1;
  receptionState.startMode = 4;
  ViewWidget* view = window_->View();
  view->Begin_Run();
  view->Note_RowDelivered(300);
  QCoreApplication::processEvents();
  for (const int width : {0, 700, 1300}) {
    SCOPED_TRACE(width);
    if (width > 0) {
      window_->resize(width, 700);
      QCoreApplication::processEvents();
    }
    for (const int zoom : {313, 314, 312}) {
      Dispatch_Command(zoom, 0);
      const QRect ink = Ink_Box(view->grab().toImage(), 128);
      EXPECT_EQ(ink.left(), 0) << zoom;
      EXPECT_GE(ink.right(), view->width() - 1) << zoom;
      EXPECT_EQ(window_->Horizontal_Bar()->maximum(), 0) << zoom;
      EXPECT_NEAR(ink.height(), 300 * view->Zoom_Scale().y, 2) << zoom;
    }
  }
  receptionState.runActive = 0;
  receptionState.startMode = 0;
  Dispatch_Command(313, 0);
  EXPECT_EQ(window_->Horizontal_Bar()->maximum() + view->width(), 4000) << "1:1 again";
}

}  // namespace
