#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/return_codes.h"

namespace {

std::atomic<long long> failAfterBytes{-1};

// Writes everything, retrying short writes; false with errno set.
bool Write_All(int fd, const std::uint8_t* data, std::size_t size) {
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

// What open(O_CREAT, 0666) would have given. umask() cannot be read
// without setting it (a race with other threads creating files), so the
// kernel's own report is used.
mode_t New_FileMode() {
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

// The file a path names in the end: a link (a file kept elsewhere) is
// followed so that the rewrite replaces the file it points to and the link
// stays. Gives up after 40 links, as the system does.
std::string Link_Target(const std::string& path) {
  std::filesystem::path p(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) break;
    const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p.string();
}

}  // namespace

std::uint32_t Replace_File(const std::string& linkPath, const void* data, std::size_t size) {
  const std::string path = Link_Target(linkPath);
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "/." + base + ".XXXXXX";

  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Os2_FromErrno(errno);

  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777)
                                                                               : New_FileMode();
  int err = 0;
  if (::fchmod(fd, mode) != 0 || !Write_All(fd, static_cast<const std::uint8_t*>(data), size) ||
      ::fsync(fd) != 0) {
    err = errno;
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return Os2_FromErrno(err);
  }
  // The rename is durable only once the directory is on disk; a failure
  // here leaves a complete file either way, so it is not reported.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return NO_ERROR;
}

void Replace_FailWritesAfter(long long bytes) { failAfterBytes.store(bytes, std::memory_order_relaxed); }
