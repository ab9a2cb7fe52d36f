#include "shell/gui/view_widget.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config/profile_store.h"
#include "engine/reception_state.h"
#include "resources/string_table.h"
#include "shell/gui/picture_image.h"
#include "shell/gui/view_commands.h"
#include "shell/image_store.h"
#include "shell/shell_commands.h"
#include "shell/ui.h"
#include "stations/station_entry.h"

std::atomic<std::int32_t> viewClientWidth{0};

ViewWidget::ViewWidget(QScrollBar* horizontal, QScrollBar* vertical, QWidget* parent)
    : QWidget(parent), hbar_(horizontal), vbar_(vertical) {
  setObjectName("client");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(40, 40);
  setMouseTracking(true);
  connect(hbar_, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
  connect(vbar_, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
  // Only the user's own scrolling (arrows, pages, the slider, the wheel)
  // decides whether the view keeps following the run; the slider position
  // is already the new one when the action is reported.
  connect(vbar_, &QScrollBar::actionTriggered, this, [this] { follow_ = Newest_InView(vbar_->sliderPosition()); });
  // A calibration line left on the screen belongs to where it was drawn.
  for (QScrollBar* bar : {hbar_, vbar_}) {
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      if (!drawing_) lineEnd_ = lineStart_;
    });
  }
}

void ViewWidget::Begin_Run() {
  delivered_ = 0;
  painted_ = 0;
  follow_ = true;
}

ViewScale ViewWidget::Zoom_Scale() const {
  return ::Zoom_Scale(imageStore.zoomCommand, imageStore.displayWidth.load(), width(), currentStation.ioc);
}

ViewScale ViewWidget::Shown_Scale() const {
  ViewScale scale = Zoom_Scale();
  const std::uint32_t pixels = imageStore.displayWidth.load();
  if (Showing_Run() && imageStore.lineBlitPoints > 3 && pixels > 0) scale.x = static_cast<double>(width()) / pixels;
  return scale;
}

bool ViewWidget::Showing_Run() const {
  return receptionState.runActive.load() == 1 && receptionState.startMode.load() != 0;
}

std::uint32_t ViewWidget::Shown_Lines() const {
  return Showing_Run() ? delivered_.load() : imageStore.lineCount.load();
}

bool ViewWidget::Newest_InView(int position) const {
  const double bottom = Shown_Lines() * Shown_Scale().y;
  return bottom >= position && bottom <= position + height() + 1;
}

void ViewWidget::Forget_Calibration() {
  drawing_ = false;
  lineEnd_ = lineStart_;
  update();
}

void ViewWidget::Note_RowDelivered(std::uint32_t lines) {
  delivered_.store(lines);
  // One queued repaint at a time: at 360 lines per minute the rows come
  // faster than a slow paint on a big zoom, and they coalesce here.
  if (updateQueued_.exchange(true)) return;
  QMetaObject::invokeMethod(this, [this] { Take_NewRows(); }, Qt::QueuedConnection);
}

void ViewWidget::Take_NewRows() {
  updateQueued_ = false;
  const std::uint32_t now = delivered_.load();
  const double rowHeight = Shown_Scale().y;
  if (follow_) {
    // The newest line at the foot of the view once the picture is longer
    // than the view is high.
    const int wanted = static_cast<int>(std::ceil(now * rowHeight)) - height();
    if (wanted > vbar_->value()) vbar_->setValue(std::min(wanted, vbar_->maximum()));
  }
  // Only the strip of the lines that came since the last repaint (the line
  // before them too: a shown row may hold parts of both).
  const std::uint32_t from = std::min(painted_, now);
  painted_ = now;
  const int top = static_cast<int>(std::floor((from > 0 ? from - 1 : 0) * rowHeight)) - vbar_->value() - 1;
  const int bottom = static_cast<int>(std::ceil(now * rowHeight)) - vbar_->value() + 1;
  if (now < from || bottom <= 0 || top >= height()) {
    update();
    return;
  }
  update(QRect(0, std::max(top, 0), width(), bottom - std::max(top, 0)));
}

void ViewWidget::resizeEvent(QResizeEvent* event) {
  viewClientWidth = width();
  QWidget::resizeEvent(event);
  Q_EMIT Resized();
}

