// The four pages about the converter and its serial interface:
// "K~onvertertyp" (30050), "~Interface" (30100), "~Arbeitsweise" (30200)
// and "S~tart- & Stopsignal" (30300), and the converter rules that the
// converter page applies to the other pages.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <cstring>

#include "config/gui/page_controls.h"
#include "config/gui/settings_pages.h"
#include "config/port_probe.h"
#include "config/settings_values.h"
#include "shell/gui/list_spin_box.h"
#include "shell/image_store.h"
#include "ui_converter_page.h"
#include "ui_interface_page.h"
#include "ui_mode_page.h"
#include "ui_start_stop_page.h"

namespace {

// Interface page ids.
constexpr int kPortSpin = 30101, kRateSpin = 30102, kFirstParity = 30103, kFirstStopBits = 30108,
              kOneAndHalfStopBits = 30109, kFirstDataBits = 30111, kHandshake = 30115;
// Arbeitsweise page ids.
constexpr int kPixelBitsSpin = 30201, kWidthField = 30203, kTwoPixels = 30204;
// Start/Stop page ids.
constexpr int kDecoderInterface = 30301, kDecoderProgram = 30302, kHardwareGroup = 30303,
              kModeStream = 30304, kModeLines = 30305, kStartBitSpin = 30306, kStopBitSpin = 30307,
              kFirstStartLine = 30308, kFirstStopLine = 30312;
// The line buttons DSR, DCD, RI, CTS and the modem-status bits they stand for.
constexpr std::uint16_t kLineMasks[4] = {0x20, 0x80, 0x40, 0x10};

// Counted from 1, as Checked_Converter returns it and converterType stores it: the button 30053.
constexpr int kConverterV24 = 3;

// A port that is not there carries the name "n.a." in place of a COM name.
bool Port_Absent(const SerialPortSettings& port) { return std::strcmp(port.portName, "n.a.") == 0; }

// The spin box value is an index into portTable, counted from 0; without the control the first
// port is taken.
int Shown_Port(const NotebookPages& pages) {
  auto* spin = Page_Control<ListSpinBox>(pages, kPageInterface, kPortSpin);
  return spin != nullptr ? spin->value() : 0;
}

// The ids 30102 to 30115 are consecutive, from the rate to the handshake box. The port spin box,
// 30101, lies outside the range, so another port can still be chosen while the lines are disabled.
void Enable_Lines(const NotebookPages& pages, bool enabled) {
  for (int id = kRateSpin; id <= kHandshake; ++id) {
    if (id == kOneAndHalfStopBits) continue;  // disabled in the template for good
    Enable_Control(pages, kPageInterface, id, enabled);
  }
}

void Fill_InterfaceFrom(const NotebookPages& pages, const SerialPortSettings& port) {
  QStringList rates;
  // The list is cut to what this port offers, but its positions remain those of kRateList, so
  // rateIndex serves for both.
  const int offered = Offered_RateCount(port.rateCount);
  for (int i = 0; i < offered; ++i) rates << QString::number(kRateList[i]);
  Fill_ListSpin(Page_Control<ListSpinBox>(pages, kPageInterface, kRateSpin), rates, port.rateIndex);
  Check_OneOf(pages, kPageInterface, kFirstParity, 5, port.parity);
  Check_OneOf(pages, kPageInterface, kFirstStopBits, 3, port.stopBits);
  // Buttons count from 0 and data bits from 5: 8 data bits check the fourth button, position 3.
  Check_OneOf(pages, kPageInterface, kFirstDataBits, 4, port.dataBits - 5);
  Check_Control(pages, kPageInterface, kHandshake, (port.deviceControl.handshake & 0x01) != 0);
  // With another converter the lines stay as they are. Otherwise turning to another port would
  // enable lines that Apply_ConverterRules has disabled.
  if (Checked_Converter(pages) == kConverterV24) Enable_Lines(pages, !Port_Absent(port));
}

// The page's own record of the settings it shows, so that the pages that
// depend on the data bits see what the user has chosen so far.
SerialPortSettings Interface_Scratch(const NotebookPages& pages) {
  // The caller needs only the settings, so the port index is dropped.
  std::uint32_t index = 0;
  return Read_InterfacePage(pages, serialPortSettings, index);
}

// No button checked gives 0, which is none of the masks; the second button gives 0x80.
std::uint16_t Checked_LineMask(const NotebookPages& pages, int firstId) {
  const int position = Checked_OneOf(pages, kPageStartStop, firstId, 4);
  return position >= 0 ? kLineMasks[position] : 0;
}

// The inverse of Checked_LineMask. The whole value is compared, so 0 or a combination such as 0x30
// finds no line and gives -1.
int Line_Position(std::uint16_t mask) {
  for (int i = 0; i < 4; ++i) {
    if (kLineMasks[i] == mask) return i;
  }
  return -1;
}

// Shows the given settings rather than startStopSettings, so that the click handlers can show a
// choice that is not stored yet. The bit lists depend on the data bits now chosen on the interface
// page.
void Fill_StartStopFrom(const NotebookPages& pages, const StartStopSettings& settings) {
  const SerialPortSettings port = Interface_Scratch(pages);
  QStringList bits;
  for (int i = 1; i <= port.dataBits && i <= 8; ++i) bits << QStringLiteral("Bit %1").arg(i);
  auto* startSpin = Page_Control<ListSpinBox>(pages, kPageStartStop, kStartBitSpin);
  auto* stopSpin = Page_Control<ListSpinBox>(pages, kPageStartStop, kStopBitSpin);
  // Without a stored bit the last but one data bit is proposed for start and the last for stop: 8
  // data bits give the positions 6 and 7, shown as "Bit 7" and "Bit 8".
  Fill_ListSpin(startSpin, bits, port.dataBits - 2);
  Fill_ListSpin(stopSpin, bits, port.dataBits - 1);

  Check_Control(pages, kPageStartStop, kDecoderInterface, settings.decoder == 1);
  Check_Control(pages, kPageStartStop, kDecoderProgram, settings.decoder == 2);
  // When the program decodes, the hardware settings have no meaning; the group is disabled and its
  // buttons are left as they are.
  if (settings.decoder == 2) {
    Enable_Control(pages, kPageStartStop, kHardwareGroup, false);
    return;
  }
  Enable_Control(pages, kPageStartStop, kHardwareGroup, true);
  const bool stream = settings.hardwareMode == 1;
  Check_Control(pages, kPageStartStop, stream ? kModeStream : kModeLines);
  // Bit spin boxes and line buttons exclude each other: the stream mode offers the bits, the other
  // mode the lines.
  Enable_Control(pages, kPageStartStop, kStartBitSpin, stream);
  Enable_Control(pages, kPageStartStop, kStopBitSpin, stream);
  for (int i = 0; i < 4; ++i) {
    Enable_Control(pages, kPageStartStop, kFirstStartLine + i, !stream);
    Enable_Control(pages, kPageStartStop, kFirstStopLine + i, !stream);
  }
  // In stream mode the signals are bit positions and replace the proposals made above, so this has
  // to come after the lists are filled.
  if (stream) {
    if (startSpin != nullptr) startSpin->setValue(settings.startSignal);
    if (stopSpin != nullptr) stopSpin->setValue(settings.stopSignal);
    return;
  }
  // With hardware handshaking DSR is the port's own business.
  if (Control_Checked(pages, kPageInterface, kHandshake)) {
    Enable_Control(pages, kPageStartStop, kFirstStartLine, false);
    Enable_Control(pages, kPageStartStop, kFirstStopLine, false);
  }
  Check_OneOf(pages, kPageStartStop, kFirstStartLine, 4, Line_Position(settings.startSignal));
  Check_OneOf(pages, kPageStartStop, kFirstStopLine, 4, Line_Position(settings.stopSignal));
}

}  // namespace

