/*
 * Runs the settings notebook: the constructor has each page built from the stored settings, and OK
 * sends the pages through Apply_Settings into the global settings and the profile. The pages are
 * reached through one NotebookPages table, which the builders, fillers and readers share.
 * Apply_Settings depends on its order, since the converter type taken first decides the data bits,
 * the picture width and the capture input later on. Three pages are refilled whenever they are
 * shown, because they depend on choices made on another page.
 */
#include "config/gui/settings_dialog.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <cstring>

#include "config/port_probe.h"
#include "config/profile_store.h"
#include "config/records.h"
#include "config/settings_values.h"
#include "engine/reception_run.h"
#include "platform/priority.h"
#include "platform/wave_devices.h"
#include "resources/string_table.h"
#include "shell/error_reports.h"
#include "shell/gui/help.h"
#include "shell/gui/qt_ui.h"
#include "shell/image_store.h"
#include "shell/ui.h"
#include "stations/station_entry.h"
#include "ui_settings_dialog.h"

namespace {

using PageBuilder = QWidget* (*)(NotebookPages&, QWidget*);
// The order must match SettingsPage and kPageTable, since Build_Pages uses one index for the
// builder, the tab text and the page slot.
constexpr PageBuilder kBuilders[kPageCount] = {
    Build_ConverterPage, Build_InterfacePage, Build_ModePage, Build_StartStopPage, Build_ReceiverPage,
    Build_CommandsPage,  Build_BitmapPage,    Build_SoundPage, Build_FilmPage,     Build_MiscPage,
};

// Stores the raw bytes of the value, so T must be a plain record without pointers, and a change to
// its layout changes what the key holds.
template <class T>
void Write_Key(const char* key, const T& value) {
  Write_ProfileKey(key, &value, sizeof value);
}

// Step 2: the converter type; a new type makes the calibration of the
// current drum speed meaningless, so its row goes.
void Apply_Converter(const NotebookPages& pages) {
  // With no converter checked (0) the present type stays, and nothing below counts as a change.
  const int checked = Checked_Converter(pages);
  const auto newType = checked != 0 ? static_cast<std::uint8_t>(checked) : converterType;
  Write_Key(kKeyConverterType, newType);
  if (newType != converterType) {
    const int index = currentStation.drumSpeedIndex;
    if (index >= 0 && index < 6) {
      std::memset(correctionTable[index], 0, sizeof correctionTable[index]);
      correctionRowCleared[index] = true;
    }
    // Item 507 is disabled on any change of type, even when the drum speed index lies outside 0 to
    // 5 and no row was cleared.
    Menu_Enable(507, false);
    Write_Key(kKeyCorrectionTable, correctionTable);
  }
  // Set last, because the test above compares the new type with the old one.
  converterType = newType;
}

// Steps 3 to 5: the port and the picture width it gives.
void Apply_Port(const NotebookPages& pages) {
  // The reader fills a local copy, so that an index outside the port table can be replaced by 0
  // before portIndex takes it.
  std::uint32_t index = portIndex;
  serialPortSettings = Read_InterfacePage(pages, serialPortSettings, index);
  portIndex = index < kPortCount ? index : 0;
  // The table entry takes the settings as the page gave them, before the 8 data bits are forced
  // below; only serialPortSettings and its key carry the forced value.
  portTable[portIndex] = serialPortSettings;
  // The control-line converter delivers whole bytes whatever the page says.
  if (converterType == 2) serialPortSettings.dataBits = 8;
  // Needs the new converter type and the final data bits, so it must follow both. The present
  // width goes in as an argument and is then replaced.
  imageStore.width = Converter_Width(converterType, serialPortSettings, imageStore.width);
  Write_Key(kKeyPort, serialPortSettings);
  Write_Key(kKeyPortIndex, portIndex);
  Write_Key(kKeyBitmapWidth, imageStore.width);
  Write_Key(kKeyCorrectionPositions, correctionPositions);
  Write_Key(kKeyCorrectionTable, correctionTable);
}

// Step 10 with our own sound-card keys: the device, its input, the input
// tuning and the FM demodulator.
void Apply_Sound(const NotebookPages& pages) {
  const SoundChoice sound = Read_SoundPage(pages);
  soundInput = sound.input;
  Write_Key(kKeySoundInput, soundInput);
  soundDevice = sound.device;
  Write_ProfileText(kKeySoundDevice, soundDevice);
  soundTuning = sound.tuning;
  Write_Key(kKeySoundTuning, soundTuning);
  soundDemodulator = sound.demodulator;
  Write_Key(kKeySoundDemodulator, soundDemodulator);
  // Where the card's mixer has a capture source switch, the input choice
  // sets it; otherwise the choice is only kept.
  if (converterType == 4) Wave_SelectCaptureInput(soundDevice, soundInput == 1);
}

// Steps 12 to 16: priority and the automatic functions.
void Apply_Misc(const NotebookPages& pages) {
  const MiscChoice misc = Read_MiscPage(pages);
  priorityChoice = misc.priority;
  autoSave = misc.autoSave;
  autoStart = misc.autoStart;
  Dos_Error_Report(Apply_ProcessPriority(priorityChoice.priorityClass, priorityChoice.priorityDelta));
  // The page's check box is kept as this number: 4 when checked, 3 when not. Build_MiscPage ticks
  // the box again on 4.
  imageStore.lineBlitPoints = misc.windowWidth ? 4 : 3;
  Write_Key(kKeyPriority, priorityChoice);
  Write_Key(kKeyAutoSave, autoSave);
  Write_Key(kKeyLineBlitPoints, imageStore.lineBlitPoints);
  Write_Key(kKeyAutoStart, autoStart);
  // Keeps the check mark of menu item 508 in step with the setting just stored.
  Menu_Check(508, autoStart == 1);
}

}  // namespace

