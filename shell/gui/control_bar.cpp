/*
 * Wires the control bar's buttons and spin boxes to the reception. Setup_ControlBar loads the
 * current settings into the controls, then attaches the handlers, and starts a timer that keeps
 * the polarity button's text in step with the reception state. Buttons either post a command or
 * call a reception function directly, while spin boxes go through SpinEnd, which holds back
 * changes until a held arrow is let go. Reception_ControlCommand serves commands by number, some
 * of them by operating the bar's own controls, so they take the same path as the mouse.
 */
#include "shell/gui/control_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <cstdint>

#include "config/records.h"
#include "engine/gui/control_dialogs.h"
#include "engine/reception_controls.h"
#include "engine/reception_state.h"
#include "shell/gui/list_spin_box.h"
#include "shell/gui/main_window.h"
#include "shell/image_store.h"
#include "shell/ui.h"
#include "stations/station_entry.h"

namespace {

// The texts of the spin buttons.
QStringList Drum_SpeedTexts() {
  QStringList texts;
  for (std::int16_t speed : kDrumSpeeds) texts << QString::number(speed);
  return texts;
}
QStringList Shift_Texts() {
  QStringList texts;
  for (std::int16_t shift : kShifts) texts << QString::number(shift);
  return texts;
}

// The control-bar buttons whose only job is to post their command.
struct ButtonCommand {
  const char* name;
  int command;
};
constexpr ButtonCommand kButtonCommands[] = {
    {"id9802", 204}, {"id9803", 401}, {"id9816", 413}, {"id9804", 402}, {"id9815", 404},
};

// Applies a spin button's value when the user has finished with it. A
// held arrow (mouse or key) steps many times; the line clock is paused
// once, when it is let go. Typed text arrives only when confirmed
// (keyboard tracking is off).
class SpinEnd : public QObject {
 public:
  // The spin box is the parent and so owns this object; nobody else has to delete it.
  SpinEnd(QSpinBox* spin, int id) : QObject(spin), spin_(spin), id_(id) {
    spin->setKeyboardTracking(false);
    spin->installEventFilter(this);
    QObject::connect(spin, &QSpinBox::valueChanged, this, [this](int) { Changed(); });
  }

 protected:
  // Runs before the spin box sees the event and returns false, so the box still handles everything
  // itself. The first press of a key is no auto-repeat, so its step is applied at once; the
  // repeats set keyHeld_ and their steps wait for the release. Releases marked as auto-repeat are
  // ignored, as some platforms send them while the key is still down.
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->isAutoRepeat()) keyHeld_ = true;
        break;
      case QEvent::KeyRelease:
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
          keyHeld_ = false;
          Flush_Later();
        }
        break;
      case QEvent::MouseButtonRelease:
      case QEvent::FocusOut:
        Flush_Later();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void Changed() {
    // A step by mouse arrives while the left button is down, so even a single click on an arrow is
    // applied only at the release.
    if (keyHeld_ || (QApplication::mouseButtons() & Qt::LeftButton) != 0) {
      pending_ = true;
      return;
    }
    Apply();
  }
  // After the spin box has handled the release itself (it stops its
  // auto-repeat there).
  void Flush_Later() {
    if (!pending_) return;
    QTimer::singleShot(0, this, [this] {
      // Checked again because things may have changed since queueing: a release followed by a loss
      // of focus queues two calls, and the first one clears pending_, so the value is applied
      // once.
      if (pending_ && !keyHeld_) Apply();
    });
  }
  void Apply() {
    pending_ = false;
    Apply_BarSpin(id_, spin_->value());
  }

  QSpinBox* spin_;
  int id_;
  bool keyHeld_ = false;
  bool pending_ = false;
};

// Controls that the bar lacks are skipped. Runs before the SpinEnd objects exist, so loading the
// settings is not taken for a change by the user.
void Fill_Spins(QWidget* bar) {
  if (auto* speed = bar->findChild<ListSpinBox*>("id9808")) {
    speed->Set_Entries(Drum_SpeedTexts());
    speed->setValue(currentStation.drumSpeedIndex);
  }
  if (auto* ioc = bar->findChild<ListSpinBox*>("id9810")) {
    ioc->Set_Entries({"576", "288"});
    ioc->setValue(currentStation.iocIndex);
  }
  if (auto* shift = bar->findChild<ListSpinBox*>("id9817")) {
    shift->Set_Entries(Shift_Texts());
    shift->setValue(commandSettings.shiftIndex);
  }
  if (auto* slew = bar->findChild<QSpinBox*>("id9818")) {
    // The range has to come first: a QSpinBox starts with 0 to 99 and would cut a value of 200 to
    // 99.
    slew->setRange(0, 255);
    slew->setValue(Slew_Rate());
  }
}

