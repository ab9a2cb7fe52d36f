/*
 * Drives the station list dialog and the station entry dialog by their numbered controls and
 * compares the list lines, the station in use and the bytes of the list file. A click that opens a
 * second window blocks in that window's event loop, so a test arms FillEntry or AnswerMessageBox
 * first, then clicks, then checks the answer's done flag. Changes made in the list dialog stay in
 * memory until its OK writes the file. The paths, the current station, the image store and the
 * port settings are globals, so the fixtures put them back after each test.
 */
#include "stations/gui/station_dialogs.h"

// The core headers come before Qt's (Qt's "signals" macro).
#include "config/records.h"
#include "engine/reception_state.h"
#include "shell/image_store.h"
#include "stations/cp850_text.h"
#include "stations/list_file.h"
#include "stations/station_list.h"
#include "../station_test_support.h"
#include "support/fake_ui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "dialog_test_support.h"

namespace {

// Lays the records end to end as raw memory. This is the whole file format, without a header: a
// list with one entry is exactly sizeof(StationEntry) bytes long.
std::string Bytes(std::initializer_list<StationEntry> entries) {
  std::string bytes;
  for (const StationEntry& e : entries) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
  return bytes;
}

// Gives each test a list of three stations in a scratch directory. The rows differ on purpose:
// Northwood has no remark, Kyodo is the 90/288 entry, and Pinneberg brings the umlauts.
class StationListDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake_Ui_Reset();
    // OK in the list dialog overwrites currentStation, so the value found here goes back in
    // TearDown.
    saved = currentStation;
    Set_StationFilePath(dir.File("KIVO-LST.LST"));
    // Nothing creates this file, so no shipped list can stand in for the scratch one. The
    // first-start test sets a real path instead.
    Set_ShippedStationListPath(dir.File("none.LST"));
    stationListSelection = 0;
    // The width is the input for the display width that OK works out: 8000 at 90 lines gives 8000
    // * 60 / 90 = 5333.
    imageStore.width = 8000;
    imageStore.bitsPerPixel = 1;
    WriteBytes(Station_FilePath(), Bytes({Station("Northwood", "GYA", "", "4610"),
                                          Station("Kyodo", "JJC", "Nachrichten", "8467.5", 1, 1),
                                          Station("Pinneberg", "DDK3", "Grüße", "7880")}));
    // Kept as the reference for the tests that claim the file is untouched or rewritten without a
    // change.
    original = ReadBytes(Station_FilePath());
  }
  void TearDown() override {
    currentStation = saved;
    // Lifts the write limit that the failed-write test sets; left in place it would break the
    // writes of later tests.
    RecordFile_FailWritesAfter(-1);
    Set_StationFilePath("KIVO-LST.LST");
    Set_ShippedStationListPath("");
    imageStore.width = 0;
    imageStore.bitsPerPixel = 0;
    Set_DisplayWidth(imageStore, 0);
    receptionState.doubleRows = 0;
    receptionState.rasterOp = kRopCopy;
  }
  // The list file and both paths must be ready before this call, because the dialog reads the list
  // while it opens. The caller owns the dialog, so result() can still be read after a button has
  // closed it.
  std::unique_ptr<QDialog> Open() {
    std::unique_ptr<QDialog> dialog(Create_StationListDialog(nullptr));
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
  }
  // Fills the entry dialog that a click opens and presses its OK (or
  // "Abbruch" when ok is false).
  static std::shared_ptr<ModalAnswer> FillEntry(const QString& name, const QString& callSign,
                                                const QString& remark, const QString& frequency,
                                                bool ok = true, QString* title = nullptr,
                                                std::function<void(QWidget*)> check = nullptr) {
    // The arguments are captured by value, but title is a pointer and is written later, during the
    // click. The string it points to must live until that click returns.
    return WhenModalOpens([=](QWidget* entry) {
      if (title) *title = entry->windowTitle();
      // Runs before the fields are overwritten, so a check sees what the dialog loaded from the
      // record. The edit test reads "Kyodo" here although "Kyodo News" is about to be typed.
      if (check) check(entry);
      Control<QLineEdit>(entry, 3001)->setText(name);
      Control<QLineEdit>(entry, 3002)->setText(callSign);
      Control<QLineEdit>(entry, 3003)->setText(remark);
      Control<QLineEdit>(entry, 3004)->setText(frequency);
      // Closing the entry dialog ends its event loop, and only then does the test's own click
      // return.
      Control<QPushButton>(entry, ok ? 3013 : 3014)->click();
    });
  }
  ScratchDir dir;
  std::string original;
  StationEntry saved{};
};

