/*
 * Drives the timer dialog by its control ids with a fixed clock and compares the list, the
 * schedule in memory and the schedule file. Adding and deleting change the global schedule at
 * once; OK writes it to the file, and Abbruch or Escape brings the former schedule back. Entries a
 * test wants listed from the start must therefore be added before Open.
 */
#include "stations/gui/station_dialogs.h"

// The core headers come before Qt's (Qt's "signals" macro).
#include "engine/reception_state.h"
#include "stations/list_file.h"
#include "stations/timer_schedule.h"
#include "../station_test_support.h"
#include "support/fake_ui.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSpinBox>
#include <QTest>

#include "dialog_test_support.h"

namespace {

DateTime At(int hours, int minutes) {
  DateTime t{};
  t.hours = static_cast<std::uint8_t>(hours);
  t.minutes = static_cast<std::uint8_t>(minutes);
  t.day = 16;
  t.month = 12;
  t.year = 2026;
  return t;
}

// The schedule, its path, the clock and the running timer are global, so each test starts with an
// empty schedule and a scratch file and leaves nothing switched on.
class TimerDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake_Ui_Reset();
    Timer_ClearSchedule();
    Set_TimerFilePath(dir.File("KIVO-TIM.LST"));
    // Fixed at noon so that the window chosen on opening does not depend on when the test runs.
    Clock_Set(At(12, 0));
  }
  void TearDown() override {
    // Switched off before the schedule is cleared, so the timer is not left running without
    // entries.
    if (Timer_IsOn()) Stop_Timer();
    Timer_ClearSchedule();
    Clock_UseSystem();
    RecordFile_FailWritesAfter(-1);
    Set_TimerFilePath("KIVO-TIM.LST");
  }
  std::unique_ptr<QDialog> Open() {
    std::unique_ptr<QDialog> dialog(Create_TimerDialog(nullptr));
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
  }
  // Fills in one window and takes it over with button 1109. The check box is set on each call
  // because it would otherwise keep the state of the window before.
  static void Add(QDialog* dialog, int sh, int sm, int eh, int em, bool withStart) {
    Control<QSpinBox>(dialog, 1106)->setValue(sh);
    Control<QSpinBox>(dialog, 1107)->setValue(sm);
    Control<QSpinBox>(dialog, 1110)->setValue(eh);
    Control<QSpinBox>(dialog, 1111)->setValue(em);
    Control<QCheckBox>(dialog, 1115)->setChecked(withStart);
    Control<QPushButton>(dialog, 1109)->click();
  }
  ScratchDir dir;
};

TEST_F(TimerDialogTest, OpensWithRangesAndDisabledButtons) {
  auto dialog = Open();
  EXPECT_EQ(dialog->objectName(), "id1100");
  EXPECT_EQ(dialog->windowTitle(), "Zeitschaltuhr");
  const struct {
    int id, maximum;
  } spins[] = {{1106, 23}, {1107, 59}, {1110, 23}, {1111, 59}};
  for (const auto& s : spins) {
    QSpinBox* spin = Control<QSpinBox>(dialog.get(), s.id);
    EXPECT_EQ(spin->minimum(), 0) << s.id;
    EXPECT_EQ(spin->maximum(), s.maximum) << s.id;
    EXPECT_EQ(spin->value(), 0) << s.id;
  }
  // With no window selected, OK and delete are disabled; 1116 is disabled because no timer is
  // running.
  for (int id : {1112, 1114, 1116}) EXPECT_FALSE(Control<QPushButton>(dialog.get(), id)->isEnabled()) << id;
  EXPECT_TRUE(Control<QPushButton>(dialog.get(), 1109)->isEnabled());
  EXPECT_EQ(Control<QCheckBox>(dialog.get(), 1115)->text(), "mit Startsignal");
}

