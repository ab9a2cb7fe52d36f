#include "engine/writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "detection_support.h"
#include "engine/line_step.h"
#include "engine/reception_run.h"
#include "platform/beep.h"
#include "platform/crit_sec.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "support/fake_ui.h"

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kRate = 1810;   // comparator: 905 pixels at 120 lines per minute
constexpr std::uint32_t kPixels = 905;

// Pixel i of a stored row (1 = black), read back through the store's own
// transfer.
std::vector<int> Stored_Line(std::uint32_t line) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(imageStore.scanBytes), 0xAA);
  const std::int32_t got =
      Query_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(line), 1,
                       imageStore.displayWidth.load(), bytes.data(), bytes.size());
  if (got != 1) return {};
  std::vector<int> pixels(imageStore.displayWidth.load());
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = bytes[i / 8] >> (7 - i % 8) & 1;
  return pixels;
}

bool Row_IsBlank(std::uint32_t line) {
  for (int bit : Stored_Line(line)) {
    if (bit != 0) return false;
  }
  return true;
}

// One run's worth of writer surroundings: a 1810-wide one-bit picture, the
// buffers a run allocates and the flags of a manual start.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake_Ui_Reset();
    Beep_SetAudible(false);
    Beep_ClearHistory();
    currentStation.drumSpeed = 120;
    imageStore.width = kRate;
    imageStore.height = kBitmapHeight;
    imageStore.bitsPerPixel = 1;
    imageStore.colourCount = 2;
    ASSERT_EQ(Init_Bitmaps(imageStore), 1);
    Set_DisplayWidth(imageStore, kPixels);
    imageStore.lineCount = 0;

    run = std::make_shared<RunContext>();
    ASSERT_TRUE(Allocate_RunBuffers(*run, kRate));
    run->sems = Private_RunSemaphores();

    receptionState.startMode = kModeManual;
    receptionState.pictureActive = 1;
    receptionState.writerRunning = 1;
    receptionState.rasterOp = kRopCopy;
    receptionState.doubleRows = 0;
    receptionState.phaseOffset = 0;
    state = Writer_Begin();
  }

  void TearDown() override {
    receptionState.startMode = 0;
    receptionState.pictureActive = 0;
    receptionState.writerRunning = 0;
    receptionState.rasterOp = kRopCopy;
    receptionState.doubleRows = 0;
    receptionState.phaseOffset = 0;
    receptionState.rowCounter = 0;
    Delete_Bitmaps(imageStore);
  }

  // Puts `samples` (n of them) into the line buffer as the acquisition
  // does: the line, then its copy.
  void Feed(const std::vector<std::uint8_t>& samples) {
    std::vector<std::uint8_t>& line = run->buffers->line;
    std::copy(samples.begin(), samples.end(), line.begin());
    std::copy(samples.begin(), samples.end(), line.begin() + static_cast<std::ptrdiff_t>(samples.size()));
  }

  std::shared_ptr<RunContext> run;
  WriterState state;
};

std::vector<std::uint8_t> Pattern(std::uint32_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> samples(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& s : samples) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<std::uint8_t>(x >> 24);
  }
  return samples;
}

TEST_F(WriterTest, RowOf905PixelsIs114BytesAndItsLastByteCarriesOnePixelOfTheLine) {
  const std::vector<std::uint8_t> samples = Pattern(kPixels, 1);
  Feed(samples);
  std::vector<std::uint8_t>& row = run->buffers->row;
  std::fill(row.begin(), row.end(), 0x5A);

  ASSERT_TRUE(Write_Line_TwoLevel(*run, state));

  for (std::size_t j = 0; j < 113; ++j) {
    int expected = 0;
    for (int k = 0; k < 8; ++k) expected |= (samples[8 * j + k] & 1) << (7 - k);
    ASSERT_EQ(row[j], expected) << "byte " << j;
  }
  // Byte 113: pixel 904, then the first seven samples of the copy.
  int last = (samples[904] & 1) << 7;
  for (int k = 0; k < 7; ++k) last |= (samples[k] & 1) << (6 - k);
  EXPECT_EQ(row[113], last);
  EXPECT_EQ(row[114], 0x5A) << "the row is 114 bytes long";
}