TEST_F(StationListDialogTest, ShowsTheFileWithUmlautsAndTheRememberedSelection) {
  stationListSelection = 2;
  auto dialog = Open();
  EXPECT_EQ(dialog->objectName(), "id4000");
  EXPECT_EQ(dialog->windowTitle(), "Liste der Stationen");
  QListWidget* list = Control<QListWidget>(dialog.get(), 4001);
  // A line is name, call sign and frequency, then modulation, remark, and drum speed/IOC with the
  // colours. An empty remark keeps the blanks on both sides of it, hence the two spaces in
  // Northwood's line.
  EXPECT_EQ(Lines(list), (QStringList{"Northwood, GYA, 4610 [FM]-  [120/576, 2 Farben]",
                                      "Kyodo, JJC, 8467.5 [FM]- Nachrichten [90/288, 2 Farben]",
                                      "Pinneberg, DDK3, 7880 [FM]- Grüße [120/576, 2 Farben]"}));
  EXPECT_EQ(list->currentRow(), 2);
  // All six are enabled only because the remembered row is selected; the next test shows the state
  // without a selection.
  for (int id : {4002, 4003, 4004, 4005, 4006, 4007}) {
    EXPECT_TRUE(Control<QPushButton>(dialog.get(), id)->isEnabled()) << id;
  }
  const QStringList texts = {Control<QPushButton>(dialog.get(), 4002)->text(),
                             Control<QPushButton>(dialog.get(), 4003)->text(),
                             Control<QPushButton>(dialog.get(), 4004)->text(),
                             Control<QPushButton>(dialog.get(), 4005)->text(),
                             Control<QPushButton>(dialog.get(), 4006)->text(),
                             Control<QPushButton>(dialog.get(), 4007)->text()};
  EXPECT_EQ(texts, (QStringList{"bearbeiten...", "suchen...", "löschen", "neu...", "&Ok", "&Abbruch"}));
}

TEST_F(StationListDialogTest, ButtonsNeedASelectedLine) {
  // An empty file is a valid list with no rows, so the dialog opens with nothing to select.
  WriteBytes(Station_FilePath(), "");
  auto dialog = Open();
  // Edit, search, delete and OK need a selected line. New and Abbruch do not, so an empty list can
  // still be filled or left.
  for (int id : {4002, 4003, 4004, 4006}) EXPECT_FALSE(Control<QPushButton>(dialog.get(), id)->isEnabled()) << id;
  for (int id : {4005, 4007}) EXPECT_TRUE(Control<QPushButton>(dialog.get(), id)->isEnabled()) << id;

  auto answer = FillEntry("Boston", "NMF", "", "6340.5");
  Control<QPushButton>(dialog.get(), 4005)->click();
  EXPECT_TRUE(answer->done);
  QListWidget* list = Control<QListWidget>(dialog.get(), 4001);
  ASSERT_EQ(list->count(), 1);
  // The new line is selected as soon as it is added, which enables OK without a click in the list.
  EXPECT_TRUE(Control<QPushButton>(dialog.get(), 4006)->isEnabled());
  // Qt's clearSelection leaves the current row where it is. The buttons must therefore follow the
  // selection and not currentRow(), which would still name a line here.
  list->clearSelection();
  EXPECT_FALSE(Control<QPushButton>(dialog.get(), 4006)->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(dialog.get(), 4004)->isEnabled());
}

