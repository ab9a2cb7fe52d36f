// The settings notebook (command 504) driven through its control ids, as a
// user would: what OK stores in the records and in KIVO.INI, what
// "Abbruch" leaves alone, the rules that tie the pages together, the
// driver list, and what the main window offers afterwards.
#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/resource.h>

#include "config/gui/settings_dialog.h"
#include "config/port_probe.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "engine/sound_acquisition.h"
#include "platform/priority.h"
#include "platform/serial_sim.h"
#include "shell/gui/help.h"
#include "shell/gui/list_spin_box.h"
#include "shell/image_store.h"
#include "window_fixture.h"

namespace {

// Reads in binary so that the comparison is byte for byte. A file that cannot be opened gives an
// empty string and no failure of its own.
std::string File_Bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One second of a 1900 Hz tone as an 8-bit mono WAV file at 8000 Hz.
void Write_Wav(const std::string& path) {
  const std::uint32_t samples = 8000;
  auto put32 = [](std::ofstream& f, std::uint32_t v) { for (int i = 0; i < 4; ++i) f.put(static_cast<char>(v >> (8 * i))); };
  auto put16 = [](std::ofstream& f, std::uint16_t v) { f.put(static_cast<char>(v)); f.put(static_cast<char>(v >> 8)); };
  std::ofstream f(path, std::ios::binary);
  f << "RIFF";
  // The RIFF size leaves out the first eight bytes: 4 for "WAVE", 24 for the format chunk, 8 for
  // the data chunk's header and then the samples, so 36 + 8000 = 8036.
  put32(f, 36 + samples);
  f << "WAVEfmt ";
  put32(f, 16);
  put16(f, 1);
  put16(f, 1);
  put32(f, 8000);
  put32(f, 8000);
  put16(f, 1);
  put16(f, 8);
  f << "data";
  put32(f, samples);
  // Eight-bit WAV samples are unsigned with silence at 128. Two samples at 200 and two at 56 swing
  // 72 either side of it, which makes a square wave four samples long.
  for (std::uint32_t i = 0; i < samples; ++i) f.put(static_cast<char>(i % 4 < 2 ? 200 : 56));
}

// Takes CAP_SYS_NICE out of (or puts it back into) the calling thread's
// effective set, so that a privileged test run meets the refusal an
// ordinary user gets. False when the system says no.
bool Set_SysNice(bool effective) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the capability interface spreads the sets over two 32-bit words, so the kernel
  // reads and writes two elements here. CAP_SYS_NICE lies in the first, which is why only data[0]
  // is changed.
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const std::uint32_t bit = 1u << CAP_SYS_NICE;
  data[0].effective = effective ? data[0].effective | (data[0].permitted & bit) : data[0].effective & ~bit;
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Reads a value from the profile, not from the program's records, so a test sees what OK really
// saved. T must have the size of the stored value. A failed read is recorded with the key's name
// and the test goes on with whatever value holds, zeroes unless the read changed it.
template <class T>
T Stored(const char* key) {
  T value{};
  EXPECT_TRUE(Read_ProfileKey(key, &value, sizeof value)) << key;
  return value;
}

// Adds to the window fixture what these tests need: a simulated COM1, access to controls by id,
// and the undoing of process-wide changes. The two flags note what a test changed, so TearDown
// takes back just that.
class NotebookTest : public WindowTest {
 protected:
  // The window goes first, while COM1 is still registered. The capability returns before the
  // priority is reset, because going back to a better nice value can need it. This also runs after
  // a failed assertion or a skip, so the test bodies need no clean-up of their own for these three
  // things.
  void TearDown() override {
    WindowTest::TearDown();
    if (niceDropped_) Set_SysNice(true);
    if (simulatedCom1_) SimPort_Unregister("COM1");
    // A time-critical choice makes the test process real time; give the
    // machine back.
    Apply_ProcessPriority(2, 0);
  }

  // COM1 becomes a converter port at 9600 bit/s, 8 data bits, one stop bit.
  std::shared_ptr<SimPort> Simulate_Com1() {
    simulatedCom1_ = true;
    return SimPort_Register("COM1");
  }

