#include "stations/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/return_codes.h"

namespace {

std::atomic<long long> failAfterBytes{-1};

// Writes everything, retrying short writes; false with errno set.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  const long long limit = failAfterBytes.load(std::memory_order_relaxed);
  std::size_t done = 0;
  while (done < size) {
    std::size_t chunk = size - done;
    if (limit >= 0) {
      if (static_cast<long long>(done) >= limit) {
        errno = ENOSPC;
        return false;
      }
      chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(limit) - done);
    }
    const ssize_t n = ::write(fd, data + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The mode a new file gets under the process's umask, read without
// changing the umask (another thread may be creating files meanwhile).
mode_t NewFileMode() {
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

}  // namespace

bool Read_RecordFile(const std::string& path, std::size_t recordSize,
                     std::vector<std::vector<std::uint8_t>>& records) {
  records.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || recordSize == 0) {
    ::close(fd);
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(info.st_size) / recordSize;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> record(recordSize);
    std::size_t got = 0;
    while (got < recordSize) {
      const ssize_t n = ::read(fd, record.data() + got, recordSize - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != recordSize) break;  // the file shrank or failed under us
    records.push_back(std::move(record));
  }
  ::close(fd);
  return true;
}

std::uint32_t Rewrite_RecordFile(const std::string& path, const void* data, std::size_t size) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "/." + base + ".XXXXXX";

  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Os2_FromErrno(errno);

  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777)
                                                                               : NewFileMode();
  int err = 0;
  if (::fchmod(fd, mode) != 0 || !WriteAll(fd, static_cast<const std::uint8_t*>(data), size) ||
      ::fsync(fd) != 0) {
    err = errno;
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return Os2_FromErrno(err);
  }
  // The rename is only durable once the directory is on disk; failing here
  // leaves a complete list either way, so it is not reported.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return NO_ERROR;
}

void RecordFile_FailWritesAfter(long long bytes) {
  failAfterBytes.store(bytes, std::memory_order_relaxed);
}
