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

// Reads `path` as a sequence of records of `recordSize` bytes: the count is
// the file size divided by recordSize (a shorter tail is ignored). Returns
// false (and no records) when the file cannot be opened; a read that fails
// midway keeps the records read before it.
bool Read_RecordFile(const std::string& path, std::size_t recordSize,
                     std::vector<std::vector<std::uint8_t>>& records);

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
