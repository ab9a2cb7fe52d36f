#include "output/bitmap_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "config/records.h"
#include "output/picture_state.h"
#include "platform/crit_sec.h"
#include "platform/return_codes.h"
#include "resources/string_table.h"
#include "shell/error_reports.h"
#include "shell/ui.h"

namespace {

// Refusals of the loader that are not system errors get a box of their own.
constexpr const char* kRefusalCaption = "KIVO für OS/2";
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

// Menu items and control-bar buttons the open command enables.
constexpr int kFileAndViewItems[] = {200, 201, 202, 300, 301, 302, 303, 304, 305, 306, 307};
constexpr int kMenuSave = 201;
constexpr int kMenuPrint = 204;
constexpr int kBarSave = 9801;
constexpr int kBarPrint = 9802;

// Closes a descriptor on every path out of a function.
struct FileHandle {
  int fd = -1;
  FileHandle() = default;
  explicit FileHandle(int f) : fd(f) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and returns the errno of a failed close (0 if it worked).
  int Close() {
    if (fd < 0) return 0;
    const int rc = ::close(fd);
    fd = -1;
    return rc == 0 ? 0 : errno;
  }
};

// Writes all `size` bytes; returns 0 or the errno of the failing write.
int Write_All(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (done == 0) return EIO;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return 0;
}

// Reads up to `size` bytes, stopping early only at the end of the file.
// Returns the bytes read in `got`; the result is 0 or the errno of a failed
// read.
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

std::string Format_Name(const char* format, int a, int b, int c, int d, int e = 0) {
  char name[32];
  std::snprintf(name, sizeof name, format, a, b, c, d, e);
  return name;
}

void Show_Refusal(const std::string& text) {
  // Like the error reports: the reception threads stand still while the
  // box is open and no second box can appear.
  CritSecGuard section;
  Show_ErrorBox(kRefusalCaption, text);
}

// The DOS error report for a failed system call; the caller gives up.
int Report_Errno(int err) {
  Dos_Error_Report(Os2_FromErrno(err));
  return 1;
}

// A fresh temporary file beside `target`, created exclusively with the
// usual permissions (0666 less the umask). Returns the descriptor or −1 with
// errno set.
int Create_TempBeside(const std::filesystem::path& target, std::string& tempPath) {
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::random_device seed;
  std::minstd_rand next(seed() ^ static_cast<unsigned>(::getpid()));
  for (int attempt = 0; attempt < 32; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".kivo-save-%08x.tmp", static_cast<unsigned>(next()));
    tempPath = (dir / name).string();
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The 78 bytes in front of the colour table.
void Build_Header(std::uint8_t out[kPictureHeaderBytes], std::uint32_t bitsPerPixel, std::uint32_t cx,
                  std::uint32_t cy) {
  BITMAPFILEHEADER2 file{};
  file.usType = kBitmapFileType;
  file.cbSize = kPictureHeaderBytes;
  file.offBits = Picture_OffBits(bitsPerPixel);

  // The values the image store's format carries, with the file's own size
  // and our identifier. Built here rather than copied so that a format block
  // changed during a run (the drum speed sets its cx) cannot leak into the
  // file.
  BITMAPINFOHEADER2 info{};
  info.cbFix = sizeof(BITMAPINFOHEADER2);
  info.cx = cx;
  info.cy = cy;
  info.cPlanes = 1;
  info.cBitCount = static_cast<std::uint16_t>(bitsPerPixel);
  info.cxResolution = info.cyResolution = 70;
  info.cclrUsed = info.cclrImportant = 1u << bitsPerPixel;
  info.ulIdentifier = kPictureIdentifier;

  std::memcpy(out, &file, sizeof file);
  std::memcpy(out + sizeof file, &info, sizeof info);
}

// Writes the whole file to `fd`; returns 0 or the errno of the failure.
int Write_Contents(int fd, const ImageStore& store, std::uint32_t cx, std::uint32_t lines) {
  const std::uint32_t depth = store.bitsPerPixel;
  std::uint8_t head[kPictureHeaderBytes];
  Build_Header(head, depth, cx, lines);
  if (int err = Write_All(fd, head, sizeof head)) return err;

  RGB2 colours[256];
  const std::uint32_t count = Bitmap_Palette(store, colours);
  if (count != (1u << depth)) return EINVAL;
  if (int err = Write_All(fd, reinterpret_cast<const std::uint8_t*>(colours), count * sizeof(RGB2))) return err;

  // The bits buffer holds the rows at the bitmap's pitch; the file wants
  // them at the shorter pitch of cx pixels. Closing the gaps in place gives
  // one block the system can write in one go.
  const std::size_t pitch = static_cast<std::size_t>(store.scanBytes);
  const std::size_t rowBytes = static_cast<std::size_t>(Scan_Bytes(depth, cx));
  std::uint8_t* bits = store.bitsBase;
  for (std::uint32_t i = 1; i < lines && rowBytes < pitch; ++i) {
    std::memmove(bits + i * rowBytes, bits + i * pitch, rowBytes);
  }
  return Write_All(fd, bits, static_cast<std::size_t>(lines) * rowBytes);
}

// Saves under `name`, falling back to the short name once when the file
// system refuses `name` as too long. Reports a failure; sets the saved flag
// only when the file is complete.
int Save_Named(const std::string& name, std::uint32_t lineCount, const DateTime& start) {
  currentFileName = name;
  int err = Write_ImageFile(currentFileName, lineCount);
  if (err == ENAMETOOLONG) {
    currentFileName = Short_FileName(start);
    err = Write_ImageFile(currentFileName, lineCount);
  }
  if (err != 0) {
    Dos_Error_Report(Os2_FromErrno(err));
    return 0;
  }
  pictureSaved = true;
  return 1;
}

bool Store_CanSave(const ImageStore& store) {
  return store.bitmap && store.bitsBase && store.height > 0 && store.displayWidth.load() > 0;
}

// What the loader takes from a checked file.
struct CheckedPicture {
  std::uint32_t cx = 0;
  std::uint32_t cy = 0;
  std::uint32_t depth = 0;
  std::size_t rowBytes = 0;
  std::vector<std::uint8_t> rows;  // cy rows of rowBytes, lowest line first
};

// Reads and checks the whole file. Returns 0 when `picture` is complete,
// otherwise 1 after the refusal or the failure has been reported.
int Read_Checked(int fd, std::int32_t storeHeight, CheckedPicture& picture) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Report_Errno(errno);
  // A fifo or a device would have us wait or read without end.
  if (!S_ISREG(st.st_mode)) return Report_Errno(EACCES);

  std::uint8_t head[kPictureHeaderBytes] = {};
  std::size_t got = 0;
  if (int err = Read_Full(fd, head, sizeof head, got)) return Report_Errno(err);
  BITMAPFILEHEADER2 file{};
  BITMAPINFOHEADER2 info{};
  std::memcpy(&file, head, sizeof file);
  std::memcpy(&info, head + sizeof file, sizeof info);
  if (got < sizeof head || info.ulIdentifier != kPictureIdentifier) {
    Show_Refusal(kTextNotKivo);
    return 1;
  }

  char text[256];
  if (file.usType != kBitmapFileType || info.cbFix != sizeof(BITMAPINFOHEADER2) || info.cPlanes != 1 ||
      info.ulCompression != 0) {
    Show_Refusal(kTextDamagedHeader);
    return 1;
  }
  const std::uint32_t depth = info.cBitCount;
  if (depth != 1 && depth != 4 && depth != 8) {
    std::snprintf(text, sizeof text, kTextDepth, static_cast<unsigned>(depth));
    Show_Refusal(text);
    return 1;
  }
  if (info.cx == 0 || info.cx > kMaxPictureWidth || info.cy == 0 || storeHeight <= 0 ||
      info.cy > static_cast<std::uint32_t>(storeHeight)) {
    std::snprintf(text, sizeof text, kTextSize, static_cast<unsigned>(info.cx), static_cast<unsigned>(info.cy),
                  static_cast<unsigned>(kMaxPictureWidth), static_cast<int>(std::max(storeHeight, 0)));
    Show_Refusal(text);
    return 1;
  }
  // We write the rows right behind the colour table, so any other offset
  // means the file is not what its header claims.
  if (file.offBits != Picture_OffBits(depth)) {
    Show_Refusal(kTextDamagedHeader);
    return 1;
  }

  const std::size_t rowBytes = static_cast<std::size_t>(Scan_Bytes(depth, info.cx));
  const std::uint64_t needed = std::uint64_t{file.offBits} + std::uint64_t{info.cy} * rowBytes;
  if (static_cast<std::uint64_t>(st.st_size) < needed) {
    Show_Refusal(kTextTruncated);
    return 1;
  }

  // The file's colour table is not used (the store keeps its own), but it
  // has to be there.
  std::uint8_t table[4 * 256];
  const std::size_t tableBytes = file.offBits - kPictureHeaderBytes;
  if (int err = Read_Full(fd, table, tableBytes, got)) return Report_Errno(err);
  if (got < tableBytes) {
    Show_Refusal(kTextTruncated);
    return 1;
  }
  picture.rows.resize(static_cast<std::size_t>(info.cy) * rowBytes);
  if (int err = Read_Full(fd, picture.rows.data(), picture.rows.size(), got)) {
    return Report_Errno(err);
  }
  if (got < picture.rows.size()) {  // shortened while we read it
    Show_Refusal(kTextTruncated);
    return 1;
  }
  picture.cx = info.cx;
  picture.cy = info.cy;
  picture.depth = depth;
  picture.rowBytes = rowBytes;
  return 0;
}

// Puts a checked picture into the image store. Returns 0, or 1 when the
// bitmap could not be re-created (reported by Init_Bitmaps).
int Install_Picture(ImageStore& store, const CheckedPicture& picture) {
  const std::uint32_t colours = 1u << picture.depth;
  store.colourCount = static_cast<std::int32_t>(colours);
  store.lineCount.store(picture.cy, std::memory_order_relaxed);

  if (!store.bitmap || picture.cx > store.width || picture.depth != store.bitsPerPixel) {
    // Never narrower than before: the width is also the converter's sample
    // rate, and a narrow file of another depth must not shrink the bitmap
    // the next reception writes into.
    store.width = std::max(store.width, picture.cx);
    store.bitsPerPixel = picture.depth;
    Delete_Bitmaps(store);
    if (!Init_Bitmaps(store)) return 1;
    Load_DitherMatrix(store.colourCount);
  }
  // The store's own colours for this depth; the file's table is ignored.
  const RGB2* table = picture.depth == 1 ? blackWhiteTable : colourTable;
  std::copy(table, table + colours, store.formatBlock.argbColor);
  store.formatBlockSize = 68 + 4 * colours;
  Set_DisplayWidth(store, picture.cx);

  Erase_Bitmap(store);
  Set_BitmapRows(store, store.height - static_cast<std::int32_t>(picture.cy), static_cast<std::int32_t>(picture.cy),
                 picture.cx, picture.rows.data(), picture.rowBytes);
  store.bitsCursor = store.bitsBase;
  return 0;
}

}  // namespace

