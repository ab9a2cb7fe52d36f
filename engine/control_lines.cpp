#include "engine/control_lines.h"

#include <algorithm>
#include <cstring>

#include "platform/beep.h"
#include "platform/crit_sec.h"
#include "platform/serial.h"
#include "shell/image_store.h"

namespace {

// The comparator leaves this many places at the end of each line unsampled,
// so that the polling ends before the line period does.
constexpr std::uint32_t kComparatorSpare = 100;

bool Running() { return receptionState.runActive.load(std::memory_order_relaxed) == 1; }

// Pixels per line as far as the run's buffers can take them: the line
// buffer holds the line twice and, for the status-line converter, the raw
// buffer the line plus the filter's reach. A drum-speed change never makes
// a line longer than the sample rate, so this only guards against a
// damaged width.
std::uint32_t Line_Length(const RunBuffers& buffers, std::size_t rawReach) {
  std::size_t n = imageStore.displayWidth.load(std::memory_order_relaxed);
  n = std::min(n, buffers.lineBytes / 2);
  if (rawReach != 0) n = std::min(n, buffers.raw.size() > rawReach ? buffers.raw.size() - rawReach : 0);
  return static_cast<std::uint32_t>(n);
}

// The line's copy behind itself, so that a line starting at phaseOffset can
// be read as n bytes in a row.
void Copy_LineBehind(std::uint8_t* line, std::uint32_t n) { std::memcpy(line + n, line, n); }

DeviceControlBlock With_Control(const DeviceControlBlock& base, std::uint16_t readTimeout,
                                std::uint8_t handshake, std::uint8_t flowReplace,
                                std::uint8_t timeouts) {
  DeviceControlBlock dcb = base;
  dcb.readTimeout = readTimeout;
  dcb.handshake = handshake;
  dcb.flowReplace = flowReplace;
  dcb.timeouts = timeouts;
  return dcb;
}

}  // namespace


// ------------------------------------------------------------ comparator

void Setup_ComparatorPort(const RunContext& run) {
  const SerialHandle port = receptionState.port.load();
  // DTR on with DSR input sensitivity, RTS on, no flow control, no-wait
  // reads: the comparator draws its supply from the output lines.
  const DeviceControlBlock dcb = With_Control(run.portRecord.deviceControl, 0, 0x41, 0x40, 0x06);
  if (Serial_SetDeviceControl(port, dcb) != 0) Dos_Beep(1000, 100);
  // RTS supplies the comparator; DTR is dropped.
  std::uint16_t errorWord = 0;
  if (Serial_SetModemControl(port, MODEM_RTS, 0xFE, errorWord) != 0) Dos_Beep(500, 100);
}

void Acquire_ComparatorLine(RunContext& run, ComparatorState& state) {
  RunBuffers* buffers = run.buffers.get();
  if (buffers == nullptr) return;
  const SerialHandle port = receptionState.port.load();
  const std::uint32_t n = Line_Length(*buffers, 0);
  if (n > kComparatorSpare) {
    for (std::uint32_t i = 0; i < n - kComparatorSpare && Running(); ++i) {
      CritSecGuard section;
      std::uint16_t events = 0;
      if (Serial_EventWord(port, events) == 0 && (events & EVENT_DSR_CHANGED) != 0) {
        std::uint8_t signals = 0;
        if (Serial_ModemInput(port, signals) == 0) {
          state.current = (signals & MODEM_DSR) != 0 ? 0xFF : 0x00;
        }
      }
      buffers->line[i] = state.current;
    }
  }
  CritSecGuard section;
  Copy_LineBehind(buffers->line.data(), n);
}

// ------------------------------------------------------------ status lines

void Setup_StatusLinePort(const RunContext& run) {
  // DTR off, CTS/DSR/DCD output handshaking with DSR input sensitivity, RTS
  // input handshaking, normal reads with a short time-out.
  const DeviceControlBlock dcb = With_Control(run.portRecord.deviceControl, 10, 0x78, 0x80, 0x02);
  Serial_SetDeviceControl(receptionState.port.load(), dcb);
}

void Acquire_StatusLine(RunContext& run) {
  RunBuffers* buffers = run.buffers.get();
  if (buffers == nullptr) return;
  const SerialHandle port = receptionState.port.load();
  // The whole line is sampled inside the section: the polls follow each
  // other as closely as the driver allows, and the readers see only
  // finished lines.
  CritSecGuard section;
  const std::uint32_t m = Line_Length(*buffers, kFilterReach);
  std::uint8_t* raw = buffers->raw.data();
  std::uint8_t* line = buffers->line.data();
  for (std::uint32_t i = 0; i < m && Running(); ++i) {
    std::uint8_t signals = 0;
    if (Serial_ModemInput(port, signals) != 0) signals = 0;
    raw[i] = code(signals);
  }
  Filter_EdgeCount(raw, line, m);
  Copy_LineBehind(line, m);
}
