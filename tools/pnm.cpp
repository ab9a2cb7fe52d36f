// PBM and PGM images: reading (plain and raw forms) and writing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "tools/siggen.h"

namespace {

constexpr int kMaxSide = 65535;
// 2^28 pixels: a 16384 x 16384 picture just fits. This also bounds the one-byte-per-pixel buffer
// that Parse_Pnm allocates from the header values.
constexpr std::uint64_t kMaxPixels = 1ULL << 28;
// A plain PGM of kMaxPixels takes at most this many bytes of digits and
// blanks; anything bigger is no picture we would take.
constexpr std::uint64_t kMaxPnmBytes = 256ULL << 20;

// A cursor over bytes it does not own; data, name and error must outlive it. The header parser and
// the four raster readers share one reader, so each carries on where the last one stopped. pos
// never passes size, so size - pos cannot wrap around.
struct PnmReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  const std::string& name;
  std::string& error;

  // Writes into the caller's error string and returns false, so that a caller can report and leave
  // with a single return statement.
  bool Fail(const std::string& what) {
    error = name + ": " + what;
    return false;
  }

  static bool Is_Space(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }

  // Skips white space and comments ('#' to the end of the line).
  void Skip_Blanks() {
    while (pos < size) {
      if (Is_Space(data[pos])) {
        ++pos;
      } else if (data[pos] == '#') {
        while (pos < size && data[pos] != '\n' && data[pos] != '\r') ++pos;
      } else {
        break;
      }
    }
  }

  // A decimal number of the header or of a plain raster. limit bounds it so
  // that a long digit string cannot overflow.
  bool Number(const char* what, std::uint32_t limit, std::uint32_t& out) {
    Skip_Blanks();
    // Looked at before data[pos] is read, since the blanks may have run up to the end of the data.
    if (pos >= size) return Fail(std::string("file ends before the ") + what);
    if (data[pos] < '0' || data[pos] > '9') return Fail(std::string("bad ") + what + " (not a number)");
    std::uint64_t v = 0;
    while (pos < size && data[pos] >= '0' && data[pos] <= '9') {
      v = v * 10 + (data[pos] - '0');
      // Tested after each digit, so v stays far below the range of 64 bits whatever the length of
      // the digit string. Leading zeros do no harm.
      if (v > limit) return Fail(std::string(what) + " too large (above " + std::to_string(limit) + ")");
      ++pos;
    }
    // A number must end at white space, a comment or the end of the data: "12#x" gives 12, "12a"
    // is refused.
    if (pos < size && !Is_Space(data[pos]) && data[pos] != '#')
      return Fail(std::string("bad ") + what + " (not a number)");
    out = static_cast<std::uint32_t>(v);
    return true;
  }
};

// Maps 0..maxval to 0..255, rounding to nearest by adding half the divisor: v = 50 of maxval 100
// gives (12750 + 50) / 100 = 128. maxval must not be 0, and v must not exceed it or the cast would
// wrap; the callers check v first.
std::uint8_t Scale(std::uint32_t v, std::uint32_t maxval) {
  return static_cast<std::uint8_t>((v * 255ULL + maxval / 2) / maxval);
}

bool Read_Plain_Bits(PnmReader& r, GreyImage& out) {
  // P1 digits need no separators, so read one character at a time.
  for (std::uint8_t& px : out.pixels) {
    r.Skip_Blanks();
    if (r.pos >= r.size) return r.Fail("image data end early");
    const std::uint8_t c = r.data[r.pos++];
    if (c != '0' && c != '1') return r.Fail("bad pixel in the image data (only 0 and 1 allowed)");
    // In a PBM a 1 is black, the reverse of the grey scale, where 0 is black.
    px = c == '1' ? 0 : 255;
  }
  return true;
}

