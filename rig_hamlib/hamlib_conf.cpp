/*
 * Turns configuration text into a HamlibConf and back, and moves such text to and from disk with
 * failures reported as system return codes. On the way in, Read_HamlibConf limits the size,
 * Parse_HamlibConf cuts the text into lines and Take_Line judges each of them; one bad line
 * rejects the whole text. The way out takes two calls: Format_HamlibConf builds the text and
 * Write_HamlibConf stores it as given, without parsing it.
 */
#include "rig_hamlib/hamlib_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr std::uint32_t kNoError = 0, kFileNotFound = 2, kAccessDenied = 5, kGeneralFailure = 31,
                        kInvalidParameter = 87, kBufferOverflow = 111, kDiskFull = 112;
// More tokens than any backend has are no configuration but a mistake.
constexpr std::size_t kMaxTokens = 64;

// Refuses control characters such as a tab inside a value. The cast in the loop matters where char
// is signed: UTF-8 bytes from 0x80 up would otherwise be negative and count as control characters.
bool Is_PlainText(const std::string& value) {
  if (value.size() > kHamlibDeviceMax) return false;
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

std::string Trim(const std::string& text) {
  // The '\r' lets files with CRLF line ends through, since lines are cut at '\n' alone.
  const char* blanks = " \t\r\f\v";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// A decimal number within [low, high], digits only.
bool Parse_Number(const std::string& text, long low, long high, long& out) {
  // Nine digits, at most 999999999, fit even a 32-bit long, so the sum below cannot overflow.
  // Leading zeros count too: "0000019200" has ten digits and is refused.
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

// The three flags belong to the caller and last for the whole text, which is how a second "model"
// line is noticed.
bool Take_Line(const std::string& rawLine, HamlibConf& conf, bool& haveModel, bool& haveDevice, bool& haveSpeed) {
  // The comment goes before the line is split, so no value can hold a '#'. Without one, find gives
  // npos and substr keeps the full line.
  std::string line = rawLine.substr(0, rawLine.find('#'));
  line = Trim(line);
  if (line.empty()) return true;
  // Only the first '=' separates: "x = a=b" gives the key "x" and the value "a=b".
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
    if (haveDevice || !Is_PlainText(value)) return false;
    haveDevice = true;
    conf.device = value;
    return true;
  }
  if (key == "speed") {
    if (haveSpeed) return false;
    haveSpeed = true;
    return Parse_Number(value, 50, 4000000, conf.speed);
  }
  if (!Is_HamlibTokenKey(key) || !Is_PlainText(value) || conf.tokens.size() >= kMaxTokens) return false;
  for (const auto& token : conf.tokens)
    if (token.first == key) return false;
  conf.tokens.emplace_back(key, value);
  return true;
}

std::uint32_t Code_ForErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return kAccessDenied;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    default: return kGeneralFailure;
  }
}

bool Write_All(int fd, const std::string& text) {
  std::size_t done = 0;
  // write may take only part of the text, so each round goes on at `done`. A result of 0 counts as
  // failure, which keeps the loop from running forever.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool Is_HamlibTokenKey(const std::string& key) {
  if (key.empty() || key.size() > 64 || key == "model" || key == "device" || key == "speed") return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string Format_HamlibConf(const HamlibConf& conf) {
  std::string text = "# Hamlib rig of KIVO's receiver control (rig_hamlib.so)\n";
  text += "model = " + std::to_string(conf.model) + "\n";
  // An unset device or speed must be left out: Take_Line refuses an empty value and any speed
  // below 50, so writing them would make the file invalid.
  if (!conf.device.empty()) text += "device = " + conf.device + "\n";
  if (conf.speed != 0) text += "speed = " + std::to_string(conf.speed) + "\n";
  for (const auto& token : conf.tokens) text += token.first + " = " + token.second + "\n";
  return text;
}

std::string Hamlib_RigLabel(const HamlibConf& conf, const char* maker, const char* model) {
  // This model is named by its address, "rigctld localhost:4532" without a device. Below, null
  // names become "", as a std::string must not be built from a null pointer.
  if (conf.model == kHamlibNetRigctl)
    return std::string("rigctld ") + (conf.device.empty() ? kHamlibNetDefault : conf.device.c_str());
  std::string label = std::string(maker != nullptr ? maker : "") + " " + (model != nullptr ? model : "");
  if (!conf.device.empty()) label += " an " + conf.device;
  return label;
}

std::uint32_t Write_HamlibConf(const std::string& text) {
  const std::string temporary = std::string(kHamlibConfName) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Code_ForErrno(errno);
  bool ok = Write_All(fd, text);
  // Saved at once, because the later close and unlink may change errno. It is used only when a
  // step failed.
  int error = errno;
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  // close stands first in the condition so that it runs after a failure too; its own error counts
  // only if none came before.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && std::rename(temporary.c_str(), kHamlibConfName) != 0) {
    ok = false;
    error = errno;
  }
  if (ok) return kNoError;
  ::unlink(temporary.c_str());
  return Code_ForErrno(error);
}

bool Parse_HamlibConf(const std::string& text, HamlibConf& conf) {
  // Refused even within a comment, where Take_Line would not notice it.
  if (text.find('\0') != std::string::npos) return false;
  // Filled separately, so `conf` changes only once every line has passed and a model was found.
  HamlibConf parsed;
  bool haveModel = false, haveDevice = false, haveSpeed = false;
  std::size_t start = 0;
  // The "<=" gives the text after the last newline its turn, even if empty. "model = 2\n" has 10
  // bytes: the second round starts at 10 with a blank line, then 11 ends the loop.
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
  // Asks about the open descriptor, not the name, so the file checked is the file read.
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
