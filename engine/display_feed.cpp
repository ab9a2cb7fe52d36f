#include "engine/display_feed.h"

#include "shell/image_store.h"

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

}  // namespace

int Display_Geometry(const DisplayFrame& frame, RowBlit out[2]) {
  if (frame.pictureActive == 0 || frame.startMode == 0) return 0;
  // Signed arithmetic on purpose: lineCount 0 gives r = −1, a row above the
  // bitmap that the view clips like any other outside row.
  const std::int32_t r = static_cast<std::int32_t>(frame.lineCount) - 1;
  const std::int32_t n = static_cast<std::int32_t>(frame.pixels);
  const std::int32_t top = frame.origin;
  const std::int32_t h = frame.height;

  RowBlit& first = out[0];
  first.targetLeft = 0;
  first.targetBottom = top - r;
  first.targetTop = top - r + 1;
  first.sourceLeft = 0;
  first.sourceBottom = h - r;
  first.sourceTop = h - r + 1;
  first.sourceRight = n;
  if (frame.blitPoints > 3) {
    // Stretched: the n pixels of the row fill the client area's width.
    first.points = 4;
    first.targetRight = frame.clientWidth;
  } else {
    first.points = 3;
    first.targetRight = n;
  }
  if (frame.doubleRows != 1) return 1;

  // The row of the line before, which the writer filled with the same
  // samples; never stretched.
  RowBlit& second = out[1];
  second.points = 3;
  second.targetLeft = 0;
  second.targetBottom = first.targetBottom + 1;
  second.targetRight = n;
  second.targetTop = first.targetTop + 1;
  second.sourceLeft = 0;
  second.sourceBottom = first.sourceBottom + 1;
  second.sourceRight = n;
  second.sourceTop = first.sourceTop + 1;
  return 2;
}

int Display_Line(std::int32_t height) {
  DisplayFrame frame;
  frame.blitPoints = imageStore.lineBlitPoints;
  // The client area is asked for before the picture flags, every line the
  // stretch is on: the window may have been resized since the last line.
  if (frame.blitPoints > 3) frame.clientWidth = View_ClientWidth();
  frame.pictureActive = receptionState.pictureActive.load(kRelaxed);
  frame.startMode = receptionState.startMode.load(kRelaxed);
  if (frame.pictureActive == 0 || frame.startMode == 0) return 0;
  frame.lineCount = imageStore.lineCount.load(kRelaxed);
  frame.pixels = imageStore.displayWidth.load(kRelaxed);
  frame.height = height;
  frame.doubleRows = receptionState.doubleRows.load(kRelaxed);
  frame.origin = receptionState.displayOrigin.load(kRelaxed);

  RowBlit blits[2]{};
  const int count = Display_Geometry(frame, blits);
  for (int i = 0; i < count; ++i) View_BlitRow(blits[i]);
  return count;
}

void Display_Thread(const std::shared_ptr<RunContext>& run) {
  const std::int32_t height = imageStore.height;
  Sem_Wait(*run->sems.startGate);
  while (receptionState.displayRunning.load(kRelaxed) == 1) {
    Sem_WaitReset(*run->sems.faxOutput);
    Display_Line(height);
  }
}
