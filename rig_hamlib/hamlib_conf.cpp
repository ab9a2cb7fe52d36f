/*
 * Loads the driver's configuration file into memory and turns it into a HamlibConf.
 * Read_HamlibConf checks and reads the file, then passes the text to Parse_HamlibConf, which feeds
 * it line by line to Take_Line. Three flags carried from line to line catch repeated keys and a
 * missing model. The first bad line ends the parse.
 */
#include "rig_hamlib/hamlib_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr std::uint32_t kNoError = 0, kFileNotFound = 2, kAccessDenied = 5, kInvalidParameter = 87,
                        kBufferOverflow = 111;

// The '\r' among the blanks makes files with CRLF line ends work.
std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\f\v";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// A decimal number within [low, high], digits only.
bool Parse_Number(const std::string& text, long low, long high, long& out) {
  // Nine digits at most keep `value` below 2^31, so the sum cannot overflow even a 32-bit long.
  if (text.empty() || text.size() > 9) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return false;
  out = value;
  return true;
}

bool Take_Line(const std::string& rawLine, HamlibConf& conf, bool& haveModel, bool& haveDevice, bool& haveSpeed) {
  // Without a '#', find gives npos and substr takes the whole line.
  std::string line = rawLine.substr(0, rawLine.find('#'));
  line = Trim(line);
  if (line.empty()) return true;
  // Only the first '=' splits, so a value may itself contain one.
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  const std::string key = Trim(line.substr(0, equals));
  const std::string value = Trim(line.substr(equals + 1));
  if (value.empty()) return false;
  if (key == "model") {
    if (haveModel) return false;
    haveModel = true;
    return Parse_Number(value, 1, 99999999, conf.model);
  }
  if (key == "device") {
    if (haveDevice || value.size() > kHamlibDeviceMax) return false;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative where char
    // is signed.
    for (char c : value)
      if (static_cast<unsigned char>(c) < 0x20) return false;
    haveDevice = true;
    conf.device = value;
    return true;
  }
  if (key == "speed") {
    if (haveSpeed) return false;
    haveSpeed = true;
    return Parse_Number(value, 50, 4000000, conf.speed);
  }
  return false;
}

}  // namespace

bool Parse_HamlibConf(const std::string& text, HamlibConf& conf) {
  if (text.find('\0') != std::string::npos) return false;
  // Filled separately, so `conf` changes only once the whole text has passed.
  HamlibConf parsed;
  bool haveModel = false, haveDevice = false, haveSpeed = false;
  std::size_t start = 0;
  // With `<=`, a final newline yields one more empty line, which is accepted; `start` then becomes
  // size + 1 and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (!Take_Line(text.substr(start, end - start), parsed, haveModel, haveDevice, haveSpeed)) return false;
    start = end + 1;
  }
  if (!haveModel) return false;
  conf = parsed;
  return true;
}

std::uint32_t Read_HamlibConf(HamlibConf& conf) {
  // A fifo or a device under that name must not block the driver list.
  const int fd = ::open(kHamlibConfName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? kFileNotFound : kAccessDenied;
  struct stat info{};
  // Asks the open descriptor, not the name, so the check concerns the very file that is read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  if (static_cast<std::size_t>(info.st_size) > kHamlibConfMaxBytes) {
    ::close(fd);
    return kBufferOverflow;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return kAccessDenied;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kHamlibConfMaxBytes) {  // grew while we read it
      ::close(fd);
      return kBufferOverflow;
    }
  }
  ::close(fd);
  return Parse_HamlibConf(text, conf) ? kNoError : kInvalidParameter;
}
