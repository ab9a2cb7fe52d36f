#include "engine/writers.h"

#include "engine/detectors.h"

#include <algorithm>
#include <cstdlib>

#include "platform/beep.h"
#include "platform/crit_sec.h"
#include "shell/image_store.h"
#include "shell/ui.h"

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// Matrix size of each dither writer; 0 stands for the two-level writer and
// 1 (no matrix has that size) for the grey writer.
constexpr std::uint32_t kTwoLevel = 0;
constexpr std::uint32_t kGrey = 1;

inline std::uint8_t Bit0_Byte(const std::uint8_t* s) {
  return static_cast<std::uint8_t>((s[0] & 1u) << 7 | (s[1] & 1u) << 6 | (s[2] & 1u) << 5 |
                                   (s[3] & 1u) << 4 | (s[4] & 1u) << 3 | (s[5] & 1u) << 2 |
                                   (s[6] & 1u) << 1 | (s[7] & 1u));
}

inline std::uint8_t Threshold_Byte(const std::uint8_t* s, const std::uint8_t* t) {
  return static_cast<std::uint8_t>(
      (s[0] > t[0]) << 7 | (s[1] > t[1]) << 6 | (s[2] > t[2]) << 5 | (s[3] > t[3]) << 4 |
      (s[4] > t[4]) << 3 | (s[5] > t[5]) << 2 | (s[6] > t[6]) << 1 | (s[7] > t[7]));
}

// The darkest and brightest entries of a 4- or 8-bit bitmap's colour table:
// what a set and a clear bit of the packed row stand for there.
void Find_BlackWhite(const ImageStore& store, WriterState& state) {
  const std::uint32_t colours = 1u << store.bitsPerPixel;
  int darkest = 1 << 30, brightest = -1;
  for (std::uint32_t i = 0; i < colours; ++i) {
    const RGB2& c = store.formatBlock.argbColor[i];
    const int sum = c.bRed + c.bGreen + c.bBlue;
    if (sum < darkest) {
      darkest = sum;
      state.blackValue = static_cast<std::uint8_t>(i);
    }
    if (sum > brightest) {
      brightest = sum;
      state.whiteValue = static_cast<std::uint8_t>(i);
    }
  }
}

// The colour-table entry whose grey lies nearest `grey` (0 black … 255
// white); the first of equals.
std::uint8_t Nearest_Entry(const ImageStore& store, int grey) {
  const std::uint32_t colours = 1u << store.bitsPerPixel;
  int best = 1 << 30;
  std::uint8_t index = 0;
  for (std::uint32_t i = 0; i < colours; ++i) {
    const RGB2& c = store.formatBlock.argbColor[i];
    const int distance = std::abs(c.bRed + c.bGreen + c.bBlue - 3 * grey);
    if (distance < best) {
      best = distance;
      index = static_cast<std::uint8_t>(i);
    }
  }
  return index;
}

// The grey writer's tables: sample s of 0 … levels − 1 is black at the top
// of the range, as the dither writers read it, so its grey is 255 − s ×
// 255 ÷ (levels − 1); samples above the range are black. The table entry
// is looked up once here rather than trusting the ramp's order, so a store
// whose table runs the other way still shows the right greys.
void Fill_GreyLevels(const ImageStore& store, WriterState& state) {
  const int levels = store.colourCount > 1 && store.colourCount <= 256 ? store.colourCount : 256;
  std::uint8_t entryOf[256];
  for (int grey = 0; grey < 256; ++grey) entryOf[grey] = Nearest_Entry(store, grey);
  for (int s = 0; s < 256; ++s) {
    const int darkness = (std::min(s, levels - 1) * 255 + (levels - 1) / 2) / (levels - 1);
    state.greyLevels[s] = entryOf[255 - darkness];
    state.greyLevelsInverted[s] = entryOf[darkness];
  }
}

// Spreads `pixels` bits of the packed row into the 4- or 8-bit row.
void Spread_Row(const WriterState& state, const std::uint8_t* row, std::uint32_t pixels,
                std::uint8_t* wide) {
  const auto value = [&](std::uint32_t i) {
    return (row[i >> 3] >> (7 - (i & 7)) & 1u) ? state.blackValue : state.whiteValue;
  };
  if (state.bitsPerPixel == 8) {
    for (std::uint32_t i = 0; i < pixels; ++i) wide[i] = value(i);
    return;
  }
  for (std::uint32_t i = 0; i < pixels; i += 2) {
    const std::uint8_t low = i + 1 < pixels ? value(i + 1) : state.whiteValue;
    wide[i >> 1] = static_cast<std::uint8_t>(value(i) << 4 | low);
  }
}

