// The writers: each line period one writer turns the line in the line
// buffer into a packed one-bit row and writes it into the image store.
// The grey writer instead keeps each sample's grey level: one byte per
// pixel in the eight-bit store of the grey depth.
//
// A line is the n samples from phaseOffset on (the line buffer holds the
// line twice, so that is the acquired line rotated left by phaseOffset).
// Pixel i of the line becomes bit 7 − (i mod 8) of row byte i div 8; a set
// bit is black. The four writers differ only in how a sample becomes a bit:
//   - two-level: bit 0 of the sample;
//   - 4 × 4, 8 × 8, 16 × 16: sample > activeDither[s × (L mod s) + (p mod s)]
//     (unsigned, strict), L the line number, p the sample's position in the
//     line buffer (phase offset included), s the matrix size.
// The grey writer maps a sample s of 0 … c − 1 (c = colourCount; larger
// samples count as c − 1) linearly onto the grey ramp, 0 white and c − 1
// black, as the dither writers read them; inverted, the other way round.
// Line L goes to bitmap row height − L; with doubleRows (IOC 288) also to
// row height − L + 1, and the next line number is L + 2.
//
// Threads: the per-line functions are called by the writer thread of a run,
// or by the line-step driver on its own thread; never by two threads for the
// same run. They take the process-wide critical section while they read the
// line buffer and the image store's lock for each row they write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/reception_state.h"

// Packs the line of `pixels` samples that starts at line[offset] into
// ⌈pixels ÷ 8⌉ bytes of `row`, eight samples per byte. The last byte takes
// its low bits from the samples that follow the line (the caller's buffer
// must hold 8 × ⌈pixels ÷ 8⌉ samples from `offset` on). With `inverted`
// every byte is stored complemented, those filler bits included. Any thread;
// no allocation.
void Pack_Row_TwoLevel(const std::uint8_t* line, std::uint32_t offset, std::uint32_t pixels,
                       bool inverted, std::uint8_t* row);
// As Pack_Row_TwoLevel for a dither writer: `matrix` is the matrixSize ×
// matrixSize threshold matrix row by row (matrixSize 4, 8 or 16),
// `lineNumber` picks its row.
void Pack_Row_Dither(const std::uint8_t* line, std::uint32_t offset, std::uint32_t pixels,
                     std::uint32_t lineNumber, const std::uint8_t* matrix, std::uint32_t matrixSize,
                     bool inverted, std::uint8_t* row);

// Turns the line of `pixels` samples at line[offset] into `pixels` bytes of
// `row` through `levels` (sample → pixel value). Any thread; no allocation.
void Pack_Row_Grey(const std::uint8_t* line, std::uint32_t offset, std::uint32_t pixels,
                   const std::uint8_t* levels, std::uint8_t* row);

// What a writer keeps for one run.
struct WriterState {
  std::int32_t height = 0;           // H: bitmap rows, taken when the writer starts
  std::uint32_t bitsPerPixel = 1;    // of the image store's bitmap during this run
  // A bitmap of 4 or 8 bits per pixel (a picture format only a profile or
  // a loaded file can choose) gets each bit spread out to these pixel
  // values: the darkest and the brightest entry of its colour table.
  std::uint8_t blackValue = 1;
  std::uint8_t whiteValue = 0;
  std::vector<std::uint8_t> wideRow;  // the spread row (the grey row), sized once per run
  // The grey writer's pixel value of each sample, upright and inverted:
  // the colour-table entry nearest the sample's grey. Filled by
  // Writer_Begin for an eight-bit store.
  std::uint8_t greyLevels[256] = {};
  std::uint8_t greyLevelsInverted[256] = {};
  // The dither writers' thresholds for a grey demodulator's lines, whose
  // samples run over 0 … 255 rather than over the converter's levels (see
  // Grey_DitherThresholds). Filled by Writer_Begin for the dither depths.
  std::uint8_t greyDither[256] = {};
  bool ended = false;                 // the loop has ended (picture full or stopped)
  // The grey chain's rows (rowBase): the phase offset and line length of
  // the last row, −1 when there is none, to tell when the line start
  // crossed the pass's start; and room for the previous pass and this one
  // when a row has to be added for the line such a crossing passed over.
  std::int64_t lastOffset = -1;
  std::uint32_t lastPixels = 0;
  std::vector<std::uint8_t> crossingCopy;
};

