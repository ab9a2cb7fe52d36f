// Real receptions in the offscreen window: a recorded transmission played
// in real time through the sound card's "file:" device, the demo device,
// closing the window during a run, help, and the program's signals.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>

#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "output/bitmap_file.h"
#include "shell/gui/help.h"
#include "shell/gui/picture_image.h"
#include "shell/gui/view_widget.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "shell/view_zoom.h"
#include "tools/demo_signal.h"
#include "tools/siggen.h"
#include "window_fixture.h"

namespace {

QStringList Saved_Pictures(const std::string& dir) {
  return QDir(QString::fromStdString(dir)).entryList({"MET-*.BMP"}, QDir::Files);
}

// A transmission at 360 lines per minute written to `wav` with the tones
// the discriminator wants without input tuning; no segments when it could
// not be written (the failure is reported).
FaxTransmission Broadcast_At360(std::vector<SignalSegment> segments, const std::string& wav) {
  FaxTransmission tx;
  tx.linesPerMinute = 360;
  tx.segments = std::move(segments);
  EXPECT_EQ(Check_Transmission(tx), "");
  AudioFormat format;
  format.blackHz = 1900;
  format.whiteHz = 1100;
  std::string error;
  if (!Write_Wav(wav, tx, format, error)) {
    ADD_FAILURE() << error;
    tx.segments.clear();
  }
  return tx;
}

// The whole reception in the window at 360 lines per minute: start tone,
// phasing, picture, stop tone; the picture grows in the view and is saved
// under its automatic name at the stop.
TEST_F(WindowTest, LiveRunFromARecordingIsShownAndSaved) {
  const std::string wav = dir_ + "/broadcast.wav";
  const FaxTransmission tx = Broadcast_At360(
      {Silence(0.5), Start_Signal(300, 2.0), Phasing_Lines(20), Picture_Lines(Draw_Block_Picture(80, 24, 7, 4)),
       Stop_Signal(450, 2.0), Constant_Level(1, 1.0)},
      wav);
  ASSERT_FALSE(tx.segments.empty());

  Write_Configured([&] {
    soundDevice = "file:" + wav;
    soundTuning = 0;
    imageStore.lineBlitPoints = 3;
  });
  Start();
  currentStation.drumSpeed = 360;
  currentStation.drumSpeedIndex = 5;
  Dispatch_Command(413, 0);
  ASSERT_EQ(receptionState.runActive.load(), 1u);
  EXPECT_FALSE(Enabled(200)) << "no file commands during a run";
  EXPECT_TRUE(Enabled(402));

  std::uint32_t shownDuringRun = 0;
  const bool saved = Wait_Until(
      [&] {
        shownDuringRun = std::max(shownDuringRun, window_->View()->Delivered_Lines());
        return !Saved_Pictures(dir_).isEmpty();
      },
      static_cast<int>(Transmission_Seconds(tx) * 1000) + 8000);
  ASSERT_TRUE(saved) << "the stop signal saves the picture";
  EXPECT_GT(shownDuringRun, 20u) << "the view showed the lines as they came";
  const QImage shown = window_->View()->grab().toImage();
  int dark = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 400; ++x) dark += qGray(shown.pixel(x, y)) < 128;
  }
  EXPECT_GT(dark, 1000) << "the top of the view shows received lines";

  Dispatch_Command(402, 0);
  EXPECT_EQ(receptionState.runActive.load(), 0u);
  EXPECT_TRUE(Enabled(200));
  const QStringList pictures = Saved_Pictures(dir_);
  ASSERT_EQ(pictures.size(), 1);
  ASSERT_EQ(Load_ImageFile(dir_ + "/" + pictures[0].toStdString()), 0);
  EXPECT_NEAR(static_cast<double>(imageStore.lineCount.load()), 5 + 20 + 24 + 6, 4.0);
}