// The bar is the context of each connection, so the handlers go when it does. Calling this twice
// for one bar would make each click act twice.
void Connect_Buttons(QWidget* bar) {
  for (const ButtonCommand& b : kButtonCommands) {
    if (auto* button = bar->findChild<QPushButton*>(b.name)) {
      const int command = b.command;
      QObject::connect(button, &QPushButton::clicked, bar, [command] { Post_Command(command, 0); });
    }
  }
  if (auto* save = bar->findChild<QPushButton*>("id9801")) {
    // The line count is read at the click, not when the button is connected, so the command
    // carries the number of lines present at that moment.
    QObject::connect(save, &QPushButton::clicked, bar,
                     [] { Post_Command(201, static_cast<std::intptr_t>(imageStore.lineCount.load())); });
  }
  if (auto* later = bar->findChild<QPushButton*>("id9806")) {
    QObject::connect(later, &QPushButton::clicked, bar, [] { Move_LineStartLater(); });
  }
  if (auto* earlier = bar->findChild<QPushButton*>("id9807")) {
    QObject::connect(earlier, &QPushButton::clicked, bar, [] { Move_LineStartEarlier(); });
  }
  if (auto* polarity = bar->findChild<QPushButton*>("id9809")) {
    QObject::connect(polarity, &QPushButton::clicked, bar, [] { Toggle_Polarity(); });
  }
}

// Clicking the real button gives a command the same effect as the mouse, and a disabled button
// blocks both.
void Click_BarButton(int id) {
  MainWindow* window = Main_Window();
  if (window == nullptr) return;
  auto* button = qobject_cast<QAbstractButton*>(window->Bar_Control(id));
  if (button != nullptr && button->isEnabled()) button->click();
}

void Step_DrumSpeed(int steps) {
  MainWindow* window = Main_Window();
  if (window == nullptr) return;
  auto* spin = qobject_cast<QSpinBox*>(window->Bar_Control(9808));
  // The enabled test matters here, since stepBy also works on a disabled spin box. A changed value
  // reaches Apply_BarSpin through SpinEnd, like a step made by hand.
  if (spin != nullptr && spin->isEnabled()) spin->stepBy(steps);
}

// The phasing may invert the picture during a run; the button names the
// polarity in force.
void Sync_PolarityText(QWidget* bar) {
  auto* polarity = bar->findChild<QPushButton*>("id9809");
  if (polarity == nullptr) return;
  const QString text =
      receptionState.rasterOp.load() == kRopInverted ? QStringLiteral("&NEG") : QStringLiteral("&POS");
  // Set only on a difference, so the regular check does not repaint the button each time.
  if (polarity->text() != text) polarity->setText(text);
}

}  // namespace

void Setup_ControlBar(QWidget* bar) {
  Fill_Spins(bar);
  // Has to follow Fill_Spins; otherwise setting the initial values would call Apply_BarSpin.
  for (int id : {9808, 9810, 9817, 9818}) {
    if (auto* spin = bar->findChild<QSpinBox*>(QStringLiteral("id%1").arg(id))) new SpinEnd(spin, id);
  }
  Connect_Buttons(bar);
  if (auto* modulation = bar->findChild<QPushButton*>("id9815")) {
    modulation->setText(Modulation_IsFm() ? QStringLiteral("FM") : QStringLiteral("AM"));
  }
  Set_SlewRateText();
  auto* polarityWatch = new QTimer(bar);
  QObject::connect(polarityWatch, &QTimer::timeout, bar, [bar] { Sync_PolarityText(bar); });
  // Polled twice a second, so a change made by the reception shows up after at most about half a
  // second.
  polarityWatch->start(500);
}

void Reception_ControlCommand(int command) {
  MainWindow* window = Main_Window();
  if (window == nullptr) return;
  switch (command) {
    case 403: Show_ShiftDialog(window); break;
    case 404: Switch_Modulation(); break;
    case 410:
      // The spectrum dialog opens only during a run; otherwise the command is dropped silently.
      if (receptionState.runActive.load() == 1) Show_SpectrumDialog(window);
      break;
    case 415: Run_SlewRateDialog(window); break;
    // Ends in Move_LineStartLater by way of the button's click handler; 451 reaches
    // Move_LineStartEarlier likewise.
    case 450: Click_BarButton(9806); break;
    case 451: Click_BarButton(9807); break;
    case 452: Step_DrumSpeed(1); break;
    case 453: Step_DrumSpeed(-1); break;
    default: break;  // 417 and 419 have nothing to do
  }
}