  // Finds a control by its object name, "id" followed by the number, and by its type; a wrong type
  // gives null just as a wrong id does. The check is an EXPECT because gtest's fatal assertions
  // work only in functions that return void. The default QWidget is enough where a test asks just
  // whether a control is enabled.
  template <class T = QWidget>
  static T* Control(SettingsNotebook& notebook, int id) {
    T* control = notebook.findChild<T*>(QStringLiteral("id%1").arg(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
  }
  // Looks buttons up by object name, such as "DID_OK". A missing button ends this helper but not
  // the calling test, so the expectations after it still run. QPushButton::click() does nothing on
  // a disabled button.
  static void Click(SettingsNotebook& notebook, const char* button) {
    auto* b = notebook.findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    b->click();
  }
  // Brings a page to the top (the pages that refill do so now).
  static void Show_Page(SettingsNotebook& notebook, SettingsPage page) {
    notebook.Notebook()->setCurrentIndex(page);
    QCoreApplication::processEvents();
  }

  // Command 504 through the fixture's helper, with the notebook as itself.
  bool Run_Notebook(const std::function<void(SettingsNotebook&)>& drive) {
    // The leading :: is needed because this member hides the fixture's function of the same name.
    // The assertion in the lambda leaves only the lambda: if the dialog is of another type, drive
    // is not called and the failure is recorded.
    return ::Run_Notebook(window_, [&](QDialog& dialog) {
      auto* notebook = qobject_cast<SettingsNotebook*>(&dialog);
      ASSERT_NE(notebook, nullptr);
      drive(*notebook);
    });
  }

  bool simulatedCom1_ = false;
  bool niceDropped_ = false;
};

TEST_F(NotebookTest, SerialDataConverterStoresTheCharacterRateAsWidth) {
  // A character takes a start bit, eight data bits and the stop bits. At 9600 bit/s that is 9600 /
  // 10 = 960 characters a second with one stop bit, and 9600 / 11 = 872.7 with two, cut to 872.
  struct Case {
    int stopBitsButton;  // 30108 one, 30110 two
    std::uint32_t width;
  };
  for (const Case c : {Case{30108, 960}, Case{30110, 872}}) {
    SCOPED_TRACE(c.width);
    // Without the file the second pass starts from a fresh profile again, not from what the first
    // pass stored. On the first pass there may be nothing to remove, which is no error.
    std::filesystem::remove(dir_ + "/KIVO.INI");
    Simulate_Com1();
    Start();
    ASSERT_EQ(imageStore.width, 0u) << "a fresh profile is not configured";
    ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
      EXPECT_TRUE(Control<QRadioButton>(n, 30053)->isChecked()) << "a fresh profile means the serial-data converter";
      EXPECT_EQ(Control<QSpinBox>(n, 30102)->text(), "9600");
      EXPECT_TRUE(Control<QRadioButton>(n, 30114)->isChecked()) << "8 data bits";
      Control<QRadioButton>(n, c.stopBitsButton)->click();
      Click(n, "DID_OK");
    }));
    EXPECT_EQ(imageStore.width, c.width);
    EXPECT_EQ(Stored<std::uint32_t>(kKeyBitmapWidth), c.width);
    const auto port = Stored<SerialPortSettings>(kKeyPort);
    EXPECT_STREQ(port.portName, "COM1");
    EXPECT_EQ(port.baudRate, 9600);
    EXPECT_EQ(port.dataBits, 8);
    // The converter type stored for button 30053 is 3. The tests that begin with a configured
    // serial-data converter set this number directly.
    EXPECT_EQ(Stored<std::uint8_t>(kKeyConverterType), 3);
    // The picture is rebuilt for the new width: 120 lines per minute.
    EXPECT_EQ(imageStore.displayWidth.load(), c.width / 2);
    // Closing here lets the next pass build a new window, which reads the profile and the port
    // anew.
    Close_Window();
  }
}

TEST_F(NotebookTest, ControlLineConverterStoresEightDataBitsAndClearsTheCorrectionRow) {
  // Starts from another converter type, 4, so that choosing 30052 is a real change. With all 60
  // entries at 1, any row that is cleared by mistake shows up below.
  Write_Configured([] {
    converterType = 4;
    for (auto& row : correctionTable)
      for (auto& entry : row) entry = 1;
  });
  Start();
  ASSERT_TRUE(Enabled(507));
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    // The next step uses setChecked() and not click() because this converter disables the line
    // settings, and click() has no effect on a disabled button while setChecked() still changes
    // it.
    Control<QRadioButton>(n, 30052)->click();
    // Whatever the interface page shows, this converter delivers bytes.
    Control<QRadioButton>(n, 30112)->setChecked(true);
    Click(n, "DID_OK");
  }));
  EXPECT_EQ(converterType, 2);
  EXPECT_EQ(imageStore.width, 2300u);
  EXPECT_EQ(Stored<std::uint32_t>(kKeyBitmapWidth), 2300u);
  EXPECT_EQ(Stored<SerialPortSettings>(kKeyPort).dataBits, 8);
  // Only the row of the current drum speed (120, index 2) goes.
  const auto table = Stored<std::array<std::array<std::int16_t, 10>, 6>>(kKeyCorrectionTable);
  // Checks the whole table, so the test covers both halves of the rule: row 2 becomes zero and the
  // five other rows keep their 1.
  for (int row = 0; row < 6; ++row) {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(table[row][i], row == 2 ? 0 : 1) << row << "," << i;
  }
  EXPECT_EQ(correctionTable[2][0], 0);
  EXPECT_TRUE(correctionRowCleared[2]);
  // Command 507 was enabled while the current row held corrections. It goes off once the row is
  // empty, although the other rows still have entries.
  EXPECT_FALSE(Enabled(507));

  // The same converter again changes no row.
  correctionTable[2][0] = 5;
  // Row 2 now holds a 5 again and the converter is already type 2. OK without a change of
  // converter must therefore leave the 5, which shows that the change clears the row and not the
  // OK itself.
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) { Click(n, "DID_OK"); }));
  EXPECT_EQ(correctionTable[2][0], 5);
}

