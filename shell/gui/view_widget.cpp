#include "shell/gui/view_widget.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "config/profile_store.h"
#include "engine/reception_state.h"
#include "resources/string_table.h"
#include "shell/gui/view_commands.h"
#include "shell/shell_commands.h"
#include "shell/ui.h"
#include "shell/gui/picture_image.h"
#include "shell/image_store.h"

std::atomic<std::int32_t> viewClientWidth{0};

ViewWidget::ViewWidget(QScrollBar* horizontal, QScrollBar* vertical, QWidget* parent)
    : QWidget(parent), hbar_(horizontal), vbar_(vertical) {
  setObjectName("client");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(40, 40);
  setMouseTracking(true);
  connect(hbar_, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
  connect(vbar_, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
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
  QMetaObject::invokeMethod(
      this,
      [this] {
        updateQueued_ = false;
        // Only the strip of the lines that came since the last repaint.
        const std::uint32_t now = delivered_.load();
        const double zoom = imageStore.zoom > 0.0f ? imageStore.zoom : 1.0;
        const std::uint32_t from = std::min(painted_, now);
        painted_ = now;
        const int top = static_cast<int>(std::floor(from * zoom)) - vbar_->value() - 1;
        const int bottom = static_cast<int>(std::ceil(now * zoom)) - vbar_->value() + 1;
        if (now < from || bottom <= 0 || top >= height()) {
          update();
          return;
        }
        update(QRect(0, std::max(top, 0), width(), bottom - std::max(top, 0)));
      },
      Qt::QueuedConnection);
}

void ViewWidget::resizeEvent(QResizeEvent* event) {
  viewClientWidth = width();
  QWidget::resizeEvent(event);
}

void ViewWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), Qt::white);
  Paint_Picture(painter);
  Draw_Calibration(painter);
}

void ViewWidget::Paint_Picture(QPainter& painter) {
  const bool running = receptionState.runActive.load() == 1 && receptionState.startMode.load() != 0;
  const std::uint32_t lines = running ? delivered_.load() : imageStore.lineCount.load();
  const std::uint32_t pixels = imageStore.displayWidth.load();
  if (lines == 0 || pixels == 0 || !imageStore.bitmap) return;

  const double zoom = imageStore.zoom > 0.0f ? imageStore.zoom : 1.0;
  double xScale = zoom;
  // A run that stretches its live rows over the window shows them so.
  if (running && imageStore.lineBlitPoints > 3) xScale = static_cast<double>(width()) / pixels;

  // Only the lines in sight are converted.
  const int top = vbar_->value();
  const auto first = static_cast<std::uint32_t>(std::max(0.0, std::floor(top / zoom)));
  if (first >= lines) return;
  const auto visible = static_cast<std::uint32_t>(std::ceil(height() / zoom)) + 2;
  const std::uint32_t count = std::min(visible, lines - first);
  const QImage image = Picture_ImageLines(imageStore, pixels, first, count);
  if (image.isNull()) return;

  const QRectF target(-hbar_->value() * (xScale / zoom), first * zoom - top, image.width() * xScale,
                      image.height() * zoom);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom < 1.0);
  painter.drawImage(target, image);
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
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void ViewWidget::Show_Position(const QPoint& at) {
  const double zoom = imageStore.zoom > 0.0f ? imageStore.zoom : 1.0;
  const int x = at.x() + hbar_->value();
  char text[48];
  if (drawing_) {
    std::snprintf(text, sizeof text, "dx:%4d", at.x() - lineStart_.x());
  } else if (shellFlags.resyncMode) {
    const int tick = Timer_TickMs();
    std::snprintf(text, sizeof text, "Synch: %4d", static_cast<int>((x / tick * tick) / zoom));
  } else {
    std::snprintf(text, sizeof text, "x:%4d y:%4d", static_cast<int>(x / zoom),
                  static_cast<int>((at.y() + vbar_->value()) / zoom));
  }
  Pane_SetText(9812, text);
}

void ViewWidget::Resynchronise_At(const QPoint& at) {
  const int tick = Timer_TickMs();
  const int column = (at.x() + hbar_->value()) / tick * tick;
  const double zoom = imageStore.zoom > 0.0f ? imageStore.zoom : 1.0;
  // The clicked line's own bitmap row; the rows below it hold the lines
  // received after it.
  const int line = static_cast<int>((at.y() + vbar_->value()) / zoom);
  Resynchronise(imageStore.height - 1 - line, column);
  Start_Resynchronise(false);
}

void ViewWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  setFocus();
  moved_ = false;
  if (shellFlags.calibrationMode[0] && !Run_Active()) {
    lineStart_ = lineEnd_ = event->position().toPoint();
    drawing_ = true;
    update();
  }
}

void ViewWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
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
    if (shellFlags.calibrationMode[1]) {
      const QPoint a = Upwards(lineStart_);
      const QPoint b = Upwards(lineEnd_);
      Store_Alignment(a.x(), a.y(), b.x(), b.y());
      shellFlags.calibrationMode[1] = false;
    }
    shellFlags.calibrationMode[0] = false;
    update();
    return;
  }
  if (!moved_ && shellFlags.resyncMode && !Run_Active()) Resynchronise_At(at);
}
