// The receiver dialog (command 505) driven through its control ids, with
// rig_nrd.so in the working directory tuning a fake NRD-535 on a
// pseudo-terminal: what goes to the receiver on opening and on each
// change, the station list's frequency, "Ende", and the failures (no
// driver, a port that does not open). Also both driver plugins in the
// settings notebook's list, and the Hamlib plugin behind the dialog.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <cstring>
#include <fstream>
#include <set>
#include <stdlib.h>

#include "config/gui/settings_dialog.h"
#include "platform/beep.h"
#include "receiver/gui/receiver_dialog.h"
#include "rig_hamlib/hamlib_conf.h"
#include "shell/gui/help.h"
#include "rig_nrd/fake_nrd.h"
#include "tests/support/rigctld.h"
#include "stations/station_list.h"
#include "stations/station_test_support.h"
#include "window_fixture.h"

#if defined(KIVO_RIG_NRD_PATH) && defined(KIVO_NOT_A_DRIVER_PATH)
namespace {

namespace fs = std::filesystem;

template <class T>
T Stored(const char* key) {
  T value{};
  EXPECT_TRUE(Read_ProfileKey(key, &value, sizeof value)) << key;
  return value;
}

ReceiverSetting Setting(unsigned mhz, unsigned khz, unsigned hz, unsigned mode, unsigned filter) {
  ReceiverSetting s{};
  s.frequencyMHz = static_cast<std::uint16_t>(mhz);
  s.frequencyKHz = static_cast<std::uint16_t>(khz);
  s.frequencyHz = static_cast<std::uint16_t>(hz);
  s.mode = static_cast<std::uint8_t>(mode);
  s.filter = static_cast<std::uint8_t>(filter);
  return s;
}

bool Same(const ReceiverSetting& a, const ReceiverSetting& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class ReceiverDialogTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Only the fake's port exists (ttyS0 is the machine's console).
    for (int n = 1; n <= 8; ++n) ::setenv(("KIVO_COM" + std::to_string(n)).c_str(), "none", 1);
    ASSERT_TRUE(FakeNrd_Start(fake_)) << "no pseudo-terminal";
    ::setenv("KIVO_COM3", fake_.slavePath.c_str(), 1);
    Beep_ClearHistory();
  }
  void TearDown() override {
    WindowTest::TearDown();
    FakeNrd_Stop(fake_);
    for (int n = 1; n <= 8; ++n) ::unsetenv(("KIVO_COM" + std::to_string(n)).c_str());
  }

  // A configured program whose receiver is `driver` on COM3, last tuned to
  // `setting`.
  void Write_Receiver(const char* driver, const ReceiverSetting& setting) {
    Write_Configured([&] {
      receiverBinding = ReceiverBinding{};
      std::strcpy(receiverBinding.driverName, driver);
      receiverBinding.driverIndex = 0;
      receiverBinding.receiverEnabled = 1;
      receiverBinding.receiverPort = 3;
      receiverSetting = setting;
    });
  }
  void Copy_Nrd() { fs::copy_file(KIVO_RIG_NRD_PATH, dir_ + "/rig_nrd.so"); }

  // F12, and the wait until the dialog has heard back from its RigOpen
  // (the tuning controls come alive, "verbinde…" is gone or replaced).
  QDialog* Open() {
    Dispatch_Command(505, 0);
    QCoreApplication::processEvents();
    QDialog* dialog = Open_ReceiverDialog();
    if (dialog != nullptr) {
      EXPECT_TRUE(Wait_Until([dialog] { return Connected(dialog); }, 5000));
    }
    return dialog;
  }
  static bool Connected(QDialog* dialog) {
    auto* spin = dialog->findChild<QSpinBox*>("id9853");
    return spin != nullptr && spin->isEnabled();
  }
  static QString Message(QDialog* dialog) { return dialog->findChild<QLabel*>("id9867")->text(); }
  template <class T = QWidget>
  static T* Control(QDialog* dialog, int id) {
    T* control = dialog->findChild<T*>(QStringLiteral("id%1").arg(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
  }
  // Every command the receiver heard after the ones already taken, once
  // `count` have come and a moment has passed in which no more came.
  // The dialog's read-back once a second ("I1", then "H1") is left out.
  std::vector<std::string> Heard(std::size_t count) {
    std::vector<std::string> heard;
    Wait_Until([&] {
      heard = Without_ReadBack(FakeNrd_WaitCommands(fake_, 0));
      return heard.size() >= count;
    }, 3000);
    Wait_Until([] { return false; }, 150);
    heard = Without_ReadBack(FakeNrd_WaitCommands(fake_, 0));
    FakeNrd_ClearCommands(fake_);
    return heard;
  }
  static std::vector<std::string> Without_ReadBack(const std::vector<std::string>& commands) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (commands[i] == "I1\r") {
        if (i + 1 < commands.size() && commands[i + 1] == "H1\r") ++i;
        continue;
      }
      kept.push_back(commands[i]);
    }
    return kept;
  }
  FakeNrdTuning Tuning() {
    std::lock_guard<std::mutex> guard(fake_.lock);
    return fake_.tuning;
  }

  FakeNrd fake_;
};

