/*
 * Lists a directory's automatically named pictures as text lines and turns chosen lines back into
 * PictureEntry records. The two directions meet only in the text: Fill_PictureList ends a line
 * with the file name, and Collect_Selection cuts that name out and reads date and line count
 * afresh from name and file. Both therefore need the same directory. Nothing is kept between
 * calls.
 */
#include "output/picture_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// The shortest name with room for the date and time fields: the automatic
// name's "DDMMYY-HHMM.BMP".
constexpr std::size_t kDatedNameLength = 15;
constexpr std::size_t kHeaderBytes = 78;
constexpr std::size_t kCyOffset = 22;

// Two characters at `pos` as a decimal number; 0 unless both are digits.
int Two_Digits(const std::string& name, std::size_t pos) {
  // The caller must ensure that pos + 1 lies inside the name; Parse_PictureName does so with its
  // length check.
  const char a = name[pos], b = name[pos + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
  return (a - '0') * 10 + (b - '0');
}

bool Is_AutomaticName(const std::string& name) {
  static constexpr char kPrefix[] = "MET";
  static constexpr char kSuffix[] = ".BMP";
  // Seven is the prefix plus the suffix, so the two cannot overlap and size() - 4 cannot wrap. The
  // middle is not checked: "METB-050396-1407.BMP" passes too.
  return name.size() >= 7 && name.compare(0, 3, kPrefix) == 0 && name.compare(name.size() - 4, 4, kSuffix) == 0;
}

std::string Join(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory == ".") return name;
  return (std::filesystem::path(directory) / name).string();
}

}  // namespace

bool Parse_PictureName(const std::string& name, DateTime& fields) {
  std::memset(&fields, 0, sizeof fields);  // the padding too: entries are compared and copied whole
  const std::size_t n = name.size();
  // The record is already zeroed, so callers that ignore the result still hold a defined date.
  if (n < kDatedNameLength) return false;
  // In "MET-050396-1407.BMP" n is 19, so the day is at 4, the month at 6, the year at 8, the hours
  // at 11 and the minutes at 13. Counting from the end keeps this right for a longer prefix such
  // as "METB-".
  fields.day = static_cast<std::uint8_t>(Two_Digits(name, n - 15));
  fields.month = static_cast<std::uint8_t>(Two_Digits(name, n - 13));
  fields.year = static_cast<std::uint16_t>(Two_Digits(name, n - 11));
  fields.hours = static_cast<std::uint8_t>(Two_Digits(name, n - 8));
  fields.minutes = static_cast<std::uint8_t>(Two_Digits(name, n - 6));
  return true;
}

std::uint32_t Read_PictureLineCount(const std::string& path) {
  // Without waiting, and only a regular file: a name of the list may stand
  // for a pipe or a terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 0;
  struct stat st {};
  // The type is asked of the open descriptor, so the answer holds for the very file read below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 0;
  }
  std::uint8_t head[kHeaderBytes] = {};
  std::size_t got = 0;
  // A read may deliver less than asked; the loop goes on until the buffer is full, the file ends
  // or a real error comes.
  while (got < sizeof head) {
    const ssize_t done = ::read(fd, head + got, sizeof head - got);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    got += static_cast<std::size_t>(done);
  }
  ::close(fd);
  if (got < kCyOffset + 4) return 0;
  std::uint32_t cy = 0;
  // Copied bytewise because offset 22 in a byte array need not be aligned for a 32-bit read.
  std::memcpy(&cy, head + kCyOffset, sizeof cy);
  return cy;
}

std::string Format_PictureLine(const DateTime& fields, std::uint32_t lineCount, const std::string& name) {
  // This call only measures, so a name of any length fits. Format and arguments must stay
  // identical to those of the second call, or the line is cut or padded.
  const int size = std::snprintf(nullptr, 0, "%02d.%02d.%2d  %02d:%02d Uhr  -  Zeilen:%4d  -  %s", fields.day,
                                 fields.month, fields.year, fields.hours, fields.minutes,
                                 static_cast<int>(lineCount), name.c_str());
  std::string line(static_cast<std::size_t>(size), '\0');
  std::snprintf(line.data(), line.size() + 1, "%02d.%02d.%2d  %02d:%02d Uhr  -  Zeilen:%4d  -  %s", fields.day,
                fields.month, fields.year, fields.hours, fields.minutes, static_cast<int>(lineCount),
                name.c_str());
  return line;
}

std::vector<std::string> Fill_PictureList(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(directory.empty() ? "." : directory, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    // A separate error code lets one unreadable entry be skipped without ending the loop, which
    // stops on ec.
    if (!it->is_regular_file(typeError)) continue;
    std::string name = it->path().filename().string();
    if (Is_AutomaticName(name)) names.push_back(std::move(name));
  }
  // Text order is not date order: "MET-010496-…" comes before "MET-020396-…".
  std::sort(names.begin(), names.end());

  std::vector<std::string> lines;
  lines.reserve(names.size());
  for (const std::string& name : names) {
    DateTime fields;
    Parse_PictureName(name, fields);
    lines.push_back(Format_PictureLine(fields, Read_PictureLineCount(Join(directory, name)), name));
  }
  return lines;
}

void Collect_Selection(const std::vector<std::string>& lines, const std::vector<int>& selectedRows,
                       PictureList& target, const std::string& directory) {
  std::vector<int> rows;
  for (int row : selectedRows) {
    if (row >= 0 && static_cast<std::size_t>(row) < lines.size()) rows.push_back(row);
  }
  // unique drops only neighbouring duplicates, so sorting must come first: rows 4, 1, 4 become 1,
  // 4.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

  for (int row : rows) {
    const std::string& line = lines[static_cast<std::size_t>(row)];
    // The name is the end of the line, and nothing before it holds an "M".
    const std::size_t start = line.find('M');
    if (start == std::string::npos) continue;
    const std::string name = line.substr(start);
    const std::string path = Join(directory, name);

    // Zeroing the entry sets the print options to 0 and supplies the terminator that strncpy
    // leaves out when it fills all 259 characters.
    PictureEntry entry{};
    Parse_PictureName(name, entry.startTime);
    entry.lineCount = Read_PictureLineCount(path);
    std::strncpy(entry.fileName, path.c_str(), sizeof entry.fileName - 1);
    entry.fromFile = 1;
    target.push_back(entry);
  }
}
