// The file commands of the window: save under a chosen name (202) and open
// (206) with the question about an unsaved picture, through the real file
// dialogs.
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "engine/reception_state.h"
#include "output/bitmap_file.h"
#include "output/picture_state.h"
#include "shell/image_store.h"
#include "window_fixture.h"

namespace {

// Writes `lines` lines into the store: line k black up to pixel k.
void Draw_Lines(std::uint32_t lines) {
  const std::uint32_t n = imageStore.displayWidth.load();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(imageStore.scanBytes), 0);
  for (std::uint32_t k = 1; k <= lines; ++k) {
    std::fill(row.begin(), row.end(), 0);
    for (std::uint32_t x = 0; x < k && x < n; ++x) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    Set_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(k), 1, n, row.data(), row.size());
  }
  imageStore.lineCount = lines;
}

void Choose_File(QWidget* modal, const QString& path) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  ASSERT_NE(dialog, nullptr) << modal->metaObject()->className() << " " << modal->objectName().toStdString();
  // Typed into the name field, as a user does (selectFile leaves a field
  // that has the focus alone).
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(path);
  static_cast<QDialog*>(dialog)->accept();
}

TEST_F(WindowTest, SaveAsAndOpenWithTheUnsavedQuestion) {
  Write_Configured();
  Start();
  Draw_Lines(30);
  const QString chosen = QString::fromStdString(dir_ + "/chosen.BMP");
  {
    ModalAnswerer answer([&](QWidget* modal) { Choose_File(modal, chosen); });
    Dispatch_Command(202, 0);
  }
  ASSERT_TRUE(QFile::exists(chosen));
  EXPECT_TRUE(Enabled(201));

  // A name ending in .png gives a PNG at the chart's true aspect; the
  // bitmap stays the picture that counts as saved.
  const QString png = QString::fromStdString(dir_ + "/chosen.png");
  pictureSaved = false;
  {
    ModalAnswerer answer([&](QWidget* modal) { Choose_File(modal, png); });
    Dispatch_Command(202, 0);
  }
  QFile pngFile(png);
  ASSERT_TRUE(pngFile.open(QIODevice::ReadOnly));
  const QByteArray head = pngFile.read(24);
  ASSERT_EQ(head.size(), 24);
  EXPECT_EQ(head.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(static_cast<unsigned char>(head[18]) << 8 | static_cast<unsigned char>(head[19]), 1810);  // width
  EXPECT_EQ(static_cast<unsigned char>(head[22]) << 8 | static_cast<unsigned char>(head[23]), 30);    // rows
  EXPECT_FALSE(pictureSaved);
  EXPECT_EQ(currentFileName, dir_ + "/chosen.BMP");

  // A picture that was not saved: the question comes first; Yes saves it
  // under its automatic name, then the chosen file is opened.
  Erase_Bitmap(imageStore);
  Draw_Lines(12);
  pictureSaved = false;
  currentFileName = "ungesichert";
  QString question;
  {
    ModalAnswerer answer([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        question = box->text();
        box->button(QMessageBox::Yes)->click();
        return;
      }
      Choose_File(modal, chosen);
    });
    Dispatch_Command(206, 0);
  }
  // The question names the file Yes writes, not the name last used.
  const QString written = QString::fromStdString(Automatic_FileName(Reception_StartTime()));
  EXPECT_EQ(question, "'" + written + "' wurde bis jetzt noch nicht gespeichert!Soll dies nun nachgeholt werden?");
  EXPECT_TRUE(QFile::exists(QString::fromStdString(dir_ + "/") + written));
  EXPECT_EQ(imageStore.lineCount.load(), 30u) << "the chosen picture is in the store";
  for (int id : {200, 201, 202, 300}) EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_EQ(currentFileName, chosen.toStdString());
}

}  // namespace
