// Test helper: lets a test wait until another thread is really blocked in
// a system call, so that what the test does next (a close, a feed) can only
// find it waiting.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

// Waits until thread `tid` sits in one of the system calls `nrs` (as
// /proc shows it), at most 10 s; false when it never did.
inline bool AwaitSyscall(pid_t tid, std::initializer_list<long> nrs) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (int i = 0; i < 1000; ++i) {
    std::ifstream f(path);
    long current = -1;
    f >> current;
    for (long nr : nrs)
      if (current == nr) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
