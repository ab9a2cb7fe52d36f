// Rewriting a whole file so that a failure at any point leaves the old one:
// a temporary file beside it, flushed to disk, renamed over it, and the
// directory flushed so the new name survives a crash. Used by every file
// the program rewrites (profile, station list, timer schedule, pictures).
//
// Two ways in: Replace_File for contents that are in memory at once, and
// the TempFile steps for a writer that streams its file (the pictures) or
// needs a rename that never replaces an existing name.
//
// Threads: any thread; blocks for the writes and the fsyncs (milliseconds).
#pragma once

#include <sys/types.h>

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

// A temporary file being written in the directory of its final name.
struct TempFile {
  int fd = -1;       // open for writing until Temp_Finish
  std::string path;  // its name ("" when none was created)
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Closes a descriptor still open; the file itself stays (see Temp_Remove).
  ~TempFile();
};

// Creates a fresh file `dir`/prefix + random + suffix exclusively. `mode`
// (when not 0) becomes its permissions, else what the umask gives a new
// file. Returns 0 or the errno of the failure (nothing created then).
int Temp_Create(const std::string& dir, const std::string& prefix, const std::string& suffix,
                mode_t mode, TempFile& temp);
// Writes all `size` bytes at the end of the file. Returns 0 or the errno.
int Temp_Write(TempFile& temp, const void* data, std::size_t size);
// Flushes the file to disk and closes it. Returns 0 or the errno; after a
// failure the file is removed.
int Temp_Finish(TempFile& temp);
// Gives the finished file the name `path` and flushes the directory that
// holds it. With `replace` an existing file of that name is replaced;
// without, the name must be free (EEXIST otherwise, even when another
// process creates it at the same moment). Returns 0 or the errno of the
// failure; the temporary file then stays for another name or Temp_Remove.
int Temp_Commit(TempFile& temp, const std::string& path, bool replace);
// Removes the temporary file (after a failure). Does nothing without one.
void Temp_Remove(TempFile& temp);

// The file `path` names in the end: links are followed (up to 40, as the
// system does), so that a rewrite replaces the file a link points to and
// the link stays.
std::string Link_Target(const std::string& path);

// The last component of `path`.
std::string Base_Of(const std::string& path);

// The directory that holds `path` ("." for a bare name).
std::string Directory_Of(const std::string& path);

// Test hook: the next writes of temporary files fail with ENOSPC
// (Replace_File: ERROR_DISK_FULL) once `bytes` bytes of a file are written
// (a disk filling up halfway). A negative value switches the fault off.
void Replace_FailWritesAfter(long long bytes);
