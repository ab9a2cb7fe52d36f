// The reception controls in the window: the control bar's spin buttons and
// buttons, the shift and slew-rate dialogs, the modulation button with a
// converter that takes commands, the accelerators 450 … 453 and the
// spectrum window over a live run of the demo transmission.
#include <QAction>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <cstdlib>

#include "config/records.h"
#include "engine/gui/spectrum_view.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "engine/spectrum.h"
#include "platform/line_timer.h"
#include "platform/serial_sim.h"
#include "shell/gui/qt_ui.h"
#include "shell/image_store.h"
#include "shell/ui.h"
#include "stations/station_entry.h"
#include "window_fixture.h"

namespace {

QWidget* Visible_TopLevel(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return widget;
  }
  return nullptr;
}

// With KIVO_SHOT_DIR set, the dialogs are photographed there for a look.
void Save_Shot(QWidget* widget, const char* name) {
  const char* dir = std::getenv("KIVO_SHOT_DIR");
  if (dir == nullptr || widget == nullptr) return;
  widget->grab().save(QStringLiteral("%1/%2.png").arg(QString::fromUtf8(dir), QString::fromUtf8(name)));
}

class ControlsWindowTest : public WindowTest {
 protected:
  QSpinBox* Spin(int id) { return qobject_cast<QSpinBox*>(window_->Bar_Control(id)); }
  QPushButton* Button(int id) { return qobject_cast<QPushButton*>(window_->Bar_Control(id)); }
  std::string Menu_Text(int id) { return window_->Menu_Action(id)->text().toStdString(); }
  // A converter on COM1 that takes commands: the V24-serial interface.
  void Write_SerialConverter() {
    sim_ = SimPort_Register("COM1");
    Write_Configured([] {
      converterType = 3;
      commandSettings.commandsAccepted = 1;
      commandSettings.amFmCommand = 0xA1;
      commandSettings.fmAmCommand = 0xF1;
      for (int i = 0; i < 9; ++i) commandSettings.shiftCommand[i] = static_cast<std::uint8_t>(0x30 + i);
    });
  }
  void TearDown() override {
    WindowTest::TearDown();
    if (sim_) SimPort_Unregister("COM1");
  }
  std::shared_ptr<SimPort> sim_;
};

