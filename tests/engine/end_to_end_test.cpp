// Whole transmissions through the engine: a generated broadcast on a
// simulated status-line converter, decoded once by the line-step driver
// (deterministic, checked pixel by pixel) and once by the live threads with
// the real line timer.
//
// The interface model: a JV-Fax-type converter with a "KIVO-Interface" that
// decodes start and stop itself and shows them on the status lines
// (decoder 1, "Steuerleitungen werden aktiv"): during the last two lines of
// the start signal it raises DCD alone, during the last two lines of the
// stop signal RI alone, and puts no picture data on the lines meanwhile.
// The program's own tone detector cannot serve this converter for the stop:
// at 2300 polls per second a 450 Hz alternation has half-cycles of 2.6
// polls, which the edge-count filter (runs shorter than five vanish) turns
// into an alias near 148 Hz.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/records.h"
#include "engine/line_step.h"
#include "engine/reception_run.h"
#include "platform/beep.h"
#include "platform/serial_sim.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "support/fake_ui.h"
#include "tools/siggen.h"

using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kStartLine = MODEM_DCD;
constexpr std::uint8_t kStopLine = MODEM_RI;
constexpr int kIndicationLines = 2;   // interface signal at the end of start and stop
constexpr int kPhasingLines = 12;
constexpr int kDetectorPolls = 2;     // the control-line detector reads the lines twice a line

using Commands = std::vector<std::pair<int, std::intptr_t>>;

// The transmission: start signal, phasing, picture, stop signal, black.
FaxTransmission Broadcast(int lpm, std::shared_ptr<const GreyImage> picture, double startSeconds,
                          double stopSeconds) {
  FaxTransmission tx;
  tx.linesPerMinute = lpm;
  tx.segments = {Start_Signal(300, startSeconds), Phasing_Lines(kPhasingLines),
                 Picture_Lines(std::move(picture)), Stop_Signal(450, stopSeconds),
                 Constant_Level(0, stopSeconds)};
  return tx;
}

// The modem input bytes the port delivers, line after line: n polls of the
// converter, then what the detector's two reads find. Receiver lines that
// carry the interface's start or stop indication hold that line alone in
// every poll.
std::vector<std::uint8_t> Status_Script(const FaxTransmission& tx, int n) {
  const std::int64_t lines = Level_Line_Count(tx, n);
  const std::int64_t startEnd = Segment_Start_Sample(tx, 1, n * tx.linesPerMinute / 60.0) / n;
  const std::int64_t stopEnd = Segment_Start_Sample(tx, 4, n * tx.linesPerMinute / 60.0) / n;
  std::vector<std::uint8_t> script;
  std::vector<std::uint8_t> levels(static_cast<std::size_t>(n)), polls(levels.size());
  StatusPollState converter;
  for (std::int64_t k = 0; k < lines; ++k) {
    // A white (high) tone toggles CTS; the filter turns that into bit 0 set.
    Render_Level_Line(tx, n, LevelFormat{0, 1, false, 1}, k, levels.data());
    Status_Polls_From_Levels(converter, levels.data(), levels.size(), polls.data());
    std::uint8_t indication = 0;
    if (k >= startEnd - kIndicationLines && k < startEnd) indication = kStartLine;
    if (k >= stopEnd - kIndicationLines && k < stopEnd) indication = kStopLine;
    if (indication != 0) std::fill(polls.begin(), polls.end(), indication);
    script.insert(script.end(), polls.begin(), polls.end());
    script.insert(script.end(), kDetectorPolls, indication);
  }
  return script;
}

// The stored pixels of picture line `line` (1 = black); empty when the row
// lies outside the bitmap.
std::vector<int> Stored_Line(std::uint32_t line) {
  const std::uint32_t n = imageStore.displayWidth.load();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(imageStore.scanBytes));
  if (Query_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(line), 1, n, bytes.data(),
                       bytes.size()) != 1) {
    return {};
  }
  std::vector<int> pixels(n);
  for (std::size_t i = 0; i < n; ++i) pixels[i] = bytes[i / 8] >> (7 - i % 8) & 1;
  return pixels;
}

