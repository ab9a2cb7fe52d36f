// System return codes in the numbering of the old Control Program, so that
// the DOS error report finds its text at string 10000 + code.
#pragma once

#include <cstdint>

enum : std::uint32_t {
  NO_ERROR = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_WRITE_PROTECT = 19,
  ERROR_BAD_COMMAND = 22,
  ERROR_WRITE_FAULT = 29,
  ERROR_READ_FAULT = 30,
  ERROR_GEN_FAILURE = 31,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_FILE_EXISTS = 80,
  ERROR_CANNOT_MAKE = 82,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_INTERRUPT = 95,
  ERROR_DEVICE_IN_USE = 99,
  ERROR_BROKEN_PIPE = 109,
  ERROR_OPEN_FAILED = 110,
  ERROR_BUFFER_OVERFLOW = 111,
  ERROR_DISK_FULL = 112,
  ERROR_PROTECTION_VIOLATION = 115,
  ERROR_INVALID_CATEGORY = 117,
  ERROR_PROC_NOT_FOUND = 127,   // a module without the asked entry point
  ERROR_MAX_THRD_REACHED = 164,
  ERROR_BAD_EXE_FORMAT = 193,   // a file the dynamic loader refuses
  ERROR_FILENAME_EXCED_RANGE = 206,
  ERROR_TIMEOUT = 640,  // no text in the string table: shown as an empty text
};

// Maps an errno value to the code above; 0 gives NO_ERROR and an errno
// without a counterpart gives ERROR_GEN_FAILURE. Any thread.
std::uint32_t Os2_FromErrno(int err);
