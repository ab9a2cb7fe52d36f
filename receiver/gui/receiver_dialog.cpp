// Dialog 9850 "Empfängersteuerung".
#include "config/profile_store.h"
#include "config/records.h"
#include "platform/beep.h"
#include "platform/return_codes.h"
#include "receiver/receiver_control.h"
#include "receiver/rig_binding.h"
#include "shell/shell_commands.h"
#include "shell/ui.h"
#include "stations/station_entry.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>

#include <memory>

#include "receiver/gui/receiver_dialog.h"
#include "shell/gui/help.h"
#include "shell/gui/main_window.h"
#include "shell/gui/qt_ui.h"
#include "stations/gui/station_dialogs.h"
#include "ui_receiver_dialog.h"

namespace {

constexpr int kMenuReceiver = 505;
constexpr int kHelpPanel = 9850;

// The dialog's own state, from its opening to its end.
struct ReceiverDialogState {
  RigBinding binding;       // the driver, its port handle and Rig record
  bool busy = false;        // initialising: control notifications are ignored
  int selector = SEND_ALL;  // what the next send transmits
  bool ended = false;       // receiver closed and driver freed
  Ui::ReceiverDialog ui;
  QButtonGroup modes;       // ids 1 AM … 5 FAX, as ReceiverSetting.mode
  QButtonGroup filters;     // ids 1 schmal … 3 breit, as ReceiverSetting.filter
};

// Closing the window (its close button, Escape) ends the dialog the way
// "Ende" does, so the receiver is never left open behind a vanished window.
class ReceiverDialog : public QDialog {
 public:
  ReceiverDialog(QWidget* owner, std::unique_ptr<ReceiverDialogState> state)
      : QDialog(owner), state_(std::move(state)) {}
  ~ReceiverDialog() override;
  ReceiverDialogState& State() { return *state_; }
  void End();

 protected:
  void reject() override { End(); }
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    End();
  }

 private:
  std::unique_ptr<ReceiverDialogState> state_;
};

QPointer<ReceiverDialog> openDialog;

void Default_Setting(ReceiverSetting& setting) {
  setting = ReceiverSetting{};
  setting.mode = 1;    // AM
  setting.filter = 3;  // breit
}

void Show_Frequency(ReceiverDialogState& s) {
  s.ui.id9851->setText(QString::fromStdString(Frequency_Text(receiverSetting)));
}

void Set_Fields(ReceiverDialogState& s) {
  s.ui.id9852->setValue(receiverSetting.frequencyGHz);
  s.ui.id9853->setValue(receiverSetting.frequencyMHz);
  s.ui.id9854->setValue(receiverSetting.frequencyKHz);
  s.ui.id9855->setValue(receiverSetting.frequencyHz);
}

// Re-read and send: the four fields and the two button groups become the
// setting, which is shown and sent by the selector.
void Reread_AndSend(ReceiverDialogState& s) {
  receiverSetting.frequencyGHz = static_cast<std::uint16_t>(s.ui.id9852->value());
  receiverSetting.frequencyMHz = static_cast<std::uint16_t>(s.ui.id9853->value());
  receiverSetting.frequencyKHz = static_cast<std::uint16_t>(s.ui.id9854->value());
  receiverSetting.frequencyHz = static_cast<std::uint16_t>(s.ui.id9855->value());
  const int mode = s.modes.checkedId();
  const int filter = s.filters.checkedId();
  receiverSetting.mode = static_cast<std::uint8_t>(mode > 0 ? mode : 0);
  receiverSetting.filter = static_cast<std::uint8_t>(filter > 0 ? filter : 0);
  Show_Frequency(s);
  Send_Setting(s.binding, receiverSetting, s.selector);
}

void On_Spin(ReceiverDialogState& s) {
  if (s.busy || s.selector == SEND_NOTHING) return;
  s.selector = SEND_FREQUENCY;
  Reread_AndSend(s);
}

void On_Choice(ReceiverDialogState& s, int selector, bool checked) {
  // A change of choice unchecks one button and checks another: one send.
  if (s.busy || !checked) return;
  s.selector = selector;
  Reread_AndSend(s);
}

// "~Frequenzliste": the station chosen in the list becomes the frequency;
// mode and filter stay. A cancelled list, or a station without a readable
// frequency, leaves the receiver where it is.
void On_FrequencyList(ReceiverDialog* dialog) {
  Write_ProfileKey(kKeyReceiverSetting, &receiverSetting, sizeof receiverSetting);
  // The program may be closed while the list is open; the dialog goes with it.
  QPointer<ReceiverDialog> alive(dialog);
  const int chosen = Run_StationListDialog(Main_Window());
  if (!alive) return;
  ReceiverDialogState& s = dialog->State();
  // The list gives the focus back to the main window; the user goes on here.
  dialog->activateWindow();
  if (chosen != 1) return;
  std::uint64_t hertz = 0;
  if (!Station_Hertz(currentStation.frequency, sizeof currentStation.frequency, hertz)) return;
  Split_Hertz(hertz, receiverSetting);
  Show_Frequency(s);
  s.selector = SEND_NOTHING;
  Set_Fields(s);
  s.selector = SEND_FREQUENCY;
  Send_Setting(s.binding, receiverSetting, s.selector);
}

