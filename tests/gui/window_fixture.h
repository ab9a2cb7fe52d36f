// What the main-window tests share: a fresh working directory with its own
// profile, the program started there, message boxes caught and closed,
// commands recorded.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "config/demo_profile.h"
#include "config/profile_store.h"
#include "shell/image_store.h"
#include "config/records.h"
#include "platform/clock.h"
#include "shell/gui/dispatch.h"
#include "shell/gui/main_window.h"

// Keeps the event loop running until `done` holds or `ms` have passed.
inline bool Wait_Until(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The smallest rectangle holding every pixel of `image` darker than `below`
// (null when there is none): where a picture's ink shows.
inline QRect Ink_Box(const QImage& image, int below) {
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < below) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

// Every command the dispatcher saw while a test recorded them.
inline std::vector<std::pair<int, std::intptr_t>>& Recorded_Commands() {
  static std::vector<std::pair<int, std::intptr_t>> commands;
  return commands;
}
inline bool Record_AndConsume(int command, std::intptr_t param) {
  Recorded_Commands().emplace_back(command, param);
  return true;
}

// Closes every message box that opens while it lives and keeps its
// caption and text; `onShow` runs while the box is still open.
class BoxCatcher {
 public:
  struct Box {
    QString caption;
    QString text;
  };
  explicit BoxCatcher(std::function<void()> onShow = {}) : onShow_(std::move(onShow)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      boxes.push_back({box->windowTitle(), box->text()});
      if (onShow_) onShow_();
      box->done(QMessageBox::Ok);
    });
    timer_.start(20);
  }
  std::vector<Box> boxes;

 private:
  QTimer timer_;
  std::function<void()> onShow_;
};

// Runs command 504 from `window`'s menu; `drive` works the open settings
// notebook and ends it (OK or Abbruch); a drive that forgot to end it does
// not hang the test. Returns false when the notebook never showed.
inline bool Run_Notebook(MainWindow* window, const std::function<void(QDialog&)>& drive) {
  bool shown = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* notebook = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (notebook == nullptr || shown) return;
    shown = true;
    poll.stop();
    drive(*notebook);
    if (notebook->isVisible()) notebook->done(2);
  });
  poll.start(10);
  QAction* settings = window != nullptr ? window->Menu_Action(504) : nullptr;
  EXPECT_NE(settings, nullptr);
  if (settings != nullptr) settings->trigger();
  return shown;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kivo-window-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    oldDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    Set_ProfilePath(dir_ + "/KIVO.INI");
    Set_CommandHook(nullptr);
    Recorded_Commands().clear();
    Clock_UseSystem();
  }
  void TearDown() override {
    Close_Window();
    Set_CommandHook(nullptr);
    Clock_UseSystem();
    std::filesystem::current_path(oldDir_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The demo settings (sound card, 8000 samples/s, port set) in two levels
  // as the profile, after `adjust` has changed what the test needs.
  void Write_Configured(const std::function<void()>& adjust = {}) {
    Set_DemoSettings();
    autoStart = 0;
    // The picture tools' tests read one-bit rows; a test of the grey
    // picture chooses it in `adjust`.
    imageStore.colourCount = 2;
    imageStore.bitsPerPixel = 1;
    if (adjust) adjust();
    ASSERT_EQ(Write_Profile(SWP{}), 0u);
  }
  void Start() {
    window_ = Start_Kivo();
    QCoreApplication::processEvents();
  }
  void Close_Window() {
    if (window_ == nullptr) return;
    // A picture a test left unsaved: the closing question gets "Nein".
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(QMessageBox::No);
    });
    answer.start(20);
    window_->close();
    delete window_;
    window_ = nullptr;
  }
  bool Enabled(int id) const {
    QAction* action = window_->Menu_Action(id);
    return action != nullptr && action->isEnabled();
  }
  bool Bar_Enabled(int id) const {
    QWidget* control = window_->Bar_Control(id);
    return control != nullptr && control->isEnabled();
  }

  std::string dir_;
  std::filesystem::path oldDir_;
  MainWindow* window_ = nullptr;
};

// Answers every modal dialog that opens while it lives with `answer`
// (called with the dialog; it must close it).
class ModalAnswerer {
 public:
  explicit ModalAnswerer(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The answer closes the dialog before the next tick.
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible()) return;
      answer_(modal);
    });
    timer_.start(20);
  }

 private:
  QTimer timer_;
  std::function<void(QWidget*)> answer_;
};
