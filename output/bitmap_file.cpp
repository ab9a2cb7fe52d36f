#include "output/bitmap_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "config/records.h"
#include "output/picture_read.h"
#include "output/picture_state.h"
#include "platform/crit_sec.h"
#include "platform/file_replace.h"
#include "platform/return_codes.h"
#include "resources/string_table.h"
#include "shell/error_reports.h"
#include "shell/ui.h"

namespace {

// Refusals of the loader that are not system errors get a box of their own.
constexpr const char* kRefusalCaption = "KIVO für OS/2";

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

// Reads up to `size` bytes, stopping early only at the end of the file.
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

// Temporary files of a save: ".kivo-save-PID-XXXXXXXX.tmp", so that a
// later start can tell one left by a killed save from one of a save that
// another process is making right now.
constexpr char kTempPrefix[] = ".kivo-save-";
constexpr char kTempSuffix[] = ".tmp";
// A temporary file that has not been written to for this long belongs to
// no save any more (a save takes seconds).
constexpr auto kStaleTempAge = std::chrono::hours(1);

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

// Writes the whole file into `file`; returns 0 or the errno of the failure.
int Write_Contents(TempFile& file, const ImageStore& store, std::uint32_t cx, std::uint32_t lines) {
  const std::uint32_t depth = store.bitsPerPixel;
  std::uint8_t head[kPictureHeaderBytes];
  Build_Header(head, depth, cx, lines);
  if (int err = Temp_Write(file, head, sizeof head)) return err;

  RGB2 colours[256];
  const std::uint32_t count = Bitmap_Palette(store, colours);
  if (count != (1u << depth)) return EINVAL;
  if (int err = Temp_Write(file, colours, count * sizeof(RGB2))) return err;

  // The bits buffer holds the rows at the bitmap's pitch; the file wants
  // them at the shorter pitch of cx pixels. Closing the gaps in place gives
  // one block the system can write in one go.
  const std::size_t pitch = static_cast<std::size_t>(store.scanBytes);
  const std::size_t rowBytes = static_cast<std::size_t>(Scan_Bytes(depth, cx));
  std::uint8_t* bits = store.bitsBase;
  for (std::uint32_t i = 1; i < lines && rowBytes < pitch; ++i) {
    std::memmove(bits + i * rowBytes, bits + i * pitch, rowBytes);
  }
  return Temp_Write(file, bits, static_cast<std::size_t>(lines) * rowBytes);
}

bool Store_CanSave(const ImageStore& store) {
  return Bitmap_Exists(store) && store.bitsBase && store.height > 0 && store.displayWidth.load() > 0;
}

// Writes the top `lines` lines of the store into a fresh temporary file in
// `dir`, flushed to disk and closed; `mode` (when not 0) becomes its
// permissions. Returns 0 with `file` naming it, or the errno of the failure
// (nothing left behind).
int Write_TempPicture(const std::string& dir, std::uint32_t lineCount, mode_t mode, TempFile& file) {
  ImageStore& store = imageStore;
  const std::uint32_t lines = std::min(lineCount, static_cast<std::uint32_t>(store.height));
  const std::uint32_t cx = std::min(store.displayWidth.load(std::memory_order_relaxed), store.width);

  // The top `lines` lines, lowest first, as the file wants them.
  store.bitsCursor = store.bitsBase;
  Query_BitmapRows(store, store.height - static_cast<std::int32_t>(lines), static_cast<std::int32_t>(lines), cx,
                   store.bitsBase, static_cast<std::size_t>(store.scanBytes));

  if (int err = Temp_Create(dir, kTempPrefix + std::to_string(::getpid()) + "-", kTempSuffix, mode, file)) {
    return err;
  }
  int err = Write_Contents(file, store, cx, lines);
  store.bitsCursor = store.bitsBase;
  if (err == 0) return Temp_Finish(file);
  Temp_Remove(file);
  return err;
}

// The file the automatic save last wrote, and for which picture. Saving the
// same picture again may replace it; no other picture, and no file this
// program did not write, is ever replaced by an automatic save.
struct OwnSave {
  bool valid = false;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified {};
  DateTime start{};
  std::uint32_t generation = 0;
};
OwnSave ownSave;

bool Same_Stamp(const DateTime& a, const DateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hours == b.hours &&
         a.minutes == b.minutes && a.seconds == b.seconds && a.hundredths == b.hundredths;
}

// Whether the file `st` describes is the one this program run wrote for the
// picture now in the store (started at `start`).
bool Is_OwnSave(const struct stat& st, const DateTime& start) {
  return ownSave.valid && st.st_dev == ownSave.device && st.st_ino == ownSave.inode &&
         st.st_mtim.tv_sec == ownSave.modified.tv_sec && st.st_mtim.tv_nsec == ownSave.modified.tv_nsec &&
         Same_Stamp(start, ownSave.start) && ownSave.generation == pictureGeneration;
}

void Remember_OwnSave(const std::string& name, const DateTime& start) {
  struct stat st {};
  ownSave = OwnSave{};
  if (::stat(name.c_str(), &st) != 0) return;
  ownSave.valid = true;
  ownSave.device = st.st_dev;
  ownSave.inode = st.st_ino;
  ownSave.modified = st.st_mtim;
  ownSave.start = start;
  ownSave.generation = pictureGeneration;
}

// Puts the temporary picture under `name` if that is free, or if it is this
// picture's own earlier save. Returns 0, EEXIST when the name is taken by
// another file, or the errno of a failure.
int Place_Automatic(TempFile& file, const std::string& name, const DateTime& start) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || !Is_OwnSave(st, start)) return EEXIST;
    // As the old open refused it: a file we may no longer write.
    if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) return EACCES;
    ::chmod(file.path.c_str(), st.st_mode & 07777);
    return Temp_Commit(file, name, true);
  }
  if (errno != ENOENT) return errno;
  return Temp_Commit(file, name, false);
}