TEST_F(TimerDialogTest, AddSelectDeleteAndOkWritesTheFile) {
  auto dialog = Open();
  QListWidget* list = Control<QListWidget>(dialog.get(), 1101);
  Add(dialog.get(), 6, 5, 6, 35, false);
  // An end before the start means the next day: from 23:30 there are 30 minutes to midnight and 30
  // more to 00:30, so the line shows 60 Min.
  Add(dialog.get(), 23, 30, 0, 30, true);
  Add(dialog.get(), 6, 5, 6, 35, false);  // identical windows are accepted
  EXPECT_EQ(Lines(list), (QStringList{"06:05 - 06:35 ( 30 Min)  ", "23:30 - 00:30 ( 60 Min) mit Startsignal",
                                      "06:05 - 06:35 ( 30 Min)  "}));
  EXPECT_EQ(Timer_EntryCount(), 3u);  // the schedule itself changes at once

  list->setCurrentRow(2);
  EXPECT_TRUE(Control<QPushButton>(dialog.get(), 1114)->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(dialog.get(), 1112)->isEnabled());
  Control<QPushButton>(dialog.get(), 1114)->click();
  EXPECT_FALSE(Control<QPushButton>(dialog.get(), 1114)->isEnabled());
  EXPECT_EQ(list->count(), 2);

  Control<QPushButton>(dialog.get(), 1112)->click();
  // A click on a disabled button does nothing, so Accepted also shows that OK stayed enabled after
  // the deletion.
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // Two windows of 20 bytes each, with no header.
  EXPECT_EQ(ReadBytes(Timer_FilePath()).size(), 40u);
  EXPECT_TRUE(Fake_Ui().menuEnabled.at(416));
  // Loads the schedule again from the file. Two entries, and not four, show that reading replaces
  // what is in memory.
  Read_TimerSchedule();
  ASSERT_EQ(Timer_EntryCount(), 2u);
  EXPECT_EQ(Timer_ListLine(Timer_Entries()[1]), "23:30 - 00:30 ( 60 Min) mit Startsignal");
}

TEST_F(TimerDialogTest, OkWithAnEmptyScheduleDisablesTheTimerCommand) {
  Timer_AddEntry(Make_TimerEntry(1, 0, 2, 0, false));
  auto dialog = Open();
  QListWidget* list = Control<QListWidget>(dialog.get(), 1101);
  list->setCurrentRow(0);
  Control<QPushButton>(dialog.get(), 1114)->click();
  // OK must work with an empty schedule too; otherwise the last window could never be deleted for
  // good.
  Control<QPushButton>(dialog.get(), 1112)->click();
  EXPECT_FALSE(Fake_Ui().menuEnabled.at(416));
  EXPECT_EQ(ReadBytes(Timer_FilePath()), "");
}

// Abbruch (the button or Escape) takes back what was added and deleted:
// the schedule in memory is the one in the file, entry for entry.
TEST_F(TimerDialogTest, AbbruchLeavesTheScheduleAsTheFileHasIt) {
  Timer_AddEntry(Make_TimerEntry(1, 0, 2, 0, false));
  Timer_AddEntry(Make_TimerEntry(3, 0, 4, 0, true));
  // Puts the schedule into the file first, so that memory and file agree before the dialog opens.
  ASSERT_EQ(Save_TimerSchedule(), 1);
  const std::string before = ReadBytes(Timer_FilePath());
  // The second round starts from what the first one restored, so a faulty restore would show there
  // as well.
  for (const bool escape : {false, true}) {
    auto dialog = Open();
    QListWidget* list = Control<QListWidget>(dialog.get(), 1101);
    Add(dialog.get(), 12, 0, 12, 30, true);
    list->setCurrentRow(0);
    Control<QPushButton>(dialog.get(), 1114)->click();
    // Two entries, one added and one deleted, make two again. The count cannot tell the changed
    // schedule from the old one, so the bytes are compared.
    ASSERT_EQ(Timer_EntryCount(), 2u);
    if (escape) {
      QTest::keyClick(dialog.get(), Qt::Key_Escape);
    } else {
      Control<QPushButton>(dialog.get(), 1113)->click();
    }
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(ReadBytes(Timer_FilePath()), before) << "escape " << escape;
    // The file alone would look right even if memory still held the changes. Saving memory over it
    // makes such a difference visible.
    ASSERT_EQ(Save_TimerSchedule(), 1);  // what memory holds, written out
    EXPECT_EQ(ReadBytes(Timer_FilePath()), before) << "escape " << escape;
  }
}