bool Read_Plain_Grey(PnmReader& r, GreyImage& out, std::uint32_t maxval) {
  for (std::uint8_t& px : out.pixels) {
    std::uint32_t v;
    r.Skip_Blanks();
    // Checked here although Number also notices the end, so that a short raster gives the same
    // message in all four forms.
    if (r.pos >= r.size) return r.Fail("image data end early");
    if (!r.Number("sample value", 65535, v)) return false;
    if (v > maxval)
      return r.Fail("sample value " + std::to_string(v) + " above maxval " + std::to_string(maxval));
    px = Scale(v, maxval);
  }
  return true;
}

bool Read_Raw_Bits(PnmReader& r, GreyImage& out) {
  // Rows are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes, and the last 6
  // bits are ignored.
  const std::size_t rowBytes = (static_cast<std::size_t>(out.width) + 7) / 8;
  // One check for the whole raster up front; the loops below index without further tests. Bytes
  // beyond the raster are ignored.
  if (r.size - r.pos < rowBytes * out.height) return r.Fail("image data end early");
  for (int y = 0; y < out.height; ++y) {
    // The leftmost pixel is the highest bit: x = 9 is bit 6 of row[1].
    const std::uint8_t* row = r.data + r.pos + y * rowBytes;
    for (int x = 0; x < out.width; ++x)
      out.pixels[static_cast<std::size_t>(y) * out.width + x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
  }
  return true;
}

bool Read_Raw_Grey(PnmReader& r, GreyImage& out, std::uint32_t maxval) {
  // Above 255 a sample takes two bytes, high byte first: 0x01 0x2C is 300.
  const std::size_t bytes = maxval > 255 ? 2 : 1;
  if (r.size - r.pos < out.pixels.size() * bytes) return r.Fail("image data end early");
  const std::uint8_t* p = r.data + r.pos;
  for (std::uint8_t& px : out.pixels) {
    const std::uint32_t v = bytes == 2 ? (p[0] << 8 | p[1]) : p[0];
    p += bytes;
    if (v > maxval)
      return r.Fail("sample value " + std::to_string(v) + " above maxval " + std::to_string(maxval));
    px = Scale(v, maxval);
  }
  return true;
}

}  // namespace

bool Parse_Pnm(const std::uint8_t* data, std::size_t size, const std::string& name, GreyImage& out,
               std::string& error) {
  PnmReader r{data, size, 0, name, error};
  // The size is tested first, so that empty input never touches data[0].
  if (size < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '5' || data[1] == '3')
    return r.Fail("not a PBM or PGM file (it must begin with P1, P2, P4 or P5)");
  const char kind = static_cast<char>(data[1]);
  r.pos = 2;
  // Without this test "P15 20" would pass as a P1 file with a width of 5.
  if (r.pos < size && !PnmReader::Is_Space(data[r.pos]) && data[r.pos] != '#')
    return r.Fail("not a PBM or PGM file (it must begin with P1, P2, P4 or P5)");
  std::uint32_t width, height, maxval = 1;
  if (!r.Number("width", kMaxSide, width) || !r.Number("height", kMaxSide, height)) return false;
  if (width == 0 || height == 0) return r.Fail("width and height must be at least 1");
  if (static_cast<std::uint64_t>(width) * height > kMaxPixels)
    return r.Fail("picture too large (more than 256 M pixels)");
  // Bitmaps have no maxval field; reading one would swallow the start of their raster.
  const bool grey = kind == '2' || kind == '5';
  if (grey) {
    if (!r.Number("maxval", 65535, maxval)) return false;
    if (maxval == 0) return r.Fail("maxval must be 1 to 65535");
  }
  if (kind == '4' || kind == '5') {
    // Exactly one white-space character separates the header from the data.
    if (r.pos >= size) return r.Fail("image data end early");
    if (!PnmReader::Is_Space(data[r.pos])) return r.Fail("bad header (no white space before the data)");
    // Skip_Blanks must not be used here: a first sample of 0x20 or 0x23 would be taken for a blank
    // or a comment.
    ++r.pos;
  }
  // Decoded into a local image, so out keeps its old content when any step fails. The raster
  // readers rely on pixels having its full size already.
  GreyImage img;
  img.width = static_cast<int>(width);
  img.height = static_cast<int>(height);
  img.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  bool ok = false;
  switch (kind) {
    case '1': ok = Read_Plain_Bits(r, img); break;
    case '2': ok = Read_Plain_Grey(r, img, maxval); break;
    case '4': ok = Read_Raw_Bits(r, img); break;
    case '5': ok = Read_Raw_Grey(r, img, maxval); break;
  }
  if (!ok) return false;
  out = std::move(img);
  return true;
}

