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
static_assert(offsetof(DeviceControlBlock, readTimeout) == 2);
static_assert(offsetof(DeviceControlBlock, handshake) == 4);
static_assert(offsetof(DeviceControlBlock, flowReplace) == 5);
static_assert(offsetof(DeviceControlBlock, timeouts) == 6);
static_assert(offsetof(DeviceControlBlock, xoffChar) == 10);

// Read time-out processing, bits 1-2 of DeviceControlBlock.timeouts (00 is
// taken as normal), and the infinite-write bit.
constexpr std::uint8_t DCB_READ_MODE_MASK = 0x06, DCB_READ_NORMAL = 0x02,
                       DCB_READ_WAIT_FOR_SOMETHING = 0x04, DCB_READ_NO_WAIT = 0x06,
                       DCB_WRITE_INFINITE = 0x01;

// The block a port starts with at every open: read and write time-outs of
// 1 s, normal read time-out processing, DTR and RTS on, no flow control.
constexpr DeviceControlBlock SERIAL_DEFAULT_DCB{99, 99, 0x01, 0x40, 0x02, 0x00, 0x00, 0x11, 0x13, 0x00};

struct LineControl {
  std::uint8_t dataBits;    // 5..8
  std::uint8_t parity;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t stopBits;    // 0 one, 1 one and a half, 2 two
  std::uint8_t breakState;  // 0 no break being sent (ignored when set; queries give 0)
};
static_assert(sizeof(LineControl) == 4);

// The request numbers of category 1 (also how the simulated port records them).
constexpr std::uint8_t ASYNC_SETBAUDRATE = 0x41, ASYNC_SETLINECTRL = 0x42,
                       ASYNC_SETMODEMCTRL = 0x46, ASYNC_SETDCBINFO = 0x53,
                       ASYNC_GETBAUDRATE = 0x61, ASYNC_GETLINECTRL = 0x62,
                       ASYNC_GETMODEMINPUT = 0x67, ASYNC_GETCOMMEVENT = 0x72,
                       ASYNC_GETDCBINFO = 0x73;

// Modem input signals (request 0x67).
constexpr std::uint8_t MODEM_CTS = 0x10, MODEM_DSR = 0x20, MODEM_RI = 0x40, MODEM_DCD = 0x80;
// Modem control outputs (request 0x46).
constexpr std::uint8_t MODEM_DTR = 0x01, MODEM_RTS = 0x02;
// Event word bit (request 0x72): DSR changed since the last query.
constexpr std::uint16_t EVENT_DSR_CHANGED = 0x0010;

// Opens the port "COM1"…"COM8" (open existing only, read and write). With
// denyOthers the port is taken exclusively (TIOCEXCL / the simulated port's
// lock). The tty starts raw, 8N1, no flow control, with read and write
// time-outs of 1 s until the device control block says otherwise
// (SERIAL_DEFAULT_DCB); the bit rate stays as the device had it.
// Results: 0; ERROR_FILE_NOT_FOUND for an absent port or another name;
// ERROR_DEVICE_IN_USE when this process holds the port exclusively or the
// port is open here and denyOthers is asked (another process holding it
// exclusively also gives 99, from EBUSY); ERROR_BAD_COMMAND when the device
// is not a terminal; other errno codes mapped. `out` is set only on success.
// Any thread; returns within a few milliseconds.
std::uint32_t Serial_Open(const std::string& portName, bool denyOthers, SerialHandle& out);
// Closes; later calls on the handle return ERROR_INVALID_HANDLE. A read or
// write waiting on the handle in another thread returns at once. Any thread.
std::uint32_t Serial_Close(SerialHandle h);

// Every request below returns ERROR_INVALID_HANDLE for a handle that is not
// open, may be called from any thread and returns within a few
// milliseconds unless it says otherwise.