TEST_F(TimerDialogTest, UebernehmenSelectsTheNewWindowAndOkKeepsIt) {
  Timer_AddEntry(Make_TimerEntry(1, 0, 2, 0, false));
  auto dialog = Open();
  QListWidget* list = Control<QListWidget>(dialog.get(), 1101);
  Add(dialog.get(), 12, 0, 12, 30, true);
  // The taken-over window goes to the end of the list, so it is row 1 after the existing entry.
  EXPECT_EQ(list->currentRow(), 1);
  ASSERT_NE(list->currentItem(), nullptr);
  EXPECT_TRUE(list->currentItem()->isSelected());
  EXPECT_EQ(list->currentItem()->text(), "12:00 - 12:30 ( 30 Min) mit Startsignal");
  ASSERT_TRUE(Control<QPushButton>(dialog.get(), 1112)->isEnabled());
  Control<QPushButton>(dialog.get(), 1112)->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(ReadBytes(Timer_FilePath()).size(), 40u);
}

TEST_F(TimerDialogTest, SelectsTheWindowActiveNow) {
  Timer_AddEntry(Make_TimerEntry(1, 0, 2, 0, false));
  // 11:30 to 12:30 contains the fixture's 12:00 and 01:00 to 02:00 does not, so row 1 is selected
  // on opening.
  Timer_AddEntry(Make_TimerEntry(11, 30, 12, 30, false));
  auto dialog = Open();
  EXPECT_EQ(Control<QListWidget>(dialog.get(), 1101)->currentRow(), 1);
}

TEST_F(TimerDialogTest, StopButtonSwitchesTheRunningTimerOff) {
  // This window is not active at the fixture's 12:00, so the timer is on but outside its window.
  Timer_AddEntry(Make_TimerEntry(1, 0, 2, 0, false));
  ASSERT_EQ(Start_Timer(), 1);
  auto dialog = Open();
  QPushButton* stop = Control<QPushButton>(dialog.get(), 1116);
  EXPECT_EQ(stop->text(), "Schaltuhr stoppen");
  ASSERT_TRUE(stop->isEnabled());
  stop->click();
  EXPECT_FALSE(Timer_IsOn());
  EXPECT_FALSE(stop->isEnabled());
  // Stopping also swaps the two menu commands: 416 becomes available again and 420 is disabled.
  EXPECT_TRUE(Fake_Ui().menuEnabled.at(416));
  EXPECT_FALSE(Fake_Ui().menuEnabled.at(420));
}

TEST_F(TimerDialogTest, FailedWriteAtOkIsReportedAndKeepsTheOldFile) {
  Timer_AddEntry(Make_TimerEntry(1, 0, 2, 0, false));
  ASSERT_EQ(Save_TimerSchedule(), 1);
  const std::string before = ReadBytes(Timer_FilePath());
  auto dialog = Open();
  Add(dialog.get(), 3, 0, 4, 0, false);
  Control<QListWidget>(dialog.get(), 1101)->setCurrentRow(0);
  // Two windows need 40 bytes, so a limit of 10 breaks the write off inside the first one. It is
  // set after the first save, which has to succeed.
  RecordFile_FailWritesAfter(10);
  Control<QPushButton>(dialog.get(), 1112)->click();
  EXPECT_EQ(ReadBytes(Timer_FilePath()), before);
  ASSERT_EQ(Fake_Ui_ErrorBoxes().size(), 1u);
  // The failure reaches the user as one box with the text for code 112, and the file keeps its
  // single old window.
  EXPECT_EQ(Fake_Ui_ErrorBoxes()[0].second, "[112] Diskette ist voll");
}

}  // namespace
