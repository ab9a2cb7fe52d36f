/*
 * Turns the errno of a failed system call into the program's own return codes with one stateless
 * switch, so callers such as the serial port code can pass the result on.
 */
#include "platform/return_codes.h"

#include <cerrno>

std::uint32_t Os2_FromErrno(int err) {
  switch (err) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_BAD_COMMAND;
    // A read on a hung-up tty that got no bytes ends here with 31, the same code as the default.
    case EIO: return ERROR_GEN_FAILURE;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EINTR: return ERROR_INTERRUPT;
    case EBUSY:
    // On Linux EWOULDBLOCK has the value of EAGAIN, so a case of its own would be a duplicate
    // label and not compile.
    case EAGAIN: return ERROR_DEVICE_IN_USE;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENXIO:
    case ENODEV: return ERROR_OPEN_FAILED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EFAULT: return ERROR_PROTECTION_VIOLATION;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    default: return ERROR_GEN_FAILURE;
  }
}