// Writes the packed row as the row of line `line` (and of line − 1 with
// doubled rows); rows outside the bitmap are skipped by the store.
void Store_Row(WriterState& state, const std::vector<std::uint8_t>& row, std::uint32_t pixels,
               std::int64_t line, bool doubled, bool grey) {
  const std::uint8_t* data = row.data();
  std::size_t rowBytes = row.size();
  if (grey) {
    data = state.wideRow.data();
    rowBytes = state.wideRow.size();
  } else if (state.bitsPerPixel != 1) {
    Spread_Row(state, row.data(), pixels, state.wideRow.data());
    data = state.wideRow.data();
    rowBytes = state.wideRow.size();
  }
  const std::int64_t target = state.height - line;
  if (target >= 0 && target < state.height) {
    Set_BitmapRows(imageStore, static_cast<std::int32_t>(target), 1, pixels, data, rowBytes);
  }
  if (doubled && target + 1 >= 0 && target + 1 < state.height) {
    Set_BitmapRows(imageStore, static_cast<std::int32_t>(target + 1), 1, pixels, data, rowBytes);
  }
}

// The picture has filled the bitmap with `lines` lines. In automatic mode
// the run goes on: the picture is done with as at a stop signal (saved
// when automatic saving is on) and the next start signal begins a new one;
// the rest of this transmission is not written. In the other modes the
// writer's loop ends and Writer_End asks for the end of the run.
void Picture_Full(const WriterState& state) {
  if (receptionState.startMode.load(kRelaxed) != kModeAuto ||
      receptionState.writerRunning.load(kRelaxed) != 1) {
    return;
  }
  Dos_Beep(1000, 100);
  // Doubled rows may have stepped one past the last row: the picture holds
  // the bitmap's height, and that is what the save is told.
  receptionState.rowCounter.store(static_cast<std::uint32_t>(state.height), kRelaxed);
  Recognise_StopSignal(false);
}

// The row of `pixels` samples at source[offset], packed for this writer
// into buffers.row (or state.wideRow for the grey writer).
void Pack_Row(WriterState& state, RunBuffers& buffers, const std::uint8_t* source, std::uint32_t offset,
              std::uint32_t pixels, std::uint32_t line, std::uint32_t matrixSize, bool inverted,
              bool greySource) {
  if (matrixSize == kGrey) {
    Pack_Row_Grey(source, offset, pixels, inverted ? state.greyLevelsInverted : state.greyLevels,
                  state.wideRow.data());
  } else if (matrixSize == kTwoLevel) {
    Pack_Row_TwoLevel(source, offset, pixels, inverted, buffers.row.data());
  } else {
    const std::uint8_t* matrix = greySource ? state.greyDither : activeDither;
    Pack_Row_Dither(source, offset, pixels, line, matrix, matrixSize, inverted, buffers.row.data());
  }
}

// Where the grey chain keeps the previous pass before this one (rowBase),
// a row from the offset on begins in the previous pass. When the line
// start crosses the pass's start, the rows shift by a pass against the
// passes: moved on past it (the offset wraps from the line's end to its
// start), the row at the new offset is the one the last pass wrote, and
// this pass has nothing new (−1); moved back past it (from the start to
// the end), one transmitted line lies between the last row and this one
// (+1). Written as they came, the chart would get a line twice or lose
// one, and everything below would sit a row off. While the phasing still
// searches, its offsets jump from pulse to pulse over phasing lines: they
// are only noted.
int Pass_Crossing(WriterState& state, std::size_t base, std::uint32_t offset, std::uint32_t pixels) {
  const bool continuous = pixels > 0 && base == 4 * static_cast<std::size_t>(pixels);
  const bool known = continuous && state.lastOffset >= 0 && state.lastPixels == pixels;
  const std::int64_t jump = known ? std::int64_t{offset} - state.lastOffset : 0;
  state.lastOffset = continuous ? std::int64_t{offset} : -1;
  state.lastPixels = pixels;
  if (receptionState.phasingActive.load(kRelaxed) == 1) return 0;
  if (2 * jump < -std::int64_t{pixels}) return -1;
  if (2 * jump > std::int64_t{pixels}) return 1;
  return 0;
}

