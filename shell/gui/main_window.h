// The main window: frame with menu bar, the control bar glued to the top of
// the client area, the status bar to its bottom, the two scroll bars and the
// picture view between them; window creation and shutdown in their fixed
// order; the accelerator table; the one-second status refresh.
//
// Threads: main thread only. Other threads reach the window through
// shell/ui.h (Post_Command, View_BlitRow), never through this class.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <map>

#include "config/records.h"

class QAction;
class QLabel;
class QMenu;
class QScrollBar;
class QTimer;
class QWidget;
class ViewWidget;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // Window creation with everything it starts (ports probed, image store,
  // bars, semaphores, timer). `profileRead`: the profile was read, so
  // `placement` puts the frame where it was; otherwise the window system
  // places it.
  MainWindow(bool profileRead, const SWP& placement);
  ~MainWindow() override;

  // The menu item or submenu of `id`, the control-bar control and the
  // status pane of `id`; null when there is none.
  QAction* Menu_Action(int id) const;
  QWidget* Bar_Control(int id) const;
  QLabel* Pane(int id) const;
  ViewWidget* View() const { return view_; }
  QWidget* Control_Bar() const { return controlBar_; }
  QWidget* Status_Bar() const { return statusBar_; }
  QScrollBar* Horizontal_Bar() const { return hbar_; }
  QScrollBar* Vertical_Bar() const { return vbar_; }

  // Sets the scroll ranges for a picture of cx × cy pixels at the current
  // zoom (also after a resize).
  void Set_PictureSize(std::uint32_t cx, std::uint32_t cy);
  // The same for the picture in the image store (displayWidth × height).
  void Setup_ScrollBars();
  // The frame's placement in the profile's terms (y upwards from the
  // screen's bottom).
  SWP Placement() const;
  // Whether the command's menu item and every submenu above it are
  // enabled; commands without a menu item always are.
  bool Command_Reachable(int command) const;
  // The once-a-second refresh of the status panes.
  void Refresh_Status();
  // Closes the "please configure" warning if it is still open.
  void Close_Warning();
  // Puts that warning in front of the window once the window is shown (it
  // opens during creation, when the window is not yet on the screen).
  void Raise_Warning();
  // Closes the window without the question about an unsaved picture: no
  // one is there to answer it (a terminate signal).
  void Close_Unattended();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build_Menus();
  void Build_Client();
  void Build_Accelerators();
  void Show_WarningDialog();
  void Shutdown();

  std::map<int, QAction*> actions_;
  std::map<int, int> parents_;  // menu id → id of the submenu it is in (0: menu bar)
  std::map<int, int> accelerators_;  // Qt key combination → command
  QWidget* controlBar_ = nullptr;
  QWidget* statusBar_ = nullptr;
  ViewWidget* view_ = nullptr;
  QScrollBar* hbar_ = nullptr;
  QScrollBar* vbar_ = nullptr;
  QTimer* statusTimer_ = nullptr;
  QPointer<QWidget> warning_;
  std::uint32_t pictureCx_ = 0, pictureCy_ = 0;
  bool shutDown_ = false;
  bool askOnClose_ = true;
};

// The one main window of the process, or null before it is created and
// after it is gone. Main thread.
MainWindow* Main_Window();

// The program's start-up from the profile to the shown window: reads the
// profile (in the current directory), creates the main window, places and
// shows it. Returns the window (owned by the caller). Main thread, with a
// QApplication.
MainWindow* Start_Kivo();