// ------------------------------------------------------------ converter page

int Checked_Converter(const NotebookPages& pages) { return Checked_OneOf(pages, kPageConverter, 30051, 5) + 1; }

void Enable_InterfaceLines(const NotebookPages& pages) {
  // The remainder keeps the index inside portTable whatever the spin box holds.
  Enable_Lines(pages, !Port_Absent(portTable[Shown_Port(pages) % kPortCount]));
}

void Apply_ConverterRules(const NotebookPages& pages) {
  const int converter = Checked_Converter(pages);
  // With no button checked (0) or the fifth one (5) the other pages keep their present state.
  if (converter < 1 || converter > 4) return;
  const bool serialData = converter == kConverterV24;
  const bool sound = converter == 4;
  // The sound card alone needs no port; the converters 1 and 2 keep the port choice although their
  // line settings are disabled below.
  Enable_Control(pages, kPageInterface, kPortSpin, !sound);
  if (serialData) {
    Enable_InterfaceLines(pages);
  } else {
    Enable_Lines(pages, false);
  }
  // A page that has not been built has a null pointer here and is passed over.
  if (pages.page[kPageCommands] != nullptr) pages.page[kPageCommands]->setEnabled(serialData);
  if (pages.page[kPageSound] != nullptr) pages.page[kPageSound]->setEnabled(sound);
  Enable_Control(pages, kPageStartStop, kDecoderInterface, serialData);
}

