// The cost of one line for each writer at the sound card's 4000 pixels per
// line (8000 samples per second at 120 lines per minute): the whole line
// period's work (critical section, packing, the row into the image store,
// the post to the display) and the packing alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "engine/line_step.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "engine/writers.h"
#include "platform/beep.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"

namespace {

constexpr std::uint32_t kRate = 8000;
constexpr std::uint32_t kPixels = 4000;

struct Bench {
  std::shared_ptr<RunContext> run;
  WriterState state;
};

// An 8000-wide one-bit picture, a run's buffers holding a noisy line and
// the flags of a running picture.
Bench Prepare(std::int32_t colourCount) {
  Beep_SetAudible(false);
  currentStation.drumSpeed = 120;
  imageStore.width = kRate;
  imageStore.height = kBitmapHeight;
  imageStore.bitsPerPixel = 1;
  imageStore.colourCount = colourCount;
  Init_Bitmaps(imageStore);
  Set_DisplayWidth(imageStore, kPixels);
  Load_DitherMatrix(colourCount);

  Bench b;
  b.run = std::make_shared<RunContext>();
  Allocate_RunBuffers(*b.run, kRate);
  b.run->sems = Private_RunSemaphores();
  std::mt19937 random(7);
  for (std::uint32_t i = 0; i < kPixels; ++i) {
    b.run->buffers->line[i] = b.run->buffers->line[i + kPixels] = static_cast<std::uint8_t>(random());
  }
  receptionState.startMode = 1;
  receptionState.pictureActive = 1;
  receptionState.writerRunning = 1;
  receptionState.phaseOffset = 123;  // an offset that is not a multiple of 8 or 16
  b.state = Writer_Begin();
  return b;
}

void Write_Benchmark(benchmark::State& s, std::int32_t colourCount, WriterLineFn write) {
  Bench b = Prepare(colourCount);
  for (auto _ : s) {
    // Lines 1 … 2699 over and over: every row lands inside the bitmap.
    receptionState.rowCounter.store(1 + static_cast<std::uint32_t>(s.iterations() % 2699));
    benchmark::DoNotOptimize(write(*b.run, b.state));
  }
  s.SetItemsProcessed(s.iterations() * kPixels);
  s.counters["px"] = kPixels;
  Delete_Bitmaps(imageStore);
}

void Pack_Benchmark(benchmark::State& s, std::uint32_t matrixSize) {
  Bench b = Prepare(matrixSize == 0 ? 2 : static_cast<std::int32_t>(matrixSize * matrixSize));
  const std::uint8_t* line = b.run->buffers->line.data();
  std::uint8_t* row = b.run->buffers->row.data();
  std::uint32_t number = 0;
  for (auto _ : s) {
    if (matrixSize == 0) {
      Pack_Row_TwoLevel(line, 123, kPixels, false, row);
    } else {
      Pack_Row_Dither(line, 123, kPixels, ++number, activeDither, matrixSize, false, row);
    }
    benchmark::DoNotOptimize(row);
    benchmark::ClobberMemory();
  }
  s.SetItemsProcessed(s.iterations() * kPixels);
  Delete_Bitmaps(imageStore);
}

void BM_WriteLine_TwoLevel(benchmark::State& s) { Write_Benchmark(s, 2, Write_Line_TwoLevel); }
void BM_WriteLine_Dither4(benchmark::State& s) { Write_Benchmark(s, 16, Write_Line_Dither4); }
void BM_WriteLine_Dither8(benchmark::State& s) { Write_Benchmark(s, 64, Write_Line_Dither8); }
void BM_WriteLine_Dither16(benchmark::State& s) { Write_Benchmark(s, 256, Write_Line_Dither16); }
void BM_PackRow_TwoLevel(benchmark::State& s) { Pack_Benchmark(s, 0); }
void BM_PackRow_Dither4(benchmark::State& s) { Pack_Benchmark(s, 4); }
void BM_PackRow_Dither8(benchmark::State& s) { Pack_Benchmark(s, 8); }
void BM_PackRow_Dither16(benchmark::State& s) { Pack_Benchmark(s, 16); }

BENCHMARK(BM_WriteLine_TwoLevel);
BENCHMARK(BM_WriteLine_Dither4);
BENCHMARK(BM_WriteLine_Dither8);
BENCHMARK(BM_WriteLine_Dither16);
BENCHMARK(BM_PackRow_TwoLevel);
BENCHMARK(BM_PackRow_Dither4);
BENCHMARK(BM_PackRow_Dither8);
BENCHMARK(BM_PackRow_Dither16);

}  // namespace