TEST_F(WriterTest, PhaseOffsetRotatesTheLineLeft) {
  const std::vector<std::uint8_t> samples = Pattern(kPixels, 2);
  Feed(samples);
  receptionState.phaseOffset = kPixels - 1;
  receptionState.rowCounter = 5;
  ASSERT_TRUE(Write_Line_TwoLevel(*run, state));

  const std::vector<int> stored = Stored_Line(5);
  ASSERT_EQ(stored.size(), kPixels);
  EXPECT_EQ(stored[0], samples[kPixels - 1] & 1);
  for (std::uint32_t i = 1; i < kPixels; ++i) ASSERT_EQ(stored[i], samples[i - 1] & 1) << "pixel " << i;
}

TEST_F(WriterTest, PhaseOffsetBeyondTheLineIsFoldedBackInsteadOfReadingPastTheBuffer) {
  // A shifted offset left over from a wider line must not make the writer
  // read beyond its buffer (the sanitizer build would catch that).
  const std::vector<std::uint8_t> samples = Pattern(kPixels, 3);
  Feed(samples);
  receptionState.phaseOffset = 3 * kPixels + 7;
  receptionState.rowCounter = 1;
  ASSERT_TRUE(Write_Line_TwoLevel(*run, state));
  const std::vector<int> stored = Stored_Line(1);
  ASSERT_EQ(stored.size(), kPixels);
  for (std::uint32_t i = 0; i < kPixels; ++i) ASSERT_EQ(stored[i], samples[(i + 7) % kPixels] & 1) << i;
}

TEST_F(WriterTest, TwoLevelWriterLooksAtBitZeroOnly) {
  const struct { std::uint8_t sample; int bit; } cases[] = {
      {0, 0}, {1, 1}, {2, 0}, {254, 0}, {255, 1}, {0x81, 1}, {0x80, 0},
  };
  for (const auto& c : cases) {
    std::uint8_t line[16];
    std::fill(std::begin(line), std::end(line), c.sample);
    std::uint8_t row = 0;
    Pack_Row_TwoLevel(line, 0, 8, false, &row);
    EXPECT_EQ(row, c.bit ? 0xFF : 0x00) << "sample " << int(c.sample);
  }
}

// Dither writers: bit = sample > matrix[size × (L mod size) + (p mod size)],
// p the sample's place in the line buffer.
struct DitherCase {
  std::int32_t colourCount;
  std::uint32_t size;
  const std::uint8_t* matrix;
  WriterLineFn write;
};

void PrintTo(const DitherCase& c, std::ostream* os) { *os << c.size << " x " << c.size; }

class DitherWriterTest : public WriterTest, public ::testing::WithParamInterface<DitherCase> {};