void ViewWidget::wheelEvent(QWheelEvent* event) {
  // The wheel scrolls up and down, with Shift (or a sideways wheel) across.
  const bool across = (event->modifiers() & Qt::ShiftModifier) != 0 ||
                      std::abs(event->angleDelta().x()) > std::abs(event->angleDelta().y());
  QCoreApplication::sendEvent(across ? hbar_ : vbar_, event);
}

void ViewWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), Qt::white);
  Paint_Picture(painter);
  Draw_Calibration(painter);
}

void ViewWidget::Paint_Picture(QPainter& painter) {
  const std::uint32_t lines = Shown_Lines();
  const std::uint32_t pixels = imageStore.displayWidth.load();
  if (lines == 0 || pixels == 0 || !Bitmap_Exists(imageStore)) return;
  const ViewScale scale = Shown_Scale();
  if (scale.x >= 1.0 && scale.y >= 1.0) {
    Paint_Direct(painter, lines, pixels, scale);
  } else {
    Paint_Scaled(painter, lines, pixels, scale);
  }
}

void ViewWidget::Paint_Direct(QPainter& painter, std::uint32_t lines, std::uint32_t pixels, ViewScale scale) {
  // Only the lines in sight are converted.
  const int top = vbar_->value();
  const auto first = static_cast<std::uint32_t>(std::max(0.0, std::floor(top / scale.y)));
  if (first >= lines) return;
  const auto visible = static_cast<std::uint32_t>(std::ceil(height() / scale.y)) + 2;
  const std::uint32_t count = std::min(visible, lines - first);
  const QImage image = Picture_ImageLines(imageStore, pixels, first, count);
  if (image.isNull()) return;
  const QRectF target(-hbar_->value(), first * scale.y - top, image.width() * scale.x, image.height() * scale.y);
  painter.drawImage(target, image);
}

void ViewWidget::Refresh_Scaled(std::uint32_t lines, std::uint32_t pixels, ViewScale scale) {
  const auto width = static_cast<std::uint32_t>(std::max(1L, std::lround(pixels * std::min(scale.x, 1.0))));
  const double rowsPerLine = std::min(scale.y, 1.0);
  const auto room = static_cast<std::uint32_t>(std::max(imageStore.height, 0));
  RGB2 palette[256]{};
  Bitmap_Palette(imageStore, palette);
  const bool running = Showing_Run();
  const std::uint32_t changes = imageStore.changes.load();
  const bool sameShape = scaled_.linePixels == pixels && scaled_.width == width &&
                         scaled_.rowsPerLine == rowsPerLine && scaledBits_ == imageStore.bitsPerPixel &&
                         scaledRoom_ == room &&
                         std::memcmp(palette, scaledPalette_, sizeof palette) == 0;
  // During a run the writer only adds lines (and may still redo the last
  // one or two), so those are all that need folding in; outside a run any
  // change of the bitmap (invert, resynchronise, a loaded file) redoes it
  // all, once.
  const bool stale = !sameShape || lines < scaled_.lines || (!running && changes != scaledChanges_);
  if (!sameShape || lines < scaled_.lines) {
    Scaled_Reset(scaled_, pixels, width, rowsPerLine, room);
    scaledBits_ = imageStore.bitsPerPixel;
    scaledRoom_ = room;
    std::memcpy(scaledPalette_, palette, sizeof palette);
  }
  if (stale) {
    Scaled_Update(scaled_, imageStore, lines, 0);
  } else if (lines > scaled_.lines) {
    Scaled_Update(scaled_, imageStore, lines, scaled_.lines >= 2 ? scaled_.lines - 2 : 0);
  }
  if (!running) scaledChanges_ = changes;
}

void ViewWidget::Paint_Scaled(QPainter& painter, std::uint32_t lines, std::uint32_t pixels, ViewScale scale) {
  Refresh_Scaled(lines, pixels, scale);
  const std::uint32_t rows = Scaled_RowsFor(scaled_, std::min(lines, scaled_.lines));
  if (rows == 0 || scaled_.width == 0) return;
  const QImage image = Scaled_Image(scaled_, rows);
  // What the copy leaves to the painter is enlarging (a factor of 1 or more
  // each way), pixel by pixel.
  const double across = pixels * scale.x / scaled_.width;
  const double down = scale.y / scaled_.rowsPerLine;
  const double top = vbar_->value();
  const int firstRow = std::clamp(static_cast<int>(std::floor(top / down)), 0, static_cast<int>(rows));
  const int endRow = std::clamp(static_cast<int>(std::ceil((top + height()) / down)) + 1, firstRow, static_cast<int>(rows));
  if (firstRow >= endRow) return;
  const QRectF source(0, firstRow, scaled_.width, endRow - firstRow);
  const QRectF target(-hbar_->value(), firstRow * down - top, scaled_.width * across, (endRow - firstRow) * down);
  painter.drawImage(target, image, source);
}