TEST_F(StationListDialogTest, DeleteAsksAndWritesNothingUntilOk) {
  auto dialog = Open();
  QListWidget* list = Control<QListWidget>(dialog.get(), 4001);
  list->setCurrentRow(1);

  // The icon is part of the check: the question must come as a critical box, and No must leave all
  // three rows in place.
  auto no = AnswerMessageBox("Löschen", "Soll dieser Eintrag WIRKLICH gelöscht werden?", QMessageBox::Critical,
                             QMessageBox::No);
  Control<QPushButton>(dialog.get(), 4004)->click();
  EXPECT_TRUE(no->done);
  EXPECT_EQ(list->count(), 3);

  list->setCurrentRow(1);
  auto yes = AnswerMessageBox("Löschen", "Soll dieser Eintrag WIRKLICH gelöscht werden?", QMessageBox::Critical,
                              QMessageBox::Yes);
  Control<QPushButton>(dialog.get(), 4004)->click();
  EXPECT_TRUE(yes->done);
  ASSERT_EQ(list->count(), 2);
  EXPECT_TRUE(list->item(1)->text().startsWith("Pinneberg"));
  EXPECT_EQ(ReadBytes(Station_FilePath()), original);  // nothing written yet

  // OK needs a selected line and puts that station into use, so the test picks a row itself and
  // does not rely on what the deletion left selected.
  list->setCurrentRow(0);
  Control<QPushButton>(dialog.get(), 4006)->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // Reads the file back through the normal reader: Kyodo is gone and Pinneberg has moved from
  // index 2 to index 1.
  StationArray back;
  ASSERT_TRUE(Read_StationFile(Station_FilePath(), back));
  ASSERT_EQ(Array_Count(back), 2u);
  EXPECT_STREQ(back.items[0].name, "Northwood");
  EXPECT_STREQ(back.items[1].name, "Pinneberg");
}

TEST_F(StationListDialogTest, AbbruchLeavesTheFileByteForByte) {
  auto dialog = Open();
  Control<QListWidget>(dialog.get(), 4001)->setCurrentRow(0);
  auto yes = AnswerMessageBox("Löschen", "Soll dieser Eintrag WIRKLICH gelöscht werden?", QMessageBox::Critical,
                              QMessageBox::Yes);
  Control<QPushButton>(dialog.get(), 4004)->click();
  // A name alone is enough for an entry to be added; only an entry with all texts empty is
  // dropped.
  auto added = FillEntry("Neu", "", "", "");
  Control<QPushButton>(dialog.get(), 4005)->click();
  EXPECT_TRUE(yes->done && added->done);
  // One deleted and one added makes 3 - 1 + 1 = 3, the count at the start. The count cannot show
  // that Abbruch discarded anything, so the file is compared byte for byte below.
  EXPECT_EQ(Control<QListWidget>(dialog.get(), 4001)->count(), 3);

  Control<QPushButton>(dialog.get(), 4007)->click();
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(ReadBytes(Station_FilePath()), original);
  EXPECT_TRUE(Fake_Ui_Commands().empty());  // no station was used
}