QWidget* Build_ConverterPage(NotebookPages& pages, QWidget* parent) {
  auto* page = new QWidget(parent);
  Ui::ConverterPage ui;
  ui.setupUi(page);
  pages.page[kPageConverter] = page;
  Check_OneOf(pages, kPageConverter, 30051, 5, converterType - 1);
  for (int i = 0; i < 5; ++i) {
    // The handler holds a reference to pages, which must therefore outlive the page. Qt sends
    // clicked for a user's click but not for setChecked, so the rules are not applied while the
    // page is being built.
    if (auto* button = Page_Control<QRadioButton>(pages, kPageConverter, 30051 + i))
      QObject::connect(button, &QRadioButton::clicked, page, [&pages] { Apply_ConverterRules(pages); });
  }
  return page;
}

// ------------------------------------------------------------ interface page

SerialPortSettings Read_InterfacePage(const NotebookPages& pages, const SerialPortSettings& base, std::uint32_t& index) {
  // Starting from base keeps the fields that this page does not show.
  SerialPortSettings port = base;
  const int shown = Shown_Port(pages) % kPortCount;
  std::memcpy(port.portName, portTable[shown].portName, sizeof port.portName);
  index = static_cast<std::uint32_t>(shown);
  port.rateCount = portTable[shown].rateCount;
  auto* rate = Page_Control<ListSpinBox>(pages, kPageInterface, kRateSpin);
  port.rateIndex = static_cast<std::uint8_t>(rate != nullptr ? rate->value() : 0);
  port.baudRate = static_cast<std::uint16_t>(kRateList[port.rateIndex]);
  // Checked_OneOf gives a negative position when no button is checked; the limit at 0 turns that
  // into the first choice, which for the data bits below means 5.
  port.parity = static_cast<std::uint8_t>(std::max(0, Checked_OneOf(pages, kPageInterface, kFirstParity, 5)));
  port.stopBits = static_cast<std::uint8_t>(std::max(0, Checked_OneOf(pages, kPageInterface, kFirstStopBits, 3)));
  port.dataBits = static_cast<std::uint8_t>(5 + std::max(0, Checked_OneOf(pages, kPageInterface, kFirstDataBits, 4)));
  const bool handshake = Control_Checked(pages, kPageInterface, kHandshake);
  DeviceControlBlock& dcb = port.deviceControl;
  dcb.writeTimeout = 0;
  dcb.readTimeout = 500;
  // Bit 0x01 is the one Fill_InterfaceFrom tests to show the box again; with handshaking
  // flowReplace also gains the bit 0x40.
  dcb.handshake = handshake ? 0x01 : 0x00;
  dcb.flowReplace = handshake ? 0x43 : 0x03;
  dcb.timeouts = 0x05;
  dcb.errorReplacement = 0x80;
  dcb.breakReplacement = 0x00;
  dcb.xonChar = 0x11;
  dcb.xoffChar = 0x13;
  return port;
}

QWidget* Build_InterfacePage(NotebookPages& pages, QWidget* parent) {
  auto* page = new QWidget(parent);
  Ui::InterfacePage ui;
  ui.setupUi(page);
  pages.page[kPageInterface] = page;
  int n = 0;
  // The digit after "COM" gives the port: "COM3" makes n 3 and the position 2. A name without a
  // usable number falls back to portIndex below.
  if (std::strncmp(serialPortSettings.portName, "COM", 3) == 0) n = serialPortSettings.portName[3] - '0';
  if (n < 1 || n > kPortCount) n = static_cast<int>(portIndex % kPortCount) + 1;
  // The list is filled before valueChanged is connected. The other way round, setting the first
  // port could replace the active settings with those in portTable.
  Fill_ListSpin(ui.id30101, Port_Names(), n - 1);
  Fill_InterfaceFrom(pages, serialPortSettings);
  // Each port shows its own probed or saved settings.
  QObject::connect(ui.id30101, &QSpinBox::valueChanged, page,
                   [&pages](int shown) { Fill_InterfaceFrom(pages, portTable[shown % kPortCount]); });
  return page;
}

// ------------------------------------------------------------ Arbeitsweise page

