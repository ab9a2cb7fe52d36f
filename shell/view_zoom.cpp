/*
 * Turns a zoom command into view scales and menu check marks, keeping no state, so scales that
 * depend on line length or window width must be asked for again when those change.
 */
#include "shell/view_zoom.h"

#include <cmath>
#include <numbers>

#include "shell/ui.h"

namespace {

constexpr int kZoomFirst = 310, kZoomLast = 316, kZoomOneToOne = 313, kZoomMenu = 303;
// Indexed by command minus kZoomFirst, so the order must follow the ids: 313 gives entry 3, 1.0.
constexpr double kZoomSteps[7] = {0.125, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0};

}  // namespace

std::uint32_t Chart_TrueWidth(int ioc) {
  const double perLine = static_cast<double>(ioc) * std::numbers::pi;
  const double rowsPerLine = ioc == 288 ? 2.0 : 1.0;
  return static_cast<std::uint32_t>(std::lround(perLine * rowsPerLine));
}

bool Is_ZoomCommand(int command) { return (command >= kZoomFirst && command <= kZoomLast) || command == kZoomFit; }

ViewScale Zoom_Scale(int command, std::uint32_t linePixels, std::int32_t viewWidth, int ioc) {
  if (command >= kZoomFirst && command <= kZoomLast) {
    const double step = kZoomSteps[command - kZoomFirst];
    return ViewScale{step, step};
  }
  // Keeps a zero linePixels out of the division below.
  if (command != kZoomFit || linePixels == 0 || viewWidth <= 0) return ViewScale{};
  // The rows of an IOC 288 chart come twice, so both IOCs want the same
  // number of rows for a line's width.
  const double across = static_cast<double>(viewWidth) / linePixels;
  // A 905-pixel view with 3620-pixel lines gives x 0.25 but y 905 / 1810 = 0.5.
  return ViewScale{across, static_cast<double>(viewWidth) / Chart_TrueWidth(ioc == 288 ? 288 : 576)};
}

void Check_ZoomItems(int command) {
  const int shown = Is_ZoomCommand(command) ? command : kZoomOneToOne;
  // Writing every item clears the previous mark without remembering it.
  for (int id = kZoomFirst; id <= kZoomLast; ++id) Menu_Check(id, id == shown);
  Menu_Check(kZoomFit, shown == kZoomFit);
  Menu_Check(kZoomMenu, shown != kZoomOneToOne);
}
