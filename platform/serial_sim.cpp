/*
 * Plays a serial port in memory: the SimPort_ functions script a port and read back its log, the
 * Sim_ functions answer the serial requests on it. Both sides work on the same SimPort under
 * port.lock, and a request that can fail asks TakeFailure before it changes settings or data.
 * Sim_Read sleeps on port.arrived, so a change that can end its wait must be followed by a notify.
 * The registry lock covers only the look-up by name and is not held together with a port's lock.
 */
#include "platform/serial_sim.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// The map holds one reference to each port. Replacing or erasing an entry drops only that one, so
// a port lives on while somebody else still holds it.
struct SimRegistry {
  Mutex lock;
  std::map<std::string, std::shared_ptr<SimPort>> ports GUARDED_BY(lock);
};

// Never destroyed: a port closed from another static object's destructor
// must still find the registry.
SimRegistry& Registry() {
  static auto* registry = new SimRegistry;
  return *registry;
}

// The injected failure for `function`, used up by one call; 0 when none.
std::uint32_t TakeFailure(SimPort& port, std::uint32_t function) REQUIRES(port.lock) {
  const auto it = port.failures.find(function);
  if (it == port.failures.end()) return NO_ERROR;
  // Copied out first, because the erase below destroys the entry.
  const std::uint32_t code = it->second.code;
  // Counts this call and removes a spent entry, so the decrement does not start from 0. With times
  // = 2 the first call leaves 1, the second erases the entry and the third finds nothing.
  if (--it->second.remaining == 0) port.failures.erase(it);
  return code;
}

// A script function takes precedence over a sequence. Past its end a sequence holds its last
// value: with three values, position 5 reads index 2.
std::uint8_t SignalAt(const SimPort& port, std::uint64_t position) REQUIRES(port.lock) {
  if (port.signalFunction) return port.signalFunction(position);
  // Without this check size() - 1 would wrap for an empty sequence and index far outside it.
  if (port.signals.empty()) return 0;
  return port.signals[std::min<std::uint64_t>(position, port.signals.size() - 1)];
}

// Where the lines stand: the value read by the latest query of the signal
// clock's kind, or the first value before any.
std::uint64_t SignalPosition(const SimPort& port) REQUIRES(port.lock) {
  // The ticks count queries made, so the first query (tick 1) reads position 0 and the third reads
  // position 2.
  return port.signalTicks == 0 ? 0 : port.signalTicks - 1;
}

// Call this after the new script or clock is in place: it samples the value at position 0 as the
// DSR that the first event-word query compares with.
void RestartSignals(SimPort& port) REQUIRES(port.lock) {
  port.signalTicks = 0;
  port.lastEventDsr = (SignalAt(port, 0) & MODEM_DSR) != 0;
}

// DTR follows the low two bits of handshake and RTS the top two bits of flowReplace; a line goes
// up when either of its bits is set. Handshake 0x02 raises DTR, flowReplace 0x3F drops RTS. Other
// bits in outputs pass through unchanged.
std::uint8_t LinesAfterBlock(std::uint8_t outputs, const DeviceControlBlock& dcb) {
  const bool dtr = (dcb.handshake & 0x03) != 0;
  const bool rts = (dcb.flowReplace & 0xC0) != 0;
  outputs = static_cast<std::uint8_t>(dtr ? outputs | MODEM_DTR : outputs & ~MODEM_DTR);
  return static_cast<std::uint8_t>(rts ? outputs | MODEM_RTS : outputs & ~MODEM_RTS);
}

// Copies the parameter bytes, so the caller may pass a local array. The set functions call it once
// the result is known and still under the lock, which keeps the requests in the order they took
// effect.
void Record(SimPort& port, std::uint8_t function, const void* parameter, std::size_t size,
            std::uint32_t result) REQUIRES(port.lock) {
  const auto* p = static_cast<const std::uint8_t*>(parameter);
  port.log.requests.push_back({function, std::vector<std::uint8_t>(p, p + size), result});
}

}  // namespace

