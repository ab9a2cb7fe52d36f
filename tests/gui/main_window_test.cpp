// The desktop program's main window: start-up with and without a profile,
// the enabling rules, autostart, the accelerators, the status panes, the
// error reports and the layout.
#include <QAction>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QKeySequence>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/reception_state.h"
#include "platform/beep.h"
#include "platform/crit_sec.h"
#include "resources/menu_table.h"
#include "shell/error_reports.h"
#include "shell/gui/view_widget.h"
#include "shell/image_store.h"
#include "shell/status_panes.h"
#include "shell/ui.h"
#include "stations/station_entry.h"
#include "window_fixture.h"

namespace {

// Gives the first visible top-level widget with this object name, or null. A dialog that still
// exists but is hidden counts as absent, so the callers can test for "no warning" with a plain
// null comparison.
QWidget* Top_Level(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return widget;
  }
  return nullptr;
}

TEST_F(WindowTest, FirstStartWithoutProfileWarnsAndClosingWritesTheWholeProfile) {
  // Start-up is expected to beep exactly twice, and the history is compared as a whole, so beeps
  // recorded earlier must be gone before Start().
  Beep_ClearHistory();
  Start();
  ASSERT_NE(Top_Level("id9970"), nullptr) << "the warning dialog is shown";
  EXPECT_EQ(Beep_History(), (std::vector<BeepRecord>{{1000, 100}, {1000, 100}}));
  for (int id : {200, 300, 400}) EXPECT_FALSE(Enabled(id)) << id;
  for (int id : {500, 900, 504}) EXPECT_TRUE(Enabled(id)) << id;
  for (int id : {9801, 9803, 9804, 9808, 9809, 9815, 9816}) EXPECT_FALSE(Bar_Enabled(id)) << id;

  // Closing is what writes the profile, so the file may only be opened after this call.
  Close_Window();
  std::ifstream file(dir_ + "/KIVO.INI");
  std::stringstream text;
  text << file.rdbuf();
  for (const char* key :
       {kKeyWindow, kKeyPort, kKeyPortIndex, kKeyReceiverBinding, kKeyBitmapWidth, kKeyColourCount, kKeyStartStop,
        kKeyReceiverSetting, kKeyCommands, kKeyPriority, kKeyAutoSave, kKeyLineBlitPoints, kKeyCorrectionPositions,
        kKeyCorrectionTable, kKeyConverterType, kKeyBitsPerPixel, kKeyAutoStart, kKeySoundInput, kKeyFilmFrameRate,
        kKeyFilmWidth, kKeyFilmHeight}) {
    // The appended " =" stops a longer key that merely begins with the same characters from
    // standing in for the one sought.
    EXPECT_NE(text.str().find(std::string(key) + " ="), std::string::npos) << key;
  }
  SWP placement{};
  EXPECT_EQ(Read_Profile(placement), 1) << "every required key is there";
  EXPECT_GT(placement.cx, 0);
}

// One start configuration and the command ids expected on and off under it. Ids left out of the
// lists are simply not checked. Menu ids go through Enabled(), the 98xx ids of the bar through
// Bar_Enabled().
struct RuleCase {
  const char* name;
  std::uint8_t converter;
  bool portSet;
  bool commandsAccepted;
  bool receiver;
  std::vector<int> menuOn, menuOff, barOn, barOff;
};

