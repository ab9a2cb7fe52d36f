// Bit rates through the kernel's second termios interface (BOTHER), which
// takes any rate in bits per second. Its header clashes with <termios.h>,
// so it has a source file of its own; results are errno values (0 = done).
#pragma once

#include <cstdint>

// Sets input and output rate of the tty `fd` to `bitsPerSecond`. When the
// device runs at a rate more than 1 % off, the previous settings are put
// back and EINVAL is returned. Blocks no longer than the ioctls.
int Termios2_SetRate(int fd, std::uint32_t bitsPerSecond);
// The output rate the tty `fd` runs at, in bits per second.
int Termios2_GetRate(int fd, std::uint32_t& bitsPerSecond);