bool Read_Pnm(const std::string& path, GreyImage& out, std::string& error) {
  // Without waiting, and only a regular file of a sane size: a pipe or a
  // device named by mistake must not hold the generator.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": cannot open the file (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxPnmBytes) {
    ::close(fd);
    error = path + (S_ISREG(st.st_mode) ? ": larger than 256 MiB, not a picture for a chart" : ": not a regular file");
    return false;
  }
  // The size is fixed here; bytes added to the file later are not read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  bool failed = false;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    // A read interrupted by a signal is tried again and is no failure.
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the end of the file, which ends the loop without counting as an error;
    // Parse_Pnm then judges whether enough arrived.
    failed = n < 0;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) {
    error = path + ": cannot read the file";
    return false;
  }
  bytes.resize(got);  // a file that shrank while we read it
  return Parse_Pnm(bytes.data(), bytes.size(), path, out, error);
}

std::vector<std::uint8_t> Encode_Pnm(const GreyImage& image, PnmKind kind) {
  // Indexed by the value of PnmKind, so the order must match its enumerators.
  static const char* const magic[] = {"P1", "P2", "P4", "P5"};
  std::string head = std::string(magic[static_cast<int>(kind)]) + "\n" +
                     std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
  if (kind == PnmKind::PgmAscii || kind == PnmKind::PgmRaw) head += "255\n";
  std::vector<std::uint8_t> out(head.begin(), head.end());
  // No bounds check: pixels must hold width * height values.
  const auto at = [&image](int x, int y) { return image.pixels[static_cast<std::size_t>(y) * image.width + x]; };
  for (int y = 0; y < image.height; ++y) {
    switch (kind) {
      case PnmKind::PbmAscii:
      case PnmKind::PgmAscii: {
        // Plain files keep their lines below 70 characters.
        std::string line;
        for (int x = 0; x < image.width; ++x) {
          const std::string v = kind == PnmKind::PbmAscii ? (at(x, y) < 128 ? "1" : "0")
                                                          : std::to_string(at(x, y));
          // The 1 is the blank between values. With three-digit values 17 fit (67 characters), as
          // an 18th would make 71. Each image row also starts a new text line.
          if (!line.empty() && line.size() + 1 + v.size() > 69) {
            out.insert(out.end(), line.begin(), line.end());
            out.push_back('\n');
            line.clear();
          }
          if (!line.empty()) line += ' ';
          line += v;
        }
        out.insert(out.end(), line.begin(), line.end());
        out.push_back('\n');
        break;
      }
      case PnmKind::PbmRaw: {
        std::uint8_t byte = 0;
        for (int x = 0; x < image.width; ++x) {
          if (at(x, y) < 128) byte |= static_cast<std::uint8_t>(0x80 >> (x % 8));
          // A byte goes out when full or at the end of the row, so a width of 10 gives two bytes,
          // the second with its low 6 bits 0. Read_Raw_Bits expects this padding.
          if (x % 8 == 7 || x == image.width - 1) {
            out.push_back(byte);
            byte = 0;
          }
        }
        break;
      }
      case PnmKind::PgmRaw:
        for (int x = 0; x < image.width; ++x) out.push_back(at(x, y));
        break;
    }
  }
  return out;
}

bool Write_Pnm(const std::string& path, const GreyImage& image, PnmKind kind, std::string& error) {
  const std::vector<std::uint8_t> bytes = Encode_Pnm(image, kind);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = path + ": cannot create the file";
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered bytes may reach the disk only at fclose, so a full disk can show first here. It is
  // called even after a short write, to release the file.
  if (std::fclose(file) != 0) ok = false;
  if (!ok) error = path + ": writing failed (disk full?)";
  return ok;
}
