/*
 * Reads files of fixed-size records into byte vectors and keeps a file that could not be read from
 * being overwritten unasked. Read_ListFile wraps Read_RecordFile and notes a failed path in the
 * caller's ListFileGuard. List_MayReplace consults that guard later, so it has to be called before
 * Rewrite_RecordFile, which does not look at the guard itself.
 */
#include "stations/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_replace.h"
#include "platform/return_codes.h"
#include "shell/error_reports.h"
#include "shell/ui.h"

namespace {

constexpr const char* kTextReplaceUnread =
    "Die Datei %s konnte nicht gelesen werden; sie ist unverändert.\n"
    "Soll sie durch die angezeigte Liste mit %zu Einträgen ersetzt werden?\n\n"
    "Nein: Die Datei bleibt, wie sie ist, und die Änderungen werden nicht gespeichert.";

// Reads up to `size` bytes; fewer only when the file ends (or fails) first.
std::size_t Read_Up_To(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    // A signal can interrupt the read before a byte arrives, so that case is retried; end of file
    // and real errors both end the loop with what was gathered.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

bool Read_RecordFile(const std::string& path, std::size_t recordSize,
                     std::vector<std::vector<std::uint8_t>>& records, std::uint32_t* error) {
  records.clear();
  std::uint32_t code = NO_ERROR;
  if (error) *error = NO_ERROR;
  auto fail = [&](std::uint32_t c) {
    if (error) *error = c;
    return false;
  };
  // The record size is a divisor further down, so zero is refused before the file is opened.
  if (recordSize == 0) return fail(ERROR_INVALID_PARAMETER);
  // Without waiting: a pipe in the list's place must not hold the program;
  // a terminal must not become our controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(Os2_FromErrno(errno));
  struct stat info {};
  // Asked of the open descriptor, not of the path, so the checks hold for the very file that is
  // read even if the name is switched meanwhile.
  if (::fstat(fd, &info) != 0) {
    code = Os2_FromErrno(errno);
  } else if (!S_ISREG(info.st_mode)) {
    code = ERROR_ACCESS_DENIED;
  } else if (static_cast<std::uint64_t>(info.st_size) > kMaxRecordFileBytes) {
    code = ERROR_BUFFER_OVERFLOW;
  }
  if (code != NO_ERROR) {
    ::close(fd);
    return fail(code);
  }
  // A regular file never blocks; the flag goes so a slow disk reads whole.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  // With 172-byte records, a file of 400 bytes gives a count of 2: 344 bytes are read and the last
  // 56 are left.
  const std::size_t count = static_cast<std::size_t>(info.st_size) / recordSize;
  std::vector<std::uint8_t> bytes(count * recordSize);
  // A file that shrinks under us keeps the whole records read before.
  const std::size_t got = Read_Up_To(fd, bytes.data(), bytes.size());
  ::close(fd);
  records.reserve(got / recordSize);
  for (std::size_t offset = 0; offset + recordSize <= got; offset += recordSize) {
    records.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                         bytes.begin() + static_cast<std::ptrdiff_t>(offset + recordSize));
  }
  return true;
}

bool Read_ListFile(const std::string& path, std::size_t recordSize,
                   std::vector<std::vector<std::uint8_t>>& records, ListFileGuard& guard) {
  std::uint32_t error = NO_ERROR;
  const bool read = Read_RecordFile(path, recordSize, records, &error);
  // Each load starts unmarked, so a successful or missing file lifts an earlier mark.
  guard.unreadPath.clear();
  if (!read && error != ERROR_FILE_NOT_FOUND) {
    guard.unreadPath = path;
    Dos_Error_ReportFile(error, path);
  }
  return read;
}

bool List_MayReplace(const std::string& path, std::size_t count, ListFileGuard& guard) {
  if (guard.unreadPath.empty() || guard.unreadPath != path) return true;
  char text[1024];
  std::snprintf(text, sizeof text, kTextReplaceUnread, path.c_str(), count);
  if (!Ask_YesNo(Base_Of(path), text)) return false;
  // The consent outlasts this call: later saves are not asked about until another load fails.
  guard.unreadPath.clear();
  return true;
}

std::uint32_t Rewrite_RecordFile(const std::string& path, const void* data, std::size_t size) {
  return Replace_File(path, data, size);
}

void RecordFile_FailWritesAfter(long long bytes) { Replace_FailWritesAfter(bytes); }