TEST_F(ReceiverDialogTest, OpeningSendsTheLastSettingAndEachChangeSendsOnlyItself) {
  Copy_Nrd();
  Write_Receiver("rig_nrd", Setting(7, 879, 0, 4, 3));  // 7 879 kHz, USB, breit
  Start();
  ASSERT_TRUE(Enabled(505)) << "a receiver is set";
  QDialog* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(dialog->objectName(), "id9850");
  EXPECT_EQ(dialog->windowTitle(), "JRC NRD-535-DG Receiver");
  EXPECT_FALSE(Enabled(505)) << "one dialog at a time";

  // The NRD-535 reaches 29 999 999 Hz: no gigahertz, 0..29 MHz.
  const int limits[4][3] = {{9852, 0, 0}, {9853, 0, 29}, {9854, 0, 999}, {9855, 0, 999}};
  for (const auto& l : limits) {
    EXPECT_EQ(Control<QSpinBox>(dialog, l[0])->minimum(), l[1]) << l[0];
    EXPECT_EQ(Control<QSpinBox>(dialog, l[0])->maximum(), l[2]) << l[0];
  }
  EXPECT_EQ(Control<QSpinBox>(dialog, 9853)->value(), 7);
  EXPECT_EQ(Control<QSpinBox>(dialog, 9854)->value(), 879);
  EXPECT_EQ(Control<QLabel>(dialog, 9851)->text(), "0.007.879.000");
  EXPECT_TRUE(Control<QRadioButton>(dialog, 9859)->isChecked()) << "USB";
  EXPECT_TRUE(Control<QRadioButton>(dialog, 9863)->isChecked()) << "breit";
  EXPECT_EQ(Heard(4), (std::vector<std::string>{"H1\r", "F07879000\r", "D2\r", "B0\r"}));
  EXPECT_TRUE(Beep_History().empty()) << "the port opened";

  // The user turns the kilohertz field up one step: only the frequency.
  Control<QSpinBox>(dialog, 9854)->stepUp();
  EXPECT_EQ(Heard(1), std::vector<std::string>{"F07880000\r"});
  EXPECT_EQ(Control<QLabel>(dialog, 9851)->text(), "0.007.880.000");
  // FAX: only the mode; schmal: only the filter.
  Control<QRadioButton>(dialog, 9860)->click();
  EXPECT_EQ(Heard(1), std::vector<std::string>{"D6\r"});
  Control<QRadioButton>(dialog, 9861)->click();
  EXPECT_EQ(Heard(1), std::vector<std::string>{"B2\r"});
  // A value typed into a field goes out once it is entered.
  QSpinBox* hz = Control<QSpinBox>(dialog, 9855);
  hz->setValue(500);
  EXPECT_EQ(Heard(1), std::vector<std::string>{"F07880500\r"});
  EXPECT_EQ(Tuning().frequency, 7880500);
  EXPECT_EQ(Tuning().mode, 6);
  EXPECT_EQ(Tuning().filter, 2);

  // "Ende": the setting is stored, the receiver back in local control, the
  // menu item free again.
  Control<QPushButton>(dialog, 9865)->click();
  EXPECT_EQ(Heard(1), std::vector<std::string>{"H0\r"});
  ASSERT_TRUE(Wait_Until([] { return Open_ReceiverDialog() == nullptr; }, 2000));
  EXPECT_TRUE(Enabled(505));
  EXPECT_TRUE(Same(Stored<ReceiverSetting>(kKeyReceiverSetting), Setting(7, 880, 500, 5, 1)));

  // Opened again, it starts from there.
  dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Control<QLabel>(dialog, 9851)->text(), "0.007.880.500");
  EXPECT_TRUE(Control<QRadioButton>(dialog, 9860)->isChecked()) << "FAX";
  EXPECT_TRUE(Control<QRadioButton>(dialog, 9861)->isChecked()) << "schmal";
  EXPECT_EQ(Heard(4), (std::vector<std::string>{"H1\r", "F07880500\r", "D6\r", "B2\r"}));
  // Closing the window is the same as "Ende".
  dialog->close();
  EXPECT_EQ(Heard(1), std::vector<std::string>{"H0\r"});
  ASSERT_TRUE(Wait_Until([] { return Open_ReceiverDialog() == nullptr; }, 2000));
  EXPECT_TRUE(Enabled(505));
}

