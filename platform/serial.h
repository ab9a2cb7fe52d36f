// Serial ports "COM1" … "COM8" with the requests of the old asynchronous
// serial device category (1). Results are the system return codes of
// platform/return_codes.h (0 = success).
//
// Device naming: "COMn" opens the device named by the environment variable
// KIVO_COMn, else /dev/ttyS(n-1); the value "none" makes the port absent
// (ERROR_FILE_NOT_FOUND). A simulated port registered under a name (see
// serial_sim.h) takes precedence over the device.
//
// Threads: a handle may be used by one thread for reads and another for
// requests at the same time; the functions themselves are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using SerialHandle = std::int32_t;  // 0 = no port
constexpr SerialHandle SERIAL_NO_PORT = 0;

// The device control block (the 11 bytes of SerialPortSettings.deviceControl;
// the request carries one more, unused byte).
#pragma pack(push, 1)
struct DeviceControlBlock {
  std::uint16_t writeTimeout;  // hundredths of a second (value + 1 is the wait)
  std::uint16_t readTimeout;   // hundredths of a second (value + 1 is the wait)
  std::uint8_t handshake;      // bits 0-1 DTR mode, 3 CTS, 4 DSR, 5 DCD out handshake, 6 DSR input sensitivity
  std::uint8_t flowReplace;    // bits 0 XON/XOFF transmit, 1 receive, 6-7 RTS mode
  std::uint8_t timeouts;       // bit 0 infinite write; bits 1-2 read mode: 01 normal, 10 wait for something, 11 no-wait
  std::uint8_t errorReplacement;
  std::uint8_t breakReplacement;
  std::uint8_t xonChar;
  std::uint8_t xoffChar;
  std::uint8_t reserved;       // the twelfth byte of the request
};
#pragma pack(pop)
static_assert(sizeof(DeviceControlBlock) == 12);

struct LineControl {
  std::uint8_t dataBits;    // 5..8
  std::uint8_t parity;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t stopBits;    // 0 one, 1 one and a half, 2 two
  std::uint8_t breakState;  // 0 no break being sent
};

// Modem input signals (request 0x67).
constexpr std::uint8_t MODEM_CTS = 0x10, MODEM_DSR = 0x20, MODEM_RI = 0x40, MODEM_DCD = 0x80;
// Modem control outputs (request 0x46).
constexpr std::uint8_t MODEM_DTR = 0x01, MODEM_RTS = 0x02;
// Event word bit (request 0x72): DSR changed since the last query.
constexpr std::uint16_t EVENT_DSR_CHANGED = 0x0010;

// Opens the port "COM1"…"COM8" (open existing only, read and write). With
// denyOthers the port is taken exclusively (TIOCEXCL / the simulated port's
// lock). The tty starts raw, 8N1, no flow control, with read and write
// time-outs of 1 s until the device control block says otherwise.
// Main thread; returns within a few milliseconds.
std::uint32_t Serial_Open(const std::string& portName, bool denyOthers, SerialHandle& out);
// Closes; later calls on the handle return ERROR_INVALID_HANDLE.
std::uint32_t Serial_Close(SerialHandle h);

// 0x41: bit rate in bits per second (non-standard rates such as 28800 and
// 76800 are supported where the device can). 0x61 queries it.
std::uint32_t Serial_SetBitRate(SerialHandle h, std::uint32_t bitsPerSecond);
std::uint32_t Serial_QueryBitRate(SerialHandle h, std::uint32_t& bitsPerSecond);
// 0x42 / 0x62: line control.
std::uint32_t Serial_SetLineControl(SerialHandle h, const LineControl& lc);
std::uint32_t Serial_QueryLineControl(SerialHandle h, LineControl& lc);
// 0x53 / 0x73: device control block (time-outs, handshake, flow control).
std::uint32_t Serial_SetDeviceControl(SerialHandle h, const DeviceControlBlock& dcb);
std::uint32_t Serial_QueryDeviceControl(SerialHandle h, DeviceControlBlock& dcb);
// 0x46: set modem control: lines in `raise` go on, lines not in `keep` go
// off (the old request's on-mask and off-mask). errorWord gets 0.
std::uint32_t Serial_SetModemControl(SerialHandle h, std::uint8_t raise, std::uint8_t keep,
                                     std::uint16_t& errorWord);
// 0x67: modem input signals (MODEM_CTS | MODEM_DSR | MODEM_RI | MODEM_DCD).
std::uint32_t Serial_ModemInput(SerialHandle h, std::uint8_t& signals);
// 0x72: communication event word; EVENT_DSR_CHANGED when DSR changed since
// the previous query of the event word.
std::uint32_t Serial_EventWord(SerialHandle h, std::uint16_t& eventWord);

// Reads up to `size` bytes, honouring the block's read time-out and mode:
// normal mode returns what has arrived once `size` bytes are in or the
// time-out passes without a new byte; no-wait mode returns at once. `got`
// may be less than `size`; a time-out is not an error.
std::uint32_t Serial_Read(SerialHandle h, void* buffer, std::size_t size, std::size_t& got);
// Writes all bytes or fails after the block's write time-out.
std::uint32_t Serial_Write(SerialHandle h, const void* data, std::size_t size, std::size_t& written);
// Discards buffered input and output (DosResetBuffer).
std::uint32_t Serial_ResetBuffer(SerialHandle h);

// The device path that "COMn" stands for under the naming rule, or "" when
// the port is absent ("none") or the name is not COM1…COM8.
std::string Serial_DevicePath(const std::string& portName);
