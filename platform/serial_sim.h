// The simulated serial port: a stand-in for a converter on a COM port, for
// tests and the demo. A test registers it under a port name ("COM3"), then
// scripts what the port delivers (modem input lines, incoming bytes, the bit
// rates it accepts, failures of single requests) and reads back everything
// the code did with it. Serial_Open finds a registered simulated port before
// any device of that name.
//
// Modem input lines. The lines follow a script of values (MODEM_CTS |
// MODEM_DSR | MODEM_RI | MODEM_DCD), either a sequence or a function of the
// position. The position moves on by one with every query of the signal
// clock's kind: by default each modem-input query (0x67) reads the next
// value; with SimSignalClock::EventWordQuery each event-word query (0x72)
// moves the lines on and modem-input queries read the value they stand at.
// A sequence holds its last value once it is used up. The event word
// reports EVENT_DSR_CHANGED when the DSR of the value the lines stand at
// differs from the DSR at the previous event-word query (at the first one:
// from the DSR when the script was set or the port opened).
//
// Incoming bytes wait in a queue. Reads follow the device control block:
// no-wait mode takes what is queued; normal mode waits for each further byte
// up to the read time-out ((readTimeout + 1) hundredths of a second) in real
// time; wait-for-something mode waits that long for the first byte only.
// With instant time-outs every wait ends at once, as if the time-out had
// passed: a read returns what is queued, never more, without delay.
//
// Threads: every function is thread-safe; a reception thread may read and
// query while the test scripts. Script functions run under the port's lock
// and must not call back into this module.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/return_codes.h"
#include "platform/serial.h"

// Operations without a request number, for SimPort_FailRequest.
constexpr std::uint32_t SIM_OPEN = 0x100, SIM_READ = 0x101, SIM_WRITE = 0x102,
                        SIM_RESET_BUFFER = 0x103;

enum class SimSignalClock : std::uint8_t {
  ModemInputQuery,  // each 0x67 query reads the next value (default)
  EventWordQuery,   // each 0x72 query moves the lines on; 0x67 reads them
};

// One set request as the code sent it.
struct SimRequest {
  std::uint8_t function;                 // 0x41, 0x42, 0x46 or 0x53
  std::vector<std::uint8_t> parameter;   // 0x41: bit rate, 4 bytes little-endian;
                                         // 0x42: dataBits, parity, stopBits, breakState;
                                         // 0x46: raise mask, keep mask; 0x53: the 12 bytes
  std::uint32_t result;                  // the code returned to the caller
};

// What the simulated port saw; SimPort_Log returns a copy.
struct SimPortLog {
  std::vector<std::uint8_t> written;              // every byte written, in order
  std::vector<SimRequest> requests;               // every set request, failed ones too
  std::map<std::uint32_t, std::uint64_t> queries; // query requests (0x61 0x62 0x67 0x72 0x73) counted
  std::vector<std::uint8_t> modemControl;         // MODEM_DTR | MODEM_RTS after each 0x46 / 0x53 that succeeded
  std::uint32_t opens = 0;                        // successful opens
  std::uint32_t closes = 0;
  std::uint32_t openHandles = 0;                  // currently open handles
  bool exclusive = false;                         // held with denyOthers now
  std::uint64_t resets = 0;                       // buffer resets
  // The settings as they stand.
  std::uint32_t bitRate = 9600;                   // bits per second
  LineControl lineControl{8, 0, 0, 0};
  DeviceControlBlock deviceControl = SERIAL_DEFAULT_DCB;
  std::uint8_t modemOutputs = MODEM_DTR | MODEM_RTS;  // DTR and RTS lines now
};

