// Dialog 4000 "Liste der Stationen".
// The core headers come before Qt's: Qt's keyword macros ("signals")
// would otherwise rewrite their parameter names.
#include "resources/string_table.h"
#include "stations/station_list.h"

#include <QDialog>
#include <QLayout>
#include <QStyle>
#include <algorithm>
#include <QListWidget>
#include <QMessageBox>

#include "stations/gui/dialog_support.h"
#include "stations/gui/station_dialogs.h"
#include "ui_station_list_dialog.h"

namespace {

// State of one open list dialog. `entries` is the working copy that edits, additions and deletions
// change; only OnOk writes it to the file. `shown` links the two numberings in use: with shown =
// {0, 2, 5}, list row 1 is entries[2]. It holds positions, not pointers, so it is out of date
// after a removal until Refill rebuilds it.
struct ListDialog {
  Ui::StationListDialog ui;
  QDialog* dialog = nullptr;
  StationArray entries;              // lives as long as the dialog
  std::vector<std::size_t> shown;    // array position of each list row
};

QString Text(int id) { return QString::fromUtf8(String_Text(id)); }

// Called by Refill and on each selection change. The buttons that act on a selected line follow
// the selection; 4005 (new entry) is left out, so a station can be added to an empty list.
void SetButtons(ListDialog& d) {
  const bool selected = d.ui.id4001->count() > 0 && d.ui.id4001->currentRow() >= 0 &&
                        !d.ui.id4001->selectedItems().isEmpty();
  for (QWidget* button : {static_cast<QWidget*>(d.ui.id4002), static_cast<QWidget*>(d.ui.id4003),
                          static_cast<QWidget*>(d.ui.id4004), static_cast<QWidget*>(d.ui.id4006)}) {
    button->setEnabled(selected);
  }
}

// Refills the list box and selects `row` (clamped to the list) so the user
// keeps his place after an edit, an addition or a deletion.
void Refill(ListDialog& d, int row) {
  d.shown = Station_ShownIndexes(d.entries);
  d.ui.id4001->clear();
  for (std::size_t index : d.shown) {
    d.ui.id4001->addItem(QString::fromStdString(Station_ListLine(d.entries.items[index])));
  }
  if (d.ui.id4001->count() > 0 && row >= 0) {
    // After deleting the last of five rows, row 4 becomes min(4, 3) = 3, the new last row.
    d.ui.id4001->setCurrentRow(std::min(row, d.ui.id4001->count() - 1));
  }
  SetButtons(d);
}

// Every command starts by remembering where the user is in the list.
void RecordSelection(ListDialog& d) {
  // With no current row the earlier value stays, so SelectedEntry has to check it against `shown`.
  if (d.ui.id4001->currentRow() >= 0) stationListSelection = d.ui.id4001->currentRow();
}

// Goes from the remembered row, not the list box, through `shown` to the entry; callers therefore
// run RecordSelection first. The pointer leads into the array's storage, so an append or removal
// can invalidate it.
StationEntry* SelectedEntry(ListDialog& d) {
  if (stationListSelection < 0 || static_cast<std::size_t>(stationListSelection) >= d.shown.size()) {
    return nullptr;
  }
  return Array_At(d.entries, d.shown[static_cast<std::size_t>(stationListSelection)]);
}

void OnOk(ListDialog& d) {
  RecordSelection(d);
  const StationEntry* entry = SelectedEntry(d);
  // Without a usable selection the dialog stays open and nothing is saved.
  if (entry == nullptr) return;
  Use_Station(*entry);
  Save_StationList(d.entries);  // a failure has been reported; the station is in use either way
  d.dialog->accept();
}

void OnEdit(ListDialog& d) {
  RecordSelection(d);
  StationEntry* entry = SelectedEntry(d);
  if (entry == nullptr) return;
  // Editing works on a copy, so "Abbruch" in the entry dialog leaves the list untouched.
  StationEntry record = *entry;
  if (Run_StationEntryDialog(d.dialog, StationEntryMode::edit, record) != 1) return;
  *entry = record;
  Refill(d, stationListSelection);
}

void OnNew(ListDialog& d) {
  RecordSelection(d);
  StationEntry record = New_StationRecord();
  if (Run_StationEntryDialog(d.dialog, StationEntryMode::create, record) != 1) return;
  // An entry without any text is not worth keeping.
  if (record.name[0] == '\0' && record.callSign[0] == '\0' && record.remark[0] == '\0' &&
      record.frequency[0] == '\0') {
    Refill(d, stationListSelection);
    return;
  }
  if (Array_Append(d.entries, record) != kArrayNoError) {
    Refill(d, stationListSelection);
    return;
  }
  // The appended entry is last in the array; with 12 rows shown, row 11 gets selected.
  Refill(d, static_cast<int>(Station_ShownIndexes(d.entries).size()) - 1);
}

void OnSearch(ListDialog& d) {
  RecordSelection(d);
  StationEntry key{};
  if (Run_StationEntryDialog(d.dialog, StationEntryMode::search, key) != 1) return;
  Refill(d, stationListSelection);
  const long found = Search_Station(d.entries, key);
  QMessageBox box(QMessageBox::Information, Text(21020), Text(found >= 0 ? 21019 : 21021), QMessageBox::Ok,
                  d.dialog);
  box.exec();
  if (found < 0) return;
  // The search yields an array position, which must be turned back into a row: with shown = {0, 2,
  // 5}, a hit at 5 selects row 2. A hit that is not shown leaves the selection alone.
  for (std::size_t row = 0; row < d.shown.size(); ++row) {
    if (d.shown[row] == static_cast<std::size_t>(found)) {
      d.ui.id4001->setCurrentRow(static_cast<int>(row));
      stationListSelection = static_cast<std::int32_t>(row);
    }
  }
  SetButtons(d);
}

void OnDelete(ListDialog& d) {
  RecordSelection(d);
  QMessageBox box(QMessageBox::Critical, Text(21037), Text(21038), QMessageBox::Yes | QMessageBox::No, d.dialog);
  // SelectedEntry serves here as the range check for indexing `shown` below.
  if (box.exec() == QMessageBox::Yes && SelectedEntry(d) != nullptr) {
    Array_Remove(d.entries, d.shown[static_cast<std::size_t>(stationListSelection)]);
  }
  Refill(d, stationListSelection);
}

}  // namespace

