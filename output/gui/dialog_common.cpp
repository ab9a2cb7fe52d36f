/*
 * Fills the list of saved pictures, turns its selection into picture entries and shows the two
 * message boxes. Rows are matched to entries by position, so the vector returned on filling must
 * stay unchanged while the widget shows it.
 */
#include "output/gui/dialog_common.h"

#include "engine/reception_state.h"
#include "output/bitmap_file.h"
#include "output/picture_state.h"
#include "shell/image_store.h"

#include <QMessageBox>

std::vector<std::string> Fill_PictureListWidget(QListWidget* list) {
  list->clear();
  const std::vector<std::string> lines = Fill_PictureList(".");
  for (const std::string& line : lines) list->addItem(QString::fromStdString(line));
  return lines;
}

PictureList Selected_Pictures(QListWidget* list, const std::vector<std::string>& lines) {
  std::vector<int> rows;
  for (int row = 0; row < list->count(); ++row) {
    if (list->item(row)->isSelected()) rows.push_back(row);
  }
  PictureList pictures;
  // Rows are collected from 0 upwards, so the entries follow the list and not the order of
  // clicking.
  Collect_Selection(lines, rows, pictures, ".");
  return pictures;
}

void Offer_SavingCurrentFax(QWidget* owner) {
  if (pictureSaved) return;
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(kOutputCaption),
                  QStringLiteral("Das aktuelle Fax wurde bis jetzt noch nicht gespeichert!Soll dies nun nachgeholt werden?"),
                  QMessageBox::Yes | QMessageBox::No, owner);
  box.setObjectName("unsavedFaxQuestion");
  // Escape counts as No here, because No is the box's single button with a rejecting role; saving
  // needs an explicit Yes.
  if (box.exec() == QMessageBox::Yes) Save_Picture(imageStore.lineCount.load(), Reception_StartTime());
}

void Show_OutputMessage(QWidget* owner, const QString& text, bool problem) {
  QMessageBox box(problem ? QMessageBox::Warning : QMessageBox::Information, QString::fromUtf8(kOutputCaption), text,
                  QMessageBox::Ok, owner);
  box.exec();
}