// The opening's work once the window stands: the connection with the
// receiver is set up (once per opening), the last setting shown and sent
// whole.
void Initialise(ReceiverDialogState& s) {
  s.busy = true;
  s.selector = SEND_ALL;
  Menu_Enable(kMenuReceiver, false);
  if (!Read_ProfileKey(kKeyReceiverSetting, &receiverSetting, sizeof receiverSetting)) Default_Setting(receiverSetting);
  // A stored choice outside the buttons would check none and send code 0,
  // a mode the receiver has but nobody chose: such a value counts as unset.
  if (receiverSetting.mode < 1 || receiverSetting.mode > 5) receiverSetting.mode = 1;
  if (receiverSetting.filter < 1 || receiverSetting.filter > 3) receiverSetting.filter = 3;
  const std::uint32_t port = receiverBinding.receiverPort;
  if (!Open_Receiver(s.binding, static_cast<std::uint8_t>(port <= 255 ? port : 0))) Dos_Beep(1000, 100);
  const SpinLimits limits = Spin_Limits(s.binding.record.frequency.maximum);
  s.ui.id9852->setRange(0, limits.gigahertz);
  s.ui.id9853->setRange(0, limits.megahertz);
  s.ui.id9854->setRange(0, limits.kilohertz);
  s.ui.id9855->setRange(0, limits.hertz);
  Set_Fields(s);
  if (QAbstractButton* mode = s.modes.button(receiverSetting.mode)) mode->setChecked(true);
  if (QAbstractButton* filter = s.filters.button(receiverSetting.filter)) filter->setChecked(true);
  Show_Frequency(s);
  Send_Setting(s.binding, receiverSetting, s.selector);
  s.busy = false;
}

void Connect_Controls(ReceiverDialog* dialog) {
  ReceiverDialogState& s = dialog->State();
  for (QSpinBox* spin : {s.ui.id9852, s.ui.id9853, s.ui.id9854, s.ui.id9855})
    QObject::connect(spin, &QSpinBox::valueChanged, dialog, [&s] { On_Spin(s); });
  int id = 1;
  for (QAbstractButton* button : {s.ui.id9856, s.ui.id9857, s.ui.id9858, s.ui.id9859, s.ui.id9860})
    s.modes.addButton(button, id++);
  id = 1;
  for (QAbstractButton* button : {s.ui.id9861, s.ui.id9862, s.ui.id9863}) s.filters.addButton(button, id++);
  QObject::connect(&s.modes, &QButtonGroup::idToggled, dialog,
                   [&s](int, bool checked) { On_Choice(s, SEND_MODE, checked); });
  QObject::connect(&s.filters, &QButtonGroup::idToggled, dialog,
                   [&s](int, bool checked) { On_Choice(s, SEND_FILTER, checked); });
  QObject::connect(s.ui.id9864, &QPushButton::clicked, dialog, [dialog] { On_FrequencyList(dialog); });
  QObject::connect(s.ui.id9865, &QPushButton::clicked, dialog, [dialog] { dialog->End(); });
  QObject::connect(s.ui.id9866, &QPushButton::clicked, dialog, [] { Help_ShowPanel(kHelpPanel); });
}

ReceiverDialog::~ReceiverDialog() {
  // The main window is going away with the dialog still open: the receiver
  // is released; the setting goes out with the whole configuration.
  if (state_ && !state_->ended) {
    Close_Receiver(state_->binding);
    Free_Driver(state_->binding);
  }
}

void ReceiverDialog::End() {
  ReceiverDialogState& s = *state_;
  if (s.ended) return;
  s.ended = true;
  openDialog = nullptr;
  Write_ProfileKey(kKeyReceiverSetting, &receiverSetting, sizeof receiverSetting);
  Close_Receiver(s.binding);
  Free_Driver(s.binding);
  // The settings may have switched the receiver off meanwhile.
  Menu_Enable(kMenuReceiver, Receiver_Set());
  hide();
  deleteLater();
}

}  // namespace

QDialog* Show_ReceiverDialog(QWidget* owner) {
  if (openDialog) {
    openDialog->raise();
    openDialog->activateWindow();
    return openDialog;
  }
  auto state = std::make_unique<ReceiverDialogState>();
  if (Bind_Driver(receiverBinding.driverName, state->binding) != NO_ERROR) {
    Show_ErrorBox("Rig-Treiber", "Fehler bei der Initialisierung des Treibers");
    Menu_Enable(kMenuReceiver, false);
    // Written with the whole configuration at the end of the program.
    receiverBinding.receiverEnabled = 0;
    return nullptr;
  }
  auto* dialog = new ReceiverDialog(owner, std::move(state));
  ReceiverDialogState& s = dialog->State();
  s.ui.setupUi(dialog);
  dialog->setModal(false);
  Connect_Controls(dialog);
  Centre_Window(dialog);
  dialog->show();
  dialog->setWindowTitle(QString::fromUtf8(Driver_Name(s.binding)));
  openDialog = dialog;
  Initialise(s);
  return dialog;
}

QDialog* Open_ReceiverDialog() { return openDialog; }
