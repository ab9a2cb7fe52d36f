/*
 * Drives a reception on the calling thread by running the workers' per-line functions one after
 * the other. Prepare_SteppedRun sets up the shared reception state and the run's context, each
 * Step_Line passes one line through the stages, and Finish_SteppedRun tears it down. The stages
 * communicate through the global receptionState and the run's buffers, so each sees what the
 * earlier ones did in the same line. The ended flags in SteppedRun stand in for threads that have
 * left their loops: once set, that stage stays off until the next Prepare_SteppedRun.
 */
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

// The acquisition of one line period: a test's feed, or the converter's
// per-line function while it has not given up, as its thread would.
void Acquire_Line(SteppedRun& stepped) {
  if (receptionState.runActive.load(kRelaxed) != 1) return;
  RunContext& run = *stepped.run;
  // A feed takes precedence: with one set, the converter's acquire is not called even if a
  // converter is present.
  if (stepped.stages.feed) {
    stepped.stages.feed(run);
    return;
  }
  const ConverterDescriptor* converter = stepped.stages.converter;
  if (converter == nullptr || stepped.acquisitionEnded) return;
  // A failed acquisition is final for this run, but the later stages still run on whatever the
  // line buffer holds.
  if (!converter->acquire(run, *stepped.stages.acquisition)) stepped.acquisitionEnded = true;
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
  stages.converter = Converter_For(converterType);
  stages.acquisition = std::make_shared<AcquisitionState>();
  // Below this mode both pointers stay null, which Prepare_SteppedRun records as stages that have
  // already ended.
  if (startMode >= kModeManualAuto) {
    stages.detect = Detector_LineFor(startStopSettings);
    stages.phase = Phase_Line;
  }
  stages.write = Writer_LineFor(imageStore.colourCount, imageStore.bitsPerPixel);
  stages.display = Display_Line;
  return stages;
}

int Prepare_SteppedRun(SteppedRun& stepped, std::uint8_t mode, const SerialPortSettings& portRecord,
                       LineStages stages) {
  // Tested before `stepped` is overwritten, so a refused start leaves the caller's object and the
  // reception state as they were.
  if (Run_Exists()) return 0;
  stepped = SteppedRun{};

  // The start command, then Start_Run's steps without threads or timer.
  Reset_RunState(mode);
  stepped.run = Begin_Run(portRecord, Private_RunSemaphores());
  const bool serialConverter = converterType >= 1 && converterType <= 3;
  // The order matters: the port is set up only for a serial converter, and only after the picture
  // has a width and a bitmap and Open_Run has succeeded.
  if (imageStore.width == 0 || !Bitmap_Exists(imageStore) || !Open_Run() ||
      (serialConverter && !Setup_RunPort(portRecord))) {
    // `stepped.stages` is still empty here, so the converter's teardown is not called for a setup
    // that never ran.
    Finish_SteppedRun(stepped);
    return 0;
  }

  Begin_RunLines();
  receptionState.lineClockRunning = 1;
  receptionState.displayRunning = 1;
  receptionState.writerRunning = 1;
  if (mode >= kModeManualAuto) {
    receptionState.detectorRunning = 1;
    receptionState.phasingRunning = 1;
  }
  Stamp_RunStart();

  // What each worker does before its start gate.
  if (!stages.acquisition) stages.acquisition = std::make_shared<AcquisitionState>();
  if (stages.converter != nullptr && stages.converter->setup) {
    stages.converter->setup(*stepped.run, *stages.acquisition);
  }
  stepped.displayHeight = imageStore.height;
  stepped.writer = Writer_Begin();
  stepped.stages = std::move(stages);
  // A missing function counts as ended, which lets Step_Line call detect and phase without testing
  // the pointers again.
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

  // `watched` was read before this call, so a start mode raised during the acquisition wakes the
  // detector only from the next line on.
  Acquire_Line(stepped);

  if (!stepped.detectorEnded && watched) {
    // A cleared flag means the detector was told to stop from outside: it leaves without posting a
    // run end.
    if (receptionState.detectorRunning.load(kRelaxed) != 1) {
      stepped.detectorEnded = true;
    } else {
      result.detector = stepped.stages.detect(run);
      if (result.detector == DetectorStep::EndRun) result.endRequested = Post_RunEnd(receptionState.detectorRunning);
      if (result.detector != DetectorStep::GoOn) stepped.detectorEnded = true;
    }
  }

  if (!stepped.phasingEnded) {
    if (receptionState.startMode.load(kRelaxed) <= kModeManualAuto) {
      stepped.phasingEnded = true;
      // Phasing_Thread clears this flag too when it leaves its loop.
      receptionState.phasingActive = 0;
    } else if (watched) {
      stepped.stages.phase(run);
    }
  }

  if (!stepped.writer.ended) {
    // The condition is tested before and after the write: a stopped writer writes nothing more,
    // and a line that fills the picture ends the writer in the same step.
    if (Writer_Continues(stepped.writer) && stepped.stages.write) {
      // Taken before the write, so the result names the row this line went to even if the write
      // advances the counter.
      result.line = receptionState.rowCounter.load(kRelaxed);
      result.written = stepped.stages.write(run, stepped.writer);
    }
    if (!Writer_Continues(stepped.writer)) {
      // Must be read before Writer_End. A flag still at 1 means the writer stopped because the
      // picture is full, which counts as a request to end the run; a cleared flag means it was
      // told to stop.
      const bool pictureFull = receptionState.writerRunning.load(kRelaxed) == 1;
      Writer_End(stepped.writer);
      result.endRequested = result.endRequested || pictureFull;
    }
  }

  if (result.written && stepped.stages.display && receptionState.displayRunning.load(kRelaxed) == 1) {
    result.rowsShown = stepped.stages.display(stepped.displayHeight);
  }
  const ConverterDescriptor* converter = stepped.stages.converter;
  // Skipped as well when the acquisition gave up during this very line, since Acquire_Line has
  // already set the flag.
  if (!stepped.stages.feed && converter != nullptr && converter->afterLine && !stepped.acquisitionEnded) {
    converter->afterLine(run, *stepped.stages.acquisition);
  }
  stepped.endRequested = stepped.endRequested || result.endRequested;
  return result;
}

void Finish_SteppedRun(SteppedRun& stepped) {
  const ConverterDescriptor* converter = stepped.stages.converter;
  // Teardown needs the run's context, so it comes before the stop sequence and the reset. On a
  // second call `run` is null and the converter is left alone.
  if (stepped.run && converter != nullptr && converter->teardown && stepped.stages.acquisition) {
    converter->teardown(*stepped.run, *stepped.stages.acquisition);
  }
  Stop_Run();
  stepped.run.reset();
  stepped.writer.wideRow.clear();
}
