// What the code under test has flushed with fsync, in order (see
// fsync_probe.cpp). Any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct SyncedFile {
  dev_t device;
  ino_t inode;
  bool directory;
};

void Fsync_Probe_Reset();
std::vector<SyncedFile> Fsync_Probe_Synced();
// Whether the file or directory now at `path` has been flushed since the
// last reset.
bool Fsync_Probe_Saw(const std::string& path);