TEST_F(ReceiverDialogTest, TheFrequencyListTunesTheChosenStationsFrequencyOnly) {
  Copy_Nrd();
  StationArray stations;
  Array_Append(stations, Station("Hamburg", "DDK3", "Nordsee", "7880"));
  Array_Append(stations, Station("Pinneberg", "DDH3", "Wetterfax", "6453,5"));
  ASSERT_EQ(Write_StationFile(dir_ + "/KIVO-LST.LST", stations), 0u);
  Write_Receiver("rig_nrd", Setting(3, 855, 0, 5, 2));  // FAX, mittel
  Start();
  QDialog* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Heard(4).size(), 4u);
  Control<QSpinBox>(dialog, 9855)->setValue(7);  // a change not yet stored
  EXPECT_EQ(Heard(1), std::vector<std::string>{"F03855007\r"});

  // The list opens modally; by then the dialog's setting is in the profile.
  bool answered = false;
  ReceiverSetting storedMeanwhile{};
  {
    ModalAnswerer answer([&](QWidget* modal) {
      storedMeanwhile = Stored<ReceiverSetting>(kKeyReceiverSetting);
      auto* list = modal->findChild<QListWidget*>("id4001");
      ASSERT_NE(list, nullptr);
      list->setCurrentRow(1);
      modal->findChild<QPushButton*>("id4006")->click();
      answered = true;
    });
    Control<QPushButton>(dialog, 9864)->click();
  }
  ASSERT_TRUE(answered);
  EXPECT_TRUE(Same(storedMeanwhile, Setting(3, 855, 7, 5, 2)));
  EXPECT_EQ(Heard(1), std::vector<std::string>{"F06453500\r"}) << "no mode, no filter";
  EXPECT_EQ(Control<QLabel>(dialog, 9851)->text(), "0.006.453.500");
  EXPECT_EQ(Control<QSpinBox>(dialog, 9853)->value(), 6);
  EXPECT_EQ(Control<QSpinBox>(dialog, 9854)->value(), 453);
  EXPECT_EQ(Control<QSpinBox>(dialog, 9855)->value(), 500);
  EXPECT_TRUE(Control<QRadioButton>(dialog, 9860)->isChecked());
  EXPECT_TRUE(Control<QRadioButton>(dialog, 9862)->isChecked());

  // The fields go on sending as before.
  Control<QSpinBox>(dialog, 9853)->stepDown();
  EXPECT_EQ(Heard(1), std::vector<std::string>{"F05453500\r"});

  // A list left with "Abbruch" tunes nothing.
  {
    ModalAnswerer cancel([](QWidget* modal) { modal->findChild<QPushButton*>("id4007")->click(); });
    Control<QPushButton>(dialog, 9864)->click();
  }
  EXPECT_TRUE(Heard(0).empty());
  EXPECT_EQ(Control<QLabel>(dialog, 9851)->text(), "0.005.453.500");
  Control<QPushButton>(dialog, 9865)->click();
  EXPECT_EQ(Heard(1), std::vector<std::string>{"H0\r"});
}

