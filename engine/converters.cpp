/*
 * Wraps each converter's own functions in one common signature and drives them all through a
 * single loop. The thread looks up its table entry once, runs the set-up, waits at the start gate,
 * then takes one line per input tick before waking the readers. What a line function returns
 * decides whether later ticks still acquire.
 */
#include "engine/converters.h"

#include "config/records.h"
#include "engine/reception_run.h"
#include "engine/serial_data.h"

namespace {

bool Running() { return receptionState.runActive.load(std::memory_order_relaxed) == 1; }

void Comparator_Setup(RunContext& run, AcquisitionState&) { Setup_ComparatorPort(run); }
// Acquire_ComparatorLine reports no failure, so this type never gives up.
bool Comparator_Line(RunContext& run, AcquisitionState& state) {
  Acquire_ComparatorLine(run, state.comparator);
  return true;
}

void StatusLine_Setup(RunContext& run, AcquisitionState&) { Setup_StatusLinePort(run); }
bool StatusLine_Line(RunContext& run, AcquisitionState&) {
  Acquire_StatusLine(run);
  return true;
}

bool SerialData_Line(RunContext& run, AcquisitionState&) { return Acquire_SerialDataLine(run); }

void Sound_Setup(RunContext& run, AcquisitionState& state) { Begin_SoundLines(run, state.sound); }
bool Sound_Line(RunContext& run, AcquisitionState& state) { return Acquire_SoundLine(run, state.sound); }
void Sound_AfterLine(RunContext& run, AcquisitionState& state) { End_SoundLine(run, state.sound); }

// Acquisition_Thread tests every slot for null except acquire, so each entry must fill that one.
constexpr ConverterDescriptor kConverters[] = {
    {1, Comparator_Setup, Comparator_Line, nullptr, nullptr},
    {2, StatusLine_Setup, StatusLine_Line, nullptr, nullptr},
    {3, nullptr, SerialData_Line, nullptr, nullptr},
    {4, Sound_Setup, Sound_Line, Sound_AfterLine, nullptr},
};

}  // namespace

const ConverterDescriptor* Converter_For(std::uint8_t type) {
  for (const ConverterDescriptor& c : kConverters) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

void Acquisition_Thread(const std::shared_ptr<RunContext>& run) {
  const ConverterDescriptor* converter = Converter_For(converterType);
  AcquisitionState state;
  if (converter != nullptr && converter->setup) converter->setup(*run, state);
  Sem_Wait(*run->sems.startGate);
  // An acquisition that has given up (a lost port, a device error) still
  // passes the ticks on: the run stays open and the writer repeats the
  // last line until the user stops it.
  bool acquiring = converter != nullptr;
  while (receptionState.lineClockRunning.load(std::memory_order_relaxed) == 1) {
    Sem_WaitReset(*run->sems.input);
    // The flag may be cleared during the wait; without this second look the wake-up would pass for
    // another tick.
    if (receptionState.lineClockRunning.load(std::memory_order_relaxed) != 1) break;
    // One false ends acquire and afterLine for good. While runActive is 0 acquire is merely
    // skipped, so afterLine still runs.
    if (acquiring && Running()) acquiring = converter->acquire(*run, state);
    Post_LineReaders(*run);
    if (acquiring && converter->afterLine) converter->afterLine(*run, state);
  }
  if (converter != nullptr && converter->teardown) converter->teardown(*run, state);
}