// A recording that ends without a stop tone is the end of the
// transmission: in each start mode the run ends by itself, the picture in
// progress is saved (automatic saving on) and no line is added after the
// recording's last sample.
TEST_F(WindowTest, TheEndOfARecordingEndsTheRunAndSavesThePicture) {
  struct Case {
    int command;
    std::vector<SignalSegment> segments;
    double expectedLines;  // lines of the saved picture
  };
  const Case cases[] = {
      {413, {Silence(0.5), Start_Signal(300, 2.0), Phasing_Lines(20), Picture_Lines(Draw_Block_Picture(80, 24, 7, 4))},
       5 + 20 + 24},
      {401, {Picture_Lines(Draw_Block_Picture(80, 30, 7, 4))}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string wav = dir_ + "/unended.wav";
    const FaxTransmission tx = Broadcast_At360(c.segments, wav);
    ASSERT_FALSE(tx.segments.empty());
    Write_Configured([&] {
      soundDevice = "file:" + wav;
      soundTuning = 0;
      autoSave = 1;
    });
    Start();
    currentStation.drumSpeed = 360;
    currentStation.drumSpeedIndex = 5;
    Dispatch_Command(c.command, 0);
    ASSERT_EQ(receptionState.runActive.load(), 1u);
    const bool ended = Wait_Until([] { return receptionState.runActive.load() == 0 && !Run_Exists(); },
                                  static_cast<int>(Transmission_Seconds(tx) * 1000) + 5000);
    ASSERT_TRUE(ended) << "the run ends with the recording";
    EXPECT_TRUE(Enabled(200)) << "the file commands are back";
    QCoreApplication::processEvents();
    const QStringList pictures = Saved_Pictures(dir_);
    ASSERT_EQ(pictures.size(), 1) << "the picture in progress is saved";
    const std::uint32_t stored = imageStore.lineCount.load();
    EXPECT_NEAR(static_cast<double>(stored), c.expectedLines, 3.0) << "no lines after the last sample";
    ASSERT_EQ(Load_ImageFile(dir_ + "/" + pictures[0].toStdString()), 0);
    EXPECT_EQ(imageStore.lineCount.load(), stored) << "the saved picture is the one received";
    Close_Window();
    QFile::remove(QString::fromStdString(dir_ + "/" + pictures[0].toStdString()));
  }
}

// The demo reception in a 940 × 440 view at "an Fenster anpassen", sent at
// 360 lines per minute to keep the test short: the whole line stays in
// sight, the received rows keep the chart's true shape (a line of 1810
// picture elements as wide as 1810 lines are high), and the zoom can be
// changed while the lines come in, at any point of a line, without losing
// one of them.
TEST_F(WindowTest, DemoReceptionShowsTheWholeChartAtItsTrueShape) {
  Register_DemoSignal(360);
  Write_Configured([] { autoSave = 1; });
  Start();
  ViewWidget* view = window_->View();
  for (int i = 0; i < 3 && view->size() != QSize(940, 440); ++i) {
    window_->resize(window_->size() + QSize(940, 440) - view->size());
    QCoreApplication::processEvents();
  }
  ASSERT_EQ(view->size(), QSize(940, 440));
  ASSERT_TRUE(window_->Menu_Action(kZoomFit)->isChecked()) << "the demo's zoom";
  currentStation.drumSpeed = 360;
  currentStation.drumSpeedIndex = 5;
  Dispatch_Command(413, 0);
  ASSERT_EQ(receptionState.runActive.load(), 1u);

  ASSERT_TRUE(Wait_Until([&] { return view->Delivered_Lines() > 60; }, 30000)) << "lines arrive";
  for (int id : {300, 303, 310, 313, 316, kZoomFit}) EXPECT_TRUE(window_->Command_Reachable(id)) << id;
  EXPECT_TRUE(window_->Vertical_Bar()->isEnabled());
  // Zoom changes at odd moments, whatever part of a line is being written.
  QScrollBar* v = window_->Vertical_Bar();
  for (const int zoom : {313, 312, 316, 310, kZoomFit, 313, kZoomFit}) {
    Dispatch_Command(zoom, 0);
    EXPECT_EQ(v->maximum() + view->height(), std::max(view->height(), static_cast<int>(2700 * view->Zoom_Scale().y)))
        << zoom;
    EXPECT_EQ(window_->Horizontal_Bar()->maximum(), 0) << "lines as wide as the window at " << zoom;
    Wait_Until([] { return false; }, 37);
  }
  EXPECT_TRUE(window_->Menu_Action(kZoomFit)->isChecked());

  const bool saved = Wait_Until([&] { return !Saved_Pictures(dir_).isEmpty(); }, 40000);
  ASSERT_TRUE(saved) << "the stop signal saves the picture";
  const std::uint32_t lines = imageStore.lineCount.load();
  const QImage stored = Picture_Image(imageStore, imageStore.displayWidth.load(), lines);
  const QImage shown = view->grab().toImage();
  Dispatch_Command(402, 0);

  // Every line reached the store and the view: the 30 phasing lines and
  // the chart's 150, with what the start and stop tones left before and
  // after them (at most their 30 lines each).
  EXPECT_GE(lines, 30u + 150u);
  EXPECT_LE(lines, 30u + 30u + 150u + 30u);
  // The display shows the line before the one written last.
  EXPECT_GE(view->Delivered_Lines() + 2, lines);
  const QRect inStore = Ink_Box(stored, 128);
  ASSERT_FALSE(inStore.isNull());

  const QRect inView = Ink_Box(shown, 200);
  ASSERT_FALSE(inView.isNull());
  EXPECT_EQ(window_->Horizontal_Bar()->maximum(), 0) << "nothing to scroll across";
  EXPECT_GE(inView.left(), 0);
  EXPECT_LE(inView.right(), view->width() - 1);
  EXPECT_NEAR(inView.width(), inStore.width() * 940.0 / imageStore.displayWidth.load(), 3) << "the whole line";
  const double trueShape = inStore.width() * 1810.0 / imageStore.displayWidth.load() / inStore.height();
  const double shownShape = static_cast<double>(inView.width()) / inView.height();
  EXPECT_NEAR(shownShape / trueShape, 1.0, 0.02) << inView.width() << " x " << inView.height() << " shown, "
                                                 << inStore.width() << " x " << inStore.height() << " stored";
  Register_DemoSignal(120);
}

// Closing the window stops the run first: the workers are gone before the
// bitmap and the semaphores are released, and the profile is written.
TEST_F(WindowTest, ClosingDuringARunStopsItFirst) {
  Write_Configured();  // the built-in demo transmission
  Start();
  Dispatch_Command(413, 0);
  ASSERT_EQ(receptionState.runActive.load(), 1u);
  Wait_Until([] { return false; }, 600);
  std::filesystem::remove(dir_ + "/KIVO.INI");
  Close_Window();
  EXPECT_EQ(receptionState.runActive.load(), 0u);
  EXPECT_EQ(receptionState.startMode.load(), 0u);
  EXPECT_EQ(imageStore.bitmap, nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/KIVO.INI"));
}

TEST_F(WindowTest, MissingHelpPagesGiveOneBoxAndHelpCommandsDoNothing) {
  Write_Configured();
  ::setenv("KIVO_HELP_DIR", dir_.c_str(), 1);
  {
    BoxCatcher catcher;
    EXPECT_FALSE(Help_Create());
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].caption, QStringLiteral("KIVO für OS/2 - Hilfe"));
    EXPECT_EQ(catcher.boxes[0].text, QStringLiteral("Hilfe nicht verfügbar. KIVO.HLP"));
    Start();
    for (int command : {901, 902, 903, 904}) Dispatch_Command(command, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->findChild<QTextBrowser*>("helpText"), nullptr);
    EXPECT_EQ(catcher.boxes.size(), 1u);
  }
  ::unsetenv("KIVO_HELP_DIR");
  ASSERT_TRUE(Help_Create()) << "the pages of the source tree";
  Dispatch_Command(904, 0);
  auto* text = window_->findChild<QTextBrowser*>("helpText");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->source().path().endsWith("/40000.html"));
  EXPECT_TRUE(text->toPlainText().contains("F6"));
}

