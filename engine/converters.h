// The converter types, each described once: what its acquisition does
// before the first line, for every line and after the last. The live run's
// acquisition thread (Acquisition_Thread, the WorkerTable's entry for every
// described type) and the line-step driver's default stages are both made
// from this table, so a converter added here runs the same way in both. A
// new converter is one new file with its per-line function and one entry
// in the table.
//
// Types: 1 comparator, 2 status lines (engine/control_lines.h), 3 serial
// data (engine/serial_data.h), 4 sound card (engine/sound_acquisition.h).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/control_lines.h"
#include "engine/reception_state.h"
#include "engine/sound_acquisition.h"

// What an acquisition keeps from one line to the next, whatever its type
// (each type uses its own part). One per run, owned by the acquisition
// thread or the stepped run.
struct AcquisitionState {
  ComparatorState comparator;  // type 1
  SoundLineState sound;        // type 4
};

// One converter type. Every function gets the run and the acquisition's
// state; a null slot does nothing.
struct ConverterDescriptor {
  std::uint8_t type;  // 1 … 4
  // Before the start gate: the port set-up, state sized for the run.
  void (*setup)(RunContext& run, AcquisitionState& state);
  // One line into the run's line buffer (and its copy behind it). false
  // when the acquisition has ended for this run (a failed read; runActive
  // is 0 then and the line buffer keeps the last line).
  bool (*acquire)(RunContext& run, AcquisitionState& state);
  // After the line's readers were woken (per-line device bookkeeping).
  void (*afterLine)(RunContext& run, AcquisitionState& state);
  // After the last line.
  void (*teardown)(RunContext& run, AcquisitionState& state);
};

// The description of converter type `type`, or null for a type without
// one. Any thread; the table is constant.
const ConverterDescriptor* Converter_For(std::uint8_t type);

// The acquisition thread (WorkerProc) of converterType as the run started:
// set-up, the start gate, then per "\SEM32\KIVO_Input" one acquire (while
// runActive is 1 and the acquisition has not given up), the readers woken
// (Post_LineReaders) and the after-line step; until the line clock's
// keep-running flag is cleared; then teardown. A type without a
// description only passes the ticks on.
void Acquisition_Thread(const std::shared_ptr<RunContext>& run);