TEST_F(StationListDialogTest, NewEntryWithoutTextsAddsNothingAndOneWithTextsComesBlackAndWhite) {
  auto dialog = Open();
  QListWidget* list = Control<QListWidget>(dialog.get(), 4001);
  QString title;
  // OK is pressed here with all four texts empty. The dialog closes normally, yet the list stays
  // at three rows.
  auto empty = FillEntry("", "", "", "", true, &title);
  Control<QPushButton>(dialog.get(), 4005)->click();
  EXPECT_TRUE(empty->done);
  EXPECT_EQ(title, "Stationseintrag eingeben");
  EXPECT_EQ(list->count(), 3);

  bool blackAndWhite = false;
  // The lambda captures the test's locals by reference. That works because it runs inside the
  // click below, while they are still alive.
  auto added = FillEntry("Halifax", "CFH", "", "4271", true, nullptr, [&](QWidget* entry) {
    // Read before anything is chosen, so it shows the default of a new record; the resulting line
    // then says "2 Farben".
    blackAndWhite = Control<QRadioButton>(entry, 3007)->isChecked();
    Control<QComboBox>(entry, 3005)->setCurrentIndex(1);  // 90
    Control<QComboBox>(entry, 3006)->setCurrentIndex(1);  // 288
    Control<QCheckBox>(entry, 3012)->setChecked(true);    // AM
  });
  Control<QPushButton>(dialog.get(), 4005)->click();
  EXPECT_TRUE(added->done);
  EXPECT_TRUE(blackAndWhite);
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(list->item(3)->text(), "Halifax, CFH, 4271 [AM]-  [90/288, 2 Farben]");
  EXPECT_EQ(list->currentRow(), 3);

  // The fields are filled in as usual and then left with the entry dialog's Abbruch, so a typed
  // name alone must not add a row.
  auto cancelled = FillEntry("Verworfen", "", "", "", false);
  Control<QPushButton>(dialog.get(), 4005)->click();
  EXPECT_TRUE(cancelled->done);
  EXPECT_EQ(list->count(), 4);
}

TEST_F(StationListDialogTest, EditChangesTheSelectedEntry) {
  auto dialog = Open();
  QListWidget* list = Control<QListWidget>(dialog.get(), 4001);
  list->setCurrentRow(1);
  QString title;
  QString shownName;
  bool fieldsEnabled = false;
  auto edited = FillEntry("Kyodo News", "JJC", "Pressefax", "8467.5", true, &title, [&](QWidget* entry) {
    shownName = Control<QLineEdit>(entry, 3001)->text();
    // One combo box and one radio button stand for the parameter controls, which editing leaves
    // enabled and searching disables.
    fieldsEnabled = Control<QComboBox>(entry, 3005)->isEnabled() && Control<QRadioButton>(entry, 3010)->isEnabled();
    EXPECT_EQ(Control<QComboBox>(entry, 3005)->currentText(), "90");
    EXPECT_EQ(Control<QComboBox>(entry, 3006)->currentText(), "288");
    Control<QRadioButton>(entry, 3008)->setChecked(true);
    Control<QCheckBox>(entry, 3011)->setChecked(true);
  });
  Control<QPushButton>(dialog.get(), 4002)->click();
  EXPECT_TRUE(edited->done);
  EXPECT_EQ(title, "Stationseintrag bearbeiten");
  EXPECT_EQ(shownName, "Kyodo");
  EXPECT_TRUE(fieldsEnabled);
  // The texts and the colour choice are new, while 90/288 and FM were not touched and must come
  // through the dialog unchanged.
  EXPECT_EQ(list->item(1)->text(), "Kyodo News, JJC, 8467.5 [FM]- Pressefax [90/288, 16 Farben]");
  EXPECT_EQ(currentStation.name[0], saved.name[0]);  // only OK of the list changes the current station
}