// A page missing from a help folder that exists is the help manager's
// error: its box, then the program goes on without help.
TEST_F(WindowTest, AMissingHelpPageEndsHelp) {
  Write_Configured();
  for (const char* page : {"/index.html", "/100.html"}) {
    std::ofstream(dir_ + page) << "<html><body>KIVO</body></html>";
  }
  ::setenv("KIVO_HELP_DIR", dir_.c_str(), 1);
  ASSERT_TRUE(Help_Create());
  ::unsetenv("KIVO_HELP_DIR");
  Start();
  BoxCatcher catcher;
  Dispatch_Command(904, 0);
  ASSERT_EQ(catcher.boxes.size(), 1u);
  EXPECT_EQ(catcher.boxes[0].caption, QStringLiteral("Fehler 0x1004"));
  EXPECT_EQ(catcher.boxes[0].text, QStringLiteral("Helpmanager"));
  EXPECT_FALSE(Help_Available());
  Dispatch_Command(901, 0);
  EXPECT_EQ(catcher.boxes.size(), 1u);
  EXPECT_EQ(window_->findChild<QTextBrowser*>("helpText"), nullptr);
}

// Every panel the program can ask for has its page.
TEST(HelpPages, EveryPanelHasAPage) {
  const QDir dir(QStringLiteral(KIVO_SOURCE_DIR "/resources/help"));
  for (int panel : {0,     100,   200,   300,   400,   500,   1000,  2000,  3000,  4000,  6000,
                    6100,  7000,  9800,  9850,  20000, 21000, 22000, 30000, 30050, 30100, 30200,
                    30300, 30400, 30500, 30600, 30700, 30800, 30900, 40000}) {
    EXPECT_TRUE(dir.exists(QString::number(panel) + ".html")) << panel;
  }
  EXPECT_TRUE(dir.exists("index.html"));
}

