// The picture view: the client area between the control bar and the status
// bar. Shows the image store from its top line at the current zoom, scrolled
// by the main window's scroll bars; during a reception run only the lines
// the display feed has delivered.
//
// Threads: main thread, except Note_RowDelivered (any thread).
#pragma once

#include <QWidget>
#include <atomic>
#include <cstdint>

class QScrollBar;

class ViewWidget : public QWidget {
  Q_OBJECT
 public:
  ViewWidget(QScrollBar* horizontal, QScrollBar* vertical, QWidget* parent);

  // The display feed delivered a row: lines 1 … `lines` may be shown now.
  // Any thread; queues a repaint without waiting for the main thread.
  void Note_RowDelivered(std::uint32_t lines);
  // A run starts: nothing is shown until the display feed delivers.
  void Begin_Run();
  // Lines shown during a run so far.
  std::uint32_t Delivered_Lines() const { return delivered_.load(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QScrollBar* hbar_;
  QScrollBar* vbar_;
  std::atomic<std::uint32_t> delivered_{0};
  std::atomic<bool> updateQueued_{false};
};

// The client width every thread may ask for (the live display's stretch).
extern std::atomic<std::int32_t> viewClientWidth;
