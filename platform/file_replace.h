// Rewriting a whole file so that a failure at any point leaves the old one:
// a temporary file beside it, flushed to disk, renamed over it, and the
// directory flushed so the new name survives a crash. Used by every file
// the program rewrites whole (profile, station list, timer schedule).
//
// Threads: any thread; blocks for the writes and the fsyncs (milliseconds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Replaces `path` with `size` bytes of `data`. A symbolic link stays a link:
// the file it points to is replaced (a missing target is created). The new
// file keeps the old one's permissions (a new one gets what the umask
// allows). Returns 0 or the system return code (platform/return_codes.h)
// of the failing step; on failure the old file is untouched and no
// temporary file is left behind.
std::uint32_t Replace_File(const std::string& path, const void* data, std::size_t size);

// Test hook: the next replacements fail with ERROR_DISK_FULL once `bytes`
// bytes of the temporary file are written (a disk filling up halfway). A
// negative value switches the fault off.
void Replace_FailWritesAfter(long long bytes);