TEST_F(NotebookTest, CancelAfterChangesLeavesRecordsAndFileAsTheyWere) {
  Simulate_Com1();
  // The values are chosen so that a change that slipped through would be noticed: a correction in
  // row 2 that a change of converter would clear, and a shift command that differs from the one
  // typed below.
  Write_Configured([] {
    converterType = 3;
    correctionTable[2][3] = 4;
    commandSettings.shiftCommand[0] = 0x4b;
  });
  Start();
  // The copies are taken after the start, so anything the start itself writes or adjusts is
  // already in them. What differs later can only come from the notebook.
  const std::string before = File_Bytes(dir_ + "/KIVO.INI");
  const SerialPortSettings port = serialPortSettings;
  const StartStopSettings startStop = startStopSettings;
  const CommandSettings commands = commandSettings;
  const ReceiverBinding binding = receiverBinding;
  const PriorityChoice priority = priorityChoice;
  std::int16_t table[6][10];
  std::memcpy(table, correctionTable, sizeof table);
  const std::uint32_t width = imageStore.width;
  const std::int32_t colours = imageStore.colourCount;
  const std::string device = soundDevice;
  const std::uint32_t film[3] = {filmFrameRate, filmWidth, filmHeight};

  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    // The order matters. The line and command controls are usable with the serial-data converter
    // on a port that exists, so they are changed first. The click on 30051 comes last because it
    // disables those controls, and later clicks on them would do nothing.
    Control<QRadioButton>(n, 30110)->click();
    Control<QRadioButton>(n, 30112)->click();
    Control<QCheckBox>(n, 30115)->click();
    Control<QLineEdit>(n, 30502)->setText("0x11");
    Control<QCheckBox>(n, 30501)->click();
    Control<QRadioButton>(n, 30710)->click();
    Control<QCheckBox>(n, 30711)->click();
    Control<QRadioButton>(n, 30904)->click();
    Control<QSlider>(n, 30905)->setValue(40);
    Control<QCheckBox>(n, 30908)->click();
    Control<QRadioButton>(n, 30051)->click();
    Click(n, "DID_CANCEL");
  }));
  EXPECT_EQ(File_Bytes(dir_ + "/KIVO.INI"), before);
  EXPECT_EQ(std::memcmp(&port, &serialPortSettings, sizeof port), 0);
  EXPECT_EQ(std::memcmp(&startStop, &startStopSettings, sizeof startStop), 0);
  EXPECT_EQ(std::memcmp(&commands, &commandSettings, sizeof commands), 0);
  EXPECT_EQ(std::memcmp(&binding, &receiverBinding, sizeof binding), 0);
  EXPECT_EQ(std::memcmp(&priority, &priorityChoice, sizeof priority), 0);
  EXPECT_EQ(std::memcmp(table, correctionTable, sizeof table), 0);
  EXPECT_EQ(converterType, 3);
  EXPECT_EQ(imageStore.width, width);
  EXPECT_EQ(imageStore.colourCount, colours);
  EXPECT_EQ(soundDevice, device);
  EXPECT_EQ(filmFrameRate, film[0]);
  EXPECT_EQ(filmWidth, film[1]);
  EXPECT_EQ(filmHeight, film[2]);
  // The single correction in row 2 is still there, so command 507 stays on. This checks the menu
  // as well as the record behind it.
  EXPECT_TRUE(Enabled(507));
}

// Which controls of the other pages each converter leaves usable.
TEST_F(NotebookTest, ConverterRulesAcrossPages) {
  // Besides the button to click, a case holds the expected enabled state of five groups: the port
  // choice, the line settings, the command page, the sound-card controls and button 30301, which
  // hands the start and stop decoding to the interface.
  struct Case {
    int button;
    bool portSpin, lineSettings, commands, soundCard, interfaceDecodes;
  };
  const Case cases[] = {
      {30051, true, false, false, false, false},
      {30052, true, false, false, false, false},
      {30053, true, true, true, false, true},
      {30054, false, false, false, true, false},
  };
  Simulate_Com1();
  Write_Configured();
  Start();
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    // The cases run in one open notebook, so each one also tests the step from the converter
    // before it. For example, 30054 must switch off the line settings that 30053 has just switched
    // on.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.button);
      Control<QRadioButton>(n, c.button)->click();
      EXPECT_EQ(Control(n, 30101)->isEnabled(), c.portSpin);
      for (int id : {30102, 30103, 30110, 30111, 30115}) EXPECT_EQ(Control(n, id)->isEnabled(), c.lineSettings) << id;
      EXPECT_FALSE(Control(n, 30109)->isEnabled()) << "1.5 stop bits are never offered";
      for (int id : {30501, 30502, 30512}) EXPECT_EQ(Control(n, id)->isEnabled(), c.commands) << id;
      for (int id : {30602, 30603, 30604}) EXPECT_EQ(Control(n, id)->isEnabled(), c.soundCard) << id;
      EXPECT_EQ(Control(n, 30301)->isEnabled(), c.interfaceDecodes);
    }
    // The slot card is never selectable; the serial-data converter on a
    // port that is not there offers only the port choice.
    EXPECT_FALSE(Control(n, 30055)->isEnabled());
    Control<QRadioButton>(n, 30053)->click();
    // The spin box counts from zero and shows names, so value 1 is COM2. Only COM1 was registered,
    // which makes COM2 the absent port.
    Control<QSpinBox>(n, 30101)->setValue(1);
    EXPECT_EQ(Control<QSpinBox>(n, 30101)->text(), "COM2");
    EXPECT_EQ(Control<QSpinBox>(n, 30102)->text(), "110") << "an absent port offers only the first rate";
    EXPECT_FALSE(Control(n, 30102)->isEnabled());
    EXPECT_FALSE(Control(n, 30111)->isEnabled());
    // Going back to COM1 must bring its own rate back. The 110 shown for COM2 is a stand-by for an
    // absent port and must not be carried over.
    Control<QSpinBox>(n, 30101)->setValue(0);
    EXPECT_EQ(Control<QSpinBox>(n, 30102)->text(), "9600");
    EXPECT_TRUE(Control(n, 30111)->isEnabled());
    Click(n, "DID_CANCEL");
  }));
}

TEST_F(NotebookTest, HardwareHandshakingTakesDsrFromTheLineButtons) {
  Simulate_Com1();
  Write_Configured([] { converterType = 3; });
  Start();
  // With handshaking the DSR line belongs to the flow control, so it can no longer serve as a
  // start or stop signal. Both passes set the check box explicitly and end with "Abbruch", so
  // neither depends on what the other chose.
  for (const bool handshake : {false, true}) {
    SCOPED_TRACE(handshake);
    ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
      Control<QCheckBox>(n, 30115)->setChecked(handshake);
      Show_Page(n, kPageStartStop);
      EXPECT_FALSE(Control(n, 30303)->isEnabled()) << "the program decodes: no hardware group";
      // The two clicks build on each other: 30301 lets the interface decode, which opens the
      // hardware group, and 30305 then picks the control lines inside it.
      Control<QRadioButton>(n, 30301)->click();
      Control<QRadioButton>(n, 30305)->click();
      EXPECT_TRUE(Control(n, 30303)->isEnabled());
      EXPECT_EQ(Control(n, 30308)->isEnabled(), !handshake) << "start DSR";
      EXPECT_EQ(Control(n, 30312)->isEnabled(), !handshake) << "stop DSR";
      for (int id : {30309, 30310, 30311, 30313, 30315}) EXPECT_TRUE(Control(n, id)->isEnabled()) << id;
      EXPECT_FALSE(Control(n, 30306)->isEnabled());
      // The data-stream mode offers the bits instead.
      Control<QRadioButton>(n, 30304)->click();
      EXPECT_TRUE(Control(n, 30306)->isEnabled());
      EXPECT_FALSE(Control(n, 30309)->isEnabled());
      // The value is an index from zero, so the eight entries run from 0 to 7.
      EXPECT_EQ(Control<QSpinBox>(n, 30307)->maximum(), 7) << "Bit 1 … Bit 8";
      Click(n, "DID_CANCEL");
    }));
  }
}