TEST_F(StationListDialogTest, SearchFindsTheFirstEntryWithAnEqualFieldEmptyOnesIncluded) {
  auto dialog = Open();
  QListWidget* list = Control<QListWidget>(dialog.get(), 4001);
  list->setCurrentRow(0);
  QString title;
  bool parametersDisabled = false;
  // An entry matches when one field is equal, and empty counts as equal to empty. The "-" is a
  // text no entry has: an empty remark here would stop at Northwood in row 0 instead of reaching
  // Pinneberg in row 2. The empty call sign does no harm, as every entry has one.
  auto search = FillEntry("Pinneberg", "", "-", "-", true, &title, [&](QWidget* entry) {
    // The flag starts false and turns true only inside the callback, so a callback that never ran
    // cannot pass the test.
    parametersDisabled = true;
    for (int id : {3005, 3006, 3007, 3008, 3009, 3010, 3015}) {
      // Looked up as a plain QWidget because the ids mix combo boxes and radio buttons.
      parametersDisabled = parametersDisabled && !entry->findChild<QWidget*>(QStringLiteral("id%1").arg(id))->isEnabled();
    }
    EXPECT_FALSE(Control<QRadioButton>(entry, 3007)->isChecked());
  });
  // Both answers are armed before the one click, since the entry dialog and the message box open
  // one after the other inside it. The entry's answer comes first because its window does.
  auto found = AnswerMessageBox("Suchmeldung", "Suche erfolgreich: Eintrag gefunden!", QMessageBox::Information,
                                QMessageBox::Ok);
  Control<QPushButton>(dialog.get(), 4003)->click();
  EXPECT_TRUE(search->done && found->done);
  EXPECT_EQ(title, "Stationseintrag suchen");
  EXPECT_TRUE(parametersDisabled);
  EXPECT_EQ(list->currentRow(), 2);
  // The remembered selection follows the hit at once, without waiting for OK.
  EXPECT_EQ(stationListSelection, 2);

  // "X" with the other fields empty: Northwood has an empty remark.
  auto emptyFields = FillEntry("X", "", "", "");
  auto foundAgain = AnswerMessageBox("Suchmeldung", "Suche erfolgreich: Eintrag gefunden!",
                                     QMessageBox::Information, QMessageBox::Ok);
  Control<QPushButton>(dialog.get(), 4003)->click();
  EXPECT_TRUE(emptyFields->done && foundAgain->done);
  // The search began with row 2 current and still found row 0, so lines above the current one are
  // searched too.
  EXPECT_EQ(list->currentRow(), 0);

  // All the other fields hold "-", as an empty remark would match Northwood and turn the miss into
  // a hit.
  auto miss = FillEntry("Nirgendwo", "-", "-", "-");
  auto notFound = AnswerMessageBox("Suchmeldung", "Suche ohne Erfolg!", QMessageBox::Information, QMessageBox::Ok);
  Control<QPushButton>(dialog.get(), 4003)->click();
  EXPECT_TRUE(miss->done && notFound->done);
}

TEST_F(StationListDialogTest, OkUsesTheStationNinetyLinesIoc288) {
  auto dialog = Open();
  QListWidget* list = Control<QListWidget>(dialog.get(), 4001);
  list->setCurrentRow(1);
  // A double click on the line is OK as well.
  const QRect rect = list->visualItemRect(list->item(1));
  // visualItemRect gives viewport coordinates, so the mouse events go to the viewport and not to
  // the list widget. The single click selects the line first, as it does for a user.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  FakeUi& ui = Fake_Ui();
  EXPECT_EQ(ui.barText[9808], "90");
  EXPECT_EQ(ui.barText[9810], "288");
  // In whole numbers: 8000 * 60 = 480000, and 480000 / 90 = 5333. The width comes from the
  // fixture, the 90 from Kyodo's entry.
  EXPECT_EQ(imageStore.displayWidth.load(), 8000u * 60 / 90);
  // The full list is compared, so using a station must send this one command and no other.
  EXPECT_EQ(Fake_Ui_Commands(), (std::vector<std::pair<int, std::intptr_t>>{{306, 0}}));
  EXPECT_STREQ(currentStation.callSign, "JJC");
  EXPECT_EQ(stationListSelection, 1);
  EXPECT_EQ(ReadBytes(Station_FilePath()), original);  // rewritten, unchanged
}

