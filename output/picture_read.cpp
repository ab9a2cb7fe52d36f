/*
 * Checks a picture file against its header and reads it into memory. Read_PictureFile opens the
 * path and hands the descriptor to Read_PictureDescriptor, which reads header, colour table and
 * rows in file order, so the descriptor must stand at the start of the file. System errors come
 * back as errno values, unsuitable content as -1 with a sentence for the user.
 */
#include "output/picture_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/bitmap_file.h"

namespace {

constexpr const char* kTextNotKivo = "Es können nur KIVO-Bilder geladen werden!";
constexpr const char* kTextDamagedHeader =
    "Der Kopf dieser Bilddatei ist beschädigt. Das Bild kann nicht geladen werden!";
constexpr const char* kTextDepth =
    "Diese Bilddatei hat %u Bit pro Bildpunkt. Geladen werden können nur Bilder mit 1, 4 oder 8 Bit!";
constexpr const char* kTextSize =
    "Dieses Bild ist %u Punkte breit und %u Zeilen hoch. Geladen werden können Bilder bis %u Punkte "
    "Breite und %d Zeilen Höhe!";
constexpr const char* kTextTruncated =
    "Die Bilddatei ist kürzer, als ihr Kopf angibt. Das Bild kann nicht geladen werden!";

// End of file is no error here: the result is 0 with got below size, so callers must compare the
// two. Short reads and interrupted calls are continued.
int Read_Full(int fd, std::uint8_t* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t done = ::read(fd, data + got, size - got);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (done == 0) break;
    got += static_cast<std::size_t>(done);
  }
  return 0;
}

int Refuse(std::string& refusal, const std::string& text) {
  refusal = text;
  return -1;
}

}  // namespace

// On failure picture may already hold a new colour table or new rows, so only a result of 0 makes
// it usable. refusal is written only together with -1.
int Read_PictureDescriptor(int fd, std::int32_t maxLines, PictureFile& picture, std::string& refusal) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  // A fifo or a device would have us wait or read without end.
  if (!S_ISREG(st.st_mode)) return EACCES;

  std::uint8_t head[kPictureHeaderBytes] = {};
  std::size_t got = 0;
  if (int err = Read_Full(fd, head, sizeof head, got)) return err;
  BITMAPFILEHEADER2 file{};
  BITMAPINFOHEADER2 info{};
  std::memcpy(&file, head, sizeof file);
  std::memcpy(&info, head + sizeof file, sizeof info);
  // The zeroed head gives the copies above defined contents for a short file too. The identifier
  // is tested before the other header fields, so that a foreign bitmap is called foreign and not
  // damaged.
  if (got < sizeof head || info.ulIdentifier != kPictureIdentifier) return Refuse(refusal, kTextNotKivo);

  char text[256];
  if (file.usType != kBitmapFileType || info.cbFix != sizeof(BITMAPINFOHEADER2) || info.cPlanes != 1 ||
      info.ulCompression != 0) {
    return Refuse(refusal, kTextDamagedHeader);
  }
  const std::uint32_t depth = info.cBitCount;
  if (depth != 1 && depth != 4 && depth != 8) {
    std::snprintf(text, sizeof text, kTextDepth, static_cast<unsigned>(depth));
    return Refuse(refusal, text);
  }
  // maxLines is tested before the cast, since -1 would turn into 4294967295 and let any height
  // pass.
  if (info.cx == 0 || info.cx > kMaxPictureWidth || info.cy == 0 || maxLines <= 0 ||
      info.cy > static_cast<std::uint32_t>(maxLines)) {
    std::snprintf(text, sizeof text, kTextSize, static_cast<unsigned>(info.cx), static_cast<unsigned>(info.cy),
                  static_cast<unsigned>(kMaxPictureWidth), static_cast<int>(std::max(maxLines, 0)));
    return Refuse(refusal, text);
  }
  // We write the rows right behind the colour table, so any other offset
  // means the file is not what its header claims.
  const std::uint32_t colours = 1u << depth;
  if (file.offBits != kPictureHeaderBytes + 4 * colours) return Refuse(refusal, kTextDamagedHeader);

  // Rows are padded to whole 32-bit words.
  const std::size_t rowBytes = ((std::size_t{depth} * info.cx + 31) / 32) * 4;
  const std::uint64_t needed = std::uint64_t{file.offBits} + std::uint64_t{info.cy} * rowBytes;
  // This has to come before the resize below: a header claiming more than the file holds is
  // refused before memory is taken for it. A longer file is accepted.
  if (static_cast<std::uint64_t>(st.st_size) < needed) return Refuse(refusal, kTextTruncated);

  const std::size_t tableBytes = 4 * colours;
  if (int err = Read_Full(fd, reinterpret_cast<std::uint8_t*>(picture.colours), tableBytes, got)) return err;
  if (got < tableBytes) return Refuse(refusal, kTextTruncated);
  picture.rows.resize(static_cast<std::size_t>(info.cy) * rowBytes);
  if (int err = Read_Full(fd, picture.rows.data(), picture.rows.size(), got)) return err;
  if (got < picture.rows.size()) return Refuse(refusal, kTextTruncated);  // shortened while we read it
  picture.cx = info.cx;
  picture.cy = info.cy;
  picture.depth = depth;
  picture.rowBytes = rowBytes;
  return 0;
}

int Read_PictureFile(const std::string& path, std::int32_t maxLines, PictureFile& picture, std::string& refusal) {
  // Read only, and without waiting: a pipe or a terminal must neither hold
  // us nor have its lines changed by the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = Read_PictureDescriptor(fd, maxLines, picture, refusal);
  ::close(fd);
  return result;
}