std::shared_ptr<SimPort> SimPort_Register(const std::string& name) {
  auto port = std::make_shared<SimPort>();
  SimRegistry& r = Registry();
  LockGuard guard(r.lock);
  // Assigned rather than emplaced: emplace would keep the earlier port when the name is already
  // taken.
  r.ports[name] = port;
  return port;
}

void SimPort_Unregister(const std::string& name) {
  SimRegistry& r = Registry();
  LockGuard guard(r.lock);
  r.ports.erase(name);
}

std::shared_ptr<SimPort> SimPort_Find(const std::string& name) {
  SimRegistry& r = Registry();
  LockGuard guard(r.lock);
  const auto it = r.ports.find(name);
  // The reference is copied while the lock is held, so an unregister right afterwards cannot free
  // the port the caller just got.
  return it == r.ports.end() ? nullptr : it->second;
}

void SimPort_SetSignals(SimPort& port, std::vector<std::uint8_t> sequence) {
  LockGuard guard(port.lock);
  port.signals = std::move(sequence);
  // SignalAt asks the function first, so one left from an earlier script would hide the new
  // sequence.
  port.signalFunction = nullptr;
  RestartSignals(port);
}

void SimPort_SetSignalFunction(SimPort& port, std::function<std::uint8_t(std::uint64_t)> f) {
  LockGuard guard(port.lock);
  // With the old sequence gone, passing an empty f leaves no script at all and the lines read 0.
  port.signals.clear();
  port.signalFunction = std::move(f);
  RestartSignals(port);
}

void SimPort_SetSignalClock(SimPort& port, SimSignalClock clock) {
  LockGuard guard(port.lock);
  port.signalClock = clock;
  // Ticks counted for the former kind of query are dropped, and the script starts again at its
  // first value.
  RestartSignals(port);
}

void SimPort_Feed(SimPort& port, const std::vector<std::uint8_t>& bytes) {
  {
    LockGuard guard(port.lock);
    port.incoming.insert(port.incoming.end(), bytes.begin(), bytes.end());
  }
  // Notified after the lock is released, so a woken reader does not run straight into it.
  port.arrived.NotifyAll();
}

std::size_t SimPort_Pending(SimPort& port) {
  LockGuard guard(port.lock);
  return port.incoming.size();
}

void SimPort_SetInstantTimeouts(SimPort& port, bool instant) {
  {
    LockGuard guard(port.lock);
    port.instantTimeouts = instant;
  }
  // A reader already waiting has to look at ready() again to see the new setting.
  port.arrived.NotifyAll();
}

// The list counts from the next Sim_SetBitRate on; the rate already set is not checked against it.
void SimPort_SetBitRates(SimPort& port, std::vector<std::uint32_t> accepted,
                         std::uint32_t refusalCode) {
  LockGuard guard(port.lock);
  port.bitRates = std::move(accepted);
  port.bitRateRefusal = refusalCode;
}

void SimPort_FailRequest(SimPort& port, std::uint32_t function, std::uint32_t code,
                         std::uint64_t times) {
  LockGuard guard(port.lock);
  // Neither case may be stored: TakeFailure's callers read code 0 as no failure, and a count of 0
  // would wrap when decremented.
  if (code == NO_ERROR || times == 0) port.failures.erase(function);
  else port.failures[function] = {code, times};
}

SimPortLog SimPort_Log(SimPort& port) {
  LockGuard guard(port.lock);
  return port.log;
}

void SimPort_ClearLog(SimPort& port) {
  LockGuard guard(port.lock);
  // Cleared field by field, because the open handles, the exclusive flag and the current settings
  // live in the same struct and must survive.
  port.log.written.clear();
  port.log.requests.clear();
  port.log.queries.clear();
  port.log.modemControl.clear();
  port.log.opens = 0;
  port.log.closes = 0;
  port.log.resets = 0;
}

