#include "platform/serial_termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

int Termios2_SetRate(int fd, std::uint32_t bitsPerSecond) {
  struct termios2 old {};
  if (::ioctl(fd, TCGETS2, &old) != 0) return errno;
  struct termios2 t = old;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = bitsPerSecond;
  t.c_ospeed = bitsPerSecond;
  if (::ioctl(fd, TCSETS2, &t) != 0) return errno;

  // A driver sets the nearest rate its divisor allows and reports that one;
  // far off means the rate is not really available.
  struct termios2 now {};
  if (::ioctl(fd, TCGETS2, &now) != 0) return errno;
  const std::uint64_t diff = now.c_ospeed > bitsPerSecond ? now.c_ospeed - bitsPerSecond
                                                          : bitsPerSecond - now.c_ospeed;
  if (diff * 100 > bitsPerSecond) {
    ::ioctl(fd, TCSETS2, &old);
    return EINVAL;
  }
  return 0;
}

int Termios2_GetRate(int fd, std::uint32_t& bitsPerSecond) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return errno;
  bitsPerSecond = t.c_ospeed;
  return 0;
}