TEST_F(StationListDialogTest, FailedWriteAtOkKeepsTheOldFileAndSaysSo) {
  auto dialog = Open();
  Control<QListWidget>(dialog.get(), 4001)->setCurrentRow(0);
  auto added = FillEntry("Neu", "", "", "");
  Control<QPushButton>(dialog.get(), 4005)->click();
  EXPECT_TRUE(added->done);
  // Set only now, just before OK, because OK is the step that writes the file.
  RecordFile_FailWritesAfter(300);
  // Adding moved the selection to "Neu". Row 0 is picked again so that Northwood is the station OK
  // puts into use.
  Control<QListWidget>(dialog.get(), 4001)->setCurrentRow(0);
  Control<QPushButton>(dialog.get(), 4006)->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);  // the station is in use all the same
  // A write that breaks off must not leave a half-written list: the old three entries are still
  // there in full.
  EXPECT_EQ(ReadBytes(Station_FilePath()), original);
  ASSERT_EQ(Fake_Ui_ErrorBoxes().size(), 1u);
  EXPECT_EQ(Fake_Ui_ErrorBoxes()[0].first, "DOS-Control-Fehler");
  EXPECT_STREQ(currentStation.name, "Northwood");
}

// A list file that cannot be read (a pipe in its place) is reported when
// the dialog opens, and its OK asks before the shorter list replaces it.
TEST_F(StationListDialogTest, UnreadableFileIsReportedAndKeptUnlessTheUserAgrees) {
  // mkfifo fails when the path already exists, so the list written by SetUp has to go first.
  std::filesystem::remove(Station_FilePath());
  ASSERT_EQ(::mkfifo(Station_FilePath().c_str(), 0600), 0);
  // The order matters: Yes replaces the pipe with an ordinary file, so the round that answers No
  // has to come first and leave the pipe for the second.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "Yes" : "No");
    // Clears the recorded boxes and questions, so the counts of one below hold for each round.
    Fake_Ui_Reset();
    Fake_Ui().questionAnswer = replace;
    auto dialog = Open();
    ASSERT_EQ(Fake_Ui_ErrorBoxes().size(), 1u);
    EXPECT_NE(Fake_Ui_ErrorBoxes()[0].second.find("KIVO-LST.LST"), std::string::npos);
    EXPECT_EQ(Control<QListWidget>(dialog.get(), 4001)->count(), 0);
    auto added = FillEntry("Neu", "N", "", "1");
    Control<QPushButton>(dialog.get(), 4005)->click();
    EXPECT_TRUE(added->done);
    Control<QListWidget>(dialog.get(), 4001)->setCurrentRow(0);
    Control<QPushButton>(dialog.get(), 4006)->click();
    EXPECT_EQ(Fake_Ui().questions.size(), 1u);
    // lstat looks at the directory entry without opening it. Opening a pipe that has no writer for
    // reading could block the test.
    struct stat st {};
    ASSERT_EQ(::lstat(Station_FilePath().c_str(), &st), 0);
    EXPECT_EQ(S_ISFIFO(st.st_mode), !replace);
  }
  // After Yes the file holds just the one entry typed in that round.
  EXPECT_EQ(ReadBytes(Station_FilePath()).size(), sizeof(StationEntry));
}

TEST_F(StationListDialogTest, FirstStartShowsTheShippedList) {
  std::filesystem::remove(Station_FilePath());
  // Replaces the missing path from SetUp. With no list of the user's own, the dialog falls back to
  // this one.
  Set_ShippedStationListPath(KIVO_BINARY_DIR "/resources/stations/KIVO-LST.LST");
  auto dialog = Open();
  QListWidget* list = Control<QListWidget>(dialog.get(), 4001);
  // A lower bound and not an exact count, so the shipped list may grow.
  EXPECT_GE(list->count(), 60);
  list->setCurrentRow(0);
  Control<QPushButton>(dialog.get(), 4006)->click();
  // OK gives the user a list of his own, the shipped one unchanged in it.
  EXPECT_EQ(ReadBytes(Station_FilePath()), ReadBytes(KIVO_BINARY_DIR "/resources/stations/KIVO-LST.LST"));
}

