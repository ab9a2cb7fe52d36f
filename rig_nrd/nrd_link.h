// The serial link to the NRD-535: a tty opened by its COM number, set up
// step by step (control block, bit rate, line control) so that each step can
// fail on its own, and the command and reply transfers with the receiver's
// 0.1 s time-outs.
//
// Results are system return codes in the old Control Program's numbering
// (0 = success). The descriptor stays non-blocking: every wait is a poll
// with the link time-out, so no call blocks longer than the time-out per byte.
// Threads: one caller at a time per descriptor.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>

enum : std::uint32_t {
  LINK_NO_ERROR = 0,
  LINK_ERROR_FILE_NOT_FOUND = 2,
  LINK_ERROR_TOO_MANY_OPEN_FILES = 4,
  LINK_ERROR_INVALID_HANDLE = 6,
  LINK_ERROR_GEN_FAILURE = 31,
  LINK_ERROR_INVALID_PARAMETER = 87,
  LINK_ERROR_TIMEOUT = 640,
};

// Read and write time-out of the link: 10 hundredths of a second.
inline constexpr int LINK_TIMEOUT_MS = 100;

// Maps errno to the old numbering (ENOENT 2, EACCES 5, EBADF 6, ENOTTY 22,
// EIO 31, EBUSY 99, ENXIO 110, ...; unknown values: 31).
std::uint32_t Link_CodeFromErrno(int err);

// Writes into `path` the device that "COM<portNumber>" stands for: the value
// of KIVO_COM<portNumber> when it is set and not empty, else
// /dev/ttyS<portNumber - 1>. false when the port is absent (the value "none",
// port number 0) or the path does not fit.
bool Link_DevicePath(unsigned portNumber, char* path, std::size_t size);

// Opens COM<portNumber> as an existing device for reading and writing, with
// no sharing restriction and without becoming the controlling terminal.
// Returns within milliseconds (the open does not wait for carrier).
std::uint32_t Link_Open(unsigned portNumber, int& fd);

// The control block: reads the current tty settings.
std::uint32_t Link_QueryControl(int fd, termios& settings);
// Raw transfer (no echo, no signals, no carriage-return or line-feed
// translation, no software flow control in either direction), modem status
// ignored, reads ending after 0.1 s without a byte; then raises DTR and RTS
// as far as the device has them (a device without modem lines is fine).
std::uint32_t Link_SetControl(int fd, termios& settings);
// 4800 bit/s both ways.
std::uint32_t Link_SetBitRate(int fd, termios& settings);
// 8 data bits, no parity, 1 stop bit.
std::uint32_t Link_SetLineControl(int fd, termios& settings);

// Writes the whole text; LINK_ERROR_TIMEOUT when the device takes nothing
// for one time-out.
std::uint32_t Link_Write(int fd, const char* text);

// Reads a reply of at most maxLength bytes into reply[0..maxLength) (the
// buffer must hold maxLength + 1 bytes; it is zeroed first). One byte per
// read; the reply ends when maxLength bytes are stored, a carriage return has
// been stored, or a read fails. A read that times out without a byte stores
// the previous byte (0 before the first) again, so a silent receiver costs
// maxLength time-outs. `stored` counts the bytes stored, `received` those
// that really came from the line. Returns the code of the last read.
std::uint32_t Link_ReadReply(int fd, char* reply, std::size_t maxLength, std::size_t& stored,
                             std::size_t& received);

// Closes the descriptor.
std::uint32_t Link_Close(int fd);

// Sleeps for the given number of milliseconds.
void Link_Pause(unsigned milliseconds);