// Steps 3b to 3e of every writer; matrixSize picks the variant.
bool Write_Line(RunContext& run, WriterState& state, std::uint32_t matrixSize) {
  if (receptionState.pictureActive.load(kRelaxed) == 0 || receptionState.startMode.load(kRelaxed) == 0) {
    state.lastOffset = -1;
    return false;
  }
  RunBuffers* buffers = run.buffers.get();
  if (buffers == nullptr) return false;

  // Each shared value once per line: other threads may change them between
  // lines, and a row is written as a whole with one set of them.
  std::uint32_t line = receptionState.rowCounter.load(kRelaxed);
  std::uint32_t offset = receptionState.phaseOffset.load(kRelaxed);
  const std::uint32_t pixels = imageStore.displayWidth.load(kRelaxed);
  const bool doubled = receptionState.doubleRows.load(kRelaxed) == 1;
  const bool inverted = receptionState.rasterOp.load(kRelaxed) == kRopInverted;

  const bool grey = matrixSize == kGrey;
  // The grey row is a byte per pixel, and only an eight-bit store takes it.
  if (grey && (state.bitsPerPixel != 8 || pixels > state.wideRow.size())) return false;
  const std::size_t rowBytes = (static_cast<std::size_t>(pixels) + 7) / 8;
  if (pixels == 0 || rowBytes > buffers->row.size()) return false;
  // The phase offset belongs in 0 … n − 1. One left over from a longer line
  // (the drum speed was raised) would read beyond the line's copy, into
  // stale samples or past the buffer: fold it back into the line.
  if (offset >= pixels) offset %= pixels;

  const std::uint32_t step = doubled ? 2 : 1;
  std::uint32_t rows = 1;
  bool greySource = false;
  {
    // The acquisition may be filling the line buffer right now.
    CritSecGuard section;
    greySource = buffers->greyLine;
    const std::size_t base = buffers->rowBase;
    const std::size_t span = offset + rowBytes * 8;
    if (base + span > buffers->line.size()) return false;
    const int crossing = Pass_Crossing(state, base, offset, pixels);
    if (crossing < 0) return false;
    const std::uint8_t* source = buffers->line.data() + base;
    if (crossing > 0 && span <= state.crossingCopy.size()) {
      // The line passed over is the previous pass from its start: both
      // rows are taken from this one moment of the buffer.
      std::copy(source, source + span, state.crossingCopy.begin());
      rows = 2;
    } else {
      Pack_Row(state, *buffers, source, offset, pixels, line, matrixSize, inverted, greySource);
    }
  }
  if (rows == 2) {
    Pack_Row(state, *buffers, state.crossingCopy.data(), 0, pixels, line, matrixSize, inverted, greySource);
    Store_Row(state, buffers->row, pixels, line, doubled, grey);
    Pack_Row(state, *buffers, state.crossingCopy.data(), offset, pixels, line + step, matrixSize, inverted,
             greySource);
  }
  const std::uint32_t last = line + (rows - 1) * step;
  imageStore.lineCount.store(last, kRelaxed);
  Store_Row(state, buffers->row, pixels, last, doubled, grey);
  if (run.sems.faxOutput) Sem_Post(*run.sems.faxOutput);
  // A detector that restarted the numbering meanwhile (stop signal) wins.
  const std::uint32_t next = last + step;
  if (receptionState.rowCounter.compare_exchange_strong(line, next, kRelaxed) && state.height > 0 &&
      next >= static_cast<std::uint32_t>(state.height)) {
    Picture_Full(state);
  }
  return true;
}

template <WriterLineFn WriteLine>
void Writer_Thread(const std::shared_ptr<RunContext>& run) {
  WriterState state = Writer_Begin();
  Sem_Wait(*run->sems.startGate);
  while (Writer_Continues(state)) {
    Sem_WaitReset(*run->sems.output);
    WriteLine(*run, state);
  }
  Writer_End(state);
}

}  // namespace

void Pack_Row_TwoLevel(const std::uint8_t* line, std::uint32_t offset, std::uint32_t pixels,
                       bool inverted, std::uint8_t* row) {
  const std::uint8_t flip = inverted ? 0xFF : 0x00;
  const std::uint8_t* s = line + offset;
  const std::size_t bytes = (static_cast<std::size_t>(pixels) + 7) / 8;
  for (std::size_t j = 0; j < bytes; ++j, s += 8) row[j] = Bit0_Byte(s) ^ flip;
}

void Pack_Row_Dither(const std::uint8_t* line, std::uint32_t offset, std::uint32_t pixels,
                     std::uint32_t lineNumber, const std::uint8_t* matrix, std::uint32_t matrixSize,
                     bool inverted, std::uint8_t* row) {
  // The thresholds of this line's matrix row, from the column of the first
  // sample on: byte j meets columns (offset + 8j + k) mod size, which is
  // entry 8 (j mod 2) + k of this table for the sizes 4, 8 and 16.
  const std::uint8_t* matrixRow = matrix + matrixSize * (lineNumber % matrixSize);
  std::uint8_t thresholds[16];
  for (std::uint32_t k = 0; k < 16; ++k) thresholds[k] = matrixRow[(offset + k) % matrixSize];

  const std::uint8_t flip = inverted ? 0xFF : 0x00;
  const std::uint8_t* s = line + offset;
  const std::size_t bytes = (static_cast<std::size_t>(pixels) + 7) / 8;
  std::size_t j = 0;
  for (; j + 1 < bytes; j += 2, s += 16) {
    row[j] = Threshold_Byte(s, thresholds) ^ flip;
    row[j + 1] = Threshold_Byte(s + 8, thresholds + 8) ^ flip;
  }
  if (j < bytes) row[j] = Threshold_Byte(s, thresholds) ^ flip;
}

