#include "rig_nrd/nrd_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "receiver/rig_com_device.h"

std::uint32_t Link_CodeFromErrno(int err) {
  // The same numbering as KIVO's own serial code, so that a code reads the
  // same wherever it is shown.
  switch (err) {
    case 0: return LINK_NO_ERROR;
    case ENOENT: return 2;
    case ENOTDIR:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return LINK_ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return 5;
    case EBADF: return LINK_ERROR_INVALID_HANDLE;
    case ENOMEM: return 8;
    case EROFS: return 19;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP: return 22;
    case EIO: return LINK_ERROR_GEN_FAILURE;
    case EEXIST: return 80;
    case EINVAL: return LINK_ERROR_INVALID_PARAMETER;
    case EINTR: return 95;
    case EBUSY:
    case EAGAIN: return 99;
    case EPIPE: return 109;
    case ENXIO:
    case ENODEV: return 110;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 112;
    case EFAULT: return 115;
    case ENAMETOOLONG: return 206;
    case ETIMEDOUT: return LINK_ERROR_TIMEOUT;
    default: return LINK_ERROR_GEN_FAILURE;
  }
}

bool Link_DevicePath(unsigned portNumber, char* path, std::size_t size) {
  return Rig_ComDevicePath(portNumber, path, size);
}

std::uint32_t Link_Open(unsigned portNumber, int& fd) {
  char path[4096];
  if (!Link_DevicePath(portNumber, path, sizeof path)) return LINK_ERROR_FILE_NOT_FOUND;
  // O_NONBLOCK keeps the open from waiting for carrier on a real port and
  // lets every later transfer wait with its own time-out.
  int opened = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0) return Link_CodeFromErrno(errno);
  fd = opened;
  return LINK_NO_ERROR;
}

std::uint32_t Link_QueryControl(int fd, termios& settings) {
  return ::tcgetattr(fd, &settings) == 0 ? LINK_NO_ERROR : Link_CodeFromErrno(errno);
}

static std::uint32_t Link_Apply(int fd, const termios& settings) {
  return ::tcsetattr(fd, TCSANOW, &settings) == 0 ? LINK_NO_ERROR : Link_CodeFromErrno(errno);
}

std::uint32_t Link_SetControl(int fd, termios& settings) {
  // Everything cfmakeraw clears except the character size, plus both
  // directions of software flow control: an XOFF byte in a reply must not
  // stop our output, and we must never send XOFF to the receiver.
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IXON | IXOFF | IXANY);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Input handshake only: the receiver's CTS must not hold our commands back,
  // and DCD must not hang the line up.
  settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = LINK_TIMEOUT_MS / 100;  // tenths of a second
  std::uint32_t rc = Link_Apply(fd, settings);
  if (rc != LINK_NO_ERROR) return rc;
  // DTR and RTS tell the receiver that we are ready to take its replies. A
  // pseudo-terminal or a USB adapter without modem lines refuses this; the
  // link works without them, so the refusal is not an error.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIS, &lines);
  return LINK_NO_ERROR;
}

std::uint32_t Link_SetBitRate(int fd, termios& settings) {
  if (::cfsetispeed(&settings, B4800) != 0 || ::cfsetospeed(&settings, B4800) != 0)
    return Link_CodeFromErrno(errno);
  return Link_Apply(fd, settings);
}

std::uint32_t Link_SetLineControl(int fd, termios& settings) {
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  settings.c_cflag |= CS8;
  return Link_Apply(fd, settings);
}

// Waits for the descriptor to become ready; 1 ready, 0 timed out, -1 error
// (errno set).
static int Link_Wait(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, LINK_TIMEOUT_MS);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
  }
}

std::uint32_t Link_Write(int fd, const char* text) {
  std::size_t length = std::strlen(text);
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd, text + done, length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Link_CodeFromErrno(errno);
    int ready = Link_Wait(fd, POLLOUT);
    if (ready < 0) return Link_CodeFromErrno(errno);
    if (ready == 0) return LINK_ERROR_TIMEOUT;
  }
  return LINK_NO_ERROR;
}

// One byte with the read time-out: rc 0 and got = false on a time-out.
static std::uint32_t Link_ReadByte(int fd, char& byte, bool& got) {
  got = false;
  int ready = Link_Wait(fd, POLLIN);
  if (ready < 0) return Link_CodeFromErrno(errno);
  if (ready == 0) return LINK_NO_ERROR;
  for (;;) {
    ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) {
      got = true;
      return LINK_NO_ERROR;
    }
    if (n < 0 && errno == EINTR) continue;
    // Woken without data (EAGAIN) or end of file: nothing came in time. A
    // hung-up pseudo-terminal reports EIO here and ends the reply.
    if (n == 0 || errno == EAGAIN) {
      Link_Pause(LINK_TIMEOUT_MS);  // an end of file returns at once; keep the pace of a time-out
      return LINK_NO_ERROR;
    }
    return Link_CodeFromErrno(errno);
  }
}

std::uint32_t Link_ReadReply(int fd, char* reply, std::size_t maxLength, std::size_t& stored,
                             std::size_t& received) {
  std::memset(reply, 0, maxLength + 1);
  stored = 0;
  received = 0;
  char previous = 0;
  std::uint32_t rc = LINK_NO_ERROR;
  while (stored < maxLength) {
    char byte = 0;
    bool got = false;
    rc = Link_ReadByte(fd, byte, got);
    if (rc != LINK_NO_ERROR) break;
    if (!got) {
      reply[stored++] = previous;
      continue;
    }
    reply[stored++] = byte;
    previous = byte;
    ++received;
    if (byte == '\r') break;
  }
  return rc;
}

std::uint32_t Link_Close(int fd) {
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(fd) == 0 || errno == EINTR) return LINK_NO_ERROR;
  return Link_CodeFromErrno(errno);
}

void Link_Pause(unsigned milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}
