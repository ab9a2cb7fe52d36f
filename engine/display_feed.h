// The display feed: after each written line it tells the view which row of
// the image store to show where, so the picture grows in the window while
// it arrives.
//
// It shows line lineCount − 1 (the line before the one just written) and,
// with doubleRows (IOC 288), also the line before that. Target y values are
// window coordinates (y upwards) below the display origin, source y values
// bitmap rows (row 0 at the bottom).
//
// Threads: the display thread of a run, or the line-step driver on its own
// thread. View_BlitRow and View_ClientWidth are the only calls it makes into
// the user interface.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/reception_state.h"
#include "shell/ui.h"

// The values one display step works from, read once per line.
struct DisplayFrame {
  std::uint32_t lineCount = 0;      // imageStore.lineCount: the line written last
  std::uint32_t pixels = 0;         // imageStore.displayWidth: pixels per line
  std::int32_t height = 0;          // H: bitmap rows
  std::int32_t blitPoints = 3;      // imageStore.lineBlitPoints: 3 copies 1:1, 4 stretches
  std::uint32_t doubleRows = 0;     // 1 while IOC 288
  std::uint32_t pictureActive = 0;
  std::uint8_t startMode = 0;
  std::int32_t origin = 0;          // receptionState.displayOrigin: where line 0 would go
  std::int32_t clientWidth = 0;     // width of the window's client area (4 points only)
};

// The row copies for one frame: 0 while pictureActive or startMode is 0,
// else 1, or 2 with doubleRows. With r = lineCount − 1, T = origin, n =
// pixels: the first copy puts bitmap row H − r at (0, T − r) … (n, T − r + 1)
// with 3 points; with more than 3 points it stretches the n pixels of the
// row to (0, T − r) … (clientWidth, T − r + 1). The second copy is always 1:1
// with 3 points and every y value one higher. Any thread; pure.
int Display_Geometry(const DisplayFrame& frame, RowBlit out[2]);

// One line period of the display thread, after its wake-up: reads the
// frame from the image store and the reception state (the client width from
// the view when lineBlitPoints is above 3) and hands each row copy to
// View_BlitRow. `height` is H as the feed took it at its start. Returns the
// number of rows shown (0, 1 or 2). Never blocks beyond the view's copy.
int Display_Line(std::int32_t height);

// The display thread (WorkerProc): takes H, waits on the start gate, then
// one Display_Line per "\SEM32\KIVO_FaxOutput" while the display
// keep-running flag is set.
void Display_Thread(const std::shared_ptr<RunContext>& run);
