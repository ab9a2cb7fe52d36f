// What the view pays to show a picture smaller than it is: the whole
// 4000 × 2700 chart area-averaged into a 940-pixel fitted view (a zoom
// change or a resize after a reception) and one new line folded in (what
// each line of a run costs), at one bit per pixel and in 256 grey levels.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/reception_run.h"
#include "shell/area_scaler.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"

namespace {

constexpr std::uint32_t kRate = 8000;
constexpr std::uint32_t kViewWidth = 940;

// The whole bitmap filled with noise at `bitsPerPixel`.
void Prepare(std::uint32_t bitsPerPixel) {
  currentStation.drumSpeed = 120;
  imageStore.width = kRate;
  imageStore.height = kBitmapHeight;
  imageStore.bitsPerPixel = bitsPerPixel;
  imageStore.colourCount = bitsPerPixel == 8 ? 256 : 2;
  Init_Bitmaps(imageStore);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(imageStore.scanBytes));
  std::mt19937 random(7);
  for (std::int32_t r = 0; r < imageStore.height; ++r) {
    for (auto& b : row) b = static_cast<std::uint8_t>(random());
    Set_BitmapRows(imageStore, r, 1, imageStore.width, row.data(), row.size());
  }
  imageStore.lineCount = static_cast<std::uint32_t>(imageStore.height);
}

double Rows_PerLine() { return static_cast<double>(kViewWidth) / 1810; }

void BM_WholePicture(benchmark::State& state) {
  Prepare(static_cast<std::uint32_t>(state.range(0)));
  const std::uint32_t pixels = imageStore.displayWidth.load();
  ScaledPicture picture;
  for (auto _ : state) {
    Scaled_Reset(picture, pixels, kViewWidth, Rows_PerLine(), kBitmapHeight);
    benchmark::DoNotOptimize(Scaled_Update(picture, imageStore, kBitmapHeight, 0));
  }
  state.SetLabel("4000 x 2700 into 940 wide");
}
BENCHMARK(BM_WholePicture)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_OneNewLine(benchmark::State& state) {
  Prepare(static_cast<std::uint32_t>(state.range(0)));
  const std::uint32_t pixels = imageStore.displayWidth.load();
  ScaledPicture picture;
  Scaled_Reset(picture, pixels, kViewWidth, Rows_PerLine(), kBitmapHeight);
  Scaled_Update(picture, imageStore, 1000, 0);
  // As during a run: the line before is redone with the new one.
  for (auto _ : state) benchmark::DoNotOptimize(Scaled_Update(picture, imageStore, 1001, 999));
  state.SetLabel("line 1001 of a 4000-pixel chart");
}
BENCHMARK(BM_OneNewLine)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