TEST_P(DitherWriterTest, EachSampleMeetsTheThresholdOfItsLineAndBufferPlace) {
  const DitherCase c = GetParam();
  Load_DitherMatrix(c.colourCount);
  const std::vector<std::uint8_t> samples = Pattern(kPixels, 4);
  Feed(samples);
  const std::uint32_t offsets[] = {0, 3, 8, 13};
  for (std::uint32_t line = 1; line <= 2 * c.size; ++line) {
    const std::uint32_t offset = offsets[line % 4];
    receptionState.phaseOffset = offset;
    receptionState.rowCounter = line;
    ASSERT_TRUE(c.write(*run, state));
    const std::vector<int> stored = Stored_Line(line);
    ASSERT_EQ(stored.size(), kPixels);
    for (std::uint32_t i = 0; i < kPixels; ++i) {
      const std::uint32_t p = offset + i;
      const int expected = samples[p % kPixels] > c.matrix[c.size * (line % c.size) + p % c.size];
      ASSERT_EQ(stored[i], expected) << "line " << line << " pixel " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllMatrices, DitherWriterTest,
                         ::testing::Values(DitherCase{16, 4, ditherMatrix4.data(), Write_Line_Dither4},
                                           DitherCase{64, 8, ditherMatrix8.data(), Write_Line_Dither8},
                                           DitherCase{256, 16, ditherMatrix16.data(), Write_Line_Dither16}),
                         [](const auto& info) { return "Matrix" + std::to_string(info.param.size); });

TEST_F(WriterTest, FourByFourThresholdsGiveBlackWhiteAndHalfTone) {
  Load_DitherMatrix(16);
  // Over four lines of four columns each threshold 0 … 15 is met once.
  const struct { std::uint8_t sample; int onesOf16; } cases[] = {
      {0, 0}, {8, 8}, {15, 15}, {16, 16}, {200, 16}, {255, 16},
  };
  for (const auto& c : cases) {
    Feed(std::vector<std::uint8_t>(kPixels, c.sample));
    int ones = 0;
    for (std::uint32_t line = 4; line < 8; ++line) {
      receptionState.rowCounter = line;
      ASSERT_TRUE(Write_Line_Dither4(*run, state));
      const std::vector<int> stored = Stored_Line(line);
      for (int col = 0; col < 4; ++col) ones += stored[static_cast<std::size_t>(col)];
      // The pattern repeats along the line.
      for (std::uint32_t i = 4; i < kPixels; ++i) ASSERT_EQ(stored[i], stored[i % 4]) << i;
    }
    EXPECT_EQ(ones, c.onesOf16) << "sample " << int(c.sample);
  }
}

// A grey demodulator's samples run over 0 … 255 whatever the depth: the
// dithered picture keeps the share of black of the grey picture cut at its
// middle, where the converter's thresholds (0 … 15 at 16 levels) would
// make nearly every sample black.
TEST_F(WriterTest, DitheredGreyLinesKeepTheToneOfTheGreyPicture) {
  const struct { std::int32_t colourCount; std::uint32_t size; WriterLineFn write; } depths[] = {
      {16, 4, Write_Line_Dither4}, {64, 8, Write_Line_Dither8}, {256, 16, Write_Line_Dither16}};
  // A chart's line: white paper with noise of up to 80, a sixth of it
  // black strokes between 176 and 255, and a few half-tones.
  std::vector<std::uint8_t> chart = Pattern(kPixels, 7);
  int blackAtMiddle = 0;
  for (std::uint32_t i = 0; i < kPixels; ++i) {
    const std::uint8_t r = chart[i];
    chart[i] = i % 6 == 0 ? static_cast<std::uint8_t>(176 + r % 80)
                          : i % 50 == 1 ? static_cast<std::uint8_t>(100 + r % 56) : static_cast<std::uint8_t>(r % 81);
    blackAtMiddle += chart[i] >= 128;
  }
  for (const auto& d : depths) {
    imageStore.colourCount = d.colourCount;
    Load_DitherMatrix(d.colourCount);
    state = Writer_Begin();
    const struct { std::vector<std::uint8_t> samples; double low, high; } cases[] = {
        {std::vector<std::uint8_t>(kPixels, 0), 0.0, 0.0},
        {std::vector<std::uint8_t>(kPixels, 64), 0.0, 0.0},      // white paper's noise stays white
        {std::vector<std::uint8_t>(kPixels, 128), 0.45, 0.55},  // the middle is half black
        {std::vector<std::uint8_t>(kPixels, 192), 1.0, 1.0},
        {std::vector<std::uint8_t>(kPixels, 255), 1.0, 1.0},
        {chart, double(blackAtMiddle) / kPixels - 0.03, double(blackAtMiddle) / kPixels + 0.03},
    };
    for (const auto& c : cases) {
      Feed(c.samples);
      {
        CritSecGuard section;
        run->buffers->greyLine = true;
      }
      int black = 0;
      for (std::uint32_t line = 1; line <= d.size; ++line) {
        receptionState.rowCounter = line;
        ASSERT_TRUE(d.write(*run, state));
        for (int bit : Stored_Line(line)) black += bit;
      }
      const double share = double(black) / (kPixels * d.size);
      EXPECT_GE(share, c.low) << d.colourCount << " levels, sample " << int(c.samples[0]);
      EXPECT_LE(share, c.high) << d.colourCount << " levels, sample " << int(c.samples[0]);
    }
  }
}

TEST_F(WriterTest, InvertedPolarityComplementsTheWholeRowPaddingBitsIncluded) {
  const std::vector<std::uint8_t> samples = Pattern(kPixels, 5);
  Feed(samples);
  Load_DitherMatrix(256);
  for (WriterLineFn write : {Write_Line_TwoLevel, Write_Line_Dither16}) {
    receptionState.rasterOp = kRopCopy;
    receptionState.rowCounter = 2;
    ASSERT_TRUE(write(*run, state));
    const std::vector<std::uint8_t> plain(run->buffers->row.begin(), run->buffers->row.begin() + 114);
    const std::vector<int> plainPixels = Stored_Line(2);

    receptionState.rasterOp = kRopInverted;
    receptionState.rowCounter = 2;
    ASSERT_TRUE(write(*run, state));
    // Byte 113 holds one pixel and seven filler bits: all of them flipped.
    for (std::size_t j = 0; j < 114; ++j) {
      ASSERT_EQ(run->buffers->row[j], static_cast<std::uint8_t>(~plain[j])) << "byte " << j;
    }
    const std::vector<int> stored = Stored_Line(2);
    for (std::size_t i = 0; i < kPixels; ++i) ASSERT_EQ(stored[i], 1 - plainPixels[i]) << i;
  }
}

TEST_F(WriterTest, NothingIsWrittenWhileThePictureIsInactiveOrNoRunExists) {
  Feed(std::vector<std::uint8_t>(kPixels, 255));
  const struct { std::uint32_t pictureActive; std::uint8_t startMode; } cases[] = {
      {0, kModeAuto}, {1, 0}, {0, 0},
  };
  for (const auto& c : cases) {
    receptionState.pictureActive = c.pictureActive;
    receptionState.startMode = c.startMode;
    receptionState.rowCounter = 3;
    EXPECT_FALSE(Write_Line_TwoLevel(*run, state));
    EXPECT_EQ(receptionState.rowCounter.load(), 3u);
    EXPECT_TRUE(Row_IsBlank(3));
    EXPECT_FALSE(Sem_IsPosted(*run->sems.faxOutput));
  }
}

TEST_F(WriterTest, EachWrittenLineSetsTheLineCountAdvancesAndPostsTheDisplay) {
  Feed(std::vector<std::uint8_t>(kPixels, 1));
  for (std::uint32_t line = 0; line < 3; ++line) {
    Sem_Reset(*run->sems.faxOutput);
    ASSERT_TRUE(Write_Line_TwoLevel(*run, state));
    EXPECT_EQ(imageStore.lineCount.load(), line);
    EXPECT_EQ(receptionState.rowCounter.load(), line + 1);
    EXPECT_TRUE(Sem_IsPosted(*run->sems.faxOutput));
  }
  // Line 0 would be row `height`, which the bitmap does not have.
  EXPECT_FALSE(Row_IsBlank(1));
  EXPECT_FALSE(Row_IsBlank(2));
  EXPECT_TRUE(Row_IsBlank(3));
}

TEST_F(WriterTest, DoubleRowsFromTheFirstLineFillLinesOneTwoThreeAndLeaveLineZeroEmpty) {
  receptionState.doubleRows = 1;
  std::vector<std::vector<std::uint8_t>> received;
  for (std::uint32_t k = 0; k < 4; ++k) {
    received.push_back(Pattern(kPixels, 10 + k));
    Feed(received.back());
    EXPECT_EQ(receptionState.rowCounter.load(), 2 * k);
    ASSERT_TRUE(Write_Line_TwoLevel(*run, state));
    EXPECT_EQ(imageStore.lineCount.load(), 2 * k);
  }
  EXPECT_EQ(receptionState.rowCounter.load(), 8u);
  // Received line k (k ≥ 1) is picture line 2k and 2k − 1; the first one
  // had only rows outside the bitmap.
  for (std::uint32_t line = 1; line <= 6; ++line) {
    const std::vector<std::uint8_t>& samples = received[(line + 1) / 2];
    const std::vector<int> stored = Stored_Line(line);
    ASSERT_EQ(stored.size(), kPixels);
    for (std::uint32_t i = 0; i < kPixels; ++i) ASSERT_EQ(stored[i], samples[i] & 1) << line << ":" << i;
  }
  EXPECT_TRUE(Row_IsBlank(7));
}

TEST_F(WriterTest, FourAndEightBitPicturesGetTheDarkestAndBrightestColours) {
  // The formats a profile or a loaded file can bring: 16 greys white → black
  // in four bits, 256 greys black → white in eight.
  RGB2 saved[256];
  std::copy(std::begin(colourTable), std::end(colourTable), saved);
  for (const std::uint32_t bpp : {4u, 8u}) {
    for (int k = 0; k < 256; ++k) {
      const auto v = static_cast<std::uint8_t>(bpp == 4 ? (k < 16 ? 255 - 17 * k : 0) : k);
      colourTable[k] = RGB2{v, v, v, 0};
    }
    imageStore.bitsPerPixel = bpp;
    ASSERT_EQ(Init_Bitmaps(imageStore), 1);
    Set_DisplayWidth(imageStore, kPixels);
    receptionState.rowCounter = 0;
    WriterState wide = Writer_Begin();
    const std::uint8_t black = bpp == 4 ? 15 : 0;
    const std::uint8_t white = bpp == 4 ? 0 : 255;
    std::vector<std::uint8_t> samples(kPixels);
    for (std::uint32_t i = 0; i < kPixels; ++i) samples[i] = (i / 3) % 2;
    Feed(samples);
    receptionState.rowCounter = 9;
    ASSERT_TRUE(Write_Line_TwoLevel(*run, wide));

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(imageStore.scanBytes));
    ASSERT_EQ(Query_BitmapRows(imageStore, imageStore.height - 9, 1, kPixels, bytes.data(), bytes.size()), 1);
    for (std::uint32_t i = 0; i < kPixels; ++i) {
      const int value = bpp == 8 ? bytes[i] : (bytes[i / 2] >> (i % 2 ? 0 : 4)) & 0x0F;
      ASSERT_EQ(value, samples[i] ? black : white) << bpp << " bits, pixel " << i;
    }
  }
  std::copy(std::begin(saved), std::end(saved), colourTable);
}

// The grey depth: the store at eight bits with its grey ramp, and the
// writer that keeps each sample's grey instead of a dithered dot.
class GreyWriterTest : public WriterTest {
 protected:
  void Make_Grey(std::int32_t colourCount) {
    imageStore.bitsPerPixel = 8;
    imageStore.colourCount = colourCount;
    ASSERT_EQ(Init_Bitmaps(imageStore), 1);
    Set_DisplayWidth(imageStore, kPixels);
    state = Writer_Begin();
  }
  // The stored bytes of line `line`.
  std::vector<std::uint8_t> Grey_Line(std::uint32_t line) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(imageStore.scanBytes), 0xAA);
    EXPECT_EQ(Query_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(line), 1, kPixels,
                               bytes.data(), bytes.size()),
              1);
    bytes.resize(kPixels);
    return bytes;
  }
};

