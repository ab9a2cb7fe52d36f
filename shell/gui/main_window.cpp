#include "shell/gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <atomic>

#include "config/port_probe.h"
#include "config/profile_store.h"
#include "config/records.h"
#include "config/settings_values.h"
#include "engine/reception_controls.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "output/bitmap_file.h"
#include "output/picture_state.h"
#include "output/flc_file.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/priority.h"
#include "resources/menu_table.h"
#include "resources/string_table.h"
#include "shell/gui/control_bar.h"
#include "shell/gui/dispatch.h"
#include "shell/gui/help.h"
#include "shell/gui/list_spin_box.h"
#include "shell/gui/logo.h"
#include "shell/gui/qt_ui.h"
#include "shell/gui/view_widget.h"
#include "shell/image_store.h"
#include "shell/shell_commands.h"
#include "shell/status_panes.h"
#include "shell/ui.h"
#include "stations/station_entry.h"
#include "stations/timer_schedule.h"
#include "ui_control_bar.h"
#include "ui_startup_dialog.h"
#include "ui_status_bar.h"
#include "ui_warning_dialog.h"

namespace {

// Set once the window is built and cleared when it goes; the display
// thread reads it (View_BlitRow) while the main thread owns the window.
std::atomic<MainWindow*> theWindow{nullptr};

constexpr int kStringTitle = 21001;

}  // namespace

MainWindow* Main_Window() { return theWindow.load(); }

MainWindow::MainWindow(bool profileRead, const SWP& placement) {
  setObjectName("Kivo_Klasse");
  // The version is the build's, the one --version and the About box give.
  setWindowTitle(QString::fromUtf8(String_Format(kStringTitle, KIVO_VERSION_TEXT)));
  setWindowIcon(Kivo_Icon());
  theWindow = this;

  // Creation, in the order the parts depend on each other.
  Apply_ProcessPriority(priorityChoice.priorityClass, priorityChoice.priorityDelta);
  Reset_ReceptionParameters();

  QDialog startup;
  Ui::StartupDialog startupUi;
  startupUi.setupUi(&startup);
  startupUi.id8010->setPixmap(Kivo_Logo(128));
  startup.setModal(false);
  if (!qEnvironmentVariableIsSet("KIVO_NO_SPLASH")) {
    Centre_Window(&startup);
    startup.show();
    QCoreApplication::processEvents();
  }

  imageStore.height = kBitmapHeight;
  if (imageStore.width != 0) Init_Bitmaps(imageStore);

  Build_Menus();
  Build_Client();
  Build_Accelerators();
  Probe_Ports();
  receptionState.rasterOp = kRopCopy;
  Init_ReceptionControls(Clock_TimerIntervalTenths());
  Setup_ControlBar(controlBar_);
  Limit_ColourCount();
  Read_TimerSchedule();

  Apply_CreationRules(Timer_EntryCount() > 0);
  if (imageStore.width == 0) Show_WarningDialog();

  startup.close();
  Create_RunSemaphores();
  receptionState.pictureActive = 0;
  receptionState.stopSeen = 0;
  Setup_ScrollBars();

  if (autoStart == 1) Post_Command(413, 0);
  statusTimer_ = new QTimer(this);
  connect(statusTimer_, &QTimer::timeout, this, &MainWindow::Refresh_Status);
  statusTimer_->start(1000);

  {
    // A damaged placement must neither leave the window off the screen nor
    // ask for a window bigger than the screen can show.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 960, 680);
    const int screenHeight = screen != nullptr ? screen->geometry().height() : area.height();
    const QSize smallest = minimumSizeHint().expandedTo(QSize(320, 200));
    const ScreenRect fit = Fit_Placement(profileRead ? placement : SWP{}, screenHeight,
                                         {area.x(), area.y(), area.width(), area.height()}, smallest.width(),
                                         smallest.height());
    resize(fit.width, fit.height);
    move(fit.x, fit.y);
  }
  qApp->installEventFilter(this);
  // The session manager's save request: the settings are written now, in
  // case the session ends without closing the window.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { Write_Profile(Placement()); });
}

MainWindow::~MainWindow() {
  qApp->removeEventFilter(this);
  if (!shutDown_) Shutdown();
  theWindow = nullptr;
}