TEST_F(NotebookTest, PortOffersTheRatesItAcceptedAtTheProbe) {
  // A port that refuses 19200 bit/s.
  SimPort_SetBitRates(*Simulate_Com1(), {110, 150, 300, 600, 1200, 2400, 4800, 9600});
  Start();  // a fresh profile: the probe's settings of COM1 are the port's
  // The probe keeps the accepted rates as a list, and the spin box works with positions in it.
  // With these eight rates position 3 is 600 and position 7 is 9600, so a port with other rates
  // would give the same positions other meanings.
  ASSERT_EQ(portTable[0].rateCount, 8);
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    auto* rate = Control<QSpinBox>(n, 30102);
    EXPECT_EQ(rate->maximum(), 7);
    rate->setValue(7);
    EXPECT_EQ(rate->text(), "9600");
    rate->setValue(3);
    EXPECT_EQ(rate->text(), "600");
    Click(n, "DID_OK");
  }));
  const auto port = Stored<SerialPortSettings>(kKeyPort);
  EXPECT_EQ(port.baudRate, 600);
  EXPECT_EQ(port.rateIndex, 3);
  EXPECT_EQ(port.rateCount, 8);
  // The width follows the new rate: 600 bit/s at ten bits a character is 60 characters a second.
  EXPECT_EQ(imageStore.width, 60u);
}

TEST_F(NotebookTest, ModeAndStartStopChoicesAreStored) {
  Simulate_Com1();
  Write_Configured([] { converterType = 3; });
  Start();
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    Show_Page(n, kPageMode);
    EXPECT_EQ(Control<QLineEdit>(n, 30203)->text(), "960");
    EXPECT_EQ(Control<QSpinBox>(n, 30201)->text(), "8 Bits") << "all data bits form one pixel";
    // From here on the choices differ from those shown at the start, so the stored record proves
    // that OK took them from the controls.
    Control<QSpinBox>(n, 30201)->setValue(3);
    Control<QCheckBox>(n, 30204)->setChecked(true);
    Show_Page(n, kPageStartStop);
    Control<QRadioButton>(n, 30301)->click();
    Control<QRadioButton>(n, 30305)->click();
    Control<QRadioButton>(n, 30309)->click();  // start on DCD
    Control<QRadioButton>(n, 30315)->click();  // stop on CTS
    Click(n, "DID_OK");
  }));
  const auto stored = Stored<StartStopSettings>(kKeyStartStop);
  EXPECT_EQ(stored.decoder, 1);
  EXPECT_EQ(stored.hardwareMode, 0u);
  // The signals are stored as bits of the modem status, where DCD is 0x80 and CTS is 0x10. Start
  // and stop have a field each, so two different lines can be chosen.
  EXPECT_EQ(stored.startSignal, 0x80);
  EXPECT_EQ(stored.stopSignal, 0x10);
  EXPECT_EQ(stored.pixelBitsChoice, 3);
  EXPECT_EQ(stored.twoPixelsPerUnit, 1u);
}

TEST_F(NotebookTest, DataBitsLimitTheBitmapChoices) {
  // Choices 30801 and 30802 are open at any data width tested here. 30803 is refused at the
  // smallest, and 30804 and 30805 need the full eight bits.
  struct Case {
    int dataBitsButton;
    bool choice2, choice3;
  };
  Simulate_Com1();
  Write_Configured([] { converterType = 3; });
  Start();
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    // The data bits are set on one page and judged on another, so the bitmap page is brought to
    // the top again in each case. The eight-bit case stands last because button 30804, clicked
    // after the loop, needs it.
    for (const Case c : {Case{30111, false, false}, Case{30112, true, false}, Case{30113, true, false},
                         Case{30114, true, true}}) {
      SCOPED_TRACE(c.dataBitsButton);
      Show_Page(n, kPageInterface);
      Control<QRadioButton>(n, c.dataBitsButton)->click();
      Show_Page(n, kPageBitmap);
      EXPECT_TRUE(Control(n, 30801)->isEnabled());
      EXPECT_TRUE(Control(n, 30802)->isEnabled());
      EXPECT_EQ(Control(n, 30803)->isEnabled(), c.choice2);
      EXPECT_EQ(Control(n, 30804)->isEnabled(), c.choice3);
      EXPECT_EQ(Control(n, 30805)->isEnabled(), c.choice3) << "256 grey levels need eight data bits too";
    }
    Control<QRadioButton>(n, 30804)->click();
    Click(n, "DID_OK");
  }));
  // Button 30804 means 256 levels shown by dithering: the colour count is 256 while a pixel still
  // takes one bit. The two values are stored under separate keys.
  EXPECT_EQ(imageStore.colourCount, 256);
  EXPECT_EQ(Stored<std::int32_t>(kKeyColourCount), 256);
  EXPECT_EQ(Stored<std::uint32_t>(kKeyBitsPerPixel), 1u);
}