TEST_F(ReceiverDialogTest, ADriverThatCannotBeBoundSwitchesReceiverControlOff) {
  Copy_Nrd();
  fs::copy_file(KIVO_NOT_A_DRIVER_PATH, dir_ + "/not_a_driver.so");
  { std::ofstream(dir_ + "/broken.so") << "not a library"; }
  for (const char* driver : {"missing", "not_a_driver", "broken", "../rig_nrd"}) {
    SCOPED_TRACE(driver);
    Write_Receiver(driver, Setting(7, 880, 0, 5, 1));
    Start();
    ASSERT_TRUE(Enabled(505));
    BoxCatcher catcher;
    EXPECT_EQ(Open(), nullptr);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].caption, "Rig-Treiber");
    EXPECT_EQ(catcher.boxes[0].text, "Fehler bei der Initialisierung des Treibers");
    EXPECT_FALSE(Enabled(505));
    EXPECT_EQ(receiverBinding.receiverEnabled, 0u);
    EXPECT_TRUE(Heard(0).empty()) << "nothing reached the receiver";
    // Switched off in the configuration the program writes at its end.
    Close_Window();
    EXPECT_EQ(Stored<ReceiverBinding>(kKeyReceiverBinding).receiverEnabled, 0u);
  }
}

TEST_F(ReceiverDialogTest, APortThatDoesNotOpenBeepsOnceAndTheDialogStaysUsable) {
  Copy_Nrd();
  ::setenv("KIVO_COM3", "none", 1);
  Write_Receiver("rig_nrd", Setting(7, 879, 0, 4, 3));
  Start();
  QDialog* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(Beep_History(), (std::vector<BeepRecord>{{1000, 100}}));
  // Without a range from the driver the fields keep their full width, so
  // the stored frequency stays as it was.
  EXPECT_EQ(Control<QSpinBox>(dialog, 9852)->maximum(), 9);
  EXPECT_EQ(Control<QSpinBox>(dialog, 9853)->maximum(), 999);
  EXPECT_EQ(Control<QSpinBox>(dialog, 9853)->value(), 7);
  EXPECT_EQ(Control<QLabel>(dialog, 9851)->text(), "0.007.879.000");
  // The dialog says what failed: the driver found no port to open.
  EXPECT_EQ(Message(dialog), "JRC NRD-535-DG Receiver: Gerät nicht gefunden (Verbindungsaufbau)");
  Control<QSpinBox>(dialog, 9854)->stepUp();  // refused by the driver
  EXPECT_EQ(Control<QLabel>(dialog, 9851)->text(), "0.007.880.000");
  EXPECT_TRUE(Wait_Until([dialog] { return Message(dialog).endsWith("(Frequenz setzen)"); }, 3000)) << Message(dialog).toStdString();
  EXPECT_EQ(Beep_History().size(), 1u) << "one tone, at the open";
  Control<QPushButton>(dialog, 9865)->click();
  ASSERT_TRUE(Wait_Until([] { return Open_ReceiverDialog() == nullptr; }, 2000));
  EXPECT_TRUE(Enabled(505));
  EXPECT_TRUE(Same(Stored<ReceiverSetting>(kKeyReceiverSetting), Setting(7, 880, 0, 4, 3)));
  EXPECT_TRUE(Heard(0).empty());
}

TEST_F(ReceiverDialogTest, AStoredChoiceOutsideTheButtonsCountsAsUnset) {
  Copy_Nrd();
  Write_Receiver("rig_nrd", Setting(7, 880, 0, 0, 9));
  Start();
  QDialog* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(Control<QRadioButton>(dialog, 9856)->isChecked()) << "AM";
  EXPECT_TRUE(Control<QRadioButton>(dialog, 9863)->isChecked()) << "breit";
  EXPECT_EQ(Heard(4), (std::vector<std::string>{"H1\r", "F07880000\r", "D4\r", "B0\r"}));
  Control<QPushButton>(dialog, 9865)->click();
  EXPECT_TRUE(Same(Stored<ReceiverSetting>(kKeyReceiverSetting), Setting(7, 880, 0, 1, 3)));
}

TEST_F(ReceiverDialogTest, ClosingTheProgramReleasesTheReceiver) {
  Copy_Nrd();
  Write_Receiver("rig_nrd", Setting(7, 880, 0, 5, 1));
  Start();
  QDialog* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Heard(4).size(), 4u);
  Control<QSpinBox>(dialog, 9853)->stepUp();
  EXPECT_EQ(Heard(1), std::vector<std::string>{"F08880000\r"});
  // A second 505 (the key of a menu item switched on by the settings
  // meanwhile) brings the open dialog forward instead of a second one.
  EXPECT_EQ(Open(), dialog);
  EXPECT_TRUE(Heard(0).empty());
  // "Hilfe" shows the dialog's page; the dialog stays usable beside it.
  ASSERT_TRUE(Help_Create()) << "the pages of the source tree";
  Control<QPushButton>(dialog, 9866)->click();
  auto* browser = window_->findChild<QDialog*>("helpBrowser");
  ASSERT_NE(browser, nullptr);
  EXPECT_TRUE(browser->isVisible());
  EXPECT_EQ(browser->findChild<QTextBrowser*>("helpText")->source().fileName(), "9850.html");
  EXPECT_TRUE(dialog->isVisible());
  Help_Destroy();
  Close_Window();
  EXPECT_EQ(Heard(1), std::vector<std::string>{"H0\r"});
  EXPECT_TRUE(Same(Stored<ReceiverSetting>(kKeyReceiverSetting), Setting(8, 880, 0, 5, 1)));
}