TEST_F(ControlsWindowTest, TypedDigitsApplyOnlyOnceConfirmedAndEveryStepAppliesAtOnce) {
  Write_Configured();  // the sound card: the slew-rate spin button is enabled
  Start();
  QSpinBox* slew = Spin(9818);
  ASSERT_NE(slew, nullptr);
  ASSERT_TRUE(slew->isEnabled());
  EXPECT_EQ(Slew_Rate(), 0);
  slew->setFocus();
  slew->selectAll();
  QTest::keyClick(slew, Qt::Key_2);
  EXPECT_EQ(Slew_Rate(), 0) << "a typed digit is not the value yet";
  QTest::keyClick(slew, Qt::Key_5);
  EXPECT_EQ(Slew_Rate(), 0);
  QTest::keyClick(slew, Qt::Key_Return);
  EXPECT_EQ(Slew_Rate(), 25);
  QTest::keyClick(slew, Qt::Key_Up);
  EXPECT_EQ(Slew_Rate(), 26) << "a step is finished at once";
  slew->stepBy(-3);
  EXPECT_EQ(Slew_Rate(), 23);

  // A held arrow key steps on and on; the value counts once it is let go.
  QKeyEvent first(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(slew, &first);
  for (int i = 0; i < 4; ++i) {
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(slew, &repeat);
  }
  const int held = slew->value();
  EXPECT_GE(held, 28);
  EXPECT_EQ(Slew_Rate(), 24) << "the first press applied, the repeats wait";
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(slew, &release);
  EXPECT_TRUE(Wait_Until([&] { return Slew_Rate() == held; }, 1000));

  // The same with the mouse on the up arrow: applied on the release.
  const QPoint upArrow(slew->width() - 4, 4);
  QTest::mousePress(slew, Qt::LeftButton, Qt::NoModifier, upArrow);
  EXPECT_EQ(slew->value(), held + 1);
  EXPECT_EQ(Slew_Rate(), held) << "still held";
  QTest::mouseRelease(slew, Qt::LeftButton, Qt::NoModifier, upArrow);
  EXPECT_TRUE(Wait_Until([&] { return Slew_Rate() == held + 1; }, 1000));
}

// A run at 360 lines per minute, switched to 240 on the bar: the line gets
// longer at once and the line timer runs with the new period from the next
// line on.
TEST_F(ControlsWindowTest, DrumSpeedOnTheBarDuringARunTakesTheNewPeriodFromTheNextLine) {
  Write_Configured();
  Start();
  currentStation.drumSpeed = 360;
  currentStation.drumSpeedIndex = 5;
  Bar_SetValue(9808, 5);
  Dispatch_Command(401, 0);
  ASSERT_EQ(receptionState.runActive.load(), 1u);
  ASSERT_EQ(imageStore.displayWidth.load(), 8000u * 60 / 360);
  QSpinBox* speed = Spin(9808);
  ASSERT_TRUE(speed->isEnabled());
  Wait_Until([] { return Timer_Ticks(receptionState.lineTimer) >= 2; }, 3000);

  QTest::keyClick(speed, Qt::Key_Down);
  const auto changed = std::chrono::steady_clock::now();
  EXPECT_EQ(speed->text().toStdString(), "240");
  EXPECT_EQ(currentStation.drumSpeed, 240);
  EXPECT_EQ(imageStore.displayWidth.load(), 2000u);
  EXPECT_EQ(window_->Pane(9812)->text().toStdString(), "2000 Pixel");
  EXPECT_EQ(Menu_Text(506), "Abgleich - 240 Upm");
  EXPECT_EQ(Menu_Text(507), "Abgleich löschen - 240 Upm");
  {
    LockGuard guard(receptionState.lineTimer.lock);
    EXPECT_EQ(receptionState.lineTimer.period, std::chrono::milliseconds(250));
  }
  // Ticks since the restart follow the new period (the old one, 166 ms,
  // would have given half as many again).
  Wait_Until([] { return false; }, 1100);
  const std::uint64_t ticks = Timer_Ticks(receptionState.lineTimer);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - changed).count();
  EXPECT_NEAR(static_cast<double>(ticks), static_cast<double>(elapsed / 250), 1.0) << elapsed << " ms";

  // Ctrl+Up and Ctrl+Down spin the drum speed.
  Dispatch_Command(452, 0);
  EXPECT_EQ(currentStation.drumSpeed, 360);
  EXPECT_EQ(imageStore.displayWidth.load(), 1333u);
  Dispatch_Command(453, 0);
  Dispatch_Command(453, 0);
  EXPECT_EQ(currentStation.drumSpeed, 180);
  EXPECT_EQ(speed->text().toStdString(), "180");

  // Ctrl+Left and Ctrl+Right press the line-start buttons.
  receptionState.phaseOffset = 100;
  Dispatch_Command(450, 0);
  EXPECT_EQ(receptionState.phaseOffset.load(), 132u);
  Dispatch_Command(451, 0);
  Dispatch_Command(451, 0);
  EXPECT_EQ(receptionState.phaseOffset.load(), 68u);

  // The polarity button switches on a line boundary and names the polarity.
  QTest::mouseClick(Button(9809), Qt::LeftButton);
  EXPECT_EQ(receptionState.rasterOp.load(), kRopInverted);
  EXPECT_EQ(Button(9809)->text().toStdString(), "&NEG");
  Dispatch_Command(402, 0);

  // Without a run the buttons are disabled and the keys do nothing.
  receptionState.phaseOffset = 5;
  Dispatch_Command(450, 0);
  Dispatch_Command(452, 0);
  EXPECT_EQ(receptionState.phaseOffset.load(), 5u);
  EXPECT_EQ(currentStation.drumSpeed, 180);
}

TEST_F(ControlsWindowTest, ModulationButtonWithASerialConverterSendsTheAmByteOnce) {
  Write_SerialConverter();
  Start();
  SimPort_ClearLog(*sim_);
  ASSERT_TRUE(Button(9815)->isEnabled());
  QTest::mouseClick(Button(9815), Qt::LeftButton);
  ASSERT_TRUE(Wait_Until([&] { return Button(9815)->text() == "AM"; }, 2000)) << "the button posts 404";
  EXPECT_EQ(SimPort_Log(*sim_).written, std::vector<std::uint8_t>{0xA1});
  EXPECT_EQ(Menu_Text(404), "Modulation: AM\tUmsch+F8");
  EXPECT_EQ(commandSettings.fmSelected, 0u);

  Dispatch_Command(404, 0);  // Shift+F8
  EXPECT_EQ(SimPort_Log(*sim_).written, (std::vector<std::uint8_t>{0xA1, 0xF1}));
  EXPECT_EQ(Button(9815)->text().toStdString(), "FM");
}

TEST_F(ControlsWindowTest, ShiftDialogIsModelessAndNamesTheChosenShift) {
  Write_SerialConverter();
  Start();
  SimPort_ClearLog(*sim_);
  Dispatch_Command(403, 0);
  auto* dialog = qobject_cast<QDialog*>(Visible_TopLevel("id2000"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->isModal());
  Dispatch_Command(403, 0);
  EXPECT_EQ(Visible_TopLevel("id2000"), dialog) << "one shift dialog at a time";
  auto* spin = dialog->findChild<QSpinBox*>("id2001");
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->text().toStdString(), "150");
  spin->setValue(2);
  Save_Shot(dialog, "shift_dialog");
  QTest::mouseClick(dialog->findChild<QPushButton*>("DID_OK"), Qt::LeftButton);
  EXPECT_EQ(Menu_Text(403), "Hub (300 Hz)...\tF8");
  EXPECT_EQ(commandSettings.shiftIndex, 2);
  EXPECT_EQ(Spin(9817)->value(), 2) << "the bar's shift spin button follows the dialog";
  EXPECT_EQ(SimPort_Log(*sim_).written, std::vector<std::uint8_t>{0x32});
  EXPECT_TRUE(Wait_Until([] { return Visible_TopLevel("id2000") == nullptr; }, 1000));
}

