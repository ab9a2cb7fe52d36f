// The flat record files the user keeps (the station list, the timer
// schedule): records of a fixed size one after the other, no header, the
// count given by the file size.
//
// Rewriting goes through a temporary file in the same directory that is
// flushed to disk and renamed over the old one, so a write that fails at
// any point leaves the previous list whole.
//
// Threads: any thread; each call opens, works and closes (plain file I/O,
// a few milliseconds; the rewrite waits for fsync).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest list file that is read: 8 MiB, some 48 000 stations or
// 400 000 timer windows, far more than anyone keeps; anything bigger is not
// one of our lists and would only hold the window while it loads.
inline constexpr std::uint64_t kMaxRecordFileBytes = 8u << 20;

// Reads `path` as a sequence of records of `recordSize` bytes, in one pass:
// the count is the file size divided by recordSize (a shorter tail is
// ignored). Returns false (and no records) when the file cannot be read,
// with `error` (when given) set to the system return code: 2 when it does
// not exist, 5 when it may not be read or is not a regular file (a pipe or
// a device is refused at once, never waited for), 111 when it is larger
// than kMaxRecordFileBytes. A read that fails midway keeps the records read
// before it.
bool Read_RecordFile(const std::string& path, std::size_t recordSize,
                     std::vector<std::vector<std::uint8_t>>& records, std::uint32_t* error = nullptr);

// A list the user edits remembers whether it came from its file. A file
// that exists but could not be read must not be replaced behind the user's
// back by the (empty or shorter) list shown instead.
struct ListFileGuard {
  std::string unreadPath;  // the file that could not be read ("" = none)
};

// Read_RecordFile for a list the user edits. A missing file is no error
// (an empty list). Any other failure is shown with the DOS error report
// naming the file, and `guard` remembers the file as unread. Main thread;
// blocks while the box is open.
bool Read_ListFile(const std::string& path, std::size_t recordSize,
                   std::vector<std::vector<std::uint8_t>>& records, ListFileGuard& guard);

// Whether a list of `count` records may now be written over `path`: always
// when it was read from there; for a file that could not be read, the user
// is asked first (Yes replaces it and clears the mark, No keeps the file
// and nothing is written). Main thread; blocks while the question is open.
bool List_MayReplace(const std::string& path, std::size_t count, ListFileGuard& guard);

// Replaces `path` with `size` bytes of `data` (temporary file, fsync,
// rename, fsync of the directory). Keeps the old file's permissions.
// Returns 0 or the system return code (platform/return_codes.h) of the
// failing step; on failure the old file is untouched and no temporary file
// is left behind.
std::uint32_t Rewrite_RecordFile(const std::string& path, const void* data, std::size_t size);

// Test hook: the next rewrites fail with ERROR_DISK_FULL once `bytes` bytes
// of the temporary file are written (a disk filling up halfway). A negative
// value switches the fault off. Any thread.
void RecordFile_FailWritesAfter(long long bytes);