#ifdef KIVO_RIG_HAMLIB_PATH
TEST_F(ReceiverDialogTest, BothPluginsAreListedAndTheHamlibOneDrivesTheDialog) {
  Copy_Nrd();
  fs::copy_file(KIVO_RIG_HAMLIB_PATH, dir_ + "/rig_hamlib.so");
  { std::ofstream(dir_ + "/rig_hamlib.conf") << "model = 1   # Hamlib's dummy rig\n"; }
  Write_Configured([] { receiverSetting = Setting(0, 0, 0, 4, 3); });
  Start();
  ASSERT_FALSE(Enabled(505));
  ASSERT_TRUE(Run_Notebook(window_, [](QDialog& n) {
    auto* list = n.findChild<QListWidget*>("id30403");
    ASSERT_NE(list, nullptr);
    std::set<QString> shown;
    for (int row = 0; row < list->count(); ++row) shown.insert(list->item(row)->text());
    EXPECT_EQ(shown, (std::set<QString>{"JRC NRD-535-DG Receiver", "Hamlib: Hamlib Dummy"}));
    n.findChild<QCheckBox*>("id30401")->setChecked(true);
    const auto found = list->findItems("Hamlib: Hamlib Dummy", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    list->setCurrentItem(found[0]);
    n.findChild<QPushButton*>("DID_OK")->click();
  }));
  EXPECT_STREQ(Stored<ReceiverBinding>(kKeyReceiverBinding).driverName, "rig_hamlib");
  ASSERT_TRUE(Enabled(505));

  QDialog* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Hamlib: Hamlib Dummy");
  EXPECT_TRUE(Beep_History().empty()) << "the dummy rig opened";
  // The dummy reaches 1.5 GHz: one gigahertz, and every megahertz below it.
  EXPECT_EQ(Control<QSpinBox>(dialog, 9852)->maximum(), 1);
  EXPECT_EQ(Control<QSpinBox>(dialog, 9853)->maximum(), 999);
  Control<QSpinBox>(dialog, 9852)->stepUp();
  EXPECT_EQ(Control<QLabel>(dialog, 9851)->text(), "1.000.000.000");
  Control<QPushButton>(dialog, 9865)->click();
  ASSERT_TRUE(Wait_Until([] { return Open_ReceiverDialog() == nullptr; }, 2000));
  EXPECT_EQ(Stored<ReceiverSetting>(kKeyReceiverSetting).frequencyGHz, 1);
  EXPECT_TRUE(Heard(0).empty()) << "the NRD-535 was left alone";
}

// The Hamlib plugin against a real rigctld (the dummy rig behind it), read
// back with rigctl as a second client would.
class HamlibDialogTest : public ReceiverDialogTest {
 protected:
  void Use_Rig(const std::string& device) {
    fs::copy_file(KIVO_RIG_HAMLIB_PATH, dir_ + "/rig_hamlib.so");
    std::ofstream(dir_ + "/rig_hamlib.conf") << "model = 2\ndevice = " << device << "\n";
  }
  void Write_Hamlib(const ReceiverSetting* setting) {
    Write_Configured([setting] {
      receiverBinding = ReceiverBinding{};
      std::strcpy(receiverBinding.driverName, "rig_hamlib");
      receiverBinding.receiverEnabled = 1;
      receiverBinding.receiverPort = 1;
      // The program's own default: no frequency, AM, breit.
      receiverSetting = setting != nullptr ? *setting : Setting(0, 0, 0, 1, 3);
    });
  }
  std::string Rigctl(const std::string& commands) {
    return Output_Of("rigctl -m 2 -r " + server_.Address() + " " + commands).value_or("rigctl failed");
  }
  Rigctld server_;
};

TEST_F(HamlibDialogTest, AFaxStationIsTunedWithTheDialBelowItsCarrier) {
  ASSERT_TRUE(server_.Start()) << "rigctld (libhamlib-utils) did not come up";
  Use_Rig(server_.Address());
  const ReceiverSetting fax = Setting(7, 880, 0, 5, 1);  // 7 880 kHz, FAX, schmal
  Write_Hamlib(&fax);
  Start();
  QDialog* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QString::fromStdString("Hamlib: rigctld " + server_.Address()));
  EXPECT_EQ(Message(dialog), "");
  EXPECT_EQ(Control<QLabel>(dialog, 9851)->text(), "0.007.880.000");
  EXPECT_EQ(Control<QLabel>(dialog, 9869)->text(), "FAX-Träger 0.007.880.000, Skala (USB) 0.007.878.100");
  ASSERT_TRUE(Wait_Until([this] { return Rigctl("f m") == "7878100\nUSB\n1800\n"; }, 3000)) << Rigctl("f m");
  // The rig's own report follows within a second or two.
  EXPECT_TRUE(Wait_Until([dialog] {
    return Control<QLabel>(dialog, 9868)->text() == "Empfänger: 0.007.880.000 FAX (Träger), Skala 0.007.878.100 USB";
  }, 4000)) << Control<QLabel>(dialog, 9868)->text().toStdString();

  // A change made at the rig shows up; the setting stays what the user set.
  EXPECT_EQ(Rigctl("F 3853100"), "");
  EXPECT_TRUE(Wait_Until([dialog] {
    return Control<QLabel>(dialog, 9868)->text() == "Empfänger: 0.003.855.000 FAX (Träger), Skala 0.003.853.100 USB";
  }, 4000)) << Control<QLabel>(dialog, 9868)->text().toStdString();
  EXPECT_EQ(Control<QLabel>(dialog, 9851)->text(), "0.007.880.000");
  if (const char* shot = std::getenv("KIVO_SCREENSHOT_DIR")) dialog->grab().save(QString(shot) + "/receiver_dialog_fax.png");
  // USB: the number is the dial again, and the line below goes.
  Control<QRadioButton>(dialog, 9859)->click();
  EXPECT_TRUE(Wait_Until([this] { return Rigctl("f m") == "3855000\nUSB\n1800\n"; }, 3000)) << Rigctl("f m");
  EXPECT_EQ(Control<QLabel>(dialog, 9869)->text(), "");
  Control<QPushButton>(dialog, 9865)->click();
}

