// Shared set-up of the acquisition, detector and phasing tests: a run
// context with buffers of the right sizes, a reception state as a start
// command leaves it, no real serial port anywhere, beeps silent and
// recorded, and the recording user interface.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/records.h"
#include "engine/line_step.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/crit_sec.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "support/fake_ui.h"

namespace detection {

// Keeps what these tests change of the process-wide settings and puts it
// back, with the reception state idle, when it goes: the other engine
// tests of the same program start from a clean slate.
struct GlobalsGuard {
  std::uint8_t converter = converterType;
  std::uint32_t save = autoSave;
  StartStopSettings startStop = startStopSettings;
  StationEntry station = currentStation;
  std::uint32_t width = imageStore.width;
  std::int32_t height = imageStore.height;
  std::uint32_t displayWidth = imageStore.displayWidth.load();
  std::uint32_t lineCount = imageStore.lineCount.load();
  std::int32_t colourCount = imageStore.colourCount;
  std::uint32_t bitsPerPixel = imageStore.bitsPerPixel;

  GlobalsGuard() = default;
  GlobalsGuard(const GlobalsGuard&) = delete;
  GlobalsGuard& operator=(const GlobalsGuard&) = delete;
  ~GlobalsGuard() {
    Reset_RunState(0);
    receptionState.doubleRows = 0;
    receptionState.phaseOffset = 0;
    receptionState.port = SERIAL_NO_PORT;
    converterType = converter;
    autoSave = save;
    startStopSettings = startStop;
    currentStation = station;
    imageStore.width = width;
    imageStore.height = height;
    imageStore.displayWidth = displayWidth;
    imageStore.lineCount = lineCount;
    imageStore.colourCount = colourCount;
    imageStore.bitsPerPixel = bitsPerPixel;
  }
};

// A run's context for sample rate `rate`, with private semaphores.
inline std::shared_ptr<RunContext> Make_Run(std::uint32_t rate) {
  auto run = std::make_shared<RunContext>();
  EXPECT_TRUE(Allocate_RunBuffers(*run, rate));
  run->sems = Private_RunSemaphores();
  return run;
}

// The reception state of a fresh run in `mode`, as the start command and
// Start_Run leave it, with sample rate `rate` and `pixels` per line.
inline void Reset_Reception(std::uint8_t mode, std::uint32_t rate, std::uint32_t pixels) {
  for (int n = 1; n <= 8; ++n) setenv(("KIVO_COM" + std::to_string(n)).c_str(), "none", 1);
  Reset_RunState(mode);
  ReceptionState& s = receptionState;
  s.doubleRows = 0;
  s.phaseOffset = 0;
  s.port = SERIAL_NO_PORT;
  s.runActive = 1;  // the workers' keep-running flags, as the start sets them
  s.detectorRunning = 1;
  s.phasingRunning = 1;
  imageStore.width = rate;
  imageStore.displayWidth = pixels;
  imageStore.lineCount = 0;
  autoSave = 0;
  startStopSettings = StartStopSettings{};
  Fake_Ui_Reset();
  Beep_SetAudible(false);
  Beep_ClearHistory();
}

// Puts `samples` into the line buffer as the acquisition would (the line
// and its copy behind it), inside the critical section.
inline void Put_Line(RunContext& run, const std::vector<std::uint8_t>& samples) {
  CritSecGuard section;
  auto& line = run.buffers->line;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    line[i] = samples[i];
    line[samples.size() + i] = samples[i];
  }
}

// Puts a pass of the grey chain into the line buffer as its acquisition
// lays it out: the pass and its copy, then the previous pass and the pass
// again as the phasing reads them, and once more as the picture shows them
// (rowBase), counted as one more grey line.
inline void Put_GreyPass(RunContext& run, const std::vector<std::uint8_t>& previous,
                         const std::vector<std::uint8_t>& pass) {
  CritSecGuard section;
  auto& line = run.buffers->line;
  const auto n = static_cast<std::ptrdiff_t>(pass.size());
  std::copy(pass.begin(), pass.end(), line.begin());
  std::copy(pass.begin(), pass.end(), line.begin() + n);
  for (const std::ptrdiff_t base : {2 * n, 4 * n}) {
    std::copy(previous.begin(), previous.end(), line.begin() + base);
    std::copy(pass.begin(), pass.end(), line.begin() + base + n);
  }
  run.buffers->rowBase = 4 * pass.size();
  run.buffers->greyLine = true;
  ++run.buffers->greyLines;
}

// A line of n samples whose bit 0 rises exactly `edges` times within the
// positions the tone detector looks at: pairs of one light (0) and one
// dark (255) sample, the rest light.
inline std::vector<std::uint8_t> Edge_Line(std::uint32_t n, std::uint32_t edges) {
  std::vector<std::uint8_t> line(n, 0);
  for (std::uint32_t e = 0; e < edges; ++e) line[2 * e + 1] = 255;
  return line;
}

}  // namespace detection