// Command 201's file work: the picture under the first automatic name that
// is free or its own. Returns 0 with `written` set, or the errno of the
// failure (EEXIST when every name is taken).
int Save_Automatic(std::uint32_t lineCount, const DateTime& start, std::string& written) {
  Pane_SetText(kStatusPane, String_Text(kStringSaving));
  TempFile file;
  if (int err = Write_TempPicture(".", lineCount, 0, file)) return err;
  int err = EEXIST;
  for (const std::string& name : Automatic_Names(start)) {
    err = Place_Automatic(file, name, start);
    if (err != EEXIST) {
      written = name;
      break;
    }
  }
  if (err == ENAMETOOLONG) {
    written = Short_FileName(start);
    err = Place_Automatic(file, written, start);
  }
  if (err != 0) Temp_Remove(file);
  return err;
}

// Age of a file's last write, or a very long time when it cannot be read.
std::chrono::seconds Age_Of(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  const auto written = entry.last_write_time(ec);
  if (ec) return std::chrono::seconds::max();
  return std::chrono::duration_cast<std::chrono::seconds>(std::filesystem::file_time_type::clock::now() - written);
}

// Whether a temporary save file of this name and age belongs to no save
// any more.
bool Is_StaleTemp(const std::string& name, std::chrono::seconds age) {
  const std::size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kTempPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kTempSuffix) != 0) {
    return false;
  }
  const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
  const std::size_t dash = middle.find('-');
  long pid = 0;
  if (dash != std::string::npos && dash > 0) {
    char* end = nullptr;
    pid = std::strtol(middle.c_str(), &end, 10);
    if (end != middle.c_str() + dash) pid = 0;
  }
  if (pid > 0) {
    // Its maker is gone, or it is this process, which at start-up is not
    // saving anything yet.
    if (pid == static_cast<long>(::getpid())) return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
  }
  return age >= kStaleTempAge;
}

// Reads and checks the whole file. Returns 0 when `picture` is complete,
// otherwise 1 after the refusal or the failure has been reported.
int Read_Checked(int fd, std::int32_t storeHeight, PictureFile& picture) {
  std::string refusal;
  const int result = Read_PictureDescriptor(fd, storeHeight, picture, refusal);
  if (result > 0) return Report_Errno(result);
  if (result < 0) {
    Show_Refusal(refusal);
    return 1;
  }
  return 0;
}