TEST_F(HamlibDialogTest, WithNoSettingEverMadeTheRigStaysWhereItIs) {
  ASSERT_TRUE(server_.Start()) << "rigctld (libhamlib-utils) did not come up";
  EXPECT_EQ(Rigctl("F 14230000 M LSB 0"), "");
  Use_Rig(server_.Address());
  Write_Hamlib(nullptr);
  Start();
  QDialog* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  // The dialog shows what the rig is tuned to, and sends nothing.
  EXPECT_TRUE(Wait_Until([dialog] { return Control<QLabel>(dialog, 9851)->text() == "0.014.230.000"; }, 3000))
      << Control<QLabel>(dialog, 9851)->text().toStdString();
  EXPECT_TRUE(Control<QRadioButton>(dialog, 9858)->isChecked()) << "LSB";
  Wait_Until([] { return false; }, 1500);
  EXPECT_EQ(Rigctl("f m").substr(0, 13), "14230000\nLSB\n");
  EXPECT_EQ(Message(dialog), "");
  // The first change goes out as usual.
  Control<QSpinBox>(dialog, 9854)->stepUp();
  EXPECT_TRUE(Wait_Until([this] { return Rigctl("f") == "14231000\n"; }, 3000)) << Rigctl("f");
  Control<QPushButton>(dialog, 9865)->click();
  EXPECT_EQ(Stored<ReceiverSetting>(kKeyReceiverSetting).frequencyMHz, 14);
}