bool Is_Black(const GreyImage& image, int row, int column) {
  return image.pixels[static_cast<std::size_t>(row * image.width + column)] < 128;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 1; k <= 8; ++k) setenv(("KIVO_COM" + std::to_string(k)).c_str(), "none", 1);
    Fake_Ui_Reset();
    Beep_SetAudible(false);
    Beep_ClearHistory();
    sim = SimPort_Register("COM3");

    converterType = 2;
    imageStore.width = 2300;
    imageStore.height = kBitmapHeight;
    imageStore.bitsPerPixel = 1;
    imageStore.colourCount = 2;
    imageStore.lineBlitPoints = 3;
    ASSERT_EQ(Init_Bitmaps(imageStore), 1);

    serialPortSettings = SerialPortSettings{};
    std::snprintf(serialPortSettings.portName, sizeof serialPortSettings.portName, "COM3");
    serialPortSettings.baudRate = 9600;
    serialPortSettings.dataBits = 8;
    serialPortSettings.deviceControl.readTimeout = 10;
    serialPortSettings.deviceControl.writeTimeout = 10;
    commandSettings = CommandSettings{};
    startStopSettings = StartStopSettings{};
    startStopSettings.decoder = 1;
    startStopSettings.hardwareMode = 0;
    startStopSettings.startSignal = kStartLine;
    startStopSettings.stopSignal = kStopLine;
    autoSave = 1;
    for (auto& row : correctionTable) std::fill(std::begin(row), std::end(row), 0);
    receptionState.phaseOffset = 0;
    receptionState.doubleRows = 0;
  }

  void TearDown() override {
    Stop_Run();
    SimPort_Unregister("COM3");
    Delete_Bitmaps(imageStore);
    autoSave = 0;
    startStopSettings = StartStopSettings{};
  }

  std::shared_ptr<SimPort> sim;
};

// A picture of diagonal bands five columns wide: every run is many samples
// long, so the converter's filter keeps it exactly (shifted by five).
std::shared_ptr<GreyImage> Band_Picture(int width, int height) {
  auto image = std::make_shared<GreyImage>();
  image->width = width;
  image->height = height;
  image->pixels.resize(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image->pixels[static_cast<std::size_t>(y * width + x)] = ((x + 3 * y) / 5) % 2 == 0 ? 0 : 255;
    }
  }
  return image;
}

TEST_F(EndToEndTest, SteppedTransmissionInAutomaticModeGivesThePictureAndOneSave) {
  currentStation.drumSpeed = 120;
  currentStation.drumSpeedIndex = 2;
  const int n = 1150;  // 2300 polls per second at 120 lines per minute
  const auto picture = Band_Picture(64, 20);
  const FaxTransmission tx = Broadcast(120, picture, 5.0, 5.0);
  ASSERT_EQ(Check_Transmission(tx), "");
  SimPort_SetSignals(*sim, Status_Script(tx, n));

  SteppedRun stepped;
  ASSERT_EQ(Prepare_SteppedRun(stepped, kModeAuto, serialPortSettings, Default_LineStages(kModeAuto)), 1);
  ASSERT_EQ(imageStore.displayWidth.load(), static_cast<std::uint32_t>(n));

  // Where phasing ended: the line start it fixed.
  std::int64_t phasedAt = -1;
  std::uint32_t phaseOffset = 0;
  bool phasing = false;
  const std::int64_t lines = Level_Line_Count(tx, n);
  for (std::int64_t k = 0; k < lines; ++k) {
    const LineStepResult result = Step_Line(stepped);
    ASSERT_TRUE(result.ran) << "line " << k;
    EXPECT_FALSE(result.endRequested) << "mode 4 goes on after the stop, line " << k;
    const bool nowPhasing = receptionState.phasingActive.load() == 1;
    if (phasing && !nowPhasing && phasedAt < 0) {
      phasedAt = k;
      phaseOffset = receptionState.phaseOffset.load();
    }
    phasing = nowPhasing;
  }

  // The stop came on the first stop indication line: start indication (2
  // lines), phasing and picture and the 8 alternation lines before it were
  // written, two rows each (the interface always starts with IOC 288).
  const int stopLines = 10;
  const std::uint32_t expectedCount = 2 * (kIndicationLines + kPhasingLines + picture->height + stopLines - kIndicationLines);
  EXPECT_EQ(imageStore.lineCount.load(), expectedCount);
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{201, static_cast<std::intptr_t>(expectedCount)}}));
  EXPECT_EQ(receptionState.rowCounter.load(), 0u) << "the next picture starts at the top";
  EXPECT_EQ(receptionState.pictureActive.load(), 0u);

  // The phasing took the first phasing lines as inverted (a white pulse on
  // black arrives as ones on zeros) and fixed the line start at the pulse:
  // the 35th pulse sample (t3 = 34).
  ASSERT_GE(phasedAt, 0) << "phasing never ended";
  const int t3 = 3 * n / 100;
  EXPECT_EQ(phaseOffset, static_cast<std::uint32_t>(t3));

  // Picture row r is line 28 + 2r and the line above it. Its pixel i is the
  // acquired sample a = (phase offset + i) mod n, which the filter took from
  // transmitted sample a + 5; the last nine samples of each acquired line
  // also see beyond the line and are not predicted.
  const int pulse = Pulse_Samples(tx, n * 120 / 60.0);
  for (int r = 0; r < picture->height; ++r) {
    const std::uint32_t line = 2 * (kIndicationLines + kPhasingLines + r);
    for (const std::uint32_t stored : {line, line - 1}) {
      const std::vector<int> pixels = Stored_Line(stored);
      ASSERT_EQ(pixels.size(), static_cast<std::size_t>(n));
      int compared = 0;
      for (int i = 0; i < n; ++i) {
        const int a = (t3 + i) % n;
        if (a >= n - 9) continue;
        const int p = a + 5;
        const int expected = p < pulse ? 0 : Is_Black(*picture, r, (p - pulse) * picture->width / (n - pulse));
        ASSERT_EQ(pixels[static_cast<std::size_t>(i)], expected) << "picture row " << r << ", line " << stored << ", pixel " << i;
        ++compared;
      }
      EXPECT_GT(compared, n - 10);
    }
  }
  // Nothing was written after the stop.
  for (std::uint32_t line = expectedCount + 1; line < expectedCount + 30; ++line) {
    for (int bit : Stored_Line(line)) ASSERT_EQ(bit, 0) << "line " << line;
  }
  EXPECT_TRUE(Beep_History().empty());

  Finish_SteppedRun(stepped);
  EXPECT_EQ(imageStore.lineCount.load(), expectedCount) << "the stop sequence keeps the detector's count";
  EXPECT_EQ(receptionState.startMode.load(), 0);
  EXPECT_EQ(receptionState.port.load(), SERIAL_NO_PORT);
  EXPECT_EQ(SimPort_Log(*sim).openHandles, 0u);
}

