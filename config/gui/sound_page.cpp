// "~Soundkarte" (30600): the capture device, its input, the input tuning
// and the FM demodulator of the sound card as converter.
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>
#include <memory>

#include "config/gui/page_controls.h"
#include "config/gui/settings_pages.h"
#include "platform/wave_devices.h"
#include "ui_sound_page.h"

namespace {

constexpr int kDeviceText = 30601, kMicrophone = 30602, kLine = 30603, kDeviceChoice = 30604, kTuningChoice = 30605,
              kBlackFrequency = 30606, kDemodulatorChoice = 30608;
// The last entry of the device list opens the file chooser.
const QString kChooseFile = QStringLiteral("file:…");
const QString kNoDevice = QStringLiteral("???");

void Show_Device(const NotebookPages& pages) {
  auto* choice = Page_Control<QComboBox>(pages, kPageSound, kDeviceChoice);
  auto* text = Page_Control<QLabel>(pages, kPageSound, kDeviceText);
  if (choice == nullptr || text == nullptr) return;
  const std::string name = choice->currentData().toString().toStdString();
  text->setText(!name.empty() && Wave_DeviceOpens(name) ? QString::fromStdString(Wave_DeviceDescription(name))
                                                        : kNoDevice);
}

// Returns the index of the entry for name, reusing one that is already listed so that no device
// appears twice. With three devices and the chooser the count is 4: a new name goes in at 3 and
// the chooser moves to 4, still last, which the change handler relies on.
int Add_Device(QComboBox* choice, const QString& name) {
  const int existing = choice->findData(name);
  if (existing >= 0) return existing;
  // New names go before the chooser entry.
  const int at = std::max(0, choice->count() - 1);
  choice->insertItem(at, name, name);
  return at;
}

void Choose_File(const NotebookPages& pages, QComboBox* choice, int previous) {
  const QString path = QFileDialog::getOpenFileName(pages.page[kPageSound], QStringLiteral("Aufnahme wählen"),
                                                    QDir::currentPath(), QStringLiteral("Audiodateien (*.wav *.WAV *.flac *.FLAC *.ogg *.oga *.opus *.mp3 *.MP3 "
                                                                   "*.aif *.aiff *.au *.w64 *.rf64);;Alle Dateien (*)"));
  // Inserting a name before the chooser, the current entry here, shifts the current index up by
  // one and would signal a change to the last entry, which reopens the dialog. The blocker also
  // silences setCurrentIndex, so Show_Device has to be called by hand below.
  const QSignalBlocker quiet(choice);
  choice->setCurrentIndex(path.isEmpty() ? previous : Add_Device(choice, QStringLiteral("file:") + path));
  Show_Device(pages);
}

void Enable_Black(const NotebookPages& pages) {
  auto* tuning = Page_Control<QComboBox>(pages, kPageSound, kTuningChoice);
  Enable_Control(pages, kPageSound, kBlackFrequency, tuning != nullptr && tuning->currentIndex() == 1);
}

}  // namespace

QWidget* Build_SoundPage(NotebookPages& pages, QWidget* parent) {
  auto* page = new QWidget(parent);
  Ui::SoundPage ui;
  ui.setupUi(page);
  // The page must be registered before the helpers below run, because they find their controls
  // through pages.
  pages.page[kPageSound] = page;

  for (const WaveDeviceInfo& device : Wave_CaptureDevices()) {
    const QString name = QString::fromStdString(device.name);
    ui.id30604->addItem(name, name);
    ui.id30604->setItemData(ui.id30604->count() - 1, QString::fromStdString(device.description), Qt::ToolTipRole);
  }
  ui.id30604->addItem(kChooseFile, QString());
  ui.id30604->setCurrentIndex(Add_Device(ui.id30604, QString::fromStdString(soundDevice)));
  Show_Device(pages);
  Check_Control(pages, kPageSound, soundInput == 1 ? kLine : kMicrophone);

  ui.id30605->addItems({QStringLiteral("Signal wie empfangen"), QStringLiteral("Standard-Wetterfax (USB)")});
  ui.id30605->setCurrentIndex(soundTuning == 0 ? 0 : 1);
  // The range comes first because QSpinBox clamps values: with its default maximum of 99, 1500
  // would become 99. With tuning off the box still holds 1500, ready for when entry 1 is chosen.
  ui.id30606->setRange(static_cast<int>(kBlackHzMin), static_cast<int>(kBlackHzMax));
  ui.id30606->setValue(static_cast<int>(soundTuning == 0 ? kStandardBlackHz : soundTuning));
  Enable_Black(pages);

  // Entry index = the stored value (0 zero-crossing, 1 quadrature).
  ui.id30608->addItems({QStringLiteral("Nulldurchgangszähler (schwarz-weiß)"),
                        QStringLiteral("Quadratur-Demodulator (Graustufen)")});
  ui.id30608->setCurrentIndex(soundDemodulator == kDemodulatorQuadrature ? 1 : 0);

  QComboBox* choice = ui.id30604;
  // The handler needs the last real choice between calls, to return to when the file dialog is
  // cancelled. The index stays valid because new names go in behind the device entries. Connecting
  // only now keeps the filling above from triggering the handler.
  auto previous = std::make_shared<int>(choice->currentIndex());
  QObject::connect(choice, &QComboBox::currentIndexChanged, page, [&pages, choice, previous](int index) {
    if (index == choice->count() - 1) {
      Choose_File(pages, choice, *previous);
    } else {
      Show_Device(pages);
    }
    *previous = choice->currentIndex();
  });
  QObject::connect(ui.id30605, &QComboBox::currentIndexChanged, page, [&pages] { Enable_Black(pages); });
  return page;
}

SoundChoice Read_SoundPage(const NotebookPages& pages) {
  // Starting from the stored settings means a missing combo box or spin box leaves its value as it
  // was. No global is changed here.
  SoundChoice sound{soundInput, soundDevice, soundTuning, soundDemodulator};
  sound.input = Control_Checked(pages, kPageSound, kLine) ? 1 : 0;
  if (auto* choice = Page_Control<QComboBox>(pages, kPageSound, kDeviceChoice)) {
    const QString name = choice->currentData().toString();
    // Empty data means the chooser entry is current; the stored device is then kept.
    if (!name.isEmpty()) sound.device = name.toStdString();
  }
  auto* tuning = Page_Control<QComboBox>(pages, kPageSound, kTuningChoice);
  auto* black = Page_Control<QSpinBox>(pages, kPageSound, kBlackFrequency);
  if (tuning != nullptr && black != nullptr)
    sound.tuning = tuning->currentIndex() == 1 ? static_cast<std::uint32_t>(black->value()) : 0;
  if (auto* demodulator = Page_Control<QComboBox>(pages, kPageSound, kDemodulatorChoice)) {
    sound.demodulator = demodulator->currentIndex() == 1 ? kDemodulatorQuadrature : kDemodulatorZeroCrossing;
  }
  return sound;
}