// 0x41: bit rate in bits per second (non-standard rates such as 28800 and
// 76800 are supported where the device can). A rate the device refuses, or
// sets more than 1 % off, gives ERROR_INVALID_PARAMETER and leaves the old
// rate. 0x61 queries the rate the device runs at.
std::uint32_t Serial_SetBitRate(SerialHandle h, std::uint32_t bitsPerSecond);
std::uint32_t Serial_QueryBitRate(SerialHandle h, std::uint32_t& bitsPerSecond);
// 0x42 / 0x62: line control. Values outside the ranges of LineControl give
// ERROR_INVALID_PARAMETER. One and a half stop bits are sent as two on a
// tty (which is what a UART makes of them with 6 to 8 data bits).
std::uint32_t Serial_SetLineControl(SerialHandle h, const LineControl& lc);
std::uint32_t Serial_QueryLineControl(SerialHandle h, LineControl& lc);
// 0 when the line control is within its ranges, else ERROR_INVALID_PARAMETER.
std::uint32_t Serial_CheckLineControl(const LineControl& lc);
// 0x53 / 0x73: device control block (time-outs, handshake, flow control).
// The block is kept as given and queried back unchanged. On a tty: DTR mode
// 00 drops DTR, any other mode raises it; RTS mode 00 drops RTS, any other
// raises it; CTS output handshake (bit 3) switches hardware flow control
// (CRTSCTS) on. Line changes are best effort (a pty has no lines). DSR/DCD
// handshaking and XON/XOFF are not applied: the converters send binary
// samples, in which XON and XOFF are ordinary values.
std::uint32_t Serial_SetDeviceControl(SerialHandle h, const DeviceControlBlock& dcb);
std::uint32_t Serial_QueryDeviceControl(SerialHandle h, DeviceControlBlock& dcb);
// 0x46: set modem control: lines in `raise` go on, lines not in `keep` go
// off (the old request's on-mask and off-mask; only MODEM_DTR and MODEM_RTS
// count). A line both raised and not kept gives ERROR_INVALID_PARAMETER.
// errorWord gets 0.
std::uint32_t Serial_SetModemControl(SerialHandle h, std::uint8_t raise, std::uint8_t keep,
                                     std::uint16_t& errorWord);
// 0x67: modem input signals (MODEM_CTS | MODEM_DSR | MODEM_RI | MODEM_DCD).
std::uint32_t Serial_ModemInput(SerialHandle h, std::uint8_t& signals);
// 0x72: communication event word; EVENT_DSR_CHANGED when DSR changed since
// the previous query of the event word (the first query compares with the
// state at open). Other event bits are not reported.
std::uint32_t Serial_EventWord(SerialHandle h, std::uint16_t& eventWord);

// Reads up to `size` bytes, honouring the block's read time-out T =
// (readTimeout + 1) hundredths of a second and its mode: normal mode returns
// once `size` bytes are in or T passes without a new byte; wait-for-
// something mode waits up to T for the first byte, then returns what is
// there; no-wait mode returns what is there at once. `got` may be less than
// `size`; a time-out is not an error. Blocks for at most about T per byte
// (normal) or T (wait for something); a close from another thread ends it.
std::uint32_t Serial_Read(SerialHandle h, void* buffer, std::size_t size, std::size_t& got);
// Writes all bytes; `written` tells how many went out. When no byte can go
// out for (writeTimeout + 1) hundredths of a second (without limit when the
// infinite-write bit is set) it gives up with ERROR_TIMEOUT. Blocks until
// done, the time-out, or a close from another thread.
std::uint32_t Serial_Write(SerialHandle h, const void* data, std::size_t size, std::size_t& written);
// Discards buffered input and output (DosResetBuffer).
std::uint32_t Serial_ResetBuffer(SerialHandle h);

// The device path that "COMn" stands for under the naming rule, or "" when
// the port is absent ("none") or the name is not COM1…COM8.
std::string Serial_DevicePath(const std::string& portName);
