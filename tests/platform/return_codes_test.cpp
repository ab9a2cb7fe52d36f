/*
 * Pins the table that turns errno values into the older numeric codes; several errnos may share
 * one code, as EACCES and EPERM share 5.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/return_codes.h"

TEST(ReturnCodes, ErrnoMapsToTheOldSystemCodes) {
  struct Case { int err; std::uint32_t code; };
  const Case cases[] = {
      {0, 0},        {ENOENT, 2},  {ENOTDIR, 3},  {EMFILE, 4},  {EACCES, 5},
      {EPERM, 5},    {EBADF, 6},   {ENOMEM, 8},   {EROFS, 19},  {ENOTTY, 22},
      {EIO, 31},     {EINVAL, 87}, {EINTR, 95},   {EBUSY, 99},  {ENOSPC, 112},
      {ENAMETOOLONG, 206}, {EXDEV, 31},
  };
  for (const Case& c : cases) EXPECT_EQ(Os2_FromErrno(c.err), c.code) << "errno " << c.err;
}
