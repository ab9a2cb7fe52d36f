// Shift dialog 2000 and slew-rate dialog 2100.
#include <QDialog>
#include <QPointer>
#include <QPushButton>

#include "config/records.h"
#include "engine/gui/control_dialogs.h"
#include "engine/reception_controls.h"
#include "shell/gui/list_spin_box.h"
#include "shell/gui/qt_ui.h"
#include "ui_shift_dialog.h"
#include "ui_slew_rate_dialog.h"

namespace {

// A QPointer turns null once its dialog is destroyed, so after the WA_DeleteOnClose deletion the
// next call builds a new dialog instead of raising a dead one.
QPointer<QDialog> openShiftDialog;

}  // namespace

QDialog* Show_ShiftDialog(QWidget* owner) {
  if (openShiftDialog) {
    openShiftDialog->raise();
    openShiftDialog->activateWindow();
    return openShiftDialog;
  }
  auto* dialog = new QDialog(owner);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  Ui::ShiftDialog ui;
  ui.setupUi(dialog);
  QStringList shifts;
  for (std::int16_t shift : kShifts) shifts << QString::number(shift);
  ui.id2001->Set_Entries(shifts);
  ui.id2001->setValue(commandSettings.shiftIndex);
  ListSpinBox* spin = ui.id2001;
  // The lambda copies the two pointers because `ui` is a local that ends with this function, while
  // the widgets live on as children of the dialog.
  QObject::connect(ui.DID_OK, &QPushButton::clicked, dialog, [dialog, spin] {
    // Text still being typed counts as chosen.
    spin->interpretText();
    Confirm_ShiftDialog(spin->value());
    dialog->accept();
  });
  QObject::connect(ui.DID_CANCEL, &QPushButton::clicked, dialog, &QDialog::reject);
  dialog->setModal(false);
  Centre_Window(dialog);
  dialog->show();
  openShiftDialog = dialog;
  return dialog;
}

int Run_SlewRateDialog(QWidget* owner) {
  QDialog dialog(owner);
  Ui::SlewRateDialog ui;
  ui.setupUi(&dialog);
  // The range comes before the value: a QSpinBox starts with 0 … 99, so a rate of 200 set first
  // would be clamped to 99.
  ui.id2102->setRange(0, 255);
  ui.id2102->setValue(Slew_Rate());
  QSpinBox* spin = ui.id2102;
  QObject::connect(ui.DID_OK, &QPushButton::clicked, &dialog, [&dialog, spin] {
    spin->interpretText();
    Confirm_SlewRateDialog(spin->value());
    dialog.accept();
  });
  QObject::connect(ui.DID_CANCEL, &QPushButton::clicked, &dialog, &QDialog::reject);
  Centre_Window(&dialog);
  // exec() blocks until the dialog closes, so the stack dialog captured by reference above
  // outlives its click handlers.
  return dialog.exec();
}
