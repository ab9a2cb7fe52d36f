/*
 * Draws the spectrum window's two displays from data handed in beforehand. The setters copy their
 * arguments and request a repaint; Qt later calls the paint handlers, which read those copies
 * alone, so the caller's frame may be gone by then. Both handlers redraw the whole widget,
 * background first and the most important mark last.
 */
#include "engine/gui/spectrum_view.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

// The spectrum's dB range from the bottom to the top of the plot.
constexpr float kPlotBottomDb = -90.0f;
constexpr float kPlotTopDb = 0.0f;

}  // namespace

// Opaque painting means Qt does not clear the widget first, so paintEvent must fill the whole
// rectangle before any early return.
LevelBarView::LevelBarView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void LevelBarView::Set_Levels(const LevelWalk& levels, bool any, bool mirrored) {
  levels_ = levels;
  any_ = any;
  mirrored_ = mirrored;
  update();
}

// Mirrored, level 15 goes to slot 0 and level 3 to slot 12. The level must be at most 15, as the
// subtraction is unsigned.
int LevelBarView::Slot_Of(std::uint32_t level) const { return static_cast<int>(mirrored_ ? 15 - level : level); }

void LevelBarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (!any_) return;
  const LevelBarGeometry g =
      Level_BarGeometry(static_cast<std::uint32_t>(width()), static_cast<std::uint32_t>(height()));
  const int bottom = height() - 2;
  // How often each level came up: what the eye makes of the bar racing
  // through the line.
  const std::uint32_t most = *std::max_element(levels_.counts.begin(), levels_.counts.end());
  // The most frequent level fills the room and the others scale to it: with a maximum of 200 and
  // 40 pixels of room, a count of 50 gives 10 pixels. The test also keeps a line without counts
  // from dividing by zero.
  if (most > 0) {
    const int room = height() - 4;
    for (int v = 0; v < 16; ++v) {
      const int h = static_cast<int>(static_cast<double>(levels_.counts[v]) / most * room);
      if (h > 0) painter.fillRect(QRect(Slot_Of(v) * static_cast<int>(g.step), bottom - h, static_cast<int>(g.half), h), QColor(0, 90, 0));
    }
  }
  // Drawn after the counts so that the current level covers them in its slot.
  const int x = Slot_Of(levels_.last) * static_cast<int>(g.step);
  painter.fillRect(QRect(x, bottom - static_cast<int>(g.height) + 2, static_cast<int>(g.half),
                         static_cast<int>(g.height) - 2),
                   Qt::green);
}

AudioSpectrumView::AudioSpectrumView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void AudioSpectrumView::Set_Spectrum(const std::vector<float>& powerDb, const TuningMarkers& markers) {
  powerDb_ = powerDb;
  markers_ = markers;
  update();
}

void AudioSpectrumView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(rect(), QColor(16, 16, 24));
  const int axis = fontMetrics().height() + 4;
  const QRect plot(4, 4, width() - 8, height() - 8 - axis);
  if (plot.width() < 10 || plot.height() < 10) return;
  const auto x_of = [&](double hz) { return plot.left() + hz / kSpectrumTopHz * plot.width(); };
  // Values outside the range stick to the plot's edge; −45 dB gives t = 0.5, half height.
  const auto y_of = [&](float db) {
    const float t = std::clamp((db - kPlotBottomDb) / (kPlotTopDb - kPlotBottomDb), 0.0f, 1.0f);
    return plot.bottom() - static_cast<double>(t) * plot.height();
  };

  painter.setPen(QColor(60, 60, 80));
  for (int hz = 0; hz <= static_cast<int>(kSpectrumTopHz); hz += 500) {
    const int x = static_cast<int>(x_of(hz));
    painter.drawLine(x, plot.top(), x, plot.bottom());
  }
  // Steps of 20 from −90 put the lines at −90, −70, −50, −30 and −10, so none falls on 0 dB.
  for (float db = kPlotBottomDb; db <= kPlotTopDb; db += 20.0f) {
    const int y = static_cast<int>(y_of(db));
    painter.drawLine(plot.left(), y, plot.right(), y);
  }
  painter.setPen(QColor(170, 170, 190));
  for (int hz = 0; hz <= static_cast<int>(kSpectrumTopHz); hz += 500) {
    const QString label = hz == static_cast<int>(kSpectrumTopHz) ? QStringLiteral("%1 Hz").arg(hz) : QString::number(hz);
    const int w = fontMetrics().horizontalAdvance(label);
    // Centred on its grid line, but pushed inwards at the ends so that the outer labels are not
    // cut off.
    const int x = std::clamp(static_cast<int>(x_of(hz)) - w / 2, 0, width() - w);
    painter.drawText(x, height() - 4, label);
  }

  // The markers: where the receiver's two tones belong.
  const auto marker = [&](std::uint32_t hz, const QColor& colour, const QString& name) {
    // A tone of 0 Hz or beyond the axis gets no marker.
    if (hz == 0 || hz > kSpectrumTopHz) return;
    const int x = static_cast<int>(x_of(hz));
    painter.setPen(QPen(colour, 2, Qt::DashLine));
    painter.drawLine(x, plot.top(), x, plot.bottom());
    painter.setPen(colour);
    const QString text = QStringLiteral("%1 %2").arg(name).arg(hz);
    const int w = fontMetrics().horizontalAdvance(text);
    painter.drawText(std::clamp(x + 4, 0, width() - w), plot.top() + fontMetrics().ascent() + 2, text);
  };
  marker(markers_.blackHz, QColor(255, 150, 40), QStringLiteral("schwarz"));
  marker(markers_.whiteHz, QColor(90, 200, 255), QStringLiteral("weiß"));

  // One point makes no curve; the grid and markers already drawn stay visible.
  if (powerDb_.size() < 2) return;
  QPainterPath path;
  for (std::size_t k = 0; k < powerDb_.size(); ++k) {
    const QPointF point(x_of(static_cast<double>(k) * kSpectrumBinHz), y_of(powerDb_[k]));
    if (k == 0) {
      path.moveTo(point);
    } else {
      path.lineTo(point);
    }
  }
  // Smoothing is switched on only here, so the upright and level grid lines stay sharp.
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(QColor(80, 255, 120), 1.2));
  painter.drawPath(path);
}
