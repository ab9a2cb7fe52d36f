/*
 * Reads files of fixed-size records into byte vectors and hands whole-file rewrites to
 * Replace_File.
 */
#include "stations/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_replace.h"

bool Read_RecordFile(const std::string& path, std::size_t recordSize,
                     std::vector<std::vector<std::uint8_t>>& records) {
  records.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // A record size of zero is refused here, before it can become the divisor below.
  if (::fstat(fd, &info) != 0 || recordSize == 0) {
    ::close(fd);
    return false;
  }
  // Rounds down: 400 bytes with 172-byte records give 2, and the last 56 bytes are not read.
  const std::size_t count = static_cast<std::size_t>(info.st_size) / recordSize;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> record(recordSize);
    std::size_t got = 0;
    while (got < recordSize) {
      const ssize_t n = ::read(fd, record.data() + got, recordSize - got);
      // A signal can interrupt the read before any byte arrives, so that case is retried; 0 means
      // end of file.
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
  return Replace_File(path, data, size);
}

void RecordFile_FailWritesAfter(long long bytes) { Replace_FailWritesAfter(bytes); }