TEST_F(HamlibDialogTest, ARigctldThatStopsIsNamedInTheDialog) {
  ASSERT_TRUE(server_.Start()) << "rigctld (libhamlib-utils) did not come up";
  Use_Rig(server_.Address());
  const ReceiverSetting usb = Setting(7, 880, 0, 4, 3);
  Write_Hamlib(&usb);
  Start();
  QDialog* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Message(dialog), "");
  server_.Stop();
  const QString expected = QString::fromStdString("Hamlib: rigctld " + server_.Address() + " antwortet nicht (Abfrage)");
  EXPECT_TRUE(Wait_Until([&] { return Message(dialog) == expected; }, 5000)) << Message(dialog).toStdString();
  QWidget* shown = dialog;
  if (const char* shot = std::getenv("KIVO_SCREENSHOT_DIR")) shown->grab().save(QString(shot) + "/receiver_dialog_message.png");
  Control<QSpinBox>(dialog, 9854)->stepUp();
  EXPECT_TRUE(Wait_Until([&] { return Message(dialog).endsWith("(Frequenz setzen)"); }, 3000)) << Message(dialog).toStdString();
  Control<QPushButton>(dialog, 9865)->click();
  ASSERT_TRUE(Wait_Until([] { return Open_ReceiverDialog() == nullptr; }, 2000));
}