std::uint32_t Sim_Open(SimPort& port, bool denyOthers) {
  LockGuard guard(port.lock);
  if (const std::uint32_t rc = TakeFailure(port, SIM_OPEN)) return rc;
  SimPortLog& log = port.log;
  // An exclusive holder keeps everybody out, and a caller asking for exclusive use is refused
  // while any handle is open. Several shared opens may coexist.
  if (log.exclusive || (denyOthers && log.openHandles > 0)) return ERROR_DEVICE_IN_USE;
  if (log.openHandles == 0) {
    // As a tty: raw 8N1 and the default block at every first open; the bit
    // rate is the device's and stays.
    log.lineControl = {8, 0, 0, 0};
    log.deviceControl = SERIAL_DEFAULT_DCB;
    log.modemOutputs = MODEM_DTR | MODEM_RTS;
    // Takes the DSR to compare with from where the lines stand, without a tick, so an open uses up
    // no script value.
    port.lastEventDsr = (SignalAt(port, SignalPosition(port)) & MODEM_DSR) != 0;
  }
  ++log.openHandles;
  ++log.opens;
  // No exclusive hold is lost here: with one in force the call has already returned above.
  log.exclusive = denyOthers;
  return NO_ERROR;
}

void Sim_Close(SimPort& port, bool exclusive) {
  {
    LockGuard guard(port.lock);
    // The count is unsigned, so a surplus close must not take it below 0.
    if (port.log.openHandles > 0) --port.log.openHandles;
    ++port.log.closes;
    if (exclusive) port.log.exclusive = false;
  }
  port.arrived.NotifyAll();
}

std::uint32_t Sim_SetBitRate(SimPort& port, std::uint32_t bitsPerSecond) {
  LockGuard guard(port.lock);
  std::uint8_t param[4];
  // Shifted out byte by byte, so the record is little-endian on any host: 9600 (0x2580) gives 80
  // 25 00 00.
  for (int i = 0; i < 4; ++i) param[i] = static_cast<std::uint8_t>(bitsPerSecond >> (8 * i));
  // An injected failure comes before the port's own checks, so its code is returned even for a
  // rate that would be refused anyway.
  std::uint32_t rc = TakeFailure(port, ASYNC_SETBAUDRATE);
  if (rc == NO_ERROR) {
    if (bitsPerSecond == 0) {
      rc = ERROR_INVALID_PARAMETER;
    } else if (!port.bitRates.empty() &&
               std::find(port.bitRates.begin(), port.bitRates.end(), bitsPerSecond) ==
                   port.bitRates.end()) {
      rc = port.bitRateRefusal;
    } else {
      port.log.bitRate = bitsPerSecond;
    }
  }
  Record(port, ASYNC_SETBAUDRATE, param, sizeof param, rc);
  return rc;
}

std::uint32_t Sim_QueryBitRate(SimPort& port, std::uint32_t& bitsPerSecond) {
  LockGuard guard(port.lock);
  // Counted before the failure is taken, so failed queries count too; on a failure the caller's
  // variable stays untouched.
  ++port.log.queries[ASYNC_GETBAUDRATE];
  if (const std::uint32_t rc = TakeFailure(port, ASYNC_GETBAUDRATE)) return rc;
  bitsPerSecond = port.log.bitRate;
  return NO_ERROR;
}

std::uint32_t Sim_SetLineControl(SimPort& port, const LineControl& lc) {
  LockGuard guard(port.lock);
  std::uint32_t rc = TakeFailure(port, ASYNC_SETLINECTRL);
  if (rc == NO_ERROR) rc = Serial_CheckLineControl(lc);
  // The fourth field is stored as 0 whatever the caller sent, while the record below keeps the
  // caller's own bytes.
  if (rc == NO_ERROR) port.log.lineControl = {lc.dataBits, lc.parity, lc.stopBits, 0};
  Record(port, ASYNC_SETLINECTRL, &lc, sizeof lc, rc);
  return rc;
}

