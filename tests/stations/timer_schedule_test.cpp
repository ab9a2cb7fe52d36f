#include "stations/timer_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/reception_state.h"
#include "output/picture_state.h"
#include "platform/beep.h"
#include "stations/list_file.h"
#include "station_test_support.h"
#include "support/fake_ui.h"

namespace {

using Commands = std::vector<std::pair<int, std::intptr_t>>;

DateTime At(int hours, int minutes, int seconds = 0) {
  DateTime t{};
  t.hours = static_cast<std::uint8_t>(hours);
  t.minutes = static_cast<std::uint8_t>(minutes);
  t.seconds = static_cast<std::uint8_t>(seconds);
  t.day = 16;
  t.month = 12;
  t.year = 2026;
  t.timeZone = -60;
  return t;
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake_Ui_Reset();
    Timer_ClearSchedule();
    Beep_SetAudible(false);
    Beep_ClearHistory();
    Set_TimerFilePath(dir.File("KIVO-TIM.LST"));
  }
  void TearDown() override {
    if (Timer_IsOn()) Stop_Timer();
    Timer_ClearSchedule();
    Clock_UseSystem();
    RecordFile_FailWritesAfter(-1);
    Set_TimerFilePath("KIVO-TIM.LST");
    receptionState.runActive = 0;
    receptionState.pictureActive = 0;
    receptionState.stopSeen = 0;
  }
  // Looks at the clock at each of the given minutes of one day, in order.
  static void TickThrough(int fromHour, int fromMinute, int toHour, int toMinute) {
    for (int m = fromHour * 60 + fromMinute; m <= toHour * 60 + toMinute; ++m) {
      Timer_Tick(At(m / 60 % 24, m % 60));
    }
  }
  ScratchDir dir;
};

TEST(TimerEntryRules, DurationAndListLine) {
  const struct {
    int sh, sm, eh, em;
    bool withStart;
    std::uint32_t duration;
    const char* line;
  } cases[] = {
      {6, 5, 6, 35, false, 30, "06:05 - 06:35 ( 30 Min)  "},
      {6, 5, 6, 35, true, 30, "06:05 - 06:35 ( 30 Min) mit Startsignal"},
      {10, 50, 11, 20, false, 30, "10:50 - 11:20 ( 30 Min)  "},
      {23, 30, 0, 30, true, 60, "23:30 - 00:30 ( 60 Min) mit Startsignal"},
      {12, 0, 12, 0, false, 0, "12:00 - 12:00 (  0 Min)  "},
      {12, 1, 12, 0, false, 1439, "12:01 - 12:00 ( 1439 Min)  "},  // the blank flag always leaves one
  };
  for (const auto& c : cases) {
    const TimerEntry entry = Make_TimerEntry(c.sh, c.sm, c.eh, c.em, c.withStart);
    EXPECT_EQ(entry.duration, c.duration) << c.line;
    EXPECT_EQ(entry.running, 0);
    EXPECT_EQ(entry.withStartSignal, c.withStart ? 1 : 0);
    EXPECT_EQ(Timer_ListLine(entry), c.line);
  }
}

TEST(TimerEntryRules, ActiveWindowIsTheFirstInListOrder) {
  const std::vector<TimerEntry> entries = {
      Make_TimerEntry(12, 0, 12, 0, false),   // never active
      Make_TimerEntry(23, 30, 0, 30, false),  // across midnight
      Make_TimerEntry(10, 0, 10, 10, false),
      Make_TimerEntry(10, 5, 10, 20, false),
  };
  const struct {
    int minute;
    long active;
  } cases[] = {{12 * 60, -1}, {23 * 60 + 29, -1}, {23 * 60 + 30, 1}, {0, 1}, {29, 1}, {30, -1},
               {9 * 60 + 59, -1}, {10 * 60, 2}, {10 * 60 + 9, 2}, {10 * 60 + 10, 3}, {10 * 60 + 20, -1}};
  for (const auto& c : cases) EXPECT_EQ(Timer_FindActive(entries, c.minute), c.active) << c.minute;
}

// A damaged file can hold what no dialog makes; such an entry must never
// start a reception, and it must not hide a sound window behind it.
TEST(TimerEntryRules, DamagedEntriesAreNeverActive) {
  TimerEntry badHour = Make_TimerEntry(10, 0, 11, 0, false);
  badHour.startHour = 200;
  TimerEntry badMinute = Make_TimerEntry(10, 0, 11, 0, false);
  badMinute.startMinute = 99;
  TimerEntry wholeDay = Make_TimerEntry(10, 0, 11, 0, false);
  wholeDay.duration = 0xFFFFFFFFu;
  const TimerEntry sound = Make_TimerEntry(10, 0, 11, 0, false);
  for (const TimerEntry& damaged : {badHour, badMinute, wholeDay}) {
    for (const int minute : {0, 10 * 60, 10 * 60 + 30, 23 * 60 + 59})
      EXPECT_EQ(Timer_FindActive({damaged}, minute), -1) << minute;
    EXPECT_EQ(Timer_FindActive({damaged, sound}, 10 * 60 + 30), 1);
  }
}