void MainWindow::Build_Menus() {
  std::map<int, QMenu*> menus;
  for (const MenuItemDef& item : Menu_Tree()) {
    QMenu* parentMenu = item.parent != 0 ? menus[item.parent] : nullptr;
    if (item.id == kMenuSeparator) {
      if (parentMenu != nullptr) parentMenu->addSeparator();
      continue;
    }
    QAction* action = nullptr;
    const QString text = Qt_Text(item.text);
    if ((item.flags & kMenuSubmenu) != 0) {
      QMenu* menu = parentMenu != nullptr ? parentMenu->addMenu(text) : menuBar()->addMenu(text);
      menu->setObjectName(QStringLiteral("menu%1").arg(item.id));
      menus[item.id] = menu;
      action = menu->menuAction();
    } else {
      action = parentMenu->addAction(text);
      const int id = item.id;
      connect(action, &QAction::triggered, this, [id] { Dispatch_Command(id, 0); });
    }
    action->setObjectName(QStringLiteral("id%1").arg(item.id));
    action->setEnabled((item.flags & kMenuDisabled) == 0);
    actions_[item.id] = action;
    parents_[item.id] = item.parent;
  }
}

void MainWindow::Build_Client() {
  auto* client = new QWidget(this);
  client->setObjectName("clientArea");
  auto* grid = new QGridLayout(client);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  controlBar_ = new QWidget(client);
  Ui::ControlBar barUi;
  barUi.setupUi(controlBar_);
  statusBar_ = new QWidget(client);
  Ui::StatusBar statusUi;
  statusUi.setupUi(statusBar_);
  // The run's status may carry the measured tuning and the drum speed
  // read off the phasing lines ("Übertragung, Abstimmung +85 Hz, 240 UpM
  // /"): the widest of the text panes.
  statusUi.layout->setStretch(0, 3);
  statusUi.layout->setStretch(1, 4);
  statusUi.layout->setStretch(2, 3);
  statusUi.layout->setStretch(3, 2);
  // The clock pane's widest text, the serial converter's, stays whole.
  statusUi.id9813->setMinimumWidth(
      statusUi.id9813->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00 - COM8: 115200 bps 8 Bits V24-seriell")) +
      8);

  hbar_ = new QScrollBar(Qt::Horizontal, client);
  hbar_->setObjectName("horizontalScrollBar");
  vbar_ = new QScrollBar(Qt::Vertical, client);
  vbar_->setObjectName("verticalScrollBar");
  view_ = new ViewWidget(hbar_, vbar_, client);
  // A view of another size needs other scroll ranges, and a fitted zoom
  // another scale.
  connect(view_, &ViewWidget::Resized, this, [this] { Set_PictureSize(pictureCx_, pictureCy_); });

  // The bars belong to the client area: the vertical scroll bar runs
  // beside all three, the horizontal one under all of them.
  grid->addWidget(controlBar_, 0, 0);
  grid->addWidget(view_, 1, 0);
  grid->addWidget(statusBar_, 2, 0);
  grid->addWidget(vbar_, 0, 1, 3, 1);
  grid->addWidget(hbar_, 3, 0);
  grid->setRowStretch(1, 1);
  setCentralWidget(client);

  view_->setFocusPolicy(Qt::StrongFocus);
}

void MainWindow::Build_Accelerators() {
  for (const AcceleratorDef& a : Accelerator_Table()) {
    const QKeySequence sequence(QString::fromLatin1(a.key));
    accelerators_[sequence[0].toCombined()] = a.command;
  }
}

QAction* MainWindow::Menu_Action(int id) const {
  const auto it = actions_.find(id);
  return it != actions_.end() ? it->second : nullptr;
}

QWidget* MainWindow::Bar_Control(int id) const {
  return controlBar_ != nullptr ? controlBar_->findChild<QWidget*>(QStringLiteral("id%1").arg(id)) : nullptr;
}

QLabel* MainWindow::Pane(int id) const {
  return statusBar_ != nullptr ? statusBar_->findChild<QLabel*>(QStringLiteral("id%1").arg(id)) : nullptr;
}

bool MainWindow::Command_Reachable(int command) const {
  for (int id = command; id != 0;) {
    const auto it = actions_.find(id);
    if (it == actions_.end()) return true;
    if (!it->second->isEnabled()) return false;
    id = parents_.at(id);
  }
  return true;
}

