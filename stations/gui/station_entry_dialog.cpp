// Dialog 3000 "Eintrag in Faxliste": edit, search and new entry.
// The core headers come before Qt's: Qt's keyword macros ("signals")
// would otherwise rewrite their parameter names.
#include "config/records.h"
#include "resources/string_table.h"
#include "shell/image_store.h"
#include "stations/cp850_text.h"
#include "stations/station_list.h"

#include <QButtonGroup>
#include <QDialog>

#include "stations/gui/dialog_support.h"
#include "stations/gui/station_dialogs.h"
#include "ui_station_entry_dialog.h"

namespace {

// The depth buttons 3007 … 3010 (dithered into one bit per pixel) and
// 3015 (true grey levels, eight bits per pixel), in this order.
constexpr int kDepthButtons = 5;
constexpr int kDepths[kDepthButtons] = {2, 16, 64, 256, 256};
constexpr std::int32_t kDepthBits[kDepthButtons] = {1, 1, 1, 1, 8};

int TitleText(StationEntryMode mode) {
  switch (mode) {
    case StationEntryMode::edit:
      return 21017;
    case StationEntryMode::search:
      return 21039;
    case StationEntryMode::create:
      return 21018;
  }
  return 21017;
}

struct EntryDialog {
  Ui::StationEntryDialog ui;
  QButtonGroup depths;
  StationEntry* record = nullptr;
};

void Fill(EntryDialog& d, const StationEntry& record) {
  d.ui.id3001->setText(QString::fromStdString(Cp850_Field(record.name)));
  d.ui.id3002->setText(QString::fromStdString(Cp850_Field(record.callSign)));
  d.ui.id3003->setText(QString::fromStdString(Cp850_Field(record.remark)));
  d.ui.id3004->setText(QString::fromStdString(Cp850_Field(record.frequency)));
  d.ui.id3005->setCurrentIndex(record.drumSpeedIndex >= 0 && record.drumSpeedIndex < 6 ? record.drumSpeedIndex : 0);
  d.ui.id3006->setCurrentIndex(record.iocIndex == 1 ? 1 : 0);
  // An exclusive group cannot be cleared; a record without a depth shows
  // no choice at all.
  d.depths.setExclusive(false);
  for (QAbstractButton* button : d.depths.buttons()) button->setChecked(false);
  d.depths.setExclusive(true);
  // Entries of older lists all have one bit per pixel; an eight-bit one is
  // the grey depth; any other record (a zeroed one) shows no choice.
  const int count = record.colourCount == 0 && record.bitsPerPixel == 1 ? 2 : record.colourCount;
  for (int i = 0; i < kDepthButtons; ++i) {
    if (kDepths[i] == count && kDepthBits[i] == record.bitsPerPixel) d.depths.button(i)->setChecked(true);
  }
  d.ui.id3011->setChecked(record.inverted == 1);
  d.ui.id3012->setChecked(record.fm == 0);
}

void Read(const EntryDialog& d, StationEntry& record) {
  Set_Cp850Field(record.name, d.ui.id3001->text().toStdString());
  Set_Cp850Field(record.callSign, d.ui.id3002->text().toStdString());
  Set_Cp850Field(record.remark, d.ui.id3003->text().toStdString());
  Set_Cp850Field(record.frequency, d.ui.id3004->text().toStdString());
  record.drumSpeedIndex = static_cast<std::int16_t>(d.ui.id3005->currentIndex());
  record.drumSpeed = kDrumSpeeds[record.drumSpeedIndex];
  record.iocIndex = static_cast<std::int16_t>(d.ui.id3006->currentIndex());
  record.ioc = record.iocIndex == 1 ? 288 : 576;
  const int depth = d.depths.checkedId();
  if (depth >= 0) {
    record.colourCount = kDepths[depth];
    record.bitsPerPixel = kDepthBits[depth];
  }
  record.inverted = d.ui.id3011->isChecked() ? 1 : 0;
  record.fm = d.ui.id3012->isChecked() ? 0 : 1;
}

}  // namespace

QDialog* Create_StationEntryDialog(QWidget* owner, StationEntryMode mode, StationEntry* record) {
  auto* dialog = new QDialog(owner);
  auto* d = new EntryDialog;
  QObject::connect(dialog, &QObject::destroyed, [d] { delete d; });
  d->record = record;
  d->ui.setupUi(dialog);
  dialog->setWindowTitle(QString::fromUtf8(String_Text(TitleText(mode))));
  QAbstractButton* depthButtons[kDepthButtons] = {d->ui.id3007, d->ui.id3008, d->ui.id3009, d->ui.id3010,
                                                  d->ui.id3015};
  for (int i = 0; i < kDepthButtons; ++i) d->depths.addButton(depthButtons[i], i);

  // The port's data bits limit how many grey levels a picture can have.
  const std::int32_t before = imageStore.colourCount;
  const EntryColourChoices choices = Limit_EntryColours(serialPortSettings.dataBits);
  if (imageStore.colourCount != before) Load_DitherMatrix(imageStore.colourCount);
  if (!choices.allow64 || !choices.allow256) {
    d->ui.id3009->setEnabled(choices.allow64);
    d->ui.id3010->setEnabled(choices.allow256);
    d->ui.id3015->setEnabled(choices.allow256);
  }

  Fill(*d, *record);
  if (mode == StationEntryMode::search) {
    for (QWidget* w : {static_cast<QWidget*>(d->ui.id3005), static_cast<QWidget*>(d->ui.id3006),
                       static_cast<QWidget*>(d->ui.id3007), static_cast<QWidget*>(d->ui.id3008),
                       static_cast<QWidget*>(d->ui.id3009), static_cast<QWidget*>(d->ui.id3010),
                       static_cast<QWidget*>(d->ui.id3015)}) {
      w->setEnabled(false);
    }
  }

  QObject::connect(d->ui.id3013, &QPushButton::clicked, dialog, [dialog, d] {
    Read(*d, *d->record);
    dialog->accept();
  });
  QObject::connect(d->ui.id3014, &QPushButton::clicked, dialog, &QDialog::reject);
  Centre_OnScreen(dialog);
  return dialog;
}

int Run_StationEntryDialog(QWidget* owner, StationEntryMode mode, StationEntry& record) {
  StationEntry edited = record;
  const int result = Run_Modal(Create_StationEntryDialog(owner, mode, &edited), owner);
  if (result == 1) record = edited;
  return result;
}