// Creating the entry dialog can lower imageStore.colourCount, and the tests change the port's data
// bits, so both globals are saved and put back.
class StationEntryDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedPort = serialPortSettings;
    savedColours = imageStore.colourCount;
  }
  void TearDown() override {
    serialPortSettings = savedPort;
    imageStore.colourCount = savedColours;
  }
  SerialPortSettings savedPort{};
  std::int32_t savedColours = 0;
};

TEST_F(StationEntryDialogTest, PortDataBitsCapTheGreyLevels) {
  const struct {
    std::uint8_t dataBits;
    std::int32_t before, after;
    // With 5 data bits 256 levels drop to 16 and the 64 and 256 choices are disabled; with 7 bits
    // they drop to 64 and only the 256 choices go. In the last row 16 levels already fit into 6
    // bits, so nothing is lowered and nothing is disabled.
    bool enabled64, enabled256;
  } cases[] = {{5, 256, 16, false, false}, {5, 64, 16, false, false}, {7, 256, 64, true, false},
               {8, 256, 256, true, true},  {6, 16, 16, true, true}};
  for (const auto& c : cases) {
    serialPortSettings.dataBits = c.dataBits;
    imageStore.colourCount = c.before;
    StationEntry record = New_StationRecord();
    // The dialog is neither shown nor run: creating it is enough to apply the cap. The record is
    // declared first, so it outlives the dialog that points to it.
    std::unique_ptr<QDialog> dialog(Create_StationEntryDialog(nullptr, StationEntryMode::create, &record));
    EXPECT_EQ(imageStore.colourCount, c.after) << int(c.dataBits);
    EXPECT_EQ(Control<QRadioButton>(dialog.get(), 3009)->isEnabled(), c.enabled64) << int(c.dataBits);
    EXPECT_EQ(Control<QRadioButton>(dialog.get(), 3010)->isEnabled(), c.enabled256) << int(c.dataBits);
    EXPECT_EQ(Control<QRadioButton>(dialog.get(), 3015)->isEnabled(), c.enabled256) << int(c.dataBits);
  }
}

TEST_F(StationEntryDialogTest, TextLimitsAndWhatOkReads) {
  StationEntry record = Station("Alt", "A", "R", "1", 5, 0);
  record.colourCount = 64;
  record.inverted = 1;
  // The check box 3012 stands for AM, so it is the inverse of this field: fm 0 shows as checked,
  // and clearing the box makes OK store 1.
  record.fm = 0;
  std::unique_ptr<QDialog> dialog(Create_StationEntryDialog(nullptr, StationEntryMode::edit, &record));
  EXPECT_EQ(dialog->objectName(), "id3000");
  EXPECT_EQ(Control<QLineEdit>(dialog.get(), 3001)->maxLength(), 32);
  EXPECT_EQ(Control<QLineEdit>(dialog.get(), 3002)->maxLength(), 32);
  EXPECT_EQ(Control<QLineEdit>(dialog.get(), 3003)->maxLength(), 64);
  EXPECT_EQ(Control<QLineEdit>(dialog.get(), 3004)->maxLength(), 12);
  EXPECT_TRUE(Control<QRadioButton>(dialog.get(), 3009)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(dialog.get(), 3011)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(dialog.get(), 3012)->isChecked());
  EXPECT_EQ(Control<QComboBox>(dialog.get(), 3005)->currentText(), "360");

  // setText cuts at maxLength, so 32 of the 40 characters remain.
  Control<QLineEdit>(dialog.get(), 3001)->setText(QString(40, QChar(0xE4)));  // 40 × "ä"
  Control<QRadioButton>(dialog.get(), 3010)->setChecked(true);
  Control<QCheckBox>(dialog.get(), 3012)->setChecked(false);
  Control<QComboBox>(dialog.get(), 3006)->setCurrentIndex(1);
  Control<QPushButton>(dialog.get(), 3013)->click();
  // In CP850 the letter is the single byte 0x84, so 32 characters take 32 bytes. Building the
  // string from a C string also shows that a terminator follows them.
  EXPECT_EQ(std::string(record.name), std::string(32, '\x84'));  // CP850 "ä", at most 32 characters
  EXPECT_EQ(record.colourCount, 256);
  EXPECT_EQ(record.fm, 1);
  // One choice in the combo box sets two fields, the value 288 and its index 1, and they must
  // agree.
  EXPECT_EQ(record.ioc, 288);
  EXPECT_EQ(record.iocIndex, 1);
  EXPECT_EQ(record.drumSpeed, 360);
}

