// Records which files and directories the code under test flushes to disk:
// this definition of fsync takes the place of the C library's in the test
// program, notes what the descriptor names and then asks the kernel itself.
#include "fsync_probe.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace {

std::mutex probeLock;
std::vector<SyncedFile> synced;  // guarded by probeLock

}  // namespace

extern "C" int fsync(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    std::lock_guard<std::mutex> guard(probeLock);
    synced.push_back(SyncedFile{st.st_dev, st.st_ino, S_ISDIR(st.st_mode)});
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

void Fsync_Probe_Reset() {
  std::lock_guard<std::mutex> guard(probeLock);
  synced.clear();
}

std::vector<SyncedFile> Fsync_Probe_Synced() {
  std::lock_guard<std::mutex> guard(probeLock);
  return synced;
}

bool Fsync_Probe_Saw(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  for (const SyncedFile& f : Fsync_Probe_Synced()) {
    if (f.device == st.st_dev && f.inode == st.st_ino) return true;
  }
  return false;
}