TEST_F(GreyWriterTest, EachSampleLandsAsItsGreyLevel) {
  // Samples run 0 … c − 1 from white to black, as the dither writers read
  // them; the eight-bit ramp runs from black (0) to white (255). A serial
  // converter with fewer data bits caps the levels; samples above its range
  // are black.
  struct Case {
    std::int32_t colourCount;
    bool inverted;
    std::uint32_t offset;
    bool doubled;
  };
  const Case cases[] = {
      {256, false, 0, false},        // the sample itself: grey 255 − s
      {256, true, 0, false},         // NEG: grey s
      {256, false, kPixels - 1, false},  // the line rotated by the phase offset
      {256, false, 17, true},        // IOC 288: the row twice
      {64, false, 0, false},         // 6 data bits: 0 … 63 spread over the ramp
      {16, true, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colourCount << " levels, inverted " << c.inverted << ", offset "
                                    << c.offset << ", doubled " << c.doubled);
    Make_Grey(c.colourCount);
    // Every byte value several times over, in an order no simple rule gives.
    std::vector<std::uint8_t> samples = Pattern(kPixels, 7);
    for (std::uint32_t i = 0; i < 256; ++i) samples[i * 3] = static_cast<std::uint8_t>(i);
    Feed(samples);
    receptionState.rasterOp = c.inverted ? kRopInverted : kRopCopy;
    receptionState.phaseOffset = c.offset;
    receptionState.doubleRows = c.doubled ? 1 : 0;
    receptionState.rowCounter = 40;
    ASSERT_TRUE(Write_Line_Grey(*run, state));
    EXPECT_EQ(receptionState.rowCounter.load(), c.doubled ? 42u : 41u);

    const int top = c.colourCount - 1;
    std::vector<std::uint8_t> want(kPixels);
    for (std::uint32_t i = 0; i < kPixels; ++i) {
      const int s = std::min<int>(samples[(c.offset + i) % kPixels], top);
      const int darkness = (s * 255 + top / 2) / top;
      want[i] = static_cast<std::uint8_t>(c.inverted ? darkness : 255 - darkness);
    }
    EXPECT_EQ(Grey_Line(40), want);
    if (c.doubled) {
      EXPECT_EQ(Grey_Line(39), want);
    } else {
      EXPECT_EQ(Grey_Line(39), std::vector<std::uint8_t>(kPixels, 255)) << "the line above stays white";
    }
  }
}