// A rig behind a rigctld or Hamlib's dummy needs no serial port: the
// driver list stays open on a port that is not there; with a serial rig
// configured it closes as for the NRD-535.
TEST_F(HamlibDialogTest, ANetworkOrDummyRigIsChosenWithoutASerialPort) {
  Copy_Nrd();
  Use_Rig("127.0.0.1:4532");
  struct Case {
    const char* conf;
    bool listOpen;
  };
  const Case cases[] = {{"model = 2\ndevice = 127.0.0.1:4532\n", true},
                        {"model = 1\n", true},
                        {"model = 3073\n", false},
                        {"model = 3073\ndevice = /dev/ttyUSB0\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    std::ofstream(dir_ + "/rig_hamlib.conf") << c.conf;
    Write_Configured([] {
      receiverBinding.receiverEnabled = 1;
      receiverBinding.receiverPort = 2;  // COM2: "none"
    });
    Start();
    ASSERT_TRUE(Run_Notebook(window_, [&](QDialog& n) {
      EXPECT_EQ(n.findChild<QLabel*>("id30404")->text(), "NICHT verfügbar!");
      EXPECT_EQ(n.findChild<QListWidget*>("id30403")->isEnabled(), c.listOpen);
      if (c.listOpen && std::getenv("KIVO_SCREENSHOT_DIR") != nullptr && c.conf[8] == '2') {
        if (auto* tabs = n.findChild<QTabWidget*>()) tabs->setCurrentIndex(4);  // "KW-Rx"
        n.grab().save(QString(std::getenv("KIVO_SCREENSHOT_DIR")) + "/kw_rx_page.png");
      }
      n.findChild<QPushButton*>("DID_OK")->click();
    }));
    Close_Window();
  }
}

// The Hamlib rig is set up on the page: a model from Hamlib's own list,
// found by a search, its device, bit rate and a further token. The file
// is written on OK, read back by the driver's own rules, and the driver
// list names the new rig at once.
TEST_F(HamlibDialogTest, TheHamlibRigIsSetUpOnTheKwRxPage) {
  Copy_Nrd();
  Use_Rig("127.0.0.1:4532");
  Write_Configured([] {
    receiverBinding.receiverEnabled = 1;
    receiverBinding.receiverPort = 2;
  });
  Start();
  ASSERT_TRUE(Run_Notebook(window_, [&](QDialog& n) {
    auto* models = n.findChild<QListWidget*>("id30412");
    ASSERT_NE(models, nullptr);
    EXPECT_GT(models->count(), 100) << "Hamlib's list, not a few of our own";
    ASSERT_NE(models->currentItem(), nullptr);
    EXPECT_EQ(models->currentItem()->text(), "Hamlib NET rigctl") << "the file's model";
    EXPECT_EQ(n.findChild<QLineEdit*>("id30413")->text(), "127.0.0.1:4532");
    n.findChild<QLineEdit*>("id30411")->setText("icom 7300");
    QListWidgetItem* icom = nullptr;
    int shown = 0;
    for (int row = 0; row < models->count(); ++row) {
      if (models->item(row)->isHidden()) continue;
      ++shown;
      if (models->item(row)->text() == "Icom IC-7300") icom = models->item(row);
    }
    ASSERT_NE(icom, nullptr);
    EXPECT_LT(shown, 4) << "the search narrows the list";
    models->setCurrentItem(icom);
    auto* device = n.findChild<QLineEdit*>("id30413");
    device->setText("/dev/ttyUSB0");
    Q_EMIT device->textEdited(device->text());
    n.findChild<QComboBox*>("id30414")->setCurrentText("19200");
    n.findChild<QPlainTextEdit*>("id30415")->setPlainText("civaddr = 0x94\n");
    auto* drivers = n.findChild<QListWidget*>("id30403");
    const auto found = drivers->findItems("Hamlib: Icom IC-7300 an /dev/ttyUSB0", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    drivers->setCurrentItem(found[0]);
    if (const char* shot = std::getenv("KIVO_SCREENSHOT_DIR")) {
      if (auto* tabs = n.findChild<QTabWidget*>()) tabs->setCurrentIndex(4);
      n.grab().save(QString(shot) + "/kw_rx_hamlib.png");
    }
    n.findChild<QPushButton*>("DID_OK")->click();
  }));
  std::ifstream file(dir_ + "/rig_hamlib.conf");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  HamlibConf conf;
  ASSERT_TRUE(Parse_HamlibConf(text, conf)) << text;
  EXPECT_EQ(conf.model, 3073);
  EXPECT_EQ(conf.device, "/dev/ttyUSB0");
  EXPECT_EQ(conf.speed, 19200);
  EXPECT_EQ(conf.tokens, (std::vector<std::pair<std::string, std::string>>{{"civaddr", "0x94"}}));
  EXPECT_FALSE(fs::exists(dir_ + "/rig_hamlib.conf.tmp"));
  EXPECT_STREQ(Stored<ReceiverBinding>(kKeyReceiverBinding).driverName, "rig_hamlib");
}

// A file written by hand is left alone when the group is not touched, and
// a line that is no setting keeps the old file and says why.
TEST_F(HamlibDialogTest, TheKwRxPageLosesNothingOfTheHamlibFile) {
  Use_Rig("127.0.0.1:4532");
  const std::string byHand = "# the shack's rigctld\nmodel = 2\ndevice = 127.0.0.1:4532  # on the shack PC\n";
  std::ofstream(dir_ + "/rig_hamlib.conf") << byHand;
  Write_Configured();
  Start();
  const auto read = [this] {
    std::ifstream file(dir_ + "/rig_hamlib.conf");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  ASSERT_TRUE(Run_Notebook(window_, [](QDialog& n) { n.findChild<QPushButton*>("DID_OK")->click(); }));
  EXPECT_EQ(read(), byHand);
  BoxCatcher catcher;
  ASSERT_TRUE(Run_Notebook(window_, [](QDialog& n) {
    n.findChild<QPlainTextEdit*>("id30415")->setPlainText("civaddr 0x94\n");
    n.findChild<QPushButton*>("DID_OK")->click();
  }));
  ASSERT_EQ(catcher.boxes.size(), 1u);
  EXPECT_EQ(catcher.boxes[0].caption, "Hamlib-Empfänger");
  EXPECT_EQ(catcher.boxes[0].text,
            "rig_hamlib.conf wurde nicht geschrieben: Zeile „civaddr 0x94“ ist keine Einstellung der Form Schlüssel = Wert");
  EXPECT_EQ(read(), byHand);
}

// A peer that takes the connection and never answers: the window goes on
// (its timers tick) while the dialog says "verbinde…", then names the rig.
TEST_F(HamlibDialogTest, ASilentPeerNeitherFreezesTheWindowNorGoesUnsaid) {
  int port = 0;
  const int peer = Silent_LocalPeer(port);
  ASSERT_GE(peer, 0);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  Use_Rig(where);
  const ReceiverSetting usb = Setting(7, 880, 0, 4, 3);
  Write_Hamlib(&usb);
  Start();
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  ticker.start(50);
  Dispatch_Command(505, 0);
  QDialog* dialog = Open_ReceiverDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Message(dialog), "verbinde…");
  EXPECT_FALSE(Connected(dialog));
  ASSERT_TRUE(Wait_Until([dialog] { return Message(dialog) != "verbinde…"; }, 10000));
  EXPECT_EQ(Message(dialog), QString::fromStdString("Hamlib: rigctld " + where + " antwortet nicht (Verbindungsaufbau)"));
  EXPECT_GT(ticks, 5) << "the event loop ran while the rig was being opened";
  EXPECT_TRUE(Wait_Until([dialog] { return Connected(dialog); }, 5000));
  Control<QPushButton>(dialog, 9865)->click();
  ::close(peer);
}
#endif

}  // namespace
#endif
