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

#include "shell/area_scaler.h"
#include "shell/image_store.h"
#include "shell/view_zoom.h"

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
  // The scales of the zoom in force for this view's width.
  ViewScale Zoom_Scale() const;
  // The scales the picture is shown at now: the zoom's, except that a run
  // with "Bitmapbreite bei Empfang auf Fensterbreite setzen" squeezes (or
  // widens) its lines to the view's width for the whole run.
  ViewScale Shown_Scale() const;
  // Whether the view keeps the newest line of a run in sight (it stops when
  // the user scrolls away from it and starts again when it is back in view).
  bool Following() const { return follow_; }

 Q_SIGNALS:
  // The view's size changed: the scroll ranges (and a fitted zoom) follow.
  void Resized();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Paint_Picture(QPainter& painter);
  // Zooms of 1:1 and more: the lines in sight, each pixel enlarged.
  void Paint_Direct(QPainter& painter, std::uint32_t lines, std::uint32_t pixels, ViewScale scale);
  // Zooms below the picture's size: the area-averaged copy, brought up to
  // date first.
  void Paint_Scaled(QPainter& painter, std::uint32_t lines, std::uint32_t pixels, ViewScale scale);
  void Refresh_Scaled(std::uint32_t lines, std::uint32_t pixels, ViewScale scale);
  bool Showing_Run() const;
  // Lines shown now: those delivered during a run, else the store's.
  std::uint32_t Shown_Lines() const;
  // Whether the newest line lies inside the view with the bar at `position`.
  bool Newest_InView(int position) const;
  void Take_NewRows();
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
  bool follow_ = true;         // the newest line of a run is kept in sight
  // The picture made smaller for zooms below its size, with what it was
  // made from: the store's change count (outside a run) and its palette.
  ScaledPicture scaled_;
  std::uint32_t scaledChanges_ = 0;
  std::uint32_t scaledBits_ = 0;
  std::uint32_t scaledRoom_ = 0;  // lines the store has room for
  RGB2 scaledPalette_[256]{};
};

// The client width every thread may ask for (the live display's stretch).
extern std::atomic<std::int32_t> viewClientWidth;