std::uint32_t Sim_QueryLineControl(SimPort& port, LineControl& lc) {
  LockGuard guard(port.lock);
  ++port.log.queries[ASYNC_GETLINECTRL];
  if (const std::uint32_t rc = TakeFailure(port, ASYNC_GETLINECTRL)) return rc;
  lc = port.log.lineControl;
  return NO_ERROR;
}

std::uint32_t Sim_SetDeviceControl(SimPort& port, const DeviceControlBlock& dcb) {
  LockGuard guard(port.lock);
  const std::uint32_t rc = TakeFailure(port, ASYNC_SETDCBINFO);
  if (rc == NO_ERROR) {
    port.log.deviceControl = dcb;
    port.log.modemOutputs = LinesAfterBlock(port.log.modemOutputs, dcb);
    // Logged even when the block leaves both lines as they were, so entries count requests rather
    // than changes.
    port.log.modemControl.push_back(port.log.modemOutputs);
  }
  Record(port, ASYNC_SETDCBINFO, &dcb, sizeof dcb, rc);
  if (rc == NO_ERROR) port.arrived.NotifyAll();  // a waiting read takes the new mode next time
  return rc;
}

std::uint32_t Sim_QueryDeviceControl(SimPort& port, DeviceControlBlock& dcb) {
  LockGuard guard(port.lock);
  ++port.log.queries[ASYNC_GETDCBINFO];
  if (const std::uint32_t rc = TakeFailure(port, ASYNC_GETDCBINFO)) return rc;
  dcb = port.log.deviceControl;
  return NO_ERROR;
}

std::uint32_t Sim_SetModemControl(SimPort& port, std::uint8_t raise, std::uint8_t keep,
                                  std::uint16_t& errorWord) {
  LockGuard guard(port.lock);
  const std::uint8_t param[2] = {raise, keep};
  errorWord = 0;
  std::uint32_t rc = TakeFailure(port, ASYNC_SETMODEMCTRL);
  const std::uint8_t on = raise & (MODEM_DTR | MODEM_RTS);
  // The keep mask works inverted: a 0 bit drops its line. raise = MODEM_DTR with keep = ~MODEM_RTS
  // puts DTR up and RTS down.
  const std::uint8_t off = static_cast<std::uint8_t>(~keep & (MODEM_DTR | MODEM_RTS));
  // A line that is both raised and not kept is a contradiction: raising MODEM_DTR with keep 0 is
  // refused and changes nothing.
  if (rc == NO_ERROR && (on & off) != 0) rc = ERROR_INVALID_PARAMETER;
  if (rc == NO_ERROR) {
    port.log.modemOutputs = static_cast<std::uint8_t>((port.log.modemOutputs | on) & ~off);
    port.log.modemControl.push_back(port.log.modemOutputs);
  }
  Record(port, ASYNC_SETMODEMCTRL, param, sizeof param, rc);
  return rc;
}

std::uint32_t Sim_ModemInput(SimPort& port, std::uint8_t& signals) {
  LockGuard guard(port.lock);
  ++port.log.queries[ASYNC_GETMODEMINPUT];
  if (const std::uint32_t rc = TakeFailure(port, ASYNC_GETMODEMINPUT)) return rc;
  // The tick comes before the reading, as SignalPosition expects, and after the failure check, so
  // a failed query uses up no script value.
  if (port.signalClock == SimSignalClock::ModemInputQuery) ++port.signalTicks;
  signals = SignalAt(port, SignalPosition(port));
  return NO_ERROR;
}