std::uint32_t Picture_OffBits(std::uint32_t bitsPerPixel) {
  return kPictureHeaderBytes + 4u * (1u << bitsPerPixel);
}

std::string Automatic_FileName(const DateTime& start) {
  return Format_Name("MET-%02d%02d%02d-%02d%02d.BMP", start.day, start.month, start.year % 100, start.hours,
                     start.minutes);
}

std::string Short_FileName(const DateTime& start) {
  return Format_Name("%02d%02d%02d%02d.BMP", start.day, start.month, start.hours, start.minutes);
}

int Save_Picture(std::uint32_t lineCount, const DateTime& start) {
  if (lineCount == 0 || !Store_CanSave(imageStore)) return 0;
  return Save_Named(Automatic_FileName(start), lineCount, start);
}

int Save_PictureAs(std::uint32_t lineCount, const std::string& path, const DateTime& start) {
  if (lineCount == 0 || !Store_CanSave(imageStore)) return 0;
  Menu_Enable(kMenuSave, true);
  return Save_Named(path, lineCount, start);
}

int Write_ImageFile(const std::string& path, std::uint32_t lineCount) {
  ImageStore& store = imageStore;
  Pane_SetText(kStatusPane, String_Text(kStringSaving));
  if (!Store_CanSave(store) || lineCount == 0) return EINVAL;
  const std::uint32_t lines = std::min(lineCount, static_cast<std::uint32_t>(store.height));
  const std::uint32_t cx = std::min(store.displayWidth.load(std::memory_order_relaxed), store.width);

  // Refuse up front what the old open refused: a name too long for the file
  // system, a target we may not write, a directory in the way.
  const std::filesystem::path target(path);
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists && (S_ISDIR(existing.st_mode) || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)) return EACCES;

  // The top `lines` lines, lowest first, as the file wants them.
  store.bitsCursor = store.bitsBase;
  Query_BitmapRows(store, store.height - static_cast<std::int32_t>(lines), static_cast<std::int32_t>(lines), cx,
                   store.bitsBase, static_cast<std::size_t>(store.scanBytes));

  std::string tempPath;
  FileHandle file(Create_TempBeside(target, tempPath));
  if (file.fd < 0) return errno;
  if (exists) ::fchmod(file.fd, existing.st_mode & 07777);

  int err = Write_Contents(file.fd, store, cx, lines);
  store.bitsCursor = store.bitsBase;
  if (err == 0 && ::fsync(file.fd) != 0) err = errno;
  const int closeErr = file.Close();
  if (err == 0) err = closeErr;
  if (err == 0 && ::rename(tempPath.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(tempPath.c_str());
  return err;
}

int Load_ImageFile(const std::string& path) {
  Pane_SetText(kStatusPane, String_Text(kStringLoading));
  // Read and write, as the old program opened it: a file it may not write
  // is refused like there.
  FileHandle file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (file.fd < 0) {
    Dos_Error_Report(Os2_FromErrno(errno));
    return 1;
  }
  CheckedPicture picture;
  if (Read_Checked(file.fd, imageStore.height, picture) != 0) return 1;
  file.Close();
  return Install_Picture(imageStore, picture);
}

int Open_Picture(const std::string& path) {
  currentFileName = path;
  const int result = Load_ImageFile(path);
  View_SetPictureSize(imageStore.displayWidth.load(std::memory_order_relaxed),
                      static_cast<std::uint32_t>(std::max(imageStore.height, 0)));
  for (int id : kFileAndViewItems) Menu_Enable(id, true);
  Bar_Enable(kBarSave, true);
  if (printerConfigured) {
    Menu_Enable(kMenuPrint, true);
    Bar_Enable(kBarPrint, true);
  }
  return result;
}