TEST_F(NotebookTest, GreyDepthOnTheBitmapPageBuildsAnEightBitPicture) {
  // No port is simulated here. The configured profile uses the sound card, so the data bits of a
  // serial port do not limit the choice of grey levels.
  Write_Configured();
  Start();
  ASSERT_EQ(imageStore.bitsPerPixel, 1u);
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    Show_Page(n, kPageBitmap);
    EXPECT_FALSE(Control<QRadioButton>(n, 30805)->isChecked());
    Control<QRadioButton>(n, 30805)->click();
    Click(n, "DID_OK");
  }));
  EXPECT_EQ(imageStore.colourCount, 256);
  EXPECT_EQ(imageStore.bitsPerPixel, 8u);
  // At eight bits a pixel fills one byte, so a line has as many bytes as pixels. The check catches
  // a picture whose depth was changed without its line length being worked out again.
  EXPECT_EQ(imageStore.scanBytes, static_cast<std::int32_t>(imageStore.width));
  EXPECT_EQ(Stored<std::int32_t>(kKeyColourCount), 256);
  EXPECT_EQ(Stored<std::uint32_t>(kKeyBitsPerPixel), 8u);

  // Shown again as chosen; the dithered 256 levels go back to one bit.
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    Show_Page(n, kPageBitmap);
    // Both 30804 and 30805 give a colour count of 256, so the page must look at the bits per pixel
    // to mark the right one: 8 for 30805, 1 for 30804.
    EXPECT_TRUE(Control<QRadioButton>(n, 30805)->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(n, 30804)->isChecked());
    Control<QRadioButton>(n, 30804)->click();
    Click(n, "DID_OK");
  }));
  EXPECT_EQ(imageStore.colourCount, 256);
  EXPECT_EQ(imageStore.bitsPerPixel, 1u);
  EXPECT_EQ(Stored<std::uint32_t>(kKeyBitsPerPixel), 1u);
}

TEST_F(NotebookTest, CommandBytesAreReadAsCNumbersAndShownInHex) {
  Simulate_Com1();
  Write_Configured([] { converterType = 3; });
  Start();
  // One sample for each way of reading: "0x4B" is hexadecimal, 4 * 16 + 11 = 75; "53" is decimal;
  // "053" is octal because of the leading zero, 5 * 8 + 3 = 43; "abc" has no prefix and no digit
  // to begin with, so it gives 0.
  const char* typed[4] = {"0x4B", "53", "053", "abc"};
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    Control<QCheckBox>(n, 30501)->setChecked(true);
    for (int i = 0; i < 4; ++i) Control<QLineEdit>(n, 30502 + i)->setText(typed[i]);
    Control<QLineEdit>(n, 30511)->setText("0X1f");
    Click(n, "DID_OK");
  }));
  const auto stored = Stored<CommandSettings>(kKeyCommands);
  EXPECT_EQ(stored.commandsAccepted, 1u);
  const std::uint8_t expected[4] = {75, 53, 43, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(stored.shiftCommand[i], expected[i]) << typed[i];
  EXPECT_EQ(stored.amFmCommand, 0x1f);
  EXPECT_TRUE(Enabled(403)) << "commands accepted";

  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    // The stored byte is shown, not the text that was typed: 53 comes back as 0x35 and the octal
    // 053 as 0x2b. Zero appears as a plain "0" without the prefix.
    const char* shown[4] = {"0x4b", "0x35", "0x2b", "0"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Control<QLineEdit>(n, 30502 + i)->text(), shown[i]);
    EXPECT_TRUE(Control<QCheckBox>(n, 30501)->isChecked());
    EXPECT_EQ(Control<QLineEdit>(n, 30502)->maxLength(), 6);
    Click(n, "DID_CANCEL");
  }));
}

TEST_F(NotebookTest, FilmSizeAndOtherSettingsAreStoredAndShownAgain) {
  Write_Configured([] { imageStore.lineBlitPoints = 3; });
  Start();
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    Control<QRadioButton>(n, 30709)->click();
    Control<QCheckBox>(n, 30711)->setChecked(true);
    Control<QSpinBox>(n, 30701)->setValue(12);
    Control<QRadioButton>(n, 30904)->click();
    Control<QSlider>(n, 30905)->setValue(Slider_Increment(90));
    EXPECT_EQ(Control<QLabel>(n, 30906)->text(), "10");
    Control<QCheckBox>(n, 30909)->setChecked(true);
    Control<QCheckBox>(n, 30910)->setChecked(true);
    Click(n, "DID_OK");
  }));
  // Button 30709 stands for 640 by 480, and check box 30711 swaps the two. The refusal test below
  // clicks the same button without the box and gets a width of 640.
  EXPECT_EQ(Stored<std::uint32_t>(kKeyFilmWidth), 480u);
  EXPECT_EQ(Stored<std::uint32_t>(kKeyFilmHeight), 640u);
  EXPECT_EQ(Stored<std::uint32_t>(kKeyFilmFrameRate), 12u);
  const auto priority = Stored<PriorityChoice>(kKeyPriority);
  EXPECT_EQ(priority.priorityClass, 4);
  EXPECT_EQ(priority.priorityDelta, 10);
  EXPECT_EQ(Stored<std::int32_t>(kKeyLineBlitPoints), 4);
  EXPECT_EQ(Stored<std::uint32_t>(kKeyAutoStart), 1u);
  EXPECT_TRUE(window_->Menu_Action(508)->isChecked());
  // Time critical: the real-time class where this user may have it, else
  // the highest priority within reach.
  errno = 0;
  // A return of -1 is also a valid nice value, so errno is cleared beforehand and checked
  // afterwards to tell it from an error.
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  EXPECT_TRUE(::sched_getscheduler(0) == SCHED_RR || (errno == 0 && nice == Lowest_PermittedNice()));

  // The next start shows the stored choices.
  Close_Window();
  Start();
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    EXPECT_TRUE(Control<QRadioButton>(n, 30709)->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(n, 30711)->isChecked());
    EXPECT_EQ(Control<QSpinBox>(n, 30701)->value(), 12);
    EXPECT_TRUE(Control<QRadioButton>(n, 30904)->isChecked());
    // The slider's position is not the delta itself: the stored delta of 10 comes back as position
    // 30.
    EXPECT_EQ(Control<QSlider>(n, 30905)->value(), 30);
    EXPECT_TRUE(Control<QCheckBox>(n, 30909)->isChecked());
    // Back to the regular class: the process leaves the real-time class.
    Control<QRadioButton>(n, 30902)->click();
    Control<QSlider>(n, 30905)->setValue(0);
    Click(n, "DID_OK");
  }));
  // Leaving the real-time class is checked on the process itself, because the stored class alone
  // would not show that the change was applied.
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
  EXPECT_EQ(Stored<PriorityChoice>(kKeyPriority).priorityClass, 2);
}