TEST_F(TimerTest, WindowStartsAndEndsOnceEach) {
  for (const bool withStart : {true, false}) {
    SCOPED_TRACE(withStart ? "with start signal" : "without start signal");
    Fake_Ui_Reset();
    Beep_ClearHistory();
    Timer_ClearSchedule();
    Timer_AddEntry(Make_TimerEntry(10, 0, 10, 5, withStart));
    Timer_Tick(At(9, 59, 59));
    EXPECT_TRUE(Fake_Ui_Commands().empty());
    for (int s = 0; s < 3; ++s) Timer_Tick(At(10, 0, s));  // several looks within the first minute
    EXPECT_EQ(Fake_Ui_Commands(), (Commands{{withStart ? 413 : 401, 0}}));
    EXPECT_EQ(Timer_Entries()[0].running, 1);
    EXPECT_EQ(Beep_History(), (std::vector<BeepRecord>{{1000, 100}}));
    TickThrough(10, 1, 10, 4);
    EXPECT_EQ(Fake_Ui_Commands().size(), 1u);
    TickThrough(10, 5, 10, 30);  // no picture arriving: the stop comes at 10:05 sharp
    EXPECT_EQ(Fake_Ui_Commands(), (Commands{{withStart ? 413 : 401, 0}, {402, 0}}));
    EXPECT_EQ(Timer_Entries()[0].running, 0);
    // Idle again: the same window starts again the next day.
    TickThrough(10, 0, 10, 0);
    EXPECT_EQ(Fake_Ui_Commands().size(), 3u);
  }
}

TEST_F(TimerTest, ManualRunStartedAfterTheWindowIsNotStopped) {
  Timer_AddEntry(Make_TimerEntry(10, 50, 11, 20, false));
  TickThrough(10, 49, 11, 21);
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{401, 0}, {402, 0}}));
  receptionState.runActive = 1;  // the user starts a run by hand
  TickThrough(11, 22, 12, 0);
  EXPECT_EQ(Fake_Ui_Commands().size(), 2u);
}

TEST_F(TimerTest, WindowAcrossMidnight) {
  Timer_AddEntry(Make_TimerEntry(23, 30, 0, 30, false));
  EXPECT_EQ(Timer_Entries()[0].duration, 60u);
  TickThrough(23, 0, 23, 29);
  EXPECT_TRUE(Fake_Ui_Commands().empty());
  TickThrough(23, 30, 23, 59);
  TickThrough(0, 0, 0, 29);
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{401, 0}}));
  TickThrough(0, 30, 0, 31);
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{401, 0}, {402, 0}}));
}

TEST_F(TimerTest, EqualTimesNeverStart) {
  Timer_AddEntry(Make_TimerEntry(8, 0, 8, 0, true));
  TickThrough(7, 58, 8, 2);
  EXPECT_TRUE(Fake_Ui_Commands().empty());
}

TEST_F(TimerTest, PictureStillArrivingKeepsTheRunUntilTheStopSignal) {
  Timer_AddEntry(Make_TimerEntry(10, 0, 10, 5, true));
  TickThrough(10, 0, 10, 1);
  receptionState.runActive = 1;
  receptionState.pictureActive = 1;  // a start signal came, lines are being written
  TickThrough(10, 2, 10, 7);
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{413, 0}}));
  TimerEntry entry = Timer_Entries()[0];
  EXPECT_EQ(entry.stopHour, 10);
  EXPECT_EQ(entry.stopMinute, 7);  // the shown stop time follows the clock
  EXPECT_EQ(entry.duration, 5u);   // the window itself is unchanged
  EXPECT_EQ(entry.running, 1);

  receptionState.stopSeen = 1;
  Timer_Tick(At(10, 8));
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{413, 0}, {402, 0}}));
  EXPECT_EQ(Timer_Entries()[0].running, 0);
}

TEST_F(TimerTest, RunWaitingForAStartSignalEndsWithItsWindow) {
  Timer_AddEntry(Make_TimerEntry(10, 0, 10, 5, true));
  TickThrough(10, 0, 10, 1);
  receptionState.runActive = 1;  // waiting for the start signal: no picture yet
  TickThrough(10, 2, 10, 5);
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{413, 0}, {402, 0}}));
}