TEST_F(WindowTest, EnablingRulesAtWindowCreation) {
  const RuleCase cases[] = {
      {"sound card",
       4, true, false, false,
       {200, 300, 400, 418, 401, 414, 412, 413, 415, 404, 507, 406},
       {403, 505, 201, 202, 416, 402, 204},
       {9803, 9816, 9815, 9818, 9810},
       {9801, 9802, 9804, 9806, 9807, 9808, 9809, 9817}},
      {"serial data, commands accepted, receiver",
       3, true, true, true,
       {200, 300, 400, 401, 413, 403, 404, 505},
       {415, 201, 202},
       {9803, 9816, 9815},
       {9801, 9804, 9808, 9810, 9817, 9818}},
      {"comparator without a port",
       1, false, false, false,
       {200, 300, 400},
       {401, 414, 412, 413, 403, 404, 415, 505},
       {},
       {9803, 9816, 9815, 9818, 9810}},
  };
  // Each case goes through a full start and close, because the rules are tested as they stand
  // right after the window is created.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Write_Configured([&] {
      converterType = c.converter;
      // A baud rate of 0 is how a case says that no port is set; the other port settings stay as
      // configured.
      if (!c.portSet) serialPortSettings.baudRate = 0;
      commandSettings.commandsAccepted = c.commandsAccepted ? 1 : 0;
      // A receiver takes three fields together: the driver's name, its index and the enabled flag.
      if (c.receiver) {
        std::snprintf(receiverBinding.driverName, sizeof receiverBinding.driverName, "rig_nrd");
        receiverBinding.driverIndex = 0;
        receiverBinding.receiverEnabled = 1;
      }
    });
    Start();
    EXPECT_EQ(Top_Level("id9970"), nullptr) << "no warning once configured";
    for (int id : c.menuOn) EXPECT_TRUE(Enabled(id)) << "menu " << id;
    for (int id : c.menuOff) EXPECT_FALSE(Enabled(id)) << "menu " << id;
    for (int id : c.barOn) EXPECT_TRUE(Bar_Enabled(id)) << "bar " << id;
    for (int id : c.barOff) EXPECT_FALSE(Bar_Enabled(id)) << "bar " << id;
    // The demo's zoom: the whole chart in the window.
    EXPECT_TRUE(window_->Menu_Action(317)->isChecked());
    EXPECT_FALSE(window_->Menu_Action(313)->isChecked());
    EXPECT_FALSE(window_->Menu_Action(508)->isChecked());
    EXPECT_EQ(window_->Menu_Action(506)->text(), QStringLiteral("Abgleich - 120 Upm"));
    EXPECT_EQ(window_->Menu_Action(507)->text(), QStringLiteral("Abgleich löschen - 120 Upm"));
    // Only the second case accepts commands, so these two texts are checked there alone. The part
    // after the tab is the key shown beside the menu item.
    if (c.commandsAccepted) {
      EXPECT_EQ(window_->Menu_Action(403)->text(), QStringLiteral("Hub (150 Hz)...\tF8"));
      // The modulation in force (FM), as button 9815 shows it.
      EXPECT_EQ(window_->Menu_Action(404)->text(), QStringLiteral("Modulation: FM\tUmsch+F8"));
    }
    Close_Window();
  }
}

TEST_F(WindowTest, AutostartPostsTheAutomaticStartOnce) {
  Write_Configured([] { autoStart = 1; });
  // The hook has to be in place before Start(), since the automatic start is posted during
  // start-up and would otherwise go unrecorded.
  Set_CommandHook(Record_AndConsume);
  Start();
  // The condition is never true, so the wait lasts its full time. That gives a second, unwanted
  // start the chance to arrive and be counted.
  Wait_Until([] { return false; }, 400);
  int starts = 0;
  // The comparison adds 1 for each 413 and 0 for other commands, so unrelated commands do not
  // disturb the count.
  for (const auto& [command, param] : Recorded_Commands()) starts += command == 413;
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(window_->Menu_Action(508)->isChecked());
}

TEST_F(WindowTest, EveryAcceleratorReachesItsCommand) {
  Write_Configured();
  Start();
  Set_CommandHook(Record_AndConsume);
  // A key whose item is disabled sends nothing, so every item is enabled first. Separators share
  // one marker id and have no action to enable.
  for (const MenuItemDef& item : Menu_Tree()) {
    if (item.id != kMenuSeparator) window_->Menu_Action(item.id)->setEnabled(true);
  }
  for (const AcceleratorDef& a : Accelerator_Table()) {
    // Emptied for each key, so that a size of 1 below means this key alone sent exactly one
    // command.
    Recorded_Commands().clear();
    const QKeyCombination key = QKeySequence(QString::fromLatin1(a.key))[0];
    QTest::keyClick(window_->View(), key.key(), key.keyboardModifiers());
    // This must stop the test on failure, because the next line reads element 0.
    ASSERT_EQ(Recorded_Commands().size(), 1u) << a.key;
    EXPECT_EQ(Recorded_Commands()[0].first, a.command) << a.key;
  }
  // A key whose menu item is disabled sends nothing (F11 outside a run).
  window_->Menu_Action(410)->setEnabled(false);
  Recorded_Commands().clear();
  QTest::keyClick(window_->View(), Qt::Key_F11);
  EXPECT_TRUE(Recorded_Commands().empty());
  // Help that reaches the window itself only beeps.
  Beep_ClearHistory();
  QTest::keyClick(window_->View(), Qt::Key_F1);
  EXPECT_TRUE(Recorded_Commands().empty());
  EXPECT_EQ(Beep_History(), (std::vector<BeepRecord>{{1000, 100}}));
}

