#include "engine/line_step.h"

#include <new>

#include "engine/control_lines.h"
#include "engine/display_feed.h"
#include "engine/phasing.h"
#include "engine/reception_run.h"
#include "output/picture_state.h"
#include "platform/clock.h"
#include "platform/return_codes.h"
#include "platform/serial.h"
#include "shell/error_reports.h"
#include "shell/image_store.h"
#include "shell/ui.h"
#include "stations/station_entry.h"

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// The part of each acquisition thread that runs before its start gate.
void Setup_Acquisition(const RunContext& run) {
  switch (converterType) {
    case 1: Setup_ComparatorPort(run); break;
    case 2: Setup_StatusLinePort(run); break;
    default: break;
  }
}

}  // namespace

// Nobody waits on a stepped run's semaphores, but the workers post them as
// they do in a live run; private ones keep a live run's named set untouched.
RunSemaphores Private_RunSemaphores() {
  RunSemaphores sems;
  for (std::shared_ptr<EventSem>* sem : {&sems.control, &sems.input, &sems.output, &sems.faxOutput,
                                         &sems.startStop, &sems.phasing, &sems.spektrum,
                                         &sems.startGate}) {
    *sem = std::make_shared<EventSem>();
  }
  return sems;
}

LineStages Default_LineStages(std::uint8_t startMode) {
  LineStages stages;
  switch (converterType) {
    case 1: {
      auto state = std::make_shared<ComparatorState>();
      stages.acquire = [state](RunContext& run) { Acquire_ComparatorLine(run, *state); };
      break;
    }
    case 2:
      stages.acquire = Acquire_StatusLine;
      break;
    default:
      break;
  }
  if (startMode >= kModeManualAuto) {
    stages.detect = Detector_LineFor(startStopSettings);
    stages.phase = Phase_Line;
  }
  stages.write = Writer_LineFor(imageStore.colourCount);
  stages.display = Display_Line;
  return stages;
}

int Prepare_SteppedRun(SteppedRun& stepped, std::uint8_t mode, const SerialPortSettings& portRecord,
                       LineStages stages) {
  if (receptionState.runActive.load() == 1) return 0;
  stepped = SteppedRun{};

  // The start command.
  pictureSaved = false;
  ++pictureGeneration;  // a new picture, whatever its start stamp
  receptionState.startMode = mode;
  receptionState.pictureActive = mode <= kModeManualAuto ? 1 : 0;
  receptionState.stopSeen = 0;

  if (imageStore.width == 0 || !imageStore.bitmap) {
    Stop_Run();
    return 0;
  }
  Erase_Bitmap(imageStore);
  imageStore.lineCount = 0;

  stepped.run = std::make_shared<RunContext>();
  stepped.run->sems = Private_RunSemaphores();
  stepped.run->portRecord = portRecord;
  const bool serialConverter = converterType >= 1 && converterType <= 3;
  if (!Allocate_RunBuffers(*stepped.run, imageStore.width) ||
      (serialConverter && (!Open_RunPort(portRecord) || !Setup_RunPort(portRecord)))) {
    Finish_SteppedRun(stepped);
    return 0;
  }

  imageStore.zoom = 1.0f;
  Set_DisplayWidth(imageStore, Pixels_PerLine(imageStore.width, currentStation.drumSpeed));
  Load_ActiveCorrection();
  receptionState.runActive = 1;
  receptionState.lineClockRunning = 1;
  receptionState.displayRunning = 1;
  receptionState.writerRunning = 1;
  if (mode >= kModeManualAuto) {
    receptionState.detectorRunning = 1;
    receptionState.phasingRunning = 1;
  }
  receptionState.polarityDecided = 0;
  receptionState.rasterOp = kRopCopy;
  Set_ReceptionStartTime(Clock_Now());
  receptionState.displayOrigin = View_DisplayOrigin();

  // What each worker does before its start gate.
  Setup_Acquisition(*stepped.run);
  stepped.displayHeight = imageStore.height;
  stepped.writer = Writer_Begin();
  stepped.stages = std::move(stages);
  stepped.detectorEnded = stepped.stages.detect == nullptr;
  stepped.phasingEnded = stepped.stages.phase == nullptr;
  return 1;
}

LineStepResult Step_Line(SteppedRun& stepped) {
  LineStepResult result;
  if (!stepped.run || receptionState.startMode.load(kRelaxed) == 0) return result;
  RunContext& run = *stepped.run;
  result.ran = true;
  ++stepped.lines;
  // The line clock wakes the detector and the phasing only from mode 2 on.
  const bool watched = receptionState.startMode.load(kRelaxed) > kModeManual;

  if (stepped.stages.acquire && receptionState.runActive.load(kRelaxed) == 1) stepped.stages.acquire(run);

  if (!stepped.detectorEnded && watched) {
    if (receptionState.detectorRunning.load(kRelaxed) != 1) {
      stepped.detectorEnded = true;
    } else {
      result.detector = stepped.stages.detect(run);
      if (result.detector == DetectorStep::EndRun) {
        Post_Command(402, 0);
        result.endRequested = true;
      }
      if (result.detector != DetectorStep::GoOn) stepped.detectorEnded = true;
    }
  }

  if (!stepped.phasingEnded) {
    if (receptionState.startMode.load(kRelaxed) <= kModeManualAuto) {
      stepped.phasingEnded = true;
      receptionState.phasingActive = 0;
    } else if (watched) {
      stepped.stages.phase(run);
    }
  }

  if (!stepped.writer.ended) {
    if (Writer_Continues(stepped.writer) && stepped.stages.write) {
      result.line = receptionState.rowCounter.load(kRelaxed);
      result.written = stepped.stages.write(run, stepped.writer);
    }
    if (!Writer_Continues(stepped.writer)) {
      const bool pictureFull = receptionState.writerRunning.load(kRelaxed) == 1;
      Writer_End(stepped.writer);
      result.endRequested = result.endRequested || pictureFull;
    }
  }

  if (result.written && stepped.stages.display && receptionState.displayRunning.load(kRelaxed) == 1) {
    result.rowsShown = stepped.stages.display(stepped.displayHeight);
  }
  stepped.endRequested = stepped.endRequested || result.endRequested;
  return result;
}

void Finish_SteppedRun(SteppedRun& stepped) {
  Stop_Run();
  // Stop_Run leaves a run alone whose start mode is already 0; the port is
  // ours to close all the same.
  const SerialHandle port = receptionState.port.exchange(SERIAL_NO_PORT);
  if (port != SERIAL_NO_PORT) Serial_Close(port);
  receptionState.runActive = 0;
  stepped.run.reset();
  stepped.writer.wideRow.clear();
}