TEST_F(TimerTest, OverlappingSecondWindowTakesOverTheRun) {
  Timer_AddEntry(Make_TimerEntry(10, 0, 10, 10, false));
  Timer_AddEntry(Make_TimerEntry(10, 5, 10, 20, true));
  TickThrough(10, 0, 10, 9);  // the first wins while both are open
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{401, 0}}));
  Timer_Tick(At(10, 10));
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{401, 0}, {413, 0}}));  // no stop between the two
  std::vector<TimerEntry> entries = Timer_Entries();
  EXPECT_EQ(entries[0].running, 0);
  EXPECT_EQ(entries[1].running, 1);
  TickThrough(10, 11, 10, 20);
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{401, 0}, {413, 0}, {402, 0}}));
  // Both are idle again and start the next day.
  Timer_Tick(At(10, 0));
  EXPECT_EQ(Fake_Ui_Commands().back(), (std::pair<int, std::intptr_t>{401, 0}));
}

TEST_F(TimerTest, DeletingEntriesKeepsTheRunningWindowInView) {
  Timer_AddEntry(Make_TimerEntry(8, 0, 8, 30, false));
  Timer_AddEntry(Make_TimerEntry(10, 0, 10, 5, false));
  Timer_Tick(At(10, 0));
  ASSERT_EQ(Timer_RemoveEntry(0), 0);  // an entry before the running one goes
  TickThrough(10, 1, 10, 5);
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{401, 0}, {402, 0}}));

  Timer_Tick(At(10, 0));  // started again; now the running window itself is deleted
  ASSERT_EQ(Timer_RemoveEntry(0), 0);
  TickThrough(10, 1, 10, 6);
  EXPECT_EQ(Fake_Ui_Commands().size(), 3u);  // nothing left to end it
  EXPECT_EQ(Timer_RemoveEntry(0), -102);
}

// The timer dialog's Abbruch puts back the schedule it opened with; a
// window the timer started meanwhile stays the running one (it is neither
// started twice nor left without its stop).
TEST_F(TimerTest, RestoredScheduleKeepsTheWindowThatRunsNow) {
  Timer_AddEntry(Make_TimerEntry(8, 0, 8, 30, false));
  Timer_AddEntry(Make_TimerEntry(10, 0, 10, 5, false));
  const std::vector<TimerEntry> opened = Timer_Entries();
  Timer_AddEntry(Make_TimerEntry(9, 0, 9, 30, true));
  ASSERT_EQ(Timer_RemoveEntry(0), 0);
  Timer_Tick(At(10, 0));  // starts the 10:00 window, now at position 0
  Timer_RestoreEntries(opened);
  const std::vector<TimerEntry> restored = Timer_Entries();
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(Timer_ListLine(restored[0]), Timer_ListLine(opened[0]));
  EXPECT_EQ(restored[0].running, 0);
  EXPECT_EQ(restored[1].running, 1);
  TickThrough(10, 1, 10, 6);
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{401, 0}, {402, 0}}));
}

TEST_F(TimerTest, ScheduleFileRoundTripAndSizeRule) {
  Timer_AddEntry(Make_TimerEntry(6, 5, 6, 35, false));
  Timer_AddEntry(Make_TimerEntry(23, 30, 0, 30, true));
  Timer_Tick(At(6, 10));  // the first is running when the file is written
  ASSERT_EQ(Save_TimerSchedule(), 1);
  std::string bytes = ReadBytes(Timer_FilePath());
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(bytes[4], 1);     // running stored as it stands
  EXPECT_EQ(bytes[12], 6);    // startHour
  EXPECT_EQ(bytes[15], 35);   // stopMinute
  EXPECT_EQ(bytes[16], 30);   // duration, little-endian
  EXPECT_EQ(bytes[28], 1);    // withStartSignal of the second

  WriteBytes(Timer_FilePath(), bytes + std::string(5, 'x'));  // a short tail is ignored
  Read_TimerSchedule();
  const std::vector<TimerEntry> entries = Timer_Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].running, 0);  // an earlier session's mark is not kept
  EXPECT_EQ(Timer_ListLine(entries[0]), "06:05 - 06:35 ( 30 Min)  ");
  EXPECT_EQ(Timer_ListLine(entries[1]), "23:30 - 00:30 ( 60 Min) mit Startsignal");

  Set_TimerFilePath(dir.File("missing.LST"));
  Read_TimerSchedule();
  EXPECT_EQ(Timer_EntryCount(), 0u);
  EXPECT_TRUE(Fake_Ui_ErrorBoxes().empty());
}