TEST_F(WindowTest, StatusPanesWithoutARun) {
  Write_Configured();
  Start();
  // These globals change behind the window's back after it has started; the panes show them only
  // after Refresh_Status().
  converterType = 3;
  portIndex = 1;
  serialPortSettings.baudRate = 9600;
  serialPortSettings.dataBits = 8;
  DateTime now{};
  now.hours = 14;
  now.minutes = 5;
  now.seconds = 9;
  now.day = 16;
  now.month = 12;
  now.year = 2026;
  // A fixed clock makes the pane's text predictable: 14, 5 and 9 become "14:05:09". The port index
  // counts from 0, so index 1 reads "COM2".
  Clock_Set(now);
  Set_DisplayWidth(imageStore, 905);
  imageStore.colourCount = 16;
  imageStore.zoom = 0.5f;
  window_->Refresh_Status();
  EXPECT_EQ(window_->Pane(9813)->text(), QStringLiteral("14:05:09 - COM2: 9600 bps 8 Bits V24-seriell"));
  EXPECT_EQ(window_->Pane(9812)->text(), QStringLiteral("905 Pixel 16 Farben 0.50 fach"));
  EXPECT_EQ(window_->Pane(9814)->text(), QStringLiteral("angehalten"));
  EXPECT_EQ(window_->Pane(9819)->text(), QStringLiteral("Schaltuhr aus"));
  // The port settings are still filled in here; the converter type alone decides that the pane
  // names the sound card instead of the port.
  converterType = 4;
  window_->Refresh_Status();
  EXPECT_EQ(window_->Pane(9813)->text(), QStringLiteral("14:05:09 - Soundblaster"));
}

TEST_F(WindowTest, ErrorReportsShowTheirTextAndHoldTheReceptionThreads) {
  Write_Configured();
  Start();
  // Starts as true, the failing value, so the test also fails if the catcher's callback never
  // runs.
  bool otherThreadGotIn = true;
  BoxCatcher catcher([&] {
    // The attempt must come from a second thread: the one showing the box already holds the
    // section, so its own attempt would prove nothing about the others.
    std::thread probe([&] {
      otherThreadGotIn = Crit_Sec().try_lock();
      if (otherThreadGotIn) Crit_Sec().unlock();
    });
    // Joined inside the callback, so the attempt is over while the box is still open and its
    // result can be read afterwards.
    probe.join();
  });
  // Three calls, two boxes: 1031 gives "[031]" with the name of the failed call, 7 gives a box
  // with an empty text, and 1500 returns 0 and opens none.
  EXPECT_EQ(Dos_Error_Report(31 + 1000), 1);
  EXPECT_EQ(Dos_Error_Report(7), 1);
  EXPECT_EQ(Dos_Error_Report(1500), 0);
  ASSERT_EQ(catcher.boxes.size(), 2u);
  EXPECT_EQ(catcher.boxes[0].caption, QStringLiteral("DOS-Control-Fehler"));
  EXPECT_EQ(catcher.boxes[0].text, QStringLiteral("[031] allgemeiner Fehler (SET_BAUDRATE)"));
  EXPECT_EQ(catcher.boxes[1].caption, QStringLiteral("DOS-Control-Fehler"));
  EXPECT_EQ(catcher.boxes[1].text, QString());
  EXPECT_FALSE(otherThreadGotIn) << "the critical section is held while the box is open";
}

// A command that arrives while a box is open runs after it has closed:
// the box holds the critical section, and a stop handled meanwhile would
// wait for workers that wait for that section.
TEST_F(WindowTest, CommandsPostedWhileABoxIsOpenRunAfterIt) {
  Write_Configured();
  Start();
  // 99 is neither state of the setting, so it would show that the callback never ran.
  std::uint32_t autoStartWhileOpen = 99;
  BoxCatcher catcher([&] {
    Post_Command(508, 0);
    // Gives the posted command every chance to run while the box is open; autoStart must still be
    // 0 right after.
    QCoreApplication::processEvents();
    autoStartWhileOpen = autoStart;
  });
  Dos_Error_Report(5);
  ASSERT_EQ(catcher.boxes.size(), 1u);
  EXPECT_EQ(autoStartWhileOpen, 0u);
  ASSERT_TRUE(Wait_Until([] { return autoStart == 1; }, 2000));
  EXPECT_TRUE(window_->Menu_Action(508)->isChecked());
}

