// shell/ui.h for the desktop program: the operations go to the one main
// window's menus, control bar, status panes and view.
#include "shell/ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <atomic>

#include "engine/reception_state.h"
#include "shell/gui/dispatch.h"
#include "shell/gui/list_spin_box.h"
#include "shell/gui/main_window.h"
#include "shell/gui/qt_ui.h"
#include "shell/gui/view_widget.h"
#include "shell/image_store.h"

namespace {

// A depth rather than a flag, because exec() runs its own event loop, in which a second box can
// open over the first.
int boxDepth = 0;
int quitRequests = 0;

}  // namespace

// Turns the menu texts' "~" mnemonic mark into Qt's "&". Literal ampersands are doubled first; in
// the other order the new marks would be doubled too and show as plain characters. "~Bild & Ton"
// becomes "&Bild && Ton".
QString Qt_Text(const std::string& text) {
  QString out = QString::fromStdString(text);
  out.replace(QLatin1Char('&'), QStringLiteral("&&"));
  out.replace(QLatin1Char('~'), QLatin1Char('&'));
  return out;
}

bool Report_BoxOpen() { return boxDepth > 0; }

int Quit_Requests() { return quitRequests; }

void Centre_Window(QWidget* window) {
  // The size has to be settled first, since the position is worked out from it: a window 400 wide
  // in an area 1000 wide lands 300 from its left edge.
  window->adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    window->move(area.x() + (area.width() - window->width()) / 2, area.y() + (area.height() - window->height()) / 2);
  }
  window->raise();
  window->activateWindow();
}

// Queued even when called on the main thread, so the caller continues before the command runs.
// Only the two integers are copied; whatever `param` may refer to must still be valid when the
// command is dispatched.
void Post_Command(int command, std::intptr_t param) {
  // The application object outlives every worker; the window may not, so
  // the main thread looks for it when the command arrives.
  QMetaObject::invokeMethod(
      qApp, [command, param] { Dispatch_Command(command, param); }, Qt::QueuedConnection);
}

void Menu_Enable(int id, bool enabled) {
  if (MainWindow* window = Main_Window()) {
    if (QAction* action = window->Menu_Action(id)) action->setEnabled(enabled);
  }
}

void Menu_Check(int id, bool checked) {
  if (MainWindow* window = Main_Window()) {
    if (QAction* action = window->Menu_Action(id)) {
      // Only a checked item shows a mark, as in the program's own menus:
      // Qt draws an empty box beside every checkable item, which beside
      // seven zoom factors and their submenu reads as seven options.
      action->setCheckable(checked);
      action->setChecked(checked);
    }
  }
}

void Menu_SetText(int id, const std::string& text) {
  if (MainWindow* window = Main_Window()) {
    if (QAction* action = window->Menu_Action(id)) action->setText(Qt_Text(text));
  }
}

void Bar_Enable(int id, bool enabled) {
  if (MainWindow* window = Main_Window()) {
    if (QWidget* control = window->Bar_Control(id)) control->setEnabled(enabled);
  }
}

// The order of the casts matters: a ListSpinBox is also a QSpinBox, so testing for the base first
// would take an entry such as "576" as a number and set it as an index. A missing control is null,
// fails each cast and changes nothing.
void Bar_SetText(int id, const std::string& text) {
  MainWindow* window = Main_Window();
  if (window == nullptr) return;
  QWidget* control = window->Bar_Control(id);
  if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(Qt_Text(text));
  } else if (auto* list = qobject_cast<ListSpinBox*>(control)) {
    // A spin button over texts shows the entry with this text.
    const auto index = list->Entries().indexOf(QString::fromStdString(text));
    // A text that is not in the list leaves the shown entry alone.
    if (index >= 0) {
      const QSignalBlocker quiet(list);
      list->setValue(static_cast<int>(index));
    }
  } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
    const QSignalBlocker quiet(spin);
    // toInt() gives 0 for text that is no number, and setValue() then clamps the result into the
    // spin box's range.
    spin->setValue(QString::fromStdString(text).toInt());
  }
}

void Bar_SetValue(int id, int value) {
  if (MainWindow* window = Main_Window()) {
    if (auto* spin = qobject_cast<QSpinBox*>(window->Bar_Control(id))) {
      // The value is applied already; the bar must not apply it again.
      const QSignalBlocker quiet(spin);
      // A value outside the range is clamped by Qt, so the box may show a different number from
      // the one passed.
      spin->setValue(value);
    }
  }
}

void Bar_Focus() {
  if (MainWindow* window = Main_Window()) window->Control_Bar()->setFocus();
}

// The button's label is derived from rasterOp on each call, so change rasterOp first and repaint
// afterwards.
void Bar_Repaint() {
  if (MainWindow* window = Main_Window()) {
    if (auto* button = qobject_cast<QAbstractButton*>(window->Bar_Control(9809)))
      button->setText(receptionState.rasterOp.load() == kRopInverted ? QStringLiteral("&NEG") : QStringLiteral("&POS"));
    window->Control_Bar()->update();
  }
}

void Pane_SetText(int id, const std::string& text) {
  if (MainWindow* window = Main_Window()) {
    if (QLabel* pane = window->Pane(id)) pane->setText(QString::fromStdString(text));
  }
}

void View_EnableScrollBars(bool enabled) {
  if (MainWindow* window = Main_Window()) {
    window->Horizontal_Bar()->setEnabled(enabled);
    window->Vertical_Bar()->setEnabled(enabled);
  }
}

void View_SetPictureSize(std::uint32_t cx, std::uint32_t cy) {
  if (MainWindow* window = Main_Window()) window->Set_PictureSize(cx, cy);
}

std::int32_t View_DisplayOrigin() {
  MainWindow* window = Main_Window();
  return window != nullptr ? window->View()->height() : 0;
}

// Reads a stored value instead of asking the widget, so it needs no window.
std::int32_t View_ClientWidth() { return viewClientWidth.load(); }

void View_BlitRow(const RowBlit&) {
  // The row is in the image store already; the view paints it from there.
  // The lines delivered so far are what the writer has counted (IOC 288
  // fills two rows per line).
  MainWindow* window = Main_Window();
  // The pointer is fetched once and tested, as rows can be delivered while no window is
  // registered.
  if (window == nullptr) return;
  // With lineCount at 10, doubled rows report 11 lines and single rows 10.
  const std::uint32_t lines = imageStore.lineCount.load() + (receptionState.doubleRows.load() == 1 ? 1u : 0u);
  window->View()->Note_RowDelivered(lines);
}

void Show_ErrorBox(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok, Main_Window());
  box.setObjectName("errorBox");
  // Raised before exec() so that Report_BoxOpen() is already true for events handled while the box
  // is up.
  ++boxDepth;
  box.exec();
  // Only the outermost box releases the deferred commands: with two open, closing the inner one
  // takes the depth from 2 to 1 and releases nothing.
  if (--boxDepth == 0) Release_DeferredCommands();
}

bool Ask_YesNo(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, Main_Window());
  box.setObjectName("questionBox");
  box.setDefaultButton(QMessageBox::No);
  ++boxDepth;
  const bool yes = box.exec() == QMessageBox::Yes;
  if (--boxDepth == 0) Release_DeferredCommands();
  return yes;
}

void Request_Quit() {
  ++quitRequests;
  // Queued because quit() has no effect before the event loop runs; this way the request waits for
  // the loop, and the current handler finishes first.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}