void ViewWidget::Draw_Calibration(QPainter& painter) const {
  if (!drawing_ && lineStart_ == lineEnd_) return;
  painter.setPen(QPen(Qt::red, 1));
  painter.drawLine(lineStart_, lineEnd_);
}

namespace {

bool Run_Active() { return receptionState.runActive.load() == 1 || receptionState.startMode.load() != 0; }

}  // namespace

void ViewWidget::keyPressEvent(QKeyEvent* event) {
  // Arrows and pages go to the scroll bars: a line is one pixel, a page
  // half the view; Ctrl turns the page keys sideways.
  const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
  switch (event->key()) {
    case Qt::Key_Left: hbar_->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Right: hbar_->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_Up: vbar_->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Down: vbar_->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_PageUp: (ctrl ? hbar_ : vbar_)->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_PageDown: (ctrl ? hbar_ : vbar_)->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    // Returns without accepting, so a key not handled here can go on to the parent widget.
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void ViewWidget::Show_Position(const QPoint& at) {
  const ViewScale scale = Shown_Scale();
  const double zoom = scale.x;
  const int x = at.x() + hbar_->value();
  char text[48];
  if (drawing_) {
    std::snprintf(text, sizeof text, "dx:%4d", at.x() - lineStart_.x());
  } else if (shellFlags.resyncMode) {
    const int tick = Timer_TickMs();
    std::snprintf(text, sizeof text, "Synch: %4d", static_cast<int>((x / tick * tick) / zoom));
  } else {
    std::snprintf(text, sizeof text, "x:%4d y:%4d", static_cast<int>(x / zoom),
                  static_cast<int>((at.y() + vbar_->value()) / scale.y));
  }
  Pane_SetText(9812, text);
}

void ViewWidget::Resynchronise_At(const QPoint& at) {
  const int tick = Timer_TickMs();
  const int column = (at.x() + hbar_->value()) / tick * tick;
  // The clicked line's own bitmap row; the rows below it hold the lines
  // received after it.
  const int line = static_cast<int>((at.y() + vbar_->value()) / Shown_Scale().y);
  Resynchronise(imageStore.height - 1 - line, column);
  Start_Resynchronise(false);
}

void ViewWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  setFocus();
  // Lets the release tell a click from a drag.
  moved_ = false;
  if (shellFlags.calibrationMode[0] && !Run_Active()) {
    lineStart_ = lineEnd_ = event->position().toPoint();
    drawing_ = true;
    update();
  }
}

void ViewWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // Recorded before the run check, so a drag during a run still does not count as a click.
  moved_ = moved_ || (event->buttons() & Qt::LeftButton) != 0;
  if (Run_Active()) return;
  if (drawing_) {
    lineEnd_ = at;
    update();
  }
  Show_Position(at);
}

void ViewWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const QPoint at = event->position().toPoint();
  if (drawing_) {
    drawing_ = false;
    lineEnd_ = at;
    // The second flag decides whether the line is stored as the alignment; without it the line is
    // just left on the screen. Upwards turns y = 0 in a view 400 high into 399.
    if (shellFlags.calibrationMode[1]) {
      const QPoint a = Upwards(lineStart_);
      const QPoint b = Upwards(lineEnd_);
      Store_Alignment(a.x(), a.y(), b.x(), b.y());
      shellFlags.calibrationMode[1] = false;
    }
    // Cleared in both cases, so one request gives one line.
    shellFlags.calibrationMode[0] = false;
    update();
    return;
  }
  // Only a click without movement starts the work; a drag leaves the mode on.
  if (!moved_ && shellFlags.resyncMode && !Run_Active()) Resynchronise_At(at);
}