// Wide enough for the longest line, within the screen, and centred again;
// the user may make it smaller or larger (the list scrolls sideways then).
void Fit_ToLines(ListDialog& d) {
  QListWidget* list = d.ui.id4001;
  int widest = 0;
  for (int row = 0; row < list->count(); ++row) {
    widest = std::max(widest, list->fontMetrics().horizontalAdvance(list->item(row)->text()));
  }
  d.dialog->setSizeGripEnabled(true);
  const QMargins margins = d.dialog->layout()->contentsMargins();
  const int chrome = 2 * list->frameWidth() + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                     margins.left() + margins.right() + 16;
  int width = std::max(d.dialog->width(), widest + chrome);
  const QScreen* screen = d.dialog->screen() != nullptr ? d.dialog->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    d.dialog->resize(width, d.dialog->height());
    return;
  }
  const QRect area = screen->availableGeometry();
  width = std::min(width, area.width() * 9 / 10);
  d.dialog->resize(width, d.dialog->height());
  d.dialog->move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - d.dialog->height()) / 2);
}

QDialog* Create_StationListDialog(QWidget* owner) {
  auto* dialog = new QDialog(owner);
  auto* d = new ListDialog;
  QObject::connect(dialog, &QObject::destroyed, [d] { delete d; });
  d->dialog = dialog;
  d->ui.setupUi(dialog);

  Load_StationList(d->entries);
  Refill(*d, stationListSelection);

  QListWidget* list = d->ui.id4001;
  QObject::connect(list, &QListWidget::itemSelectionChanged, dialog, [d] { SetButtons(*d); });
  QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, [d] { OnOk(*d); });
  QObject::connect(d->ui.id4006, &QPushButton::clicked, dialog, [d] { OnOk(*d); });
  QObject::connect(d->ui.id4002, &QPushButton::clicked, dialog, [d] { OnEdit(*d); });
  QObject::connect(d->ui.id4003, &QPushButton::clicked, dialog, [d] { OnSearch(*d); });
  QObject::connect(d->ui.id4005, &QPushButton::clicked, dialog, [d] { OnNew(*d); });
  QObject::connect(d->ui.id4004, &QPushButton::clicked, dialog, [d] { OnDelete(*d); });
  QObject::connect(d->ui.id4007, &QPushButton::clicked, dialog, [d] {
    RecordSelection(*d);
    d->dialog->reject();
  });
  Centre_OnScreen(dialog);
  Fit_ToLines(*d);  // after the centring, whose adjustSize would undo it
  return dialog;
}

int Run_StationListDialog(QWidget* owner) { return Run_Modal(Create_StationListDialog(owner), owner); }
