// The zoom of the picture view: the fixed steps of the "~Zoomen" submenu
// and "an ~Fenster anpassen", which shows the whole line width in the window
// at the chart's true shape. The choice is the menu command in force; the
// scales it gives depend on the line length and, when fitted, on the
// window's width.
//
// Threads: main thread (the choice lives in imageStore.zoomCommand).
#pragma once

#include <cstdint>

// "an ~Fenster anpassen": our own command beside the steps 310 … 316.
inline constexpr int kZoomFit = 317;
// What a new profile and the demo start with.
inline constexpr int kZoomDefault = kZoomFit;

// Window pixels per picture pixel, across (x) and down (y).
struct ViewScale {
  double x = 1.0;
  double y = 1.0;
};

// Rows per line width at the chart's true shape: IOC × π rounded, doubled
// for IOC 288 whose lines arrive as two rows each (1810 for both). Pure.
std::uint32_t Chart_TrueWidth(int ioc);

// Whether `command` is one of the zoom commands 310 … 316 or kZoomFit.
bool Is_ZoomCommand(int command);

// The scales of zoom `command` for lines of `linePixels` pixels in a view
// `viewWidth` pixels wide, for a chart of `ioc`. The steps scale both ways
// alike (310 → 0.125 … 316 → 8.0); kZoomFit puts the whole line into the
// view's width and makes a line as high as the chart's true shape wants: a
// line of IOC × π picture elements is as wide as that many lines are high,
// whatever the converter's sample rate. Anything else (0, a damaged
// profile) is 1:1, as is kZoomFit while the line or the view has no width.
// Pure.
ViewScale Zoom_Scale(int command, std::uint32_t linePixels, std::int32_t viewWidth, int ioc);

// Sets the check marks of the zoom submenu for `command`: its own item
// checked, the other zoom items not, the submenu item "~Zoomen" checked
// unless the zoom is 1:1. A `command` that is no zoom command counts as 1:1.
// Main thread (shell/ui.h's Menu_Check).
void Check_ZoomItems(int command);