struct SimPort {
  Mutex lock;
  CondVar arrived;  // bytes fed, or a handle closed
  // Script.
  std::vector<std::uint8_t> signals GUARDED_BY(lock);
  std::function<std::uint8_t(std::uint64_t position)> signalFunction GUARDED_BY(lock);
  SimSignalClock signalClock GUARDED_BY(lock) = SimSignalClock::ModemInputQuery;
  std::uint64_t signalTicks GUARDED_BY(lock) = 0;  // queries of the clock's kind since the script was set
  bool lastEventDsr GUARDED_BY(lock) = false;      // DSR at the previous event-word query
  std::deque<std::uint8_t> incoming GUARDED_BY(lock);
  bool instantTimeouts GUARDED_BY(lock) = false;
  std::vector<std::uint32_t> bitRates GUARDED_BY(lock);  // accepted rates; empty = any rate above 0
  std::uint32_t bitRateRefusal GUARDED_BY(lock) = ERROR_INVALID_PARAMETER;
  struct Failure {
    std::uint32_t code;
    std::uint64_t remaining;  // calls still to fail
  };
  std::map<std::uint32_t, Failure> failures GUARDED_BY(lock);  // by request number or SIM_*
  // Record and state.
  SimPortLog log GUARDED_BY(lock);
};

// Registers a fresh simulated port under `name` (replacing an earlier one;
// handles open on that one keep it until they close). Any thread.
std::shared_ptr<SimPort> SimPort_Register(const std::string& name);
// Forgets the name; open handles keep working until closed. Any thread.
void SimPort_Unregister(const std::string& name);
// The port registered under `name`, or nullptr. Any thread.
std::shared_ptr<SimPort> SimPort_Find(const std::string& name);

// Scripts the modem input lines from the start (see above). Any thread.
void SimPort_SetSignals(SimPort& port, std::vector<std::uint8_t> sequence);
void SimPort_SetSignalFunction(SimPort& port, std::function<std::uint8_t(std::uint64_t)> f);
void SimPort_SetSignalClock(SimPort& port, SimSignalClock clock);
// Queues bytes for reading and wakes a waiting reader. Any thread.
void SimPort_Feed(SimPort& port, const std::vector<std::uint8_t>& bytes);
// Bytes still queued for reading.
std::size_t SimPort_Pending(SimPort& port);
// Makes every read time-out pass at once (see above).
void SimPort_SetInstantTimeouts(SimPort& port, bool instant);
// Only these rates are accepted (empty: any rate above 0); another rate is
// refused with `refusalCode`.
void SimPort_SetBitRates(SimPort& port, std::vector<std::uint32_t> accepted,
                         std::uint32_t refusalCode = ERROR_INVALID_PARAMETER);
// Makes request `function` (0x41 …, or SIM_*) fail with `code` for the next
// `times` calls (default: until cleared); code 0 clears it. A failed set
// request changes nothing but is recorded.
void SimPort_FailRequest(SimPort& port, std::uint32_t function, std::uint32_t code,
                         std::uint64_t times = ~std::uint64_t{0});
// A copy of what the port saw. Any thread.
SimPortLog SimPort_Log(SimPort& port);
// Forgets the record (writes, requests, counts), keeping settings and script.
void SimPort_ClearLog(SimPort& port);

// The backend under serial.h, called by its functions with the handle's
// port. `closing` is the handle's close flag, which ends a waiting read.
std::uint32_t Sim_Open(SimPort& port, bool denyOthers);
void Sim_Close(SimPort& port, bool exclusive);
std::uint32_t Sim_SetBitRate(SimPort& port, std::uint32_t bitsPerSecond);
std::uint32_t Sim_QueryBitRate(SimPort& port, std::uint32_t& bitsPerSecond);
std::uint32_t Sim_SetLineControl(SimPort& port, const LineControl& lc);
std::uint32_t Sim_QueryLineControl(SimPort& port, LineControl& lc);
std::uint32_t Sim_SetDeviceControl(SimPort& port, const DeviceControlBlock& dcb);
std::uint32_t Sim_QueryDeviceControl(SimPort& port, DeviceControlBlock& dcb);
std::uint32_t Sim_SetModemControl(SimPort& port, std::uint8_t raise, std::uint8_t keep,
                                  std::uint16_t& errorWord);
std::uint32_t Sim_ModemInput(SimPort& port, std::uint8_t& signals);
std::uint32_t Sim_EventWord(SimPort& port, std::uint16_t& eventWord);
std::uint32_t Sim_Read(SimPort& port, const std::atomic<bool>& closing, void* buffer,
                       std::size_t size, std::size_t& got);
std::uint32_t Sim_Write(SimPort& port, const void* data, std::size_t size, std::size_t& written);
std::uint32_t Sim_ResetBuffer(SimPort& port);
// Wakes readers of the port (a handle is closing).
void Sim_WakeReaders(SimPort& port);