TEST_F(TimerTest, FailedWriteKeepsThePreviousScheduleFile) {
  Timer_AddEntry(Make_TimerEntry(6, 5, 6, 35, false));
  ASSERT_EQ(Save_TimerSchedule(), 1);
  const std::string before = ReadBytes(Timer_FilePath());
  for (int i = 0; i < 4; ++i) Timer_AddEntry(Make_TimerEntry(i, 0, i, 30, true));
  RecordFile_FailWritesAfter(30);
  EXPECT_EQ(Save_TimerSchedule(), 0);
  EXPECT_EQ(ReadBytes(Timer_FilePath()), before);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"KIVO-TIM.LST"});
  ASSERT_EQ(Fake_Ui_ErrorBoxes().size(), 1u);
  EXPECT_EQ(Fake_Ui_ErrorBoxes()[0].second, "[112] Diskette ist voll");
}

TEST_F(TimerTest, PaneTexts) {
  const struct {
    bool on, alive, pictureActive, stopSeen;
    const char* text;  // nullptr: the pane keeps its text
  } cases[] = {
      {false, false, false, false, "Schaltuhr aus"},   {true, false, false, false, "Schaltuhr wartet"},
      {true, true, true, false, "Schaltuhr aktiv"},    {false, true, true, false, "Schaltuhr aus"},
      {true, true, false, true, "Schaltuhr wartet"},   {false, true, false, true, "Schaltuhr aus"},
      {true, true, false, false, nullptr},             {false, true, false, false, nullptr},
  };
  for (const auto& c : cases) {
    if (c.on != Timer_IsOn()) Start_Timer();
    ASSERT_EQ(Timer_IsOn(), c.on);
    receptionState.pictureActive = c.pictureActive;
    receptionState.stopSeen = c.stopSeen;
    const char* text = Timer_PaneText(c.alive);
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.text);
    }
  }
}

// The live thread with a set clock: it must find the window by itself.
class TimerThreadTest : public TimerTest {
 protected:
  // Waits until the thread has looked at the clock twice after the call
  // (so at least once at the time set before it).
  static void LetThreadLook() {
    const std::uint64_t start = Timer_TickCount();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Timer_TickCount() < start + 2 && std::chrono::steady_clock::now() < limit) {
      Timer_Wake();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(Timer_TickCount(), start + 2);
  }
};

TEST_F(TimerThreadTest, PostsStartAndStopAtTheSetTimes) {
  Timer_AddEntry(Make_TimerEntry(10, 0, 10, 5, true));
  Clock_Set(At(9, 59, 59));
  pictureSaved = true;
  ASSERT_EQ(Timer_Command(416), 1);
  EXPECT_FALSE(pictureSaved);
  EXPECT_TRUE(Timer_IsOn());
  EXPECT_TRUE(Fake_Ui().menuEnabled[420]);
  EXPECT_FALSE(Fake_Ui().menuEnabled[416]);
  LetThreadLook();
  EXPECT_TRUE(Fake_Ui_Commands().empty());

  Clock_Set(At(10, 0, 0));
  LetThreadLook();
  LetThreadLook();
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{413, 0}}));

  Clock_Set(At(10, 5, 0));
  LetThreadLook();
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{413, 0}, {402, 0}}));

  ASSERT_EQ(Timer_Command(420), 0);  // the same toggle switches it off
  EXPECT_FALSE(Timer_IsOn());
  EXPECT_TRUE(Fake_Ui().menuEnabled[416]);
  EXPECT_FALSE(Fake_Ui().menuEnabled[420]);
}

TEST_F(TimerThreadTest, SwitchingOffDuringAWindow) {
  Timer_AddEntry(Make_TimerEntry(10, 0, 10, 5, false));
  Clock_Set(At(10, 1, 0));
  ASSERT_EQ(Start_Timer(), 1);
  LetThreadLook();
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{401, 0}}));
  ASSERT_EQ(Timer_Entries()[0].running, 1);

  Stop_Timer();
  EXPECT_FALSE(Timer_IsOn());
  EXPECT_EQ(Timer_Entries()[0].running, 0);
  const std::uint64_t ticks = Timer_TickCount();
  Clock_Set(At(10, 5, 0));
  Timer_Wake();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Timer_TickCount(), ticks);  // the thread is gone
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{401, 0}}));

  // Switched on again inside the window, it starts the window anew.
  Clock_Set(At(10, 3, 0));
  ASSERT_EQ(Start_Timer(), 1);
  LetThreadLook();
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{401, 0}, {401, 0}}));
  Timer_Shutdown();
  EXPECT_FALSE(Timer_IsOn());
}

TEST_F(TimerThreadTest, EntriesAddedWhileTheTimerRunsTakePart) {
  Clock_Set(At(14, 0, 30));
  ASSERT_EQ(Start_Timer(), 1);
  for (int i = 0; i < 50; ++i) {
    Timer_AddEntry(Make_TimerEntry(15, i % 60, 16, 0, false));
    if (i % 10 == 9) Timer_RemoveEntry(0);
  }
  Timer_AddEntry(Make_TimerEntry(13, 59, 14, 2, false));
  LetThreadLook();
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{401, 0}}));
}

}  // namespace