// Runs the program with the demo settings in `dir` for `settleMs`, then
// sends it SIGTERM: it must close as the window's close would (the profile
// written), exit status 0.
void Expect_TerminateClosesInOrder(const QString& dir, int settleMs) {
  QProcess kivo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("KIVO_NO_SPLASH", "1");
  kivo.setProcessEnvironment(env);
  kivo.start(QStringLiteral(KIVO_BINARY_DIR "/kivo"), {"--dir", dir, "--demo"});
  ASSERT_TRUE(kivo.waitForStarted(5000));
  QTest::qWait(settleMs);
  EXPECT_EQ(kivo.state(), QProcess::Running) << "the start must neither hang nor end by itself";
  QFile::remove(dir + "/KIVO.INI");
  ::kill(static_cast<pid_t>(kivo.processId()), SIGTERM);
  ASSERT_TRUE(kivo.waitForFinished(10000));
  EXPECT_EQ(kivo.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(kivo.exitCode(), 0) << kivo.readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(dir + "/KIVO.INI"));
}

// The program itself: SIGTERM during a reception (the demo profile starts
// one at once).
TEST(Program, TerminateSignalClosesLikeTheWindow) {
  char name[] = "/tmp/kivo-program-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const QString dir = QString::fromLatin1(name);
  Expect_TerminateClosesInOrder(dir, 1500);
  QDir(dir).removeRecursively();
}

// SIGTERM while a modal error box is open (here the one that reports the
// pipe in the timer list's place at the start): the box goes, then the
// window, in order; the first signal is enough.
TEST(Program, TerminateSignalClosesInOrderWhileABoxIsOpen) {
  char name[] = "/tmp/kivo-program-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const QString dir = QString::fromLatin1(name);
  const std::string fifo = (dir + "/KIVO-TIM.LST").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Expect_TerminateClosesInOrder(dir, 2500);  // the box about KIVO-TIM.LST is open by then
  // The pipe is still a pipe: it was neither read nor replaced.
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  QDir(dir).removeRecursively();
}

}  // namespace
