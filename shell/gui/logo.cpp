#include "shell/gui/logo.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

QPixmap Kivo_Logo(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size / 100.0;
  p.scale(s, s);

  // The paper on the drum.
  p.setPen(QPen(QColor(40, 40, 40), 2));
  p.setBrush(QColor(250, 250, 245));
  p.drawRoundedRect(QRectF(8, 8, 84, 84), 8, 8);

  // Isobars around a low.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(20, 20, 20), 1.6));
  for (int r = 14; r <= 32; r += 9) p.drawEllipse(QPointF(50, 42), r * 1.25, r);
  // A front with its triangles.
  QPainterPath front;
  front.moveTo(22, 74);
  front.cubicTo(40, 64, 62, 70, 88, 54);
  p.setPen(QPen(QColor(20, 60, 160), 2.2));
  p.drawPath(front);
  p.setBrush(QColor(20, 60, 160));
  p.setPen(Qt::NoPen);
  for (double t = 0.15; t < 0.95; t += 0.2) {
    const QPointF a = front.pointAtPercent(t);
    const QPointF b = front.pointAtPercent(t + 0.06);
    const QPointF mid = (a + b) / 2;
    const QPointF normal(-(b - a).y(), (b - a).x());
    p.drawPolygon(QPolygonF({a, b, mid + normal * 0.9}));
  }
  // The phasing bar down the left edge, as a chart starts.
  p.setBrush(QColor(20, 20, 20));
  p.drawRect(QRectF(12, 12, 5, 76));

  QFont font;
  font.setBold(true);
  font.setPixelSize(20);
  p.setFont(font);
  p.setPen(QColor(160, 20, 20));
  // The low's letter at its centre, as the charts mark it.
  p.drawText(QRectF(38, 30, 24, 24), Qt::AlignCenter, QStringLiteral("L"));
  font.setPixelSize(15);
  p.setFont(font);
  p.setPen(QColor(20, 20, 20));
  p.drawText(QRectF(20, 72, 70, 18), Qt::AlignRight | Qt::AlignBottom, QStringLiteral("KIVO"));
  return pixmap;
}

QIcon Kivo_Icon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128}) icon.addPixmap(Kivo_Logo(size));
  return icon;
}
