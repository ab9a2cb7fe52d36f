// Dialog 9850 "Empfängersteuerung".
#include "config/profile_store.h"
#include "config/records.h"
#include "platform/beep.h"
#include "platform/return_codes.h"
#include "receiver/receiver_control.h"
#include "receiver/rig_binding.h"
#include "receiver/rig_conventions.h"
#include "receiver/rig_worker.h"
#include "resources/string_table.h"
#include "shell/shell_commands.h"
#include "shell/ui.h"
#include "stations/station_entry.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "receiver/gui/receiver_dialog.h"
#include "shell/gui/help.h"
#include "shell/gui/main_window.h"
#include "shell/gui/qt_ui.h"
#include "stations/gui/station_dialogs.h"
#include "ui_receiver_dialog.h"

namespace {

constexpr int kMenuReceiver = 505;
constexpr int kHelpPanel = 9850;
constexpr int kTextConnecting = 21200, kTextRigReports = 21215, kTextRigReportsFax = 21216, kTextFaxDial = 21217;
// How long the dialog waits for the rig before it says it does not answer,
// and how often it asks the rig where it is tuned.
constexpr auto kOpenBound = std::chrono::milliseconds(3000);
constexpr auto kCallBound = std::chrono::milliseconds(1000);
constexpr int kReadBackMs = 1000;
// How often the dialog takes the rig worker's reports.
constexpr int kReportPollMs = 40;
// At the program's end the receiver gets this long to close.
constexpr unsigned kCloseDrainMs = 2000;

using Clock = std::chrono::steady_clock;

// A job the dialog queued and has no report of yet.
struct PendingJob {
  int kind;
  int step;                 // RigStep it stands for, for a time-out's message
  Clock::time_point due;    // when its report should be in
  bool overdue = false;     // its time-out has been told
};

// The dialog's own state, from its opening to its end.
struct ReceiverDialogState {
  std::uint64_t ticket = 0;  // this opening, on every job
  std::string rigName;       // the driver's description: who the messages are about
  bool haveQueryStatus = false;
  bool adoptRig = false;     // no setting was ever made: the rig's own tuning becomes it
  bool busy = false;         // initialising: control notifications are ignored
  bool connected = false;    // RigOpen succeeded
  int selector = SEND_ALL;   // what the next send transmits
  bool ended = false;        // receiver handed back to the worker to close
  int messageStep = -1;      // RigStep of the failure shown, -1 none
  std::deque<PendingJob> pending;
  Ui::ReceiverDialog ui;
  QButtonGroup modes;        // ids 1 AM … 5 FAX, as ReceiverSetting.mode
  QButtonGroup filters;      // ids 1 schmal … 3 breit, as ReceiverSetting.filter
  QTimer reports;            // takes the worker's reports, checks the time-outs
  QTimer readBack;           // asks the rig where it is tuned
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
std::uint64_t lastTicket = 0;

void Default_Setting(ReceiverSetting& setting) {
  setting = ReceiverSetting{};
  setting.mode = 1;    // AM
  setting.filter = 3;  // breit
}

std::string Hertz_Text(std::int32_t hertz) {
  ReceiverSetting parts{};
  Split_Hertz(hertz > 0 ? static_cast<std::uint64_t>(hertz) : 0, parts);
  return Frequency_Text(parts);
}

// The big field shows what was set; in FAX that is the carrier, and the
// line below it the USB dial it takes.
void Show_Frequency(ReceiverDialogState& s) {
  s.ui.id9851->setText(QString::fromStdString(Frequency_Text(receiverSetting)));
  const auto carrier = static_cast<std::int32_t>(std::min<std::uint64_t>(Setting_Hertz(receiverSetting), INT32_MAX));
  s.ui.id9869->setText(receiverSetting.mode == 5 && carrier > 0
                           ? QString::fromStdString(String_Format(kTextFaxDial, Hertz_Text(carrier).c_str(),
                                                                  Hertz_Text(Fax_DialHertz(carrier)).c_str()))
                           : QString());
}

void Show_Message(ReceiverDialogState& s, const QString& text, int step) {
  s.ui.id9867->setText(text);
  s.messageStep = step;
}

void Show_Failure(ReceiverDialogState& s, const RigOutcome& outcome) {
  Show_Message(s, QString::fromStdString(Rig_FailureText(s.rigName, outcome)), outcome.step);
}

// A step that worked again takes its failure's message away.
void Clear_MessageOf(ReceiverDialogState& s, int step) {
  if (s.messageStep == step || (step == RIG_STEP_OPEN && s.messageStep >= 0)) Show_Message(s, QString(), -1);
}

// The controls that tune wait while the connection is being made.
void Enable_Tuning(ReceiverDialogState& s, bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{s.ui.id9852, s.ui.id9853, s.ui.id9854, s.ui.id9855,
                                                     s.ui.modeGroup, s.ui.filterGroup, s.ui.id9864})
    w->setEnabled(enabled);
}

void Submit(ReceiverDialogState& s, RigJob job, int step, Clock::duration bound) {
  job.ticket = s.ticket;
  // The worker runs one job after the other: a job's time starts when the
  // one before it is due.
  Clock::time_point start = Clock::now();
  if (!s.pending.empty() && s.pending.back().due > start) start = s.pending.back().due;
  s.pending.push_back({job.kind, step, start + bound});
  RigWorker_Submit(std::move(job));
}

int First_Step(int selector) {
  switch (selector) {
    case SEND_MODE: return RIG_STEP_MODE;
    case SEND_FILTER: return RIG_STEP_FILTER;
    default: return RIG_STEP_FREQUENCY;
  }
}

// Hands the setting to the worker by the selector; sends of a setting never
// made wait for the rig's own (adoptRig).
void Send(ReceiverDialogState& s, int selector) {
  if (selector == SEND_NOTHING) return;
  RigJob job;
  job.kind = RIG_JOB_SEND;
  job.setting = receiverSetting;
  job.selector = selector;
  Submit(s, std::move(job), First_Step(selector), selector == SEND_ALL ? 3 * kCallBound : kCallBound);
}

void Ask_Rig(ReceiverDialogState& s) {
  if (!s.connected || !s.haveQueryStatus || !s.pending.empty()) return;
  RigJob job;
  job.kind = RIG_JOB_QUERY;
  Submit(s, std::move(job), RIG_STEP_QUERY, kCallBound);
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
  // The user has made a setting: the rig's own no longer replaces it.
  s.adoptRig = false;
  Send(s, s.selector);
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
  s.adoptRig = false;
  Send(s, s.selector);
}

// Shows the setting in the fields and buttons without sending anything.
void Show_Setting(ReceiverDialogState& s) {
  const bool wasBusy = s.busy;
  s.busy = true;
  Set_Fields(s);
  if (QAbstractButton* mode = s.modes.button(receiverSetting.mode)) mode->setChecked(true);
  if (QAbstractButton* filter = s.filters.button(receiverSetting.filter)) filter->setChecked(true);
  Show_Frequency(s);
  s.busy = wasBusy;
}

// The opening's work once the window stands: the last setting is shown and
// the connection with the receiver is made (once per opening) by the rig
// worker; "verbinde…" until it reports.
void Initialise(ReceiverDialogState& s, RigBinding binding) {
  s.busy = true;
  s.selector = SEND_ALL;
  Menu_Enable(kMenuReceiver, false);
  const bool stored = Read_ProfileKey(kKeyReceiverSetting, &receiverSetting, sizeof receiverSetting);
  if (!stored) Default_Setting(receiverSetting);
  // A stored choice outside the buttons would check none and send code 0,
  // a mode the receiver has but nobody chose: such a value counts as unset.
  if (receiverSetting.mode < 1 || receiverSetting.mode > 5) receiverSetting.mode = 1;
  if (receiverSetting.filter < 1 || receiverSetting.filter > 3) receiverSetting.filter = 3;
  // Without a frequency ever set the rig stays where it is, and what it is
  // tuned to becomes the setting.
  s.adoptRig = Setting_Hertz(receiverSetting) == 0;
  s.haveQueryStatus = binding.queryStatus != nullptr;
  Show_Setting(s);
  Enable_Tuning(s, false);
  Show_Message(s, QString::fromUtf8(String_Text(kTextConnecting)), -1);
  RigJob job;
  job.kind = RIG_JOB_OPEN;
  job.binding = binding;
  const std::uint32_t port = receiverBinding.receiverPort;
  job.portNumber = static_cast<std::uint8_t>(port <= 255 ? port : 0);
  Submit(s, std::move(job), RIG_STEP_OPEN, kOpenBound);
}

void On_Opened(ReceiverDialogState& s, const RigReport& report) {
  s.connected = report.outcome.ok;
  if (s.connected) {
    Show_Message(s, QString(), -1);  // "verbinde…" or an open's time-out
  } else {
    Dos_Beep(1000, 100);
    Show_Failure(s, report.outcome);
  }
  const SpinLimits limits = Spin_Limits(s.connected ? report.record.frequency.maximum : 0);
  s.busy = true;
  s.ui.id9852->setRange(0, limits.gigahertz);
  s.ui.id9853->setRange(0, limits.megahertz);
  s.ui.id9854->setRange(0, limits.kilohertz);
  s.ui.id9855->setRange(0, limits.hertz);
  Show_Setting(s);
  Enable_Tuning(s, true);
  if (s.connected && s.adoptRig && s.haveQueryStatus) Ask_Rig(s);
  else if (s.connected && !s.adoptRig) Send(s, s.selector);
  s.busy = false;
}

// What the rig reports: shown on its own line; with no setting ever made it
// becomes the setting (nothing is sent).
void On_Queried(ReceiverDialogState& s, const RigReport& report) {
  if (!report.outcome.ok) {
    s.ui.id9868->setText(QString());  // what it said last is no longer known
    Show_Failure(s, report.outcome);
    return;
  }
  Clear_MessageOf(s, RIG_STEP_QUERY);
  const std::int32_t hertz = report.record.frequency.value;
  const unsigned mode = Setting_Mode(report.record.mode.value);
  const std::string text = mode == 5 ? String_Format(kTextRigReportsFax, Hertz_Text(hertz).c_str(),
                                                     Hertz_Text(Fax_DialHertz(hertz)).c_str())
                                     : String_Format(kTextRigReports, Hertz_Text(hertz).c_str(),
                                                     s.modes.button(static_cast<int>(mode)) != nullptr
                                                         ? s.modes.button(static_cast<int>(mode))->text().toUtf8().constData()
                                                         : "");
  s.ui.id9868->setText(QString::fromStdString(text));
  if (!s.adoptRig) return;
  s.adoptRig = false;
  if (hertz > 0) Split_Hertz(static_cast<std::uint64_t>(hertz), receiverSetting);
  if (mode != 0) receiverSetting.mode = static_cast<std::uint8_t>(mode);
  if (const unsigned filter = Setting_Filter(report.record.filter.value)) receiverSetting.filter = static_cast<std::uint8_t>(filter);
  Show_Setting(s);
}

void On_Report(ReceiverDialogState& s, const RigReport& report) {
  if (!s.pending.empty()) s.pending.pop_front();
  switch (report.kind) {
    case RIG_JOB_OPEN: On_Opened(s, report); break;
    case RIG_JOB_QUERY: On_Queried(s, report); break;
    case RIG_JOB_SEND:
      if (report.outcome.ok) {
        for (int step : {RIG_STEP_FREQUENCY, RIG_STEP_MODE, RIG_STEP_FILTER}) Clear_MessageOf(s, step);
      } else {
        Show_Failure(s, report.outcome);
      }
      break;
    default: break;
  }
}

// Runs on the dialog's timer: the worker's reports of this opening, then
// whether the oldest job is past its time (the rig does not answer; its
// report is still taken when it comes).
void Take_Reports(ReceiverDialogState& s) {
  for (const RigReport& report : RigWorker_Take()) {
    if (report.ticket == s.ticket) On_Report(s, report);
  }
  if (!s.pending.empty() && !s.pending.front().overdue && Clock::now() > s.pending.front().due) {
    s.pending.front().overdue = true;
    Show_Failure(s, {false, s.pending.front().step, ERROR_TIMEOUT});
  }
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
  QObject::connect(&s.reports, &QTimer::timeout, dialog, [&s] { Take_Reports(s); });
  QObject::connect(&s.readBack, &QTimer::timeout, dialog, [&s] { Ask_Rig(s); });
  s.reports.start(kReportPollMs);
  s.readBack.start(kReadBackMs);
}

// The receiver goes back to the worker to be closed and its library freed
// after every job still queued; this opening's reports are no longer read.
void Hand_Back(ReceiverDialogState& s) {
  s.reports.stop();
  s.readBack.stop();
  RigJob job;
  job.kind = RIG_JOB_CLOSE;
  job.ticket = s.ticket;
  RigWorker_Submit(std::move(job));
}

ReceiverDialog::~ReceiverDialog() {
  // The main window is going away with the dialog still open: the receiver
  // is released; the setting goes out with the whole configuration.
  if (state_ && !state_->ended) {
    state_->ended = true;
    Hand_Back(*state_);
    RigWorker_Drain(kCloseDrainMs);
  }
}

void ReceiverDialog::End() {
  ReceiverDialogState& s = *state_;
  if (s.ended) return;
  s.ended = true;
  openDialog = nullptr;
  Write_ProfileKey(kKeyReceiverSetting, &receiverSetting, sizeof receiverSetting);
  Hand_Back(s);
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
  RigBinding binding;
  if (Bind_Driver(receiverBinding.driverName, binding) != NO_ERROR) {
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
  s.rigName = Driver_Name(binding);
  s.ticket = ++lastTicket;
  dialog->setWindowTitle(QString::fromStdString(s.rigName));
  openDialog = dialog;
  Initialise(s, binding);
  return dialog;
}

QDialog* Open_ReceiverDialog() { return openDialog; }
