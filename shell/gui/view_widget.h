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

class QPainter;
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
  // The picture was erased: a calibration line drawn on it goes with it.
  void Forget_Calibration();
  // Lines shown during a run so far.
  std::uint32_t Delivered_Lines() const { return delivered_.load(); }
  // The calibration line being drawn, in view coordinates (for tests and
  // painting); `drawing` while the button is held.
  bool Calibration_Drawing() const { return drawing_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Paint_Picture(QPainter& painter);
  void Draw_Calibration(QPainter& painter) const;
  void Show_Position(const QPoint& at);
  void Resynchronise_At(const QPoint& at);
  // Window coordinates with y upwards, as the calibration takes them.
  QPoint Upwards(const QPoint& at) const { return QPoint(at.x(), height() - 1 - at.y()); }

  QScrollBar* hbar_;
  QScrollBar* vbar_;
  std::atomic<std::uint32_t> delivered_{0};
  std::atomic<bool> updateQueued_{false};
  std::uint32_t painted_ = 0;  // lines delivered when the last strip was queued
  bool drawing_ = false;       // a calibration line follows the mouse
  bool moved_ = false;         // the button moved since it went down
  QPoint lineStart_, lineEnd_;
};

// The client width every thread may ask for (the live display's stretch).
extern std::atomic<std::int32_t> viewClientWidth;