void Fill_ModePage(const NotebookPages& pages) {
  // The data bits come from the controls of the interface page, so a choice made there counts here
  // before it is stored.
  const SerialPortSettings port = Interface_Scratch(pages);
  auto* spin = Page_Control<ListSpinBox>(pages, kPageMode, kPixelBitsSpin);
  const bool serialData = converterType == kConverterV24;
  Enable_Control(pages, kPageMode, kPixelBitsSpin, serialData);
  Enable_Control(pages, kPageMode, kTwoPixels, serialData);
  if (serialData) {
    QStringList entries{QStringLiteral("1 Bit")};
    for (int i = 2; i <= port.dataBits && i <= 8; ++i) entries << QStringLiteral("%1 Bits").arg(i);
    // Position i stands for i + 1 bits. Unless two pixels share a unit, a pixel takes all data
    // bits: 8 of them select position 7, "8 Bits".
    const int shown = startStopSettings.twoPixelsPerUnit == 1 ? startStopSettings.pixelBitsChoice : port.dataBits - 1;
    Fill_ListSpin(spin, entries, shown);
  }
  if (auto* width = Page_Control<QLineEdit>(pages, kPageMode, kWidthField)) {
    // For the serial converter the width follows from the port settings on display; otherwise it
    // is the stored picture width.
    const std::uint32_t shown = Checked_Converter(pages) == kConverterV24 ? Serial_PixelRate(port) : imageStore.width;
    width->setText(QString::number(shown));
  }
  Check_Control(pages, kPageMode, kTwoPixels, startStopSettings.twoPixelsPerUnit == 1);
}

void Read_ModePage(const NotebookPages& pages, StartStopSettings& settings) {
  auto* spin = Page_Control<ListSpinBox>(pages, kPageMode, kPixelBitsSpin);
  // Stores the position, not the number of bits: "4 Bits" is kept as 3.
  settings.pixelBitsChoice = static_cast<std::uint8_t>(spin != nullptr ? spin->value() : 0);
  settings.twoPixelsPerUnit = Control_Checked(pages, kPageMode, kTwoPixels) ? 1 : 0;
}

QWidget* Build_ModePage(NotebookPages& pages, QWidget* parent) {
  auto* page = new QWidget(parent);
  Ui::ModePage ui;
  ui.setupUi(page);
  pages.page[kPageMode] = page;
  Fill_ModePage(pages);
  return page;
}

// ------------------------------------------------------------ Start/Stop page

void Fill_StartStopPage(const NotebookPages& pages) { Fill_StartStopFrom(pages, startStopSettings); }

void Read_StartStopPage(const NotebookPages& pages, StartStopSettings& settings) {
  // Where no button of a choice is checked the field keeps its value, so the caller passes in
  // settings that are already filled.
  if (Control_Checked(pages, kPageStartStop, kDecoderInterface)) settings.decoder = 1;
  if (Control_Checked(pages, kPageStartStop, kDecoderProgram)) {
    settings.decoder = 2;
    settings.hardwareMode = 0;
  }
  if (Control_Checked(pages, kPageStartStop, kModeStream)) {
    settings.hardwareMode = 1;
    auto* startSpin = Page_Control<ListSpinBox>(pages, kPageStartStop, kStartBitSpin);
    auto* stopSpin = Page_Control<ListSpinBox>(pages, kPageStartStop, kStopBitSpin);
    // startSignal and stopSignal change their meaning with hardwareMode: here they are bit
    // positions from 0 ("Bit 7" is 6), in the line mode below they are modem-status masks (DCD is
    // 0x80).
    settings.startSignal = static_cast<std::uint16_t>(startSpin != nullptr ? startSpin->value() : 0);
    settings.stopSignal = static_cast<std::uint16_t>(stopSpin != nullptr ? stopSpin->value() : 0);
  } else if (Control_Checked(pages, kPageStartStop, kModeLines)) {
    settings.hardwareMode = 0;
    settings.startSignal = Checked_LineMask(pages, kFirstStartLine);
    settings.stopSignal = Checked_LineMask(pages, kFirstStopLine);
  }
}

QWidget* Build_StartStopPage(NotebookPages& pages, QWidget* parent) {
  auto* page = new QWidget(parent);
  Ui::StartStopPage ui;
  ui.setupUi(page);
  pages.page[kPageStartStop] = page;
  Fill_StartStopPage(pages);
  // A mode button shows at once what the new mode offers.
  for (QRadioButton* mode : {ui.id30301, ui.id30302, ui.id30304, ui.id30305}) {
    QObject::connect(mode, &QRadioButton::clicked, page, [&pages] {
      // Works on a copy: the page is read into it and filled again from it, so a click changes
      // what is shown and enabled while startStopSettings stays as it was.
      StartStopSettings scratch = startStopSettings;
      Read_StartStopPage(pages, scratch);
      Fill_StartStopFrom(pages, scratch);
    });
  }
  return page;
}
