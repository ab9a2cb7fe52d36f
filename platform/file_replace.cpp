/*
 * Rewrites files through a temporary one. Replace_File resolves links, then runs Temp_Create,
 * Temp_Write, Temp_Finish and Temp_Commit in that order, stops at the first errno and turns it
 * into a system return code. TempFile carries descriptor and name from step to step; an fd of -1
 * and an empty path mark what is already closed or gone, so cleanup may run after any step.
 */
#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/return_codes.h"

namespace {

std::atomic<long long> failAfterBytes{-1};


// Flushes the directory's entries, so that a rename into it survives a
// crash. A failure leaves a complete file under one name or the other, so
// it is not reported.
void Sync_Directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TempFile::~TempFile() {
  if (fd >= 0) ::close(fd);
}

std::string Directory_Of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/x" the part before the slash is empty, so the root is named explicitly.
  return slash == 0 ? "/" : path.substr(0, slash);
}

int Temp_Create(const std::string& dir, const std::string& prefix, const std::string& suffix,
                mode_t mode, TempFile& temp) {
  std::random_device seed;
  std::minstd_rand next(seed() ^ static_cast<unsigned>(::getpid()));
  // O_EXCL makes a taken name fail with EEXIST, which draws another number; other errors end the
  // search at once.
  for (int attempt = 0; attempt < 32; ++attempt) {
    char random[16];
    std::snprintf(random, sizeof random, "%08x", static_cast<unsigned>(next()));
    const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + prefix + random + suffix;
    // 0666 less the umask, as any new file of the program gets.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    // The umask trims the mode given to open but not fchmod, so the wanted bits arrive exactly.
    if (mode != 0 && ::fchmod(fd, mode) != 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return err;
    }
    temp.fd = fd;
    temp.path = path;
    return 0;
  }
  return EEXIST;
}

int Temp_Write(TempFile& temp, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const long long limit = failAfterBytes.load(std::memory_order_relaxed);
  off_t done = 0;
  if (limit >= 0) {
    // The limit counts from the start of the file, across calls: with limit 10 and 8 bytes there,
    // a write of 5 puts down 2, then returns ENOSPC.
    done = ::lseek(temp.fd, 0, SEEK_CUR);
    if (done < 0) return errno;
  }
  while (size > 0) {
    std::size_t chunk = size;
    if (limit >= 0) {
      if (done >= limit) return ENOSPC;
      chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(limit - done));
    }
    const ssize_t n = ::write(temp.fd, bytes, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress without an error would otherwise loop forever.
    if (n == 0) return EIO;
    bytes += n;
    done += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int Temp_Finish(TempFile& temp) {
  int err = ::fsync(temp.fd) == 0 ? 0 : errno;
  // close can report a write error too, but an earlier fsync error wins. Linux frees the
  // descriptor even when close fails, so fd is dropped either way.
  if (::close(temp.fd) != 0 && err == 0) err = errno;
  temp.fd = -1;
  if (err != 0) Temp_Remove(temp);
  return err;
}

int Temp_Commit(TempFile& temp, const std::string& path, bool replace) {
  if (replace) {
    if (::rename(temp.path.c_str(), path.c_str()) != 0) return errno;
  } else if (::renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link fails the same way on an
    // existing name.
    if (::link(temp.path.c_str(), path.c_str()) != 0) return errno;
    ::unlink(temp.path.c_str());
  }
  // The temporary name no longer exists; with the path empty, a later Temp_Remove unlinks nothing.
  temp.path.clear();
  Sync_Directory(Directory_Of(path));
  return 0;
}

void Temp_Remove(TempFile& temp) {
  if (temp.fd >= 0) ::close(temp.fd);
  temp.fd = -1;
  if (!temp.path.empty()) ::unlink(temp.path.c_str());
  temp.path.clear();
}

std::uint32_t Replace_File(const std::string& linkPath, const void* data, std::size_t size) {
  const std::string path = Link_Target(linkPath);
  struct stat old {};
  // A missing or non-regular target gives 0, which leaves the permissions to the umask.
  const mode_t mode = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : 0;
  TempFile temp;
  // The temporary file shares the target's directory because rename cannot cross file systems.
  int err = Temp_Create(Directory_Of(path), "." + Base_Of(path) + ".", "", mode, temp);
  if (err == 0) err = Temp_Write(temp, data, size);
  if (err == 0) err = Temp_Finish(temp);
  if (err == 0) err = Temp_Commit(temp, path, true);
  if (err != 0) {
    // Harmless after a failed Temp_Finish, which has already removed the file.
    Temp_Remove(temp);
    return Os2_FromErrno(err);
  }
  return NO_ERROR;
}

void Replace_FailWritesAfter(long long bytes) { failAfterBytes.store(bytes, std::memory_order_relaxed); }

std::string Link_Target(const std::string& path) {
  std::filesystem::path p(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) break;
    const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    // A relative target counts from the link's own directory: /a/l pointing to ../b/f becomes
    // /a/../b/f.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p.string();
}

std::string Base_Of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