std::uint32_t Sim_EventWord(SimPort& port, std::uint16_t& eventWord) {
  LockGuard guard(port.lock);
  ++port.log.queries[ASYNC_GETCOMMEVENT];
  if (const std::uint32_t rc = TakeFailure(port, ASYNC_GETCOMMEVENT)) return rc;
  if (port.signalClock == SimSignalClock::EventWordQuery) ++port.signalTicks;
  const bool dsr = (SignalAt(port, SignalPosition(port)) & MODEM_DSR) != 0;
  eventWord = dsr != port.lastEventDsr ? EVENT_DSR_CHANGED : 0;
  // The DSR just seen becomes the new reference, so a change is reported once. From a reference of
  // on, the values on, off, off give 0, EVENT_DSR_CHANGED, 0.
  port.lastEventDsr = dsr;
  return NO_ERROR;
}

// Takes what is queued and then waits as the device control block says. A time-out or a close is
// no error: the call returns NO_ERROR with got below size, possibly 0.
std::uint32_t Sim_Read(SimPort& port, const std::atomic<bool>& closing, void* buffer,
                       std::size_t size, std::size_t& got) {
  got = 0;
  LockGuard guard(port.lock);
  if (const std::uint32_t rc = TakeFailure(port, SIM_READ)) return rc;
  auto* out = static_cast<std::uint8_t*>(buffer);
  const auto take = [&]() REQUIRES(port.lock) {
    while (got < size && !port.incoming.empty()) {
      out[got++] = port.incoming.front();
      port.incoming.pop_front();
    }
  };
  const auto ready = [&]() REQUIRES(port.lock) {
    return !port.incoming.empty() || port.instantTimeouts || closing.load();
  };
  // Waits until ready() or the time-out; false on the time-out with nothing ready.
  const auto await = [&](std::chrono::milliseconds limit) REQUIRES(port.lock) {
    // The deadline is fixed before the loop, so wake-ups that bring no byte do not lengthen the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready())
      if (!port.arrived.WaitUntil(port.lock, deadline)) return ready();
    return true;
  };
  // Mode and time-out are read once, so a block set during the wait counts from the next read.
  const std::uint8_t mode = port.log.deviceControl.timeouts & DCB_READ_MODE_MASK;
  // A readTimeout of 0 waits 10 ms, 99 waits one second.
  const auto timeout =
      std::chrono::milliseconds(10 * (port.log.deviceControl.readTimeout + 1));

  take();
  if (got == size || mode == DCB_READ_NO_WAIT || port.instantTimeouts || closing.load())
    return NO_ERROR;
  if (mode == DCB_READ_WAIT_FOR_SOMETHING) {
    // Bytes already in hand end the read without a wait. The second take() collects whatever has
    // come and finds nothing after a time-out.
    if (got == 0) await(timeout);
    take();
    return NO_ERROR;
  }
  // Normal: the time-out runs afresh after every byte.
  while (got < size) {
    // For size 3 and a time-out of 100 ms, bytes arriving at 80 and 160 ms are both taken, and the
    // read ends at 260 ms with got = 2.
    if (!await(timeout)) break;
    if (port.incoming.empty()) break;  // instant time-outs or a close
    take();
  }
  return NO_ERROR;
}

std::uint32_t Sim_Write(SimPort& port, const void* data, std::size_t size, std::size_t& written) {
  LockGuard guard(port.lock);
  written = 0;
  if (const std::uint32_t rc = TakeFailure(port, SIM_WRITE)) return rc;
  const auto* p = static_cast<const std::uint8_t*>(data);
  port.log.written.insert(port.log.written.end(), p, p + size);
  written = size;
  return NO_ERROR;
}

std::uint32_t Sim_ResetBuffer(SimPort& port) {
  LockGuard guard(port.lock);
  if (const std::uint32_t rc = TakeFailure(port, SIM_RESET_BUFFER)) return rc;
  // Drops only bytes waiting to be read; those already written stay in the log.
  port.incoming.clear();
  ++port.log.resets;
  return NO_ERROR;
}

void Sim_WakeReaders(SimPort& port) {
  // Taken although nothing changes here: a reader holds this lock from its look at closing until
  // it waits, so the notify cannot fall between the two and be lost. The flag must be set before
  // this call.
  LockGuard guard(port.lock);
  port.arrived.NotifyAll();
}