// "256 Graustufen" is the file's own field pair: colourCount 256 with eight
// bits per pixel. Entries of older lists (one bit per pixel) keep showing
// and reading back as they were; a record with neither shows no choice.
TEST_F(StationEntryDialogTest, GreyDepthIsTheEightBitEntry) {
  // Eight data bits keep the 256 choices enabled, so the port does not get in the way of the depth
  // checks.
  serialPortSettings.dataBits = 8;
  struct Case {
    std::int32_t colourCount, bitsPerPixel;
    int checked;  // 0: none
  };
  // The pair decides, not the colour count alone: 256 selects 3015 with eight bits and 3010 with
  // one. Counts 0 and 2 with one bit both mean black and white. For 16/4 no button fits, so none
  // is checked.
  const Case cases[] = {{256, 8, 3015}, {256, 1, 3010}, {0, 1, 3007}, {2, 1, 3007}, {16, 4, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colourCount << "/" << c.bitsPerPixel);
    StationEntry record = Station("Grau", "G", "", "1", 2, 0);
    record.colourCount = c.colourCount;
    record.bitsPerPixel = c.bitsPerPixel;
    std::unique_ptr<QDialog> dialog(Create_StationEntryDialog(nullptr, StationEntryMode::edit, &record));
    for (int id : {3007, 3008, 3009, 3010, 3015}) {
      EXPECT_EQ(Control<QRadioButton>(dialog.get(), id)->isChecked(), id == c.checked) << id;
    }
  }

  StationEntry record = Station("Grau", "G", "", "1", 2, 0);
  std::unique_ptr<QDialog> dialog(Create_StationEntryDialog(nullptr, StationEntryMode::edit, &record));
  EXPECT_EQ(Control<QRadioButton>(dialog.get(), 3015)->text(), "256 Graustufen");
  Control<QRadioButton>(dialog.get(), 3015)->setChecked(true);
  Control<QPushButton>(dialog.get(), 3013)->click();
  EXPECT_EQ(record.colourCount, 256);
  EXPECT_EQ(record.bitsPerPixel, 8);

  // Through the file and back, beside an entry of the old kind.
  StationEntry old = Station("Alt", "A", "", "2", 2, 0);
  old.colourCount = 64;
  old.bitsPerPixel = 1;
  StationArray entries;
  Array_Append(entries, old);
  Array_Append(entries, record);
  const std::string path = std::string(::testing::TempDir()) + "kivo-grey-stations.LST";
  // The writer returns an error code, so 0 is success, while the reader below returns true.
  ASSERT_EQ(Write_StationFile(path, entries), 0u);
  StationArray back;
  ASSERT_TRUE(Read_StationFile(path, back));
  ASSERT_EQ(back.items.size(), 2u);
  EXPECT_EQ(back.items[0].colourCount, 64);
  EXPECT_EQ(back.items[0].bitsPerPixel, 1);
  EXPECT_EQ(back.items[1].colourCount, 256);
  EXPECT_EQ(back.items[1].bitsPerPixel, 8);
  // This fixture has no scratch directory, so the test removes its own file.
  std::remove(path.c_str());
}

}  // namespace