TEST_F(EndToEndTest, SteppedHalfAutomaticRunAsksToEndOnceAtTheStop) {
  currentStation.drumSpeed = 120;
  currentStation.drumSpeedIndex = 2;
  const int n = 1150;
  const auto picture = Band_Picture(64, 6);
  const FaxTransmission tx = Broadcast(120, picture, 5.0, 5.0);
  SimPort_SetSignals(*sim, Status_Script(tx, n));

  SteppedRun stepped;
  ASSERT_EQ(Prepare_SteppedRun(stepped, kModeHalfAuto, serialPortSettings, Default_LineStages(kModeHalfAuto)), 1);
  // Start line 8, 2 + 12 + 6 + 8 written lines, the stop on the next one.
  const std::int64_t stopLine = 10 + kPhasingLines + picture->height + 8;
  const std::uint32_t expectedCount = 2 * (kIndicationLines + kPhasingLines + picture->height + 8);
  for (std::int64_t k = 0; k < Level_Line_Count(tx, n); ++k) {
    const LineStepResult result = Step_Line(stepped);
    EXPECT_EQ(result.endRequested, k == stopLine) << "line " << k;
    EXPECT_EQ(result.detector, k == stopLine ? DetectorStep::EndRun : DetectorStep::GoOn) << "line " << k;
  }
  // The detector has left; lines that still come (the main thread has not
  // handled 402 yet) write nothing and post nothing.
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{201, static_cast<std::intptr_t>(expectedCount)}, {402, 0}}));
  EXPECT_EQ(imageStore.lineCount.load(), expectedCount);
  EXPECT_TRUE(stepped.endRequested);
  Finish_SteppedRun(stepped);
  EXPECT_EQ(imageStore.lineCount.load(), expectedCount);
}

TEST_F(EndToEndTest, SteppedManualRunFillsThePictureAndAsksToEndWithABeep) {
  // Any per-line function can feed the line buffer (in place of the sound
  // card's): here one that writes the line period's number into the first
  // 12 samples.
  converterType = 4;
  currentStation.drumSpeed = 120;
  currentStation.drumSpeedIndex = 2;
  LineStages stages = Default_LineStages(kModeManual);
  auto period = std::make_shared<std::uint32_t>(0);
  stages.feed = [period](RunContext& run) {
    const std::uint32_t n = imageStore.displayWidth.load();
    std::uint8_t* line = run.buffers->line.data();
    for (std::uint32_t b = 0; b < 12; ++b) line[b] = line[n + b] = (*period >> (11 - b)) & 1;
    ++*period;
  };
  SteppedRun stepped;
  ASSERT_EQ(Prepare_SteppedRun(stepped, kModeManual, serialPortSettings, stages), 1);
  EXPECT_EQ(SimPort_Log(*sim).opens, 0u) << "the sound card opens no serial port";

  for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(kBitmapHeight); ++k) {
    const LineStepResult result = Step_Line(stepped);
    ASSERT_TRUE(result.written) << k;
    ASSERT_EQ(result.line, k);
    ASSERT_EQ(result.rowsShown, 1);
    ASSERT_EQ(result.endRequested, k + 1 == static_cast<std::uint32_t>(kBitmapHeight)) << k;
  }
  const LineStepResult after = Step_Line(stepped);
  EXPECT_TRUE(after.ran);
  EXPECT_FALSE(after.written);
  EXPECT_EQ(Beep_History(), (std::vector<BeepRecord>{{1000, 100}}));
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{402, 0}}));
  {
    std::lock_guard<std::mutex> guard(Fake_Ui().lock);
    ASSERT_EQ(Fake_Ui().blits.size(), static_cast<std::size_t>(kBitmapHeight));
    EXPECT_EQ(Fake_Ui().blits.back().sourceBottom, 2);  // line 2698, the one before the last
  }
  Finish_SteppedRun(stepped);
  for (std::uint32_t line = 1; line < static_cast<std::uint32_t>(kBitmapHeight); ++line) {
    const std::vector<int> pixels = Stored_Line(line);
    std::uint32_t number = 0;
    for (int b = 0; b < 12; ++b) number = number << 1 | static_cast<std::uint32_t>(pixels[static_cast<std::size_t>(b)]);
    ASSERT_EQ(number, line);
  }
}