TEST_F(NotebookTest, RefusedPriorityIsReportedAndEverythingElseIsStored) {
  Write_Configured([] { autoSave = 0; });
  Start();
  // A limit of -20 means this run may take any priority, as root may, and the refusal would not
  // happen. The capability is dropped for this test, and the flag makes TearDown put it back.
  if (Lowest_PermittedNice() == -20) {
    ASSERT_TRUE(Set_SysNice(false));
    niceDropped_ = true;
  }
  // The limit is asked again after the drop, since a resource limit can still allow a better nice
  // value without the capability. At -9 or lower the request below would succeed and there would
  // be no refusal to test.
  if (Lowest_PermittedNice() <= -9) GTEST_SKIP() << "this user may raise the priority";
  // Must exist before the notebook runs, because the message box comes up while OK is being
  // handled.
  BoxCatcher catcher;
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    // The regular class with the highest delta asks for nice −9.
    Control<QRadioButton>(n, 30902)->click();
    Control<QSlider>(n, 30905)->setValue(Control<QSlider>(n, 30905)->maximum());
    Control<QCheckBox>(n, 30908)->setChecked(true);
    Control<QRadioButton>(n, 30709)->click();
    Click(n, "DID_OK");
  }));
  ASSERT_EQ(catcher.boxes.size(), 1u);
  EXPECT_EQ(catcher.boxes[0].caption, "DOS-Control-Fehler");
  EXPECT_EQ(catcher.boxes[0].text, "[005] Zugriff verweigert");
  // The refused choice is stored as it was asked for, class 2 with delta 29. The refusal concerns
  // the running process, not the profile, and the automatic saving and film size chosen with it
  // are stored too.
  const auto priority = Stored<PriorityChoice>(kKeyPriority);
  EXPECT_EQ(priority.priorityClass, 2);
  EXPECT_EQ(priority.priorityDelta, 29);
  EXPECT_EQ(Stored<std::uint32_t>(kKeyAutoSave), 1u);
  EXPECT_EQ(Stored<std::uint32_t>(kKeyFilmWidth), 640u);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), 0) << "the process keeps its priority";
}

TEST_F(NotebookTest, WithoutPluginsTheReceiverControlsAreDisabled) {
  // The profile names a driver and a port from an earlier setting, but no driver file is placed in
  // the test's directory. The stored binding therefore points at something that cannot be found.
  Write_Configured([] {
    receiverBinding.receiverEnabled = 1;
    receiverBinding.receiverPort = 3;
    receiverBinding.driverIndex = 0;
    std::strcpy(receiverBinding.driverName, "rig_nrd");
  });
  Start();
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    for (int id : {30401, 30402, 30403}) EXPECT_FALSE(Control(n, id)->isEnabled()) << id;
    EXPECT_EQ(Control<QListWidget>(n, 30403)->count(), 0);
    // The check box is disabled, so it is set directly; click() would have no effect.
    Control<QCheckBox>(n, 30401)->setChecked(false);
    Click(n, "DID_OK");
  }));
  const auto binding = Stored<ReceiverBinding>(kKeyReceiverBinding);
  // OK replaces the old binding: the port goes from 3 to 1, the index becomes -1 for no driver,
  // and the name is emptied. Command 505 stays off as a result.
  EXPECT_EQ(binding.receiverPort, 1u);
  EXPECT_EQ(binding.driverIndex, -1);
  EXPECT_STREQ(binding.driverName, "");
  EXPECT_FALSE(Enabled(505));
}