// Looks the control up as a plain QWidget, so it serves every kind of control; a missing page or
// control is passed over.
void Enable_Control(const NotebookPages& pages, SettingsPage which, int id, bool enabled) {
  if (auto* control = Page_Control<QWidget>(pages, which, id)) control->setEnabled(enabled);
}

// QAbstractButton covers radio buttons and check boxes alike. A missing control reads as
// unchecked, so the readers need no null test of their own.
bool Control_Checked(const NotebookPages& pages, SettingsPage which, int id) {
  auto* button = Page_Control<QAbstractButton>(pages, which, id);
  return button != nullptr && button->isChecked();
}

void Check_Control(const NotebookPages& pages, SettingsPage which, int id, bool checked) {
  if (auto* button = Page_Control<QAbstractButton>(pages, which, id)) button->setChecked(checked);
}

void Apply_Settings(const NotebookPages& pages) {
  Apply_Converter(pages);
  Apply_Port(pages);

  // Both pages fill parts of the same record, so the key is written once, after the second reader.
  Read_ModePage(pages, startStopSettings);
  Read_StartStopPage(pages, startStopSettings);
  Write_Key(kKeyStartStop, startStopSettings);

  Read_ReceiverPage(pages, receiverBinding);
  Write_Key(kKeyReceiverBinding, receiverBinding);

  Read_CommandsPage(pages, commandSettings);
  Write_Key(kKeyCommands, commandSettings);

  Read_BitmapPage(pages, imageStore.colourCount, imageStore.bitsPerPixel);
  Write_Key(kKeyColourCount, imageStore.colourCount);
  Write_Key(kKeyBitsPerPixel, imageStore.bitsPerPixel);
  // Runs after the two writes, so those keys receive the values as read from the page.
  Limit_ColourCount();

  Apply_Sound(pages);

  Read_FilmPage(pages, filmFrameRate, filmWidth, filmHeight);
  Write_Key(kKeyFilmFrameRate, filmFrameRate);
  Write_Key(kKeyFilmWidth, filmWidth);
  Write_Key(kKeyFilmHeight, filmHeight);

  Apply_Misc(pages);
}

SettingsNotebook::SettingsNotebook(QWidget* owner) : QDialog(owner) {
  Ui::SettingsDialog ui;
  ui.setupUi(this);
  notebook_ = ui.id30001;
  statusLine_ = ui.statusLine;
  connect(ui.DID_OK, &QPushButton::clicked, this, &SettingsNotebook::Ok);
  // Leaves without calling Apply_Settings, so the stored settings stay as they were.
  connect(ui.DID_CANCEL, &QPushButton::clicked, this, [this] { done(2); });
  connect(ui.DID_HELP, &QPushButton::clicked, this, &SettingsNotebook::Help);
  Build_Pages();
  // Connected only after the pages are in, so adding tabs does not set the status line; the next
  // call sets it for the page on top.
  connect(notebook_, &QTabWidget::currentChanged, this, &SettingsNotebook::Show_StatusLine);
  Show_StatusLine(notebook_->currentIndex());
  Centre_Window(this);
}

void SettingsNotebook::Build_Pages() {
  for (int i = 0; i < kPageCount; ++i) {
    QWidget* page = kBuilders[i](pages_, notebook_);
    // Pages after the failed one keep their null slot, which Page_Control answers with null.
    if (page == nullptr) break;  // the pages built so far stay
    pages_.page[i] = page;
    notebook_->addTab(page, Qt_Text(String_Text(kPageTable[i].tabText)));
  }
  // These pages show what depends on the interface page as it is now
  // each time they come to the top.
  for (SettingsPage refilled : {kPageMode, kPageStartStop, kPageBitmap}) {
    if (pages_.page[refilled] != nullptr) pages_.page[refilled]->installEventFilter(this);
  }
  // Must wait until the loop is done, as the rules enable controls on the other pages.
  Apply_ConverterRules(pages_);
}

// The page is refilled before it handles its own show event. The event is then passed to the base
// class, so showing goes on as usual.
bool SettingsNotebook::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    if (watched == pages_.page[kPageMode]) Fill_ModePage(pages_);
    if (watched == pages_.page[kPageStartStop]) Fill_StartStopPage(pages_);
    if (watched == pages_.page[kPageBitmap]) Fill_BitmapPage(pages_);
  }
  return QDialog::eventFilter(watched, event);
}

void SettingsNotebook::Show_StatusLine(int index) {
  // The current index is -1 when the notebook has no tabs, hence the lower bound.
  if (index >= 0 && index < kPageCount) statusLine_->setText(QString::fromUtf8(String_Text(kPageTable[index].statusText)));
}

void SettingsNotebook::Ok() {
  Apply_Settings(pages_);
  done(1);
}

void SettingsNotebook::Help() {
  const int index = notebook_->currentIndex();
  if (index >= 0 && index < kPageCount) Help_ShowPanel(kPageTable[index].dialog);
}

int Run_SettingsNotebook(QWidget* owner) {
  SettingsNotebook notebook(owner);
  const int result = notebook.exec();
  // Closing with Escape or the window button ends QDialog with 0, which is reported as 2 like a
  // cancel.
  return result == 1 ? 1 : 2;
}