TEST_F(WindowTest, BarsStayGluedToTheClientAreaWhenResized) {
  Write_Configured();
  Start();
  for (const QSize size : {QSize(900, 500), QSize(1100, 800)}) {
    window_->resize(size);
    // Lets the resize and the layout take effect before the geometries are read.
    QCoreApplication::processEvents();
    QWidget* bar = window_->Control_Bar();
    QWidget* status = window_->Status_Bar();
    QWidget* view = window_->View();
    // QRect::bottom() is the last row inside the rectangle: a bar at row 0 with height 40 has
    // bottom 39, and the view must begin at 40. right() works the same way for columns.
    EXPECT_EQ(bar->geometry().bottom() + 1, view->geometry().top());
    EXPECT_EQ(view->geometry().bottom() + 1, status->geometry().top());
    EXPECT_EQ(status->geometry().bottom() + 1, window_->Horizontal_Bar()->geometry().top());
    EXPECT_EQ(bar->width(), view->width());
    EXPECT_EQ(status->width(), view->width());
    EXPECT_EQ(window_->Vertical_Bar()->geometry().right() + 1, window_->centralWidget()->width());
  }
}

TEST_F(WindowTest, CalibrationClearAndAutostartCommands) {
  Write_Configured();
  Start();
  for (int speed = 0; speed < 6; ++speed) {
    // Rows get the values 1 to 6, none of them 0, so a cleared row and a mixed-up row both show.
    // After the command the stored rows must read 1, 2, 0, 4, 5, 6.
    for (int i = 0; i < 10; ++i) correctionTable[speed][i] = static_cast<std::int16_t>(speed + 1);
  }
  Dispatch_Command(507, 0);
  EXPECT_FALSE(Enabled(507));
  std::int16_t stored[6][10]{};
  ASSERT_TRUE(Read_ProfileKey(kKeyCorrectionTable, stored, sizeof stored));
  for (int speed = 0; speed < 6; ++speed) {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(stored[speed][i], speed == 2 ? 0 : speed + 1) << speed << " " << i;
  }

  // 7 is a value the switch never takes, so a read that left the variable alone would be noticed.
  std::uint32_t before = 7;
  ASSERT_TRUE(Read_ProfileKey(kKeyAutoStart, &before, sizeof before));
  Dispatch_Command(508, 0);
  std::uint32_t after = 7;
  ASSERT_TRUE(Read_ProfileKey(kKeyAutoStart, &after, sizeof after));
  EXPECT_EQ(after, before == 1 ? 0u : 1u);
  EXPECT_EQ(window_->Menu_Action(508)->isChecked(), after == 1);
  // The second switch must bring back both the stored value and the check mark, which shows that
  // the command toggles rather than sets.
  Dispatch_Command(508, 0);
  ASSERT_TRUE(Read_ProfileKey(kKeyAutoStart, &after, sizeof after));
  EXPECT_EQ(after, before);
  EXPECT_EQ(window_->Menu_Action(508)->isChecked(), before == 1);
}

TEST_F(WindowTest, WindowPlacementIsKeptInTheProfile) {
  Write_Configured();
  Start();
  // Within the offscreen screen (a placement beyond it is fitted into it),
  // as far as the window's smallest width allows.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // On a screen 800 wide this gives width 700 and left 60; on one 640 wide, 580 and 60, as long as
  // the window's smallest width is below that.
  const int width = std::max(window_->minimumSizeHint().width(), std::min(area.width() - 60, 700));
  const int left = std::max(0, std::min(60, area.width() - width));
  window_->move(left, 50);
  window_->resize(width, 355);
  QCoreApplication::processEvents();
  // Placement and frame are taken while the window is open, to compare with the stored record and
  // with the window opened next.
  const SWP placed = window_->Placement();
  const QRect frame = window_->frameGeometry();
  Close_Window();
  SWP stored{};
  ASSERT_TRUE(Read_ProfileKey(kKeyWindow, &stored, sizeof stored));
  EXPECT_EQ(stored.cx, width);
  EXPECT_EQ(stored.cy, 355);
  EXPECT_EQ(stored.x, placed.x);
  EXPECT_EQ(stored.y, placed.y);
  Start();
  EXPECT_EQ(window_->size(), QSize(width, 355));
  EXPECT_EQ(window_->frameGeometry().topLeft(), frame.topLeft());
}