TEST_F(GreyWriterTest, TheGreyDepthChoosesTheGreyWriterAndOnlyAnEightBitStoreTakesIt) {
  struct Case {
    std::int32_t colourCount;
    std::uint32_t bitsPerPixel;
    WriterLineFn writer;
  };
  const Case cases[] = {
      {256, 8, Write_Line_Grey},     {64, 8, Write_Line_Grey},       {16, 8, Write_Line_Grey},
      {2, 8, Write_Line_TwoLevel},   {256, 1, Write_Line_Dither16},  {16, 4, Write_Line_Dither4},
      {2, 1, Write_Line_TwoLevel},   {3, 8, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Writer_LineFor(c.colourCount, c.bitsPerPixel), c.writer) << c.colourCount << "/" << c.bitsPerPixel;
  }
  // A one-bit store has no room for a byte per pixel: nothing is written.
  const std::vector<int> before = Stored_Line(5);
  receptionState.rowCounter = 5;
  Feed(std::vector<std::uint8_t>(kPixels, 255));
  EXPECT_FALSE(Write_Line_Grey(*run, state));
  EXPECT_EQ(Stored_Line(5), before);
  EXPECT_EQ(receptionState.rowCounter.load(), 5u);
}

// The grey chain keeps the previous pass before this one (rowBase), and a
// row from the phase offset on begins in the previous pass. A sound card
// whose clock is off makes the transmitted lines a sample longer or
// shorter than the passes, and the line start that follows them crosses
// the pass's start now and then: each row must still be the next line,
// none twice and none left out, or the chart below sits a row off.
TEST_F(GreyWriterTest, ALineStartCrossingThePassStartKeepsTheRowsInStep) {
  struct Case {
    const char* what;
    int e0, drift;  // line j starts at sample j n + e0 + j drift
    bool doubled;
  };
  const Case cases[] = {
      {"lines a sample shorter: the start moves back across the pass's start", 5, -1, false},
      {"lines a sample longer: the start moves on across the pass's end", static_cast<int>(kPixels) - 5, 1, false},
      {"shorter lines, IOC 288 (rows twice)", 5, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make_Grey(256);
    receptionState.phasingActive = 0;
    receptionState.doubleRows = c.doubled ? 1 : 0;
    receptionState.rowCounter = 1;
    // Each transmitted line one grey of its own all along.
    const auto n = static_cast<std::int64_t>(kPixels);
    const auto level = [](std::int64_t j) { return static_cast<std::uint8_t>(10 + 3 * j); };
    const auto sample = [&](std::int64_t t) {
      std::int64_t j = 0;
      while (j < 60 && t >= (j + 1) * n + c.e0 + (j + 1) * c.drift) ++j;
      return level(j);
    };
    std::vector<std::uint8_t> previous(kPixels), pass(kPixels);
    for (std::int64_t i = 0; i < n; ++i) previous[static_cast<std::size_t>(i)] = sample(i);
    for (std::int64_t k = 1; k <= 20; ++k) {
      for (std::int64_t i = 0; i < n; ++i) pass[static_cast<std::size_t>(i)] = sample(k * n + i);
      detection::Put_GreyPass(*run, previous, pass);
      // The line start of the line that began in the previous pass.
      receptionState.phaseOffset = static_cast<std::uint32_t>((((c.e0 + (k - 1) * c.drift) % n) + n) % n);
      Write_Line_Grey(*run, state);
      previous = pass;
    }
    // Every row holds one line (all but a few samples of one grey), and
    // each the line after the one before.
    const std::uint32_t written = receptionState.rowCounter.load();
    const std::uint32_t step = c.doubled ? 2 : 1;
    std::int64_t last = -1;
    for (std::uint32_t row = 1; row < written; row += step) {
      std::vector<std::uint8_t> got = Grey_Line(row);
      std::nth_element(got.begin(), got.begin() + kPixels / 2, got.end());
      const std::int64_t j = (255 - got[kPixels / 2] - 10) / 3;
      const std::vector<std::uint8_t> stored = Grey_Line(row);
      const auto same = std::count(stored.begin(), stored.end(), static_cast<std::uint8_t>(255 - level(j)));
      EXPECT_GE(same, static_cast<long>(kPixels) - 10) << "row " << row;
      if (last >= 0) {
        EXPECT_EQ(j, last + 1) << "row " << row;
      }
      last = j;
    }
    EXPECT_GE(written, 19u * step) << "the rows went on";
  }
}

// The writer thread itself, paced like the line clock paces it: the test
// posts "\SEM32\KIVO_Output" and waits for the writer's post to the display.
class WriterThreadTest : public WriterTest {
 protected:
  void Start() {
    thread = std::thread(Writer_TwoLevel_Thread, run);
    Sem_Post(*run->sems.startGate);
  }
  // One line period; false when the writer did not answer.
  bool Tick() {
    Sem_Reset(*run->sems.faxOutput);
    Sem_Post(*run->sems.output);
    return Sem_WaitFor(*run->sems.faxOutput, 5000ms);
  }
  // Joins, at most `limit`; false when the thread still runs.
  bool Joined(std::chrono::milliseconds limit) {
    auto done = std::async(std::launch::async, [this] { thread.join(); });
    return done.wait_for(limit) == std::future_status::ready;
  }
  std::thread thread;
};

TEST_F(WriterThreadTest, FullPictureEndsTheRunWithABeepAndKeepsEveryLine) {
  Start();
  for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(kBitmapHeight); ++k) {
    // The line number in its first 12 pixels, a stripe behind it.
    std::vector<std::uint8_t> samples(kPixels, 0);
    for (int b = 0; b < 12; ++b) samples[static_cast<std::size_t>(b)] = (k >> (11 - b)) & 1;
    samples[20 + k % 800] = 1;
    Feed(samples);
    ASSERT_TRUE(Tick()) << "line " << k;
  }
  ASSERT_TRUE(Joined(5000ms)) << "the writer goes on after line 2699";

  EXPECT_EQ(Beep_History(), (std::vector<BeepRecord>{{1000, 100}}));
  EXPECT_EQ(Fake_Ui_Commands(), (std::vector<std::pair<int, std::intptr_t>>{{402, 0}}));
  EXPECT_EQ(imageStore.lineCount.load(), 2699u);
  for (std::uint32_t line = 1; line < static_cast<std::uint32_t>(kBitmapHeight); ++line) {
    const std::vector<int> stored = Stored_Line(line);
    std::uint32_t number = 0;
    for (int b = 0; b < 12; ++b) number = number << 1 | static_cast<std::uint32_t>(stored[static_cast<std::size_t>(b)]);
    ASSERT_EQ(number, line);
    ASSERT_EQ(stored[20 + line % 800], 1) << line;
  }
}

TEST_F(WriterThreadTest, WriterEndedByTheStopSequencePostsNothing) {
  Start();
  Feed(std::vector<std::uint8_t>(kPixels, 1));
  ASSERT_TRUE(Tick());
  ASSERT_TRUE(Tick());
  // The stop sequence: flags first, then the writer's semaphore.
  receptionState.writerRunning = 0;
  receptionState.pictureActive = 0;
  receptionState.startMode = 0;
  Sem_Post(*run->sems.output);
  ASSERT_TRUE(Joined(5000ms));
  EXPECT_TRUE(Beep_History().empty());
  EXPECT_TRUE(Fake_Ui_Commands().empty());
  EXPECT_EQ(imageStore.lineCount.load(), 1u);
}

}  // namespace
