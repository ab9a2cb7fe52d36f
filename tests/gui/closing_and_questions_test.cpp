// What the window asks and shows before anything is lost: the question
// about an unsaved picture when the window closes (naming the file "Ja"
// writes), Qt's own buttons in German, the modulation button after a first
// set-up.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <memory>

#include "engine/reception_state.h"
#include "output/bitmap_file.h"
#include "output/picture_state.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "window_fixture.h"

namespace {

DateTime Picture_Start() {
  DateTime t{};
  t.year = 2026;
  t.month = 12;
  t.day = 16;
  t.hours = 11;
  t.minutes = 20;
  return t;
}

struct SeenBox {
  bool shown = false;
  QString text;
  QString yesText, noText;
};

// Answers the next message box with `button` and keeps what it showed,
// while the returned timer lives.
std::unique_ptr<QTimer> Answer_Box(SeenBox& seen, QMessageBox::StandardButton button) {
  auto timer = std::make_unique<QTimer>();
  QTimer* t = timer.get();
  QObject::connect(t, &QTimer::timeout, [t, &seen, button] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    t->stop();
    seen.shown = true;
    seen.text = box->text();
    if (QAbstractButton* yes = box->button(QMessageBox::Yes)) seen.yesText = yes->text();
    if (QAbstractButton* no = box->button(QMessageBox::No)) seen.noText = no->text();
    box->button(button)->click();
  });
  t->start(10);
  return timer;
}

class ClosingTest : public WindowTest {
 protected:
  // A received picture of 30 lines that was not saved; the automatic name
  // is taken by a file this program did not write.
  void Unsaved_Picture() {
    Write_Configured();
    Start();
    ASSERT_NE(imageStore.bitmap, nullptr);
    Set_ReceptionStartTime(Picture_Start());
    imageStore.lineCount = 30;
    pictureSaved = false;
    std::ofstream(dir_ + "/" + Automatic_FileName(Picture_Start())) << "someone else's";
  }
};

TEST_F(ClosingTest, ClosingAsksAndJaWritesTheFileTheQuestionNames) {
  Unsaved_Picture();
  const std::string written = "METB" + Automatic_FileName(Picture_Start()).substr(3);
  SeenBox seen;
  const auto answer = Answer_Box(seen, QMessageBox::Yes);
  window_->close();
  ASSERT_TRUE(seen.shown) << "closing asks before the picture goes";
  EXPECT_EQ(seen.text, QString::fromStdString("'" + written +
                                              "' wurde bis jetzt noch nicht gespeichert!Soll dies nun "
                                              "nachgeholt werden?"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + written)) << "the file the question named";
  ASSERT_EQ(Load_ImageFile(dir_ + "/" + written), 0);
  EXPECT_EQ(imageStore.lineCount.load(), 30u);
  std::ifstream other(dir_ + "/" + Automatic_FileName(Picture_Start()));
  std::string kept;
  std::getline(other, kept);
  EXPECT_EQ(kept, "someone else's");
}

// The question's buttons are Qt's standard ones: German with Qt's own
// translation, as every file dialog and page set-up is.
TEST_F(ClosingTest, NeinClosesWithoutSavingAndTheButtonsAreGerman) {
  Unsaved_Picture();
  SeenBox seen;
  const auto answer = Answer_Box(seen, QMessageBox::No);
  window_->close();
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.yesText, "&Ja");
  EXPECT_EQ(seen.noText, "&Nein");
  EXPECT_EQ(QDir(QString::fromStdString(dir_)).entryList({"MET*.BMP"}, QDir::Files).size(), 1)
      << "only the other program's file";
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "Abbrechen");
  EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text(), "Speichern");
}

TEST_F(ClosingTest, ASavedPictureClosesWithoutAQuestion) {
  Write_Configured();
  Start();
  pictureSaved = true;
  SeenBox seen;
  const auto answer = Answer_Box(seen, QMessageBox::No);
  window_->close();
  QTest::qWait(100);
  EXPECT_FALSE(seen.shown);
}

// A first set-up leaves the command settings' flag at 0 while the station
// (and so the demodulator) is FM: the button and menu item 404 say FM, and
// the first click switches to AM.
TEST_F(WindowTest, TheModulationButtonShowsTheModulationInForce) {
  Write_Configured([] { commandSettings.fmSelected = 0; });
  Start();
  ASSERT_EQ(currentStation.fm, 1);
  auto* button = qobject_cast<QPushButton*>(window_->Bar_Control(9815));
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text(), "FM");
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(Wait_Until([&] { return button->text() == "AM"; }, 2000)) << "the click switches to AM";
  EXPECT_EQ(currentStation.fm, 0);
  EXPECT_EQ(window_->Menu_Action(404)->text().section('\t', 0, 0), "Modulation: AM");
}

}  // namespace