TEST_F(ControlsWindowTest, SlewRateDialogShowsItsValueInTheMenuAndTheBar) {
  Write_Configured();
  Start();
  struct Case {
    const char* button;
    int typed;
    int expected;
  };
  for (const Case& c : {Case{"DID_CANCEL", 90, 0}, Case{"DID_OK", 25, 25}}) {
    SCOPED_TRACE(c.button);
    ModalAnswerer answer([&](QWidget* modal) {
      auto* spin = modal->findChild<QSpinBox*>("id2102");
      ASSERT_NE(spin, nullptr);
      EXPECT_EQ(spin->minimum(), 0);
      EXPECT_EQ(spin->maximum(), 255);
      spin->setValue(c.typed);
      Save_Shot(modal, "slew_rate_dialog");
      QTest::mouseClick(modal->findChild<QPushButton*>(c.button), Qt::LeftButton);
    });
    Dispatch_Command(415, 0);
    EXPECT_EQ(Slew_Rate(), c.expected);
    EXPECT_EQ(Spin(9818)->value(), c.expected);
    EXPECT_EQ(Menu_Text(415), "&Slewrate-Filter (" + std::to_string(c.expected) + " %)...\tStrg+F8");
  }
}

TEST_F(ControlsWindowTest, SpectrumWindowOnlyDuringARunAndItsCloseAfterTheRunReturnsAtOnce) {
  Write_Configured();  // demo transmission, input tuning 1500 Hz
  Start();
  Dispatch_Command(410, 0);
  Dispatch_Command(417, 0);
  Dispatch_Command(419, 0);
  EXPECT_EQ(Visible_TopLevel("id9000"), nullptr) << "no spectrum without a run";
  EXPECT_FALSE(Spectrum_IsOpen());

  Dispatch_Command(401, 0);
  ASSERT_EQ(receptionState.runActive.load(), 1u);
  Dispatch_Command(410, 0);
  QWidget* dialog = Visible_TopLevel("id9000");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(Spectrum_IsOpen());
  auto* plot = dialog->findChild<AudioSpectrumView*>("audioSpectrum");
  ASSERT_NE(plot, nullptr);
  ASSERT_TRUE(Wait_Until([&] { return plot->Spectrum().size() == kSpectrumBins; }, 5000))
      << "a line's spectrum reached the window";
  const SpectrumFrame frame = Spectrum_LatestFrame();
  EXPECT_TRUE(frame.audio);
  EXPECT_EQ(frame.markers.blackHz, 1500u);
  EXPECT_EQ(frame.markers.whiteHz, 2300u);
  EXPECT_GT(frame.levels.bars, 0u);
  Wait_Until([] { return false; }, 1200);
  Save_Shot(dialog, "spectrum_window");

  Dispatch_Command(402, 0);
  ASSERT_EQ(receptionState.runActive.load(), 0u);
  EXPECT_NE(Visible_TopLevel("id9000"), nullptr) << "the window outlives the run";

  // A new run has new buffers; the window follows it.
  Dispatch_Command(401, 0);
  ASSERT_EQ(receptionState.runActive.load(), 1u);
  EXPECT_TRUE(Wait_Until([] { return Spectrum_Run() == Current_Run(); }, 2000));
  EXPECT_TRUE(Wait_Until([] { return Spectrum_LatestFrame().lines >= 2; }, 5000)) << "lines of the new run";
  Dispatch_Command(402, 0);
  ASSERT_EQ(receptionState.runActive.load(), 0u);
  QTest::mouseClick(dialog->findChild<QPushButton*>("DID_OK"), Qt::LeftButton);
  EXPECT_FALSE(Spectrum_IsOpen()) << "the drawing thread has ended";
  EXPECT_EQ(receptionState.spectrumOpen.load(), 0u);
  EXPECT_TRUE(Wait_Until([] { return Visible_TopLevel("id9000") == nullptr; }, 1000));
}

}  // namespace

namespace {

// Closing the main window with the spectrum window open ends the drawing
// thread with the window, whether lines still come or not.
TEST_F(ControlsWindowTest, ClosingTheMainWindowEndsTheSpectrumThread) {
  Write_Configured();
  Start();
  Dispatch_Command(401, 0);
  Dispatch_Command(410, 0);
  ASSERT_TRUE(Spectrum_IsOpen());
  ASSERT_TRUE(Wait_Until([] { return Spectrum_LatestFrame().lines >= 1; }, 5000));
  Close_Window();
  EXPECT_FALSE(Spectrum_IsOpen());
  EXPECT_EQ(receptionState.spectrumOpen.load(), 0u);
  EXPECT_EQ(receptionState.runActive.load(), 0u);
}

}  // namespace
