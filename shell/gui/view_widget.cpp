#include "shell/gui/view_widget.h"

#include <QMetaObject>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "engine/reception_state.h"
#include "shell/gui/picture_image.h"
#include "shell/image_store.h"

std::atomic<std::int32_t> viewClientWidth{0};

ViewWidget::ViewWidget(QScrollBar* horizontal, QScrollBar* vertical, QWidget* parent)
    : QWidget(parent), hbar_(horizontal), vbar_(vertical) {
  setObjectName("client");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(40, 40);
  connect(hbar_, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
  connect(vbar_, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
}

void ViewWidget::Begin_Run() { delivered_ = 0; }

void ViewWidget::Note_RowDelivered(std::uint32_t lines) {
  delivered_.store(lines);
  // One queued repaint at a time: at 360 lines per minute the rows come
  // faster than a slow paint on a big zoom, and they coalesce here.
  if (updateQueued_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        updateQueued_ = false;
        update();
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
