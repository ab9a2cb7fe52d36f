// Dialog 1100 "Zeitschaltuhr".
// The core headers come before Qt's: Qt's keyword macros ("signals")
// would otherwise rewrite their parameter names.
#include "engine/reception_state.h"
#include "stations/timer_schedule.h"

#include <QDialog>
#include <QListWidget>

#include "stations/gui/dialog_support.h"
#include "stations/gui/station_dialogs.h"
#include "ui_timer_dialog.h"

namespace {

struct TimerDialog {
  Ui::TimerDialog ui;
  QDialog* dialog = nullptr;
  std::vector<TimerEntry> opened;  // the schedule as the dialog found it, for "Abbruch"
};

void Refill(TimerDialog& d) {
  // The picture's time stamp follows the dialog: a picture started by the
  // schedule is named after the moment the schedule was last looked at.
  Set_ReceptionStartTime(Clock_Now());
  d.ui.id1101->clear();
  for (const TimerEntry& entry : Timer_Entries()) {
    d.ui.id1101->addItem(QString::fromStdString(Timer_ListLine(entry)));
  }
}

void OnAdd(TimerDialog& d) {
  Timer_AddEntry(Make_TimerEntry(d.ui.id1106->value(), d.ui.id1107->value(), d.ui.id1110->value(),
                                 d.ui.id1111->value(), d.ui.id1115->isChecked()));
  Refill(d);
  // The new window is the last line; selected, "~Ok" can keep it.
  d.ui.id1101->setCurrentRow(d.ui.id1101->count() - 1);
  d.ui.id1112->setEnabled(true);
}

void OnDelete(TimerDialog& d) {
  const int row = d.ui.id1101->currentRow();
  if (row >= 0) Timer_RemoveEntry(static_cast<std::size_t>(row));
  d.ui.id1114->setEnabled(false);
  Refill(d);
}

void OnStopTimer(TimerDialog& d) {
  Stop_Timer();
  d.ui.id1116->setEnabled(false);
}

void OnOk(TimerDialog& d) {
  Save_TimerSchedule();  // a failure has been reported; the schedule in memory stays in use
  Timer_UpdateMenu();
  d.dialog->accept();
}

}  // namespace

QDialog* Create_TimerDialog(QWidget* owner) {
  auto* dialog = new QDialog(owner);
  auto* d = new TimerDialog;
  QObject::connect(dialog, &QObject::destroyed, [d] { delete d; });
  d->dialog = dialog;
  d->ui.setupUi(dialog);
  d->opened = Timer_Entries();

  d->ui.id1114->setEnabled(false);
  d->ui.id1112->setEnabled(false);
  for (QSpinBox* spin : {d->ui.id1106, d->ui.id1107, d->ui.id1110, d->ui.id1111}) spin->setValue(0);
  Refill(*d);
  QObject::connect(d->ui.id1101, &QListWidget::itemSelectionChanged, dialog, [d] {
    const bool selected = !d->ui.id1101->selectedItems().isEmpty();
    d->ui.id1114->setEnabled(selected || d->ui.id1114->isEnabled());
    d->ui.id1112->setEnabled(selected || d->ui.id1112->isEnabled());
  });
  const DateTime now = Clock_Now();
  const long active = Timer_FindActive(Timer_Entries(), now.hours * 60 + now.minutes);
  if (active >= 0) d->ui.id1101->setCurrentRow(static_cast<int>(active));
  // The button is only of use while the timer is on (menu command 420 does
  // the same job).
  d->ui.id1116->setEnabled(Timer_IsOn());

  QObject::connect(d->ui.id1109, &QPushButton::clicked, dialog, [d] { OnAdd(*d); });
  QObject::connect(d->ui.id1114, &QPushButton::clicked, dialog, [d] { OnDelete(*d); });
  QObject::connect(d->ui.id1116, &QPushButton::clicked, dialog, [d] { OnStopTimer(*d); });
  QObject::connect(d->ui.id1112, &QPushButton::clicked, dialog, [d] { OnOk(*d); });
  QObject::connect(d->ui.id1113, &QPushButton::clicked, dialog, &QDialog::reject);
  // "Abbruch", Escape and the title bar's close: whatever was added or
  // deleted goes, so memory holds what the file holds.
  QObject::connect(dialog, &QDialog::rejected, dialog, [d] { Timer_RestoreEntries(d->opened); });
  Centre_OnScreen(dialog);
  return dialog;
}

int Run_TimerDialog(QWidget* owner) { return Run_Modal(Create_TimerDialog(owner), owner); }
