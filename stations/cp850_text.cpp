#include "stations/cp850_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// One conversion descriptor per call: iconv state is not thread-safe, and
// the texts are short, so opening it costs little next to the file I/O
// around it.
struct Converter {
  iconv_t cd;
  Converter(const char* to, const char* from) : cd(::iconv_open(to, from)) {}
  ~Converter() {
    if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// Length of the UTF-8 sequence that starts with `lead`, 1 for a byte that
// cannot start one (so a malformed byte is skipped on its own).
std::size_t Utf8_SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

}  // namespace

std::string Cp850_ToUtf8(const char* field, std::size_t fieldSize) {
  const std::size_t length = ::strnlen(field, fieldSize);
  std::string out;
  if (length == 0) return out;
  Converter conv("UTF-8", "CP850");
  if (!conv.ok()) return std::string(field, length);
  // Every CP850 byte has a UTF-8 form of at most three bytes.
  std::vector<char> buffer(length * 3 + 1);
  char* in = const_cast<char*>(field);
  std::size_t inLeft = length;
  char* outPtr = buffer.data();
  std::size_t outLeft = buffer.size();
  while (inLeft > 0) {
    if (::iconv(conv.cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
      // CP850 maps all 256 bytes; this only guards a broken converter.
      if (outLeft == 0) break;
      *outPtr++ = '?';
      --outLeft;
      ++in;
      --inLeft;
    }
  }
  out.assign(buffer.data(), static_cast<std::size_t>(outPtr - buffer.data()));
  return out;
}

std::size_t Utf8_ToCp850(const std::string& utf8, char* field, std::size_t fieldSize) {
  if (fieldSize == 0) return 0;
  std::memset(field, 0, fieldSize);
  const std::size_t room = fieldSize - 1;
  Converter conv("CP850", "UTF-8");
  std::size_t stored = 0;
  std::size_t pos = 0;
  // Character by character, so that the limit counts characters and an
  // unconvertible one costs exactly one '?'.
  while (pos < utf8.size() && stored < room) {
    const std::size_t length = Utf8_SequenceLength(static_cast<unsigned char>(utf8[pos]));
    char converted = '?';
    if (conv.ok() && pos + length <= utf8.size()) {
      char* in = const_cast<char*>(utf8.data() + pos);
      std::size_t inLeft = length;
      char out[4];
      char* outPtr = out;
      std::size_t outLeft = sizeof out;
      ::iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
      if (::iconv(conv.cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
          outPtr - out == 1) {
        converted = out[0];
      }
    }
    field[stored++] = converted;
    pos += length;
  }
  return stored;
}