#if defined(KIVO_RIG_NRD_PATH) && defined(KIVO_NOT_A_DRIVER_PATH)
TEST_F(NotebookTest, DriverListShowsLoadableDriversOnly) {
  namespace fs = std::filesystem;
  // Four files end in .so, but two entries are expected. The library that is not a driver and the
  // file that is not a library are left out without a word, while the link is listed with its
  // reason. The name aaa_other sorts before rig_nrd, so counting it would shift the driver away
  // from index 0.
  fs::copy_file(KIVO_RIG_NRD_PATH, dir_ + "/rig_nrd.so");
  fs::copy_file(KIVO_NOT_A_DRIVER_PATH, dir_ + "/aaa_other.so");
  { std::ofstream(dir_ + "/broken.so") << "not a library"; }
  // A link is never followed, not even to a real driver.
  fs::create_symlink(dir_ + "/rig_nrd.so", dir_ + "/linked.so");
  Simulate_Com1();
  Write_Configured([] { receiverBinding.receiverPort = 1; });
  Start();
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    auto* list = Control<QListWidget>(n, 30403);
    // The driver, then the link: left out, greyed, with the reason.
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "JRC NRD-535-DG Receiver");
    EXPECT_TRUE(list->item(1)->text().startsWith("nicht geladen: ")) << list->item(1)->text().toStdString();
    EXPECT_TRUE(list->item(1)->text().contains("symbolischer Verweis")) << list->item(1)->text().toStdString();
    EXPECT_EQ(list->item(1)->flags(), Qt::NoItemFlags);
    EXPECT_EQ(Control<QLabel>(n, 30404)->text(), "verfügbar!");
    EXPECT_TRUE(list->isEnabled());
    EXPECT_FALSE(Control(n, 30402)->isEnabled()) << "the port follows the check box";
    Control<QCheckBox>(n, 30401)->click();
    EXPECT_TRUE(Control(n, 30402)->isEnabled());
    // A port the probe did not find.
    Control<QSpinBox>(n, 30402)->setValue(1);
    EXPECT_EQ(Control<QLabel>(n, 30404)->text(), "NICHT verfügbar!");
    EXPECT_FALSE(list->isEnabled());
    Control<QSpinBox>(n, 30402)->setValue(0);
    EXPECT_TRUE(list->isEnabled());
    // The row is chosen last, while the list is enabled and COM1 is selected, because the port
    // change above had disabled the list.
    list->setCurrentRow(0);
    Click(n, "DID_OK");
  }));
  const auto binding = Stored<ReceiverBinding>(kKeyReceiverBinding);
  // The profile keeps the file's name without its ending, not the receiver's title shown in the
  // list. The port is stored counting from one, so position 0 of the spin box becomes 1.
  EXPECT_STREQ(binding.driverName, "rig_nrd");
  EXPECT_EQ(binding.driverIndex, 0);
  EXPECT_EQ(binding.receiverEnabled, 1u);
  EXPECT_EQ(binding.receiverPort, 1u);
  EXPECT_TRUE(Enabled(505)) << "a receiver is set";

  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    EXPECT_EQ(Control<QListWidget>(n, 30403)->currentRow(), 0);
    EXPECT_TRUE(Control<QCheckBox>(n, 30401)->isChecked());
    Click(n, "DID_CANCEL");
  }));
}
#endif

TEST_F(NotebookTest, SoundCardSettingsEnableTheStartAndADemoRunStartsFromTheMenu) {
  Start();  // a fresh profile: nothing can be started
  ASSERT_FALSE(Enabled(401));
  ASSERT_FALSE(Bar_Enabled(9803));
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    EXPECT_FALSE(Control(n, 30604)->isEnabled());
    Control<QRadioButton>(n, 30054)->click();
    EXPECT_TRUE(Control(n, 30604)->isEnabled());
    auto* device = Control<QComboBox>(n, 30604);
    // The entry is found by its data, the device name that goes into the profile, so the test does
    // not depend on its place in the list or its wording.
    const int demo = device->findData("demo");
    ASSERT_GE(demo, 0);
    device->setCurrentIndex(demo);
    EXPECT_EQ(Control<QLabel>(n, 30601)->text(), "Vorführsendung (eingebaut)");
    // A new profile tunes for a standard broadcast.
    EXPECT_EQ(Control<QComboBox>(n, 30605)->currentText(), "Standard-Wetterfax (USB)");
    EXPECT_EQ(Control<QSpinBox>(n, 30606)->value(), 1500);
    EXPECT_TRUE(Control(n, 30606)->isEnabled());
    Control<QSpinBox>(n, 30606)->setValue(1700);
    Control<QRadioButton>(n, 30603)->click();
    Click(n, "DID_OK");
  }));
  EXPECT_EQ(imageStore.width, 8000u);
  for (QWidget* widget : QApplication::topLevelWidgets())
    EXPECT_FALSE(widget->objectName() == "id9970" && widget->isVisible()) << "the first start's warning is closed";
  std::string device;
  ASSERT_TRUE(Read_ProfileText(kKeySoundDevice, device));
  EXPECT_EQ(device, "demo");
  EXPECT_EQ(Stored<std::uint32_t>(kKeySoundTuning), 1700u);
  EXPECT_EQ(Stored<std::uint32_t>(kKeySoundInput), 1u);
  for (int id : {401, 414, 412, 413, 404}) EXPECT_TRUE(Enabled(id)) << id;
  // The timer schedule too, without a restart.
  for (int id : {200, 300, 400, 418}) EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_TRUE(Bar_Enabled(9803));
  EXPECT_TRUE(Bar_Enabled(9816));
  EXPECT_FALSE(Bar_Enabled(9818)) << "no slew rate after the notebook";
  EXPECT_EQ(Stored<std::uint32_t>(kKeySoundDemodulator), kDefaultSoundDemodulator);

  window_->Menu_Action(401)->trigger();
  // The run's state and line count are polled with a time limit, because lines arrive while the
  // test waits. The first wait shows that the run began, the second that data reaches the picture.
  EXPECT_TRUE(Wait_Until([] { return receptionState.runActive.load() == 1; }, 3000));
  EXPECT_TRUE(Wait_Until([] { return imageStore.lineCount.load() >= 1; }, 5000)) << "lines arrive from the demo";
  Dispatch_Command(402, 0);
  // Waits for the run to end before the test does, so that the window is not taken down in the
  // middle of a reception.
  EXPECT_TRUE(Wait_Until([] { return receptionState.runActive.load() == 0; }, 3000));
}

