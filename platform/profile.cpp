#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/file_replace.h"
#include "platform/return_codes.h"

namespace {

// The old profile service kept values below 64 KiB; a longer line cannot be
// one of ours and is skipped rather than read into memory piece by piece.
constexpr std::size_t kMaxValueBytes = 0xFFFF;
constexpr std::size_t kMaxLineBytes = 3 * kMaxValueBytes + 4096;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Pairs of hex digits separated by blanks; anything else makes the value
// unreadable and the whole line is dropped.
bool ParseHex(std::string_view text, std::vector<std::uint8_t>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    if (i + 2 < text.size() && text[i + 2] != ' ' && text[i + 2] != '\t') return false;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    i += 2;
  }
  return out.size() <= kMaxValueBytes;
}

// A name we could not read back as written (surrounding blanks are trimmed,
// line breaks end the line, '=' ends a key) is refused at the write instead
// of silently turning into another key at the next open.
bool StorableName(std::string_view name, bool isKey) {
  if (name.empty() || Trim(name).size() != name.size()) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (isKey && c == '=') return false;
  }
  return true;
}

enum class LineKind { blank, header, key, malformed };

// What one line is; a key line's key and value go into `prf`.
LineKind ParseLine(std::string_view line, Profile& prf, std::string& app, bool& inApp) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = Trim(line);
  if (line.empty()) return LineKind::blank;
  if (line.size() > kMaxLineBytes) return LineKind::malformed;
  if (line.front() == '[' && line.back() == ']') {
    const std::string_view name = Trim(line.substr(1, line.size() - 2));
    inApp = !name.empty();
    app.assign(name);
    return inApp ? LineKind::header : LineKind::malformed;
  }
  if (!inApp) return LineKind::malformed;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return LineKind::malformed;
  const std::string_view key = Trim(line.substr(0, eq));
  if (key.empty()) return LineKind::malformed;
  std::vector<std::uint8_t> value;
  if (!ParseHex(line.substr(eq + 1), value)) return LineKind::malformed;
  prf.apps[app][std::string(key)] = std::move(value);
  return LineKind::key;
}

// Calls `each` with the kind of every line of `text`.
template <typename Each>
void ParseText(std::string_view text, Profile& prf, Each each) {
  std::string_view rest(text);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);  // an editor's byte order mark
  std::string app;
  bool inApp = false;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    each(ParseLine(rest.substr(0, nl), prf, app, inApp));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

std::string Serialize(const Profile& prf) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  bool first = true;
  for (const auto& [app, keys] : prf.apps) {
    if (keys.empty()) continue;
    if (!first) text += '\n';
    first = false;
    text += '[';
    text += app;
    text += "]\n";
    for (const auto& [key, value] : keys) {
      text += key;
      text += " =";
      for (std::uint8_t b : value) {
        text += ' ';
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
      }
      text += '\n';
    }
  }
  return text;
}

}  // namespace

Profile* Profile_Open(const std::string& path, std::uint32_t* error) {
  if (error) *error = NO_ERROR;
  auto prf = std::make_unique<Profile>();
  prf->path = path;

  // A link may point at any file of the user's (a shell's start file): it is
  // read, but never replaced by profile text.
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) prf->foreign = true;

  // Without waiting: a pipe in the profile's place would hold the program
  // at its start for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return prf.release();
    if (error) *error = Os2_FromErrno(errno);
    return nullptr;
  }
  struct stat st {};
  std::uint32_t refusal = NO_ERROR;
  if (::fstat(fd, &st) != 0) {
    refusal = Os2_FromErrno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refusal = ERROR_ACCESS_DENIED;
  } else if (static_cast<std::uint64_t>(st.st_size) > kMaxProfileBytes) {
    refusal = ERROR_BUFFER_OVERFLOW;
  }
  if (refusal != NO_ERROR) {
    ::close(fd);
    if (error) *error = refusal;
    return nullptr;
  }
  std::string content;
  char chunk[65536];
  for (;;) {
    // A file that grows while we read it is held to the same limit.
    if (content.size() > kMaxProfileBytes) {
      ::close(fd);
      if (error) *error = ERROR_BUFFER_OVERFLOW;
      return nullptr;
    }
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      if (error) *error = Os2_FromErrno(err);
      return nullptr;
    }
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);

  if (!Profile_TextIsProfile(content)) {
    // Someone else's text: nothing in it is a setting of ours.
    prf->foreign = true;
    return prf.release();
  }
  Profile_Parse(content, *prf);
  return prf.release();
}

void Profile_Parse(std::string_view text, Profile& prf) {
  ParseText(text, prf, [](LineKind) {});
}

bool Profile_TextIsProfile(std::string_view text) {
  // Lines we cannot read are skipped in a profile, so they alone do not
  // make a file foreign; but a text without a single key under an
  // application header (a shell's start file, a letter) is no profile.
  Profile scratch;
  bool blank = true, keys = false;
  ParseText(text, scratch, [&](LineKind kind) {
    if (kind != LineKind::blank) blank = false;
    if (kind == LineKind::key) keys = true;
  });
  return blank || keys;
}

std::string Profile_Text(const Profile& prf) { return Serialize(prf); }

bool Profile_Query(const Profile* prf, const std::string& app, const std::string& key,
                   void* buffer, std::size_t& size) {
  if (!prf) return false;
  const auto a = prf->apps.find(app);
  if (a == prf->apps.end()) return false;
  const auto k = a->second.find(key);
  if (k == a->second.end()) return false;
  const std::size_t n = std::min(size, k->second.size());
  if (n > 0) {
    if (!buffer) return false;
    std::memcpy(buffer, k->second.data(), n);
  }
  size = n;
  return true;
}

bool Profile_QuerySize(const Profile* prf, const std::string& app, const std::string& key,
                       std::size_t& size) {
  if (!prf) return false;
  const auto a = prf->apps.find(app);
  if (a == prf->apps.end()) return false;
  const auto k = a->second.find(key);
  if (k == a->second.end()) return false;
  size = k->second.size();
  return true;
}

bool Profile_Write(Profile* prf, const std::string& app, const std::string& key,
                   const void* data, std::size_t size) {
  if (!prf || (size > 0 && !data) || size > kMaxValueBytes) return false;
  if (!StorableName(app, false) || !StorableName(key, true)) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::vector<std::uint8_t> value(bytes, bytes + size);
  auto& keys = prf->apps[app];
  const auto [slot, inserted] = keys.try_emplace(key);
  // Rewriting the same bytes leaves the file alone at the close.
  if (inserted || slot->second != value) prf->dirty = true;
  slot->second = std::move(value);
  return true;
}

std::uint32_t Profile_Close(Profile* prf) {
  if (!prf) return ERROR_INVALID_HANDLE;
  std::unique_ptr<Profile> owned(prf);
  if (!owned->dirty) return NO_ERROR;
  if (owned->foreign) return ERROR_ACCESS_DENIED;
  const std::string text = Serialize(*owned);
  return Replace_File(owned->path, text.data(), text.size());
}
