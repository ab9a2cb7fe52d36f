// Acquisition from the converters that present the fax signal on the
// modem-status lines of a serial port instead of sending data:
//   - converter type 1, the comparator: powered from the port's RTS, its
//     output on DSR; a sample is 0xFF while DSR is on and 0x00 while it is
//     off, and it changes only when the driver's event word reports a DSR
//     change.
//   - converter type 2, the status-line converter ("JV-Fax kompatibel"): a
//     square wave on the status lines; a sample is the code() of the modem
//     input byte, and the edge-count filter keeps it only where the lines
//     toggle fast (a high audio tone) and gives 0 elsewhere.
// Neither has a sample clock: a line is whatever the polling gets through in
// one line period, n = pixels per line samples (imageStore.displayWidth).
//
// Each converter has a port set-up, done once before its first line, and a
// per-line function that fills the run's line buffer (bytes 0 … n − 1 and
// the copy at n … 2n − 1). The live run calls both from the acquisition
// thread, the line-step driver on its own thread (engine/converters.h).
//
// Locking: the line buffer is written only inside the process-wide critical
// section (platform/crit_sec.h). The comparator enters it for every single
// sample, so the other threads run between samples; the status-line
// converter holds it for the whole line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dsp/edge_filter.h"
#include "engine/reception_state.h"

// The status-line code of a modem input byte s, computed with 8-bit
// wrap-around. Only the four status lines count:
//   CTS off → 0xFF; CTS on, DSR off → 0xEF; CTS, DSR on, RI off → 0xCF;
//   CTS, DSR, RI on, DCD off → 0x8F; all four on → 0x0F.
// Bit 0 is always 1, so a code the filter keeps is a set (black) pixel for
// the two-level writer. Any thread; pure.
constexpr std::uint8_t code(std::uint8_t s) {
  return static_cast<std::uint8_t>(((s & 0x80) - 0x7F) | ((s & 0x40) - 0x3E) |
                                   ((s & 0x20) - 0x1C) | ((s & 0x10) - 0x08));
}


// What the comparator keeps from one line to the next: the last sample
// value (0 until the first DSR change of the run).
struct ComparatorState {
  std::uint8_t current = 0;  // 0x00 or 0xFF
};

// The comparator's port set-up: sends the run's device control block with
// read time-out 0, DTR on with DSR input sensitivity (0x41), RTS on without
// flow control (0x40) and no-wait reads (6) — a failure beeps 1000 Hz for
// 100 ms and is otherwise ignored — then sets RTS on and DTR off (a failure
// beeps 500 Hz for 100 ms). Port: receptionState.port. Acquisition thread
// or line-step driver; returns within milliseconds.
void Setup_ComparatorPort(const RunContext& run);

// One comparator line: with n = imageStore.displayWidth > 100, polls the
// event word for samples 0 … n − 101 (the last 100 places keep their
// earlier content, which leaves the rest of the line period to the other
// threads), reading the modem input only when DSR has changed; then copies
// the line behind itself. With n ≤ 100 nothing is sampled. Stops polling
// as soon as runActive is 0. Enters the critical section for each sample
// and for the copy. Blocks for the polling (up to about one line period on
// a real port).
void Acquire_ComparatorLine(RunContext& run, ComparatorState& state);

// The status-line converter's port set-up: sends the run's device control
// block with read time-out 10, DTR off with CTS, DSR and DCD output
// handshaking and DSR input sensitivity (0x78), RTS input handshaking
// (0x80) and normal read time-outs (2). The result is ignored: a converter
// that is not there simply gives a white picture. Acquisition thread or
// line-step driver; returns within milliseconds.
void Setup_StatusLinePort(const RunContext& run);

// One status-line line: inside the critical section for the whole line,
// reads m = imageStore.displayWidth modem input bytes into the raw buffer
// as code()s (stopping early when runActive drops; a failed read counts as
// all lines off), filters them into line[0 … m − 1] and copies the line
// behind itself. Blocks for the polling (up to about one line period on a
// real port); the other threads of the run wait meanwhile.
void Acquire_StatusLine(RunContext& run);