// Puts a checked picture into the image store. Returns 0, or 1 when the
// bitmap could not be re-created (reported by Init_Bitmaps).
int Install_Picture(ImageStore& store, const PictureFile& picture) {
  const std::uint32_t colours = 1u << picture.depth;
  store.colourCount = static_cast<std::int32_t>(colours);
  store.lineCount.store(picture.cy, std::memory_order_relaxed);

  if (!Bitmap_Exists(store) || picture.cx > store.width || picture.depth != store.bitsPerPixel) {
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
  Load_GreyRamp(picture.depth);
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

std::vector<std::string> Automatic_Names(const DateTime& start) {
  const std::string name = Automatic_FileName(start);
  std::vector<std::string> names{name};
  for (char letter = 'B'; letter <= 'Z'; ++letter) names.push_back(name.substr(0, 3) + letter + name.substr(3));
  return names;
}

int Save_Picture(std::uint32_t lineCount, const DateTime& start) {
  if (lineCount == 0 || !Store_CanSave(imageStore)) return 0;
  std::string written;
  const int err = Save_Automatic(lineCount, start, written);
  lastSaveFailure = SaveFailure{};
  if (err != 0) {
    lastSaveFailure = SaveFailure{err, Automatic_FileName(start)};
    // Every name taken by other pictures: the file cannot be made.
    Dos_Error_Report(err == EEXIST ? ERROR_CANNOT_MAKE : Os2_FromErrno(err));
    return 0;
  }
  currentFileName = written;
  fileNameGeneration = pictureGeneration;
  Remember_OwnSave(written, start);
  pictureSaved = true;
  return 1;
}

std::string Automatic_SaveName(const DateTime& start) {
  for (const std::string& name : Automatic_Names(start)) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return name;
    if (S_ISREG(st.st_mode) && Is_OwnSave(st, start)) return name;
  }
  return {};
}

int Save_PictureAs(std::uint32_t lineCount, const std::string& path, const DateTime& start) {
  if (lineCount == 0 || !Store_CanSave(imageStore)) return 0;
  Menu_Enable(kMenuSave, true);
  // The user chose this name (the file dialog asked before replacing a
  // file); a name refused as too long falls back to the short name once.
  currentFileName = path;
  fileNameGeneration = pictureGeneration;
  int err = Write_ImageFile(currentFileName, lineCount);
  if (err == ENAMETOOLONG) {
    currentFileName = Short_FileName(start);
    err = Write_ImageFile(currentFileName, lineCount);
  }
  lastSaveFailure = SaveFailure{};
  if (err != 0) {
    lastSaveFailure = SaveFailure{err, currentFileName};
    Dos_Error_Report(Os2_FromErrno(err));
    return 0;
  }
  pictureSaved = true;
  return 1;
}

int Write_ImageFile(const std::string& path, std::uint32_t lineCount) {
  ImageStore& store = imageStore;
  Pane_SetText(kStatusPane, String_Text(kStringSaving));
  if (!Store_CanSave(store) || lineCount == 0) return EINVAL;
  const std::uint32_t lines = std::min(lineCount, static_cast<std::uint32_t>(store.height));

  // Refuse up front what the old open refused: a name too long for the file
  // system, a target we may not write, a directory in the way.
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists && (S_ISDIR(existing.st_mode) || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)) return EACCES;

  TempFile file;
  if (int err = Write_TempPicture(Directory_Of(path), lines, exists ? existing.st_mode & 07777 : 0, file)) {
    return err;
  }
  const int err = Temp_Commit(file, path, true);
  if (err != 0) Temp_Remove(file);
  return err;
}

int Remove_StaleSaveFiles(const std::string& directory) {
  int removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(directory.empty() ? "." : directory, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    if (!Is_StaleTemp(it->path().filename().string(), Age_Of(*it))) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

int Load_ImageFile(const std::string& path) {
  Pane_SetText(kStatusPane, String_Text(kStringLoading));
  // Read only, and without waiting: a pipe or a terminal named by the user
  // must neither hold the program nor have its lines changed by the open.
  // Anything but a regular file is refused once it is open.
  FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) {
    Dos_Error_Report(Os2_FromErrno(errno));
    return 1;
  }
  PictureFile picture;
  if (Read_Checked(file.fd, imageStore.height, picture) != 0) return 1;
  file.Close();
  // Another picture takes the store: an automatic save must not take it
  // for the one received before.
  ++pictureGeneration;
  return Install_Picture(imageStore, picture);
}

int Open_Picture(const std::string& path) {
  currentFileName = path;
  const int result = Load_ImageFile(path);
  fileNameGeneration = pictureGeneration;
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