// A damaged "KIVO-Fenster" (sizes near the 32-bit limits, a place far off
// the screen) opens a window that fits the screen and can be seen.
TEST_F(WindowTest, DamagedPlacementOpensAWindowOnTheScreen) {
  const struct {
    const char* name;
    std::int32_t cx, cy, x, y;
  } cases[] = {{"huge", 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
               {"huge, negative place", 2000000000, 2000000000, -2147483647 - 1, -2147483647 - 1},
               {"off the screen", 500, 300, 90000, -90000},
               {"tiny", 1, 1, 10, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write_Configured();
    SWP damaged{};
    damaged.cx = c.cx;
    damaged.cy = c.cy;
    damaged.x = c.x;
    damaged.y = c.y;
    // Written after Write_Configured(), so only the placement is damaged and the rest of the
    // profile stays valid.
    ASSERT_EQ(Write_ProfileKey(kKeyWindow, &damaged, sizeof damaged), 0u);
    Start();
    ASSERT_NE(window_, nullptr);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(window_->isVisible());
    // The smallest size of the window may exceed a small screen, so the larger of the two is the
    // limit.
    EXPECT_LE(window_->width(), std::max(area.width(), window_->minimumSizeHint().width()));
    EXPECT_LE(window_->height(), std::max(area.height(), window_->minimumSizeHint().height()));
    // Aimed at the 1 by 1 case: the window must open at least 320 wide, or as wide as a narrower
    // screen.
    EXPECT_GE(window_->width(), std::min(320, area.width()));
    EXPECT_TRUE(area.intersects(window_->geometry())) << window_->geometry().x() << "," << window_->geometry().y();
    Close_Window();
  }
}

// A damaged "KIVO-BMP_CX" says so once and the window opens with the
// converter's width, instead of failing for memory at every start.
TEST_F(WindowTest, DamagedBitmapWidthStillOpensTheWindow) {
  Write_Configured();
  const std::uint32_t damaged = 0xFFFFFFF0u;
  ASSERT_EQ(Write_ProfileKey(kKeyBitmapWidth, &damaged, sizeof damaged), 0u);
  // Must exist before Start(), because the message box opens during start-up.
  BoxCatcher catcher;
  Start();
  ASSERT_NE(window_, nullptr);
  EXPECT_TRUE(window_->isVisible());
  ASSERT_EQ(catcher.boxes.size(), 1u);
  EXPECT_TRUE(catcher.boxes[0].text.contains("KIVO-BMP_CX")) << catcher.boxes[0].text.toStdString();
  EXPECT_EQ(imageStore.width, 8000u);
  EXPECT_NE(imageStore.bitmap, nullptr);
}

}  // namespace

namespace {

// A save killed half-way leaves its temporary file; the next start of the
// window removes it (a process that no longer runs wrote it).
TEST_F(WindowTest, StartRemovesTemporaryFilesOfAKilledSave) {
  Write_Configured();
  const std::string stale = dir_ + "/.kivo-save-999999999-abcdef12.tmp";
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the window starts.
  std::ofstream(stale) << "half a picture";
  const std::string keep = dir_ + "/MET-161226-1000.BMP";
  std::ofstream(keep) << "a picture";
  Start();
  EXPECT_FALSE(std::filesystem::exists(stale));
  // An ordinary picture in the same directory must survive, so the clean-up has to go by the name.
  EXPECT_TRUE(std::filesystem::exists(keep));
}

}  // namespace

namespace {

// The timer dialog, like the other commands of "~Fax", starts from the
// picture's top left: the scroll bars are set up before it opens.
TEST_F(WindowTest, TimerDialogCommandSetsTheScrollBarsUp) {
  Write_Configured();
  Start();
  window_->resize(400, 300);
  // Sets the ranges for the small window first. setValue() cuts a value to the range, so without
  // room beyond 100 the final check for 0 would prove little.
  window_->Setup_ScrollBars();
  ASSERT_GT(window_->Vertical_Bar()->maximum(), 100);
  window_->Vertical_Bar()->setValue(100);
  window_->Horizontal_Bar()->setValue(50);
  bool opened = false;
  {
    // Set up before the command is dispatched, since the modal dialog holds Dispatch_Command()
    // until the answerer closes it.
    ModalAnswerer answer([&](QWidget* modal) {
      opened = modal->objectName() == "id1100";
      modal->close();
    });
    Dispatch_Command(418, 0);
  }
  EXPECT_TRUE(opened);
  EXPECT_EQ(window_->Vertical_Bar()->value(), 0);
  EXPECT_EQ(window_->Horizontal_Bar()->value(), 0);
}

}  // namespace