void MainWindow::Set_PictureSize(std::uint32_t cx, std::uint32_t cy) {
  pictureCx_ = cx;
  pictureCy_ = cy;
  // The fitted view's scale follows the window's width.
  imageStore.zoom = static_cast<float>(view_->Zoom_Scale().x);
  const ViewScale scale = view_->Shown_Scale();
  const int contentWidth = static_cast<int>(cx * scale.x);
  const int contentHeight = static_cast<int>(cy * scale.y);
  // A line step is one pixel, a page step half the view; every set-up
  // starts again at the top left.
  hbar_->setRange(0, std::max(0, contentWidth - view_->width()));
  hbar_->setPageStep(std::max(1, view_->width() / 2));
  hbar_->setSingleStep(1);
  hbar_->setValue(0);
  vbar_->setRange(0, std::max(0, contentHeight - view_->height()));
  vbar_->setPageStep(std::max(1, view_->height() / 2));
  vbar_->setSingleStep(1);
  vbar_->setValue(0);
  view_->update();
}

void MainWindow::Setup_ScrollBars() {
  Set_PictureSize(imageStore.displayWidth.load(), static_cast<std::uint32_t>(imageStore.height));
}

SWP MainWindow::Placement() const {
  // Position of the frame, size of the window inside it: what move() and
  // resize() take back at the next start.
  SWP swp{};
  const QRect frame = frameGeometry();
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int screenHeight = screen != nullptr ? screen->geometry().height() : frame.bottom();
  swp.cx = width();
  swp.cy = height();
  swp.x = frame.x();
  swp.y = screenHeight - frame.y() - height();
  return swp;
}

void MainWindow::Refresh_Status() { Refresh_StatusPanes(Clock_Now()); }

void MainWindow::Close_Warning() {
  if (warning_) warning_->close();
}

void MainWindow::Raise_Warning() {
  if (!warning_) return;
  warning_->raise();
  warning_->activateWindow();
}

void MainWindow::Show_WarningDialog() {
  auto* dialog = new QDialog(this);
  Ui::WarningDialog ui;
  ui.setupUi(dialog);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(false);
  Dos_Beep(1000, 100);
  Centre_Window(dialog);
  dialog->show();
  Dos_Beep(1000, 100);
  warning_ = dialog;
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (view_ != nullptr) Set_PictureSize(pictureCx_, pictureCy_);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The accelerator table comes before everything else the window does
  // with a key, menu mnemonics included (Alt+F is the station list, not
  // the "Fax" menu).
  if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->keyCombination() == QKeyCombination(Qt::Key_F1)) {
    // Help for whatever window has the focus, dialogs included; without
    // help pages the key only beeps.
    if (event->type() == QEvent::KeyPress && Help_ForFocus(widget) < 0) Dos_Beep(1000, 100);
    event->accept();
    return true;
  }
  if (widget->window() != this) return false;
  const auto it = accelerators_.find(key->keyCombination().toCombined());
  if (it == accelerators_.end()) return false;
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  if (!key->isAutoRepeat() || it->second >= 450) {
    if (Command_Reachable(it->second)) {
      Dispatch_Command(it->second, 0);
    } else if (Command_Reachable(parents_.count(it->second) != 0 ? parents_.at(it->second) : 0)) {
      Explain_Unreachable(it->second);
    }
  }
  return true;
}

void MainWindow::Close_Unattended() {
  askOnClose_ = false;
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!shutDown_) {
    // The run ends before the question: its last line count is the
    // picture the question is about.
    Stop_Run();
    if (askOnClose_ && !pictureSaved) Offer_UnsavedPicture();
    Shutdown();
  }
  event->accept();
  QMainWindow::closeEvent(event);
}

void MainWindow::Shutdown() {
  shutDown_ = true;
  // The run goes first: its workers still use the bitmap and the buffers.
  receptionState.pictureActive = 0;
  receptionState.stopSeen = 1;
  Stop_Run();
  Dos_Beep(1000, 100);
  Timer_Shutdown();
  Close_RunSemaphores();
  Delete_Bitmaps(imageStore);
  Write_Profile(Placement());
  if (statusTimer_ != nullptr) statusTimer_->stop();
  if (warning_) warning_->close();
  Help_Destroy();
}

MainWindow* Start_Kivo() {
  // What a killed save left behind in the working directory goes first.
  Remove_StaleSaveFiles(".");
  Remove_StaleFilmCopies(".");
  SWP placement{};
  const bool profileRead = Read_Profile(placement) == 1;
  auto* window = new MainWindow(profileRead, placement);
  window->show();
  window->View()->setFocus();
  window->Raise_Warning();
  return window;
}