// The demodulator choice of the sound-card page: stored under
// "KIVO-SB-Demodulator", shown again as chosen, and taken by the next run.
TEST_F(NotebookTest, DemodulatorChoiceIsStoredAndTakenAtTheRunStart) {
  Write_Configured();
  Start();
  // A new profile starts with the quadrature demodulator; the acquisition
  // keeps what the last run took until the next run starts.
  Set_SoundDemodulator(1);
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    auto* choice = Control<QComboBox>(n, 30608);
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(choice->isEnabled()) << "the demo profile uses the sound card";
    ASSERT_EQ(choice->count(), 2);
    EXPECT_EQ(choice->currentText(), "Quadratur-Demodulator (Graustufen)");
    EXPECT_EQ(choice->itemText(0), "Nulldurchgangszähler (schwarz-weiß)");
    choice->setCurrentIndex(0);
    Click(n, "DID_OK");
  }));
  // Two values are told apart here: the setting, which OK changes at once, and the copy in the
  // acquisition, which keeps its 1 until the next start. A running reception thus keeps the
  // demodulator it began with.
  EXPECT_EQ(soundDemodulator, 0u);
  EXPECT_EQ(Stored<std::uint32_t>(kKeySoundDemodulator), 0u);
  EXPECT_EQ(soundAcquisition.demodulator.load(), 1u) << "taken when a run starts, not before";

  window_->Menu_Action(401)->trigger();
  EXPECT_TRUE(Wait_Until([] { return receptionState.runActive.load() == 1; }, 3000));
  EXPECT_EQ(soundAcquisition.demodulator.load(), 0u);
  Dispatch_Command(402, 0);
  EXPECT_TRUE(Wait_Until([] { return receptionState.runActive.load() == 0; }, 3000));

  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    auto* choice = Control<QComboBox>(n, 30608);
    EXPECT_EQ(choice->currentIndex(), 0);
    choice->setCurrentIndex(1);
    Click(n, "DID_OK");
  }));
  EXPECT_EQ(Stored<std::uint32_t>(kKeySoundDemodulator), 1u);
  // The acquisition is shared by the whole test process, so it is set to a known value again for
  // the tests that follow.
  Set_SoundDemodulator(0);
}

TEST_F(NotebookTest, TuningAsReceivedStoresZeroAndTheStatusLineNamesThePageOnTop) {
  Write_Configured();
  Start();
  // The help must be created before "DID_HELP" is clicked, and the call fails if its pages are not
  // found. Help_Destroy at the end of the test is its counterpart.
  ASSERT_TRUE(Help_Create()) << "the pages of the source tree";
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    EXPECT_TRUE(Control(n, 30602)->isEnabled()) << "the demo profile uses the sound card";
    // Entry 0 takes the signal as received. There is no frequency to enter then, so 30606 is
    // disabled and OK stores 0 whatever number the field shows.
    Control<QComboBox>(n, 30605)->setCurrentIndex(0);
    EXPECT_FALSE(Control(n, 30606)->isEnabled());
    // The status line names the page on top, and so does the help.
    Show_Page(n, kPageFilm);
    EXPECT_EQ(n.findChild<QLabel*>("statusLine")->text(), "Wetterfilme im AVI-Format");
    Click(n, "DID_HELP");
    // The browser belongs to the notebook, or the notebook would block it.
    auto* browser = n.findChild<QDialog*>("helpBrowser");
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->isVisible());
    auto* text = browser->findChild<QTextBrowser*>("helpText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->source().fileName(), "30700.html");
    Click(n, "DID_OK");
  }));
  EXPECT_EQ(Stored<std::uint32_t>(kKeySoundTuning), 0u);
  EXPECT_EQ(soundTuning, 0u);
  Help_Destroy();
}

TEST_F(NotebookTest, DeviceFieldShowsWhatOpensAndTheFileChooserAddsARecording) {
  const std::string missing = "file:" + dir_ + "/missing.wav";
  Write_Configured([&] { soundDevice = missing; });
  const std::string recording = dir_ + "/fax.wav";
  Write_Wav(recording);
  Start();
  ASSERT_TRUE(Run_Notebook([&](SettingsNotebook& n) {
    auto* device = Control<QComboBox>(n, 30604);
    // A stored device that no longer opens stays in the list and selected, so opening the notebook
    // does not quietly replace the user's choice.
    EXPECT_EQ(device->currentData().toString().toStdString(), missing);
    EXPECT_EQ(Control<QLabel>(n, 30601)->text(), "???") << "a device that does not open";
    ASSERT_EQ(device->itemText(device->count() - 1), "file:…");
    bool chooserSeen = false;
    QTimer chooser;
    // The file dialog runs its own event loop inside the setCurrentIndex() call below, so it has
    // to be answered from a timer. A tick that comes before the dialog is up does nothing; the
    // first one that finds it stops the timer, so the dialog is answered once.
    QObject::connect(&chooser, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      chooserSeen = true;
      chooser.stop();
      // Typed into the name field, as a user does: selectFile() leaves a
      // field that has the focus alone, the selection then stays empty and
      // the dialog open (the other file-dialog tests answer it the same way).
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (name == nullptr) {
        ADD_FAILURE() << "the file dialog has no name field";
        // Closes the dialog even though the test has failed, since otherwise setCurrentIndex()
        // would not return and the test would hang.
        QMetaObject::invokeMethod(dialog, "reject");
        return;
      }
      name->setText(QString::fromStdString(recording));
      // accept() is protected in QFileDialog, so it is called by name through Qt's meta-object
      // system.
      QMetaObject::invokeMethod(dialog, "accept");
    });
    chooser.start(10);
    // Choosing the last entry, "file:…", opens the dialog, and the call returns once the dialog is
    // closed. The checks after it can therefore rely on the answer having been given.
    device->setCurrentIndex(device->count() - 1);
    EXPECT_TRUE(chooserSeen);
    EXPECT_EQ(device->currentData().toString().toStdString(), "file:" + recording);
    EXPECT_EQ(Control<QLabel>(n, 30601)->text().toStdString(), "Audiodatei " + recording);
    Click(n, "DID_OK");
  }));
  std::string stored;
  ASSERT_TRUE(Read_ProfileText(kKeySoundDevice, stored));
  EXPECT_EQ(stored, "file:" + recording);
  EXPECT_EQ(soundDevice, "file:" + recording);
}

}  // namespace