void Pack_Row_Grey(const std::uint8_t* line, std::uint32_t offset, std::uint32_t pixels,
                   const std::uint8_t* levels, std::uint8_t* row) {
  const std::uint8_t* s = line + offset;
  for (std::uint32_t i = 0; i < pixels; ++i) row[i] = levels[s[i]];
}

void Grey_DitherThresholds(const std::uint8_t* matrix, std::uint32_t entries, std::uint8_t* out) {
  constexpr std::uint32_t kFrom = 64, kSpan = 128;  // darkness spread over the matrix
  if (entries == 0) return;
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Threshold t stands for the darkness (t + ½) ÷ entries of the span.
    out[i] = static_cast<std::uint8_t>(kFrom + (2 * std::uint32_t{matrix[i]} + 1) * kSpan / (2 * entries));
  }
}

WriterState Writer_Begin() {
  WriterState state;
  const std::uint32_t entries = imageStore.colourCount == 16 ? 16 : imageStore.colourCount == 64 ? 64 : 256;
  Grey_DitherThresholds(activeDither, entries, state.greyDither);
  state.height = imageStore.height;
  state.bitsPerPixel = imageStore.bitsPerPixel;
  if (state.bitsPerPixel == 4 || state.bitsPerPixel == 8) {
    Find_BlackWhite(imageStore, state);
    if (state.bitsPerPixel == 8) Fill_GreyLevels(imageStore, state);
    state.wideRow.assign(static_cast<std::size_t>(Scan_Bytes(state.bitsPerPixel, imageStore.width)), 0);
  } else {
    state.bitsPerPixel = 1;
  }
  state.crossingCopy.assign(2 * static_cast<std::size_t>(std::max<std::int32_t>(imageStore.width, 0)) + 8, 0);
  receptionState.rowCounter.store(0, kRelaxed);
  return state;
}

bool Write_Line_TwoLevel(RunContext& run, WriterState& state) { return Write_Line(run, state, kTwoLevel); }
bool Write_Line_Dither4(RunContext& run, WriterState& state) { return Write_Line(run, state, 4); }
bool Write_Line_Dither8(RunContext& run, WriterState& state) { return Write_Line(run, state, 8); }
bool Write_Line_Dither16(RunContext& run, WriterState& state) { return Write_Line(run, state, 16); }
bool Write_Line_Grey(RunContext& run, WriterState& state) { return Write_Line(run, state, kGrey); }

WriterLineFn Writer_LineFor(std::int32_t colourCount, std::uint32_t bitsPerPixel) {
  if (Is_GreyDepth(colourCount, bitsPerPixel)) return Write_Line_Grey;
  switch (colourCount) {
    case 2: return Write_Line_TwoLevel;
    case 16: return Write_Line_Dither4;
    case 64: return Write_Line_Dither8;
    case 256: return Write_Line_Dither16;
    default: return nullptr;
  }
}

bool Writer_Continues(const WriterState& state) {
  return !state.ended && state.height > 0 &&
         receptionState.rowCounter.load(kRelaxed) < static_cast<std::uint32_t>(state.height) &&
         receptionState.writerRunning.load(kRelaxed) == 1;
}

void Writer_End(WriterState& state) {
  if (state.ended) return;
  state.ended = true;
  if (Post_RunEnd(receptionState.writerRunning)) Dos_Beep(1000, 100);
}

void Writer_TwoLevel_Thread(const std::shared_ptr<RunContext>& run) { Writer_Thread<Write_Line_TwoLevel>(run); }
void Writer_Dither4_Thread(const std::shared_ptr<RunContext>& run) { Writer_Thread<Write_Line_Dither4>(run); }
void Writer_Dither8_Thread(const std::shared_ptr<RunContext>& run) { Writer_Thread<Write_Line_Dither8>(run); }
void Writer_Dither16_Thread(const std::shared_ptr<RunContext>& run) { Writer_Thread<Write_Line_Dither16>(run); }
void Writer_Grey_Thread(const std::shared_ptr<RunContext>& run) { Writer_Thread<Write_Line_Grey>(run); }