// Bands of six picture lines, each band a binary pattern of the 16 image
// columns: live runs may write a line one period late or early, so only the
// inside of each band is checked, at the middle of each column.
std::shared_ptr<GreyImage> Column_Code_Picture(int bands, int bandLines) {
  auto image = std::make_shared<GreyImage>();
  image->width = 16;
  image->height = bands * bandLines;
  image->pixels.resize(static_cast<std::size_t>(image->width * image->height));
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      image->pixels[static_cast<std::size_t>(y * image->width + x)] = (x >> (y / bandLines) & 1) ? 255 : 0;
    }
  }
  return image;
}

TEST_F(EndToEndTest, LiveThreadsAtThreeHundredSixtyLinesPerMinuteReceiveAShortPicture) {
  currentStation.drumSpeed = 360;
  currentStation.drumSpeedIndex = 5;
  const int n = 383;  // 2300 × 60 ÷ 360
  constexpr int kBands = 4, kBandLines = 6;
  const auto picture = Column_Code_Picture(kBands, kBandLines);
  const FaxTransmission tx = Broadcast(360, picture, 1.0, 1.0);  // 6 lines each
  ASSERT_EQ(Check_Transmission(tx), "");
  SimPort_SetSignals(*sim, Status_Script(tx, n));

  ASSERT_EQ(Create_RunSemaphores(), 0u);
  workerTable = Default_WorkerTable();
  ASSERT_EQ(Start_HalfAutomatic(), 1);
  ASSERT_EQ(imageStore.displayWidth.load(), static_cast<std::uint32_t>(n));

  // The transmission lasts 54 line periods of 166 ms; the run ends itself
  // with 402 after the stop.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    for (const auto& [command, param] : Fake_Ui_Commands()) ended = ended || command == 402;
    std::this_thread::sleep_for(20ms);
  }
  Stop_Run();
  Close_RunSemaphores();
  ASSERT_TRUE(ended) << "no 402 within a minute";

  const Commands commands = Fake_Ui_Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].first, 201);
  EXPECT_EQ(commands[1], (Commands::value_type{402, 0}));
  const std::uint32_t count = static_cast<std::uint32_t>(commands[0].second);
  EXPECT_EQ(imageStore.lineCount.load(), count);
  // Stepped, the stop would come at line 2 × (2 + 12 + 24 + 4) = 84; live,
  // a line may land one period either way.
  const std::uint32_t stepped = 2 * (kIndicationLines + kPhasingLines + picture->height + 6 - kIndicationLines);
  EXPECT_LE(count, stepped + 4);
  EXPECT_GE(count + 4, stepped);

  const int pulse = Pulse_Samples(tx, n * 360 / 60.0);
  const int t3 = 3 * n / 100;
  for (int band = 0; band < kBands; ++band) {
    // Band lines as the stepped run numbers them, minus two lines each side.
    const std::uint32_t first = 2 * (kIndicationLines + kPhasingLines + band * kBandLines) - 1;
    const std::uint32_t last = 2 * (kIndicationLines + kPhasingLines + band * kBandLines + kBandLines - 1);
    for (std::uint32_t line = first + 4; line <= last - 4; ++line) {
      const std::vector<int> pixels = Stored_Line(line);
      ASSERT_EQ(pixels.size(), static_cast<std::size_t>(n));
      for (int column = 0; column < picture->width; ++column) {
        const int p = pulse + (2 * column + 1) * (n - pulse) / (2 * picture->width);
        const int i = ((p - 5 - t3) % n + n) % n;
        EXPECT_EQ(pixels[static_cast<std::size_t>(i)], Is_Black(*picture, band * kBandLines, column) ? 1 : 0)
            << "band " << band << ", line " << line << ", column " << column;
      }
    }
  }
  EXPECT_EQ(receptionState.startMode.load(), 0);
  EXPECT_EQ(SimPort_Log(*sim).openHandles, 0u);
}

}  // namespace