// The thresholds that dither a grey demodulator's samples (0 white …
// 255 black) with `matrix` (`entries` = 16, 64 or 256 thresholds of 0 …
// entries − 1) into `out`. The samples' middle third of darkness, 64 …
// 191, is spread over the matrix and what lies outside it is white or
// black: a chart's white paper carries noise of up to a quarter of the
// range, which dithered as it stands would grey the whole chart over
// (at 0 dB, 16 levels made two thirds of a chart black where its grey
// picture has an eighth). The share of black pixels then stays that of
// the grey picture cut at its middle, while real half-tones (a satellite
// picture) keep their steps. Any thread; pure.
void Grey_DitherThresholds(const std::uint8_t* matrix, std::uint32_t entries, std::uint8_t* out);

// The writer's start (step 1 of its thread): rowCounter = 0, H =
// imageStore.height, and the spreading for a 4- or 8-bit bitmap. Writer
// thread or line-step driver; allocates one row and room for two lines of
// samples.
WriterState Writer_Begin();

// One line period of a writer, after its wake-up: when pictureActive and
// startMode are both set, packs line rowCounter at phaseOffset, sets
// imageStore.lineCount to it, writes its row (two rows with doubleRows),
// posts run.sems.faxOutput and advances rowCounter by 1 or 2. When that
// fills the picture in automatic mode (start mode 4, writer keep-running
// flag set), the writer beeps (1000 Hz, 100 ms) and ends the picture as a
// stop signal would (Recognise_StopSignal: command 201 with the bitmap's
// height when automatic saving is on, pictureActive 0, rowCounter 0), so
// the run goes on with the next start signal. With the grey chain's
// layout (rowBase), a line start that crossed the pass's start writes no
// row (the last one was this line) or the line passed over before this
// one (rowCounter advancing twice as far). Returns true
// when a line was written. Does nothing and returns false when the buffers
// are missing. Blocks only for the critical section and the bitmap lock.
bool Write_Line_TwoLevel(RunContext& run, WriterState& state);
bool Write_Line_Dither4(RunContext& run, WriterState& state);
bool Write_Line_Dither8(RunContext& run, WriterState& state);
bool Write_Line_Dither16(RunContext& run, WriterState& state);
// The grey writer: as above, the row being the line's grey levels; writes
// nothing (false) into a store that is not eight bits per pixel.
bool Write_Line_Grey(RunContext& run, WriterState& state);

// A writer's per-line function, as the line-step driver holds it.
using WriterLineFn = bool (*)(RunContext& run, WriterState& state);
// The per-line function of the writer for a colour depth: the grey writer
// for the grey depth (Is_GreyDepth), else by colourCount (2, 16, 64, 256);
// nullptr for any other count. Any thread.
WriterLineFn Writer_LineFor(std::int32_t colourCount, std::uint32_t bitsPerPixel);

// The writer's loop condition: rowCounter < H and the writer keep-running
// flag set. Any thread.
bool Writer_Continues(const WriterState& state);

// The writer's end (step 4). A writer that filled the picture (its
// keep-running flag still set; in modes 1 to 3, as mode 4 goes on) beeps
// (1000 Hz, 100 ms) and posts command 402 so that the main thread ends the
// run. A writer ended by the stop
// sequence does neither: the run is over already, and a late 402 could
// end the next run. Marks the state ended. Never blocks.
void Writer_End(WriterState& state);

// The five writer threads (WorkerProc): begin, wait on the start gate, then
// per "\SEM32\KIVO_Output" one line while Writer_Continues; Writer_End.
void Writer_TwoLevel_Thread(const std::shared_ptr<RunContext>& run);
void Writer_Dither4_Thread(const std::shared_ptr<RunContext>& run);
void Writer_Dither8_Thread(const std::shared_ptr<RunContext>& run);
void Writer_Dither16_Thread(const std::shared_ptr<RunContext>& run);
void Writer_Grey_Thread(const std::shared_ptr<RunContext>& run);
