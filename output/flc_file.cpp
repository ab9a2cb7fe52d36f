#include "output/flc_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/file_replace.h"

namespace {

constexpr const char* kTextNotFilm = "Die Datei %s ist kein Wolkenfilm (FLC-Datei) und wird nicht verändert.";
constexpr const char* kTextNotOurs =
    "Der Film %s wurde nicht von KIVO geschrieben. An ihn kann nicht angehängt werden; er bleibt unverändert.";
constexpr const char* kTextSize =
    "Der Film %s hat die Bildgröße %u x %u Pixel und %u Bit pro Bildpunkt. Angehängt werden kann nur an Filme "
    "mit 8 Bit und einer der Bildgrößen 160 x 120, 320 x 240, 640 x 480 oder 800 x 600 (auch hochkant); er bleibt "
    "unverändert.";
constexpr const char* kTextSpeed =
    "Der Film %s hat die Geschwindigkeit %u ms pro Bild; das ist keine Bildrate von 1 bis 25 Bildern pro Sekunde. "
    "An ihn kann nicht angehängt werden; er bleibt unverändert.";
constexpr const char* kTextUnfinished =
    "Der Film %s ist nicht abgeschlossen oder abgeschnitten (Länge laut Kopf %u Bytes, Datei %llu Bytes). An ihn "
    "kann nicht angehängt werden; er bleibt unverändert.";
constexpr const char* kTextDamaged =
    "Der Film %s ist beschädigt: Bild %u ist kein vollständiges Filmbild. An ihn kann nicht angehängt werden; er "
    "bleibt unverändert.";
constexpr const char* kTextNoClosing =
    "Der Film %s endet nicht mit einem Schlussbild von %llu Bytes. An ihn kann nicht angehängt werden; er bleibt "
    "unverändert.";
constexpr const char* kTextBusy =
    "An den Film %s wird gerade von einem anderen Programm angehängt. Bitte später noch einmal versuchen; er "
    "bleibt unverändert.";
constexpr const char* kTextWriteProtected =
    "Der Film %s ist schreibgeschützt. An ihn wird nicht angehängt; er bleibt unverändert.";
constexpr const char* kTextFull = "Der Film %s hat schon %u Bilder; mehr als 65535 fasst ein Film nicht.";

// The sentences above take the film's name, then their numbers.
template <typename... Numbers>
std::string Format(const char* format, const std::string& name, Numbers... numbers) {
  char text[768];
  // A very long name cuts the sentence at 767 characters instead of overrunning the buffer.
  std::snprintf(text, sizeof text, format, name.c_str(), numbers...);
  return text;
}

// Returns 0 or an errno. The loop is needed because write may take only part of the data or be
// interrupted by a signal; it then goes on from the first byte not yet written.
int Write_All(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// 0, an errno, or EIO when the file ended before `size` bytes.
int Read_At(int fd, void* data, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's position alone, so reading the header does not disturb where
    // the next write goes.
    const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this exit a file that ends early would keep the loop running for ever.
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The copies of `path` an append writes start with this.
std::string Copy_Prefix(const std::string& path) { return "." + Base_Of(path) + ".kivo-film-"; }

// A new file beside `path`, ".NAME.kivo-film-PID-N", created with the
// permissions a plain create gives (the kernel applies the umask, which
// cannot be read without a race). Returns the descriptor or -1 (errno).
int Create_Temp(const std::string& path, std::string& tempPath) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = Directory_Of(path) + "/" + Copy_Prefix(path) + std::to_string(::getpid()) + "-" +
               std::to_string(counter.fetch_add(1));
    const int fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Copies `size` bytes from the start of `from` to `to`.
int Copy_Head(int from, int to, std::uint64_t size) {
  // No bigger than the head itself: a small film is copied without zeroing
  // a whole megabyte first.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)));
  std::uint64_t done = 0;
  while (done < size) {
    // A head of 2.5 MiB goes over in pieces of 1, 1 and 0.5 MiB. A size of 0 never enters the
    // loop.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    if (int err = Read_At(from, buffer.data(), chunk, done)) return err;
    if (int err = Write_All(to, buffer.data(), chunk)) return err;
    done += chunk;
  }
  return 0;
}

bool Same_File(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the film `path` (making an empty one when there is none, so there
// is something to lock) and takes its exclusive lock, waiting up to `wait`
// for the append that holds it. An append that finishes renames a new file
// over the name, so a lock won on the file the name has left is tried
// again on the one it names now. Returns the descriptor; -1 with errno
// (EWOULDBLOCK: still locked after the wait). `created` tells whether this
// call made the file.
int Lock_Film(const std::string& path, std::chrono::milliseconds wait, bool& created) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    created = false;
    // Without waiting on open: a pipe in the film's place is refused later.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // another append made it first
      created = fd >= 0;
    }
    if (fd < 0) return -1;
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) return fd;  // refused by the caller, unlocked
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && Same_File(held, named)) return fd;
    // The name moved on while we waited: the lock is on a file no longer the
    // film. Even a placeholder this call made is no longer under the name
    // (another append locked it first and renamed its film over it), so
    // nothing is removed by name here: that would delete the other film.
    ::close(fd);
  }
}

// Removes every copy of `path` beside it. Only for the holder of the
// film's lock: no other append to this film can be writing one then.
void Remove_Copies_Of(const std::string& path) {
  const std::string prefix = Copy_Prefix(path);
  const std::string dirName = Directory_Of(path);
  DIR* dir = ::opendir(dirName.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    // Exactly PID-N after the prefix: ".a.flc.kivo-film-1.flc.kivo-film-…"
    // is a copy of another film, whose append may be running.
    const char* rest = entry->d_name + prefix.size();
    char* end = nullptr;
    if (std::strtol(rest, &end, 10) <= 0 || end == rest || *end != '-') continue;
    const char* counter = end + 1;
    std::strtol(counter, &end, 10);
    if (end == counter || *end != '\0') continue;
    ::unlink((dirName + "/" + entry->d_name).c_str());
  }
  ::closedir(dir);
}

// Whether a copy name ".NAME.kivo-film-PID-N" belongs to a process that no
// longer runs (or to this one).
bool Copy_OfDeadProcess(const char* name) {
  const char* mark = std::strstr(name, ".kivo-film-");
  if (name[0] != '.' || mark == nullptr) return false;
  // The last such mark: a film's own name may hold the words.
  for (const char* next = mark; (next = std::strstr(next + 1, ".kivo-film-")) != nullptr;) mark = next;
  char* end = nullptr;
  const long pid = std::strtol(mark + 11, &end, 10);
  if (pid <= 0 || end == mark + 11 || *end != '-') return false;
  if (pid == static_cast<long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The permissions forbid writing the film: for the user, or for anyone at
// all (root would be let through by the check alone).
bool Write_Protected(const std::string& path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return true;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

// Lets go of the lock (and of the file made only to hold it).
void Unlock_Film(FilmWriter& film) {
  if (film.lockFd < 0) return;
  if (film.createdEmpty) {
    struct stat held {}, named {};
    if (::fstat(film.lockFd, &held) == 0 && ::stat(film.path.c_str(), &named) == 0 && Same_File(held, named) &&
        named.st_size == 0) {
      ::unlink(film.path.c_str());
    }
  }
  ::close(film.lockFd);
  film.lockFd = -1;
  film.createdEmpty = false;
}

// The size and frame count stay 0 here and are filled in by Finish_Film. Until then Check_Film
// would refuse the file, because its size field differs from its length.
FlcHeader New_Header(std::uint32_t width, std::uint32_t height, std::uint32_t speed) {
  FlcHeader h{};
  h.type = kFlcType;
  h.width = static_cast<std::uint16_t>(width);
  h.height = static_cast<std::uint16_t>(height);
  h.depth = 8;
  h.speed = speed;
  h.creator = kFlcCreator;
  h.aspectDx = static_cast<std::uint16_t>(width);
  h.aspectDy = static_cast<std::uint16_t>(height);
  return h;
}

std::uint8_t Grey_Of(const RGB2& c) {
  // The weights add up to 1000 and the 500 rounds to nearest: white gives 255500 / 1000 = 255,
  // pure red 76745 / 1000 = 76.
  return static_cast<std::uint8_t>((299u * c.bRed + 587u * c.bGreen + 114u * c.bBlue + 500u) / 1000u);
}

}  // namespace

bool Film_SizeAllowed(std::uint32_t width, std::uint32_t height) {
  return std::any_of(std::begin(kFilmSizes), std::end(kFilmSizes),
                     [&](const FilmSize& s) { return s.width == width && s.height == height; });
}

std::uint32_t Film_Speed(std::uint32_t framesPerSecond) {
  // Keeps the division below from dividing by zero.
  if (framesPerSecond == 0) return 1000;
  return (1000 + framesPerSecond - 1) / framesPerSecond;
}

std::uint64_t Film_FirstFrameBytes(std::uint32_t width, std::uint32_t height) {
  // The 800 bytes are the 16-byte frame header, the 778-byte palette chunk and the 6-byte header
  // of the copy chunk. At 320 x 240 the frame takes 77600 bytes.
  return std::uint64_t{width} * height + 800;
}

std::uint64_t Film_FrameBytes(std::uint32_t width, std::uint32_t height) {
  // Only the frame header (16) and the copy chunk's header (6) come on top of the pixels: 76822
  // bytes at 320 x 240.
  return std::uint64_t{width} * height + 22;
}

// Tests the header fields first, then hops from frame header to frame header using the stored
// sizes. A refusal always comes with a sentence, while a read error returns its errno and leaves
// the sentence alone.
int Check_Film(int fd, std::uint64_t fileSize, const std::string& name, FilmInfo& info, std::string& refusal) {
  FlcHeader h{};
  if (fileSize < sizeof h) {
    refusal = Format(kTextNotFilm, name);
    return -1;
  }
  if (int err = Read_At(fd, &h, sizeof h, 0)) return err;
  if (h.type != kFlcType) {
    refusal = Format(kTextNotFilm, name);
    return -1;
  }
  if (h.creator != kFlcCreator) {
    refusal = Format(kTextNotOurs, name);
    return -1;
  }
  if (h.depth != 8 || !Film_SizeAllowed(h.width, h.height)) {
    refusal = Format(kTextSize, name, unsigned{h.width}, unsigned{h.height}, unsigned{h.depth});
    return -1;
  }
  // Rates below one frame a second have no setting to go back to.
  if (h.speed == 0 || h.speed > 1000) {
    refusal = Format(kTextSpeed, name, static_cast<unsigned>(h.speed));
    return -1;
  }
  if (h.size != fileSize) {
    refusal = Format(kTextUnfinished, name, static_cast<unsigned>(h.size), static_cast<unsigned long long>(fileSize));
    return -1;
  }
  // Every frame must be whole and the last chunk a closing frame of this
  // size that ends the file: only then does overwriting it keep the film
  // sound.
  const std::uint64_t closingBytes = Film_FrameBytes(h.width, h.height);
  std::uint64_t offset = sizeof h;
  // Runs once more than the frame count, the last pass being the closing frame. A 320 x 240 film
  // of 2 frames has them at offsets 128 and 77728, the closing frame at 154550 and its end at
  // 231372. The counter is wider than the 16-bit count, so it can pass 65535 and the loop ends.
  for (std::uint32_t i = 0; i <= h.frames; ++i) {
    FlcFrameHeader f{};
    // The subtraction cannot wrap: an earlier pass accepted a frame only if it fitted into the
    // rest of the file, so offset never exceeds fileSize.
    if (fileSize - offset < sizeof f) {
      refusal = i == h.frames ? Format(kTextNoClosing, name, static_cast<unsigned long long>(closingBytes))
                              : Format(kTextDamaged, name, static_cast<unsigned>(i + 1));
      return -1;
    }
    if (int err = Read_At(fd, &f, sizeof f, offset)) return err;
    // A frame size below 16 would let the walk stand still or land inside a header.
    if (f.type != kFlcFrameType || f.size < sizeof f || f.size > fileSize - offset) {
      refusal = i == h.frames ? Format(kTextNoClosing, name, static_cast<unsigned long long>(closingBytes))
                              : Format(kTextDamaged, name, static_cast<unsigned>(i + 1));
      return -1;
    }
    if (i == h.frames) {
      if (f.size != closingBytes || offset + f.size != fileSize) {
        refusal = Format(kTextNoClosing, name, static_cast<unsigned long long>(closingBytes));
        return -1;
      }
      info.closingOffset = offset;
    }
    offset += f.size;
  }
  if (h.frames == 0) {
    // A finished film always holds a frame before its closing frame.
    refusal = Format(kTextDamaged, name, 1u);
    return -1;
  }
  info.width = h.width;
  info.height = h.height;
  info.speed = h.speed;
  info.frameRate = 1000 / h.speed;
  info.frames = h.frames;
  info.fileSize = fileSize;
  return 0;
}

int Open_Film(const std::string& givenPath, std::uint32_t width, std::uint32_t height,
              std::uint32_t framesPerSecond, FilmWriter& film, std::string& refusal,
              std::chrono::milliseconds lockWait) {
  film = FilmWriter{};
  film.path = Link_Target(givenPath);
  const std::string shown = Base_Of(givenPath);

  bool created = false;
  film.lockFd = Lock_Film(film.path, lockWait, created);
  if (film.lockFd < 0) {
    if (errno != EWOULDBLOCK) return errno;
    refusal = Format(kTextBusy, shown);
    return -1;
  }
  film.createdEmpty = created;
  // Refusals and failures from here on let go of the lock.
  auto give_up = [&film](int rc) {
    Unlock_Film(film);
    return rc;
  };
  const int old = film.lockFd;

  FilmInfo info;
  struct stat st {};
  if (::fstat(old, &st) != 0) return give_up(errno);
  if (!S_ISREG(st.st_mode)) {
    refusal = Format(kTextNotFilm, shown);
    return give_up(-1);
  }
  if (!created && Write_Protected(film.path, st)) {
    refusal = Format(kTextWriteProtected, shown);
    return give_up(-1);
  }
  // Ours alone now: what killed appends to this film left can go.
  Remove_Copies_Of(film.path);
  if (st.st_size > 0) {
    const int rc = Check_Film(old, static_cast<std::uint64_t>(st.st_size), shown, info, refusal);
    if (rc != 0) return give_up(rc);
    if (info.frames >= kFlcMaxFrames) {
      refusal = Format(kTextFull, shown, static_cast<unsigned>(info.frames));
      return give_up(-1);
    }
    film.existed = true;
  }
  const mode_t mode = st.st_mode & 07777;
  const bool keepMode = !created;

  if (film.existed) {
    film.width = info.width;
    film.height = info.height;
    film.frameRate = info.frameRate;
    film.startFrame = info.frames;
  } else {
    if (!Film_SizeAllowed(width, height) || framesPerSecond < 1 || framesPerSecond > 25) return give_up(EINVAL);
    film.width = width;
    film.height = height;
    film.frameRate = framesPerSecond;
  }

  film.fd = Create_Temp(film.path, film.tempPath);
  if (film.fd < 0) {
    const int err = errno;
    film.tempPath.clear();
    return give_up(err);
  }
  int err = 0;
  if (keepMode && ::fchmod(film.fd, mode) != 0) err = errno;
  if (err == 0) {
    if (film.existed) {
      err = Copy_Head(old, film.fd, info.closingOffset);
    } else {
      const FlcHeader h = New_Header(film.width, film.height, Film_Speed(film.frameRate));
      err = Write_All(film.fd, &h, sizeof h);
    }
  }
  if (err != 0) {
    Abandon_Film(film);
    return err;
  }
  return 0;
}

int Remove_StaleFilmCopies(const std::string& directory) {
  int removed = 0;
  const std::string dirName = directory.empty() ? "." : directory;
  DIR* dir = ::opendir(dirName.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!Copy_OfDeadProcess(entry->d_name)) continue;
    const std::string path = dirName + "/" + entry->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

namespace {

// Frame number f; the film's very first frame carries the palette.
int Write_Frame(FilmWriter& film, const std::uint8_t* pixels, std::uint32_t f) {
  // The frame is put together in one buffer and written in one go; f is used only to decide
  // whether the palette is included.
  const std::size_t pixelBytes = std::size_t{film.width} * film.height;
  const bool first = f == 0;

  FlcFrameHeader frame{};
  frame.size = static_cast<std::uint32_t>(first ? Film_FirstFrameBytes(film.width, film.height)
                                                : Film_FrameBytes(film.width, film.height));
  frame.type = kFlcFrameType;
  frame.chunks = first ? 2 : 1;
  std::vector<std::uint8_t> out(frame.size);
  std::uint8_t* p = out.data();
  std::memcpy(p, &frame, sizeof frame);
  p += sizeof frame;
  if (first) {
    const std::uint32_t size = kFlcPaletteChunkBytes;
    const std::uint16_t type = kFlcColour64Chunk, packets = 1;
    // Copied bytewise because the chunk fields are packed and need not be aligned in the buffer.
    std::memcpy(p, &size, 4);
    std::memcpy(p + 4, &type, 2);
    std::memcpy(p + 6, &packets, 2);
    p[8] = 0;  // skip no colours
    p[9] = 0;  // copy 256
    p += 10;
    for (int k = 0; k < 256; ++k) {
      // Six bits per component: index k is the grey k.
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(k >> 2);
      p += 3;
    }
  }
  // A chunk's size includes its own 6-byte header: 76806 for 320 x 240 pixels.
  const std::uint32_t copySize = static_cast<std::uint32_t>(pixelBytes + 6);
  const std::uint16_t copyType = kFlcCopyChunk;
  std::memcpy(p, &copySize, 4);
  std::memcpy(p + 4, &copyType, 2);
  std::memcpy(p + 6, pixels, pixelBytes);

  return Write_All(film.fd, out.data(), out.size());
}

}  // namespace

int Write_FilmFrame(FilmWriter& film, const std::uint8_t* pixels) {
  if (film.fd < 0) return EBADF;
  // Counted from the start of the whole film, so a run that appends never gets 0 and writes no
  // second palette.
  const std::uint32_t f = film.startFrame + film.written;
  // The last number accepted is 65534, which makes 65535 frames, the most the header's 16-bit
  // count can hold.
  if (f >= kFlcMaxFrames) return EFBIG;
  if (int err = Write_Frame(film, pixels, f)) return err;
  // Kept only after a successful write, as the source of the closing frame; the caller may reuse
  // its buffer afterwards.
  film.lastFrame.assign(pixels, pixels + std::size_t{film.width} * film.height);
  ++film.written;
  return 0;
}

int Finish_Film(FilmWriter& film) {
  if (film.fd < 0) return EBADF;
  if (film.written == 0) {
    // Nothing new: the film stays as it was, and no empty film is made.
    Abandon_Film(film);
    return 0;
  }
  const std::uint32_t frames = film.startFrame + film.written;
  int err = Write_Frame(film, film.lastFrame.data(), frames);
  FlcHeader h{};
  struct stat st {};
  if (err == 0 && (err = Read_At(film.fd, &h, sizeof h, 0)) == 0) {
    if (::fstat(film.fd, &st) != 0) err = errno;
  }
  if (err == 0 && static_cast<std::uint64_t>(st.st_size) > UINT32_MAX) err = EFBIG;
  if (err == 0) {
    h.size = static_cast<std::uint32_t>(st.st_size);
    h.frames = static_cast<std::uint16_t>(frames);
    if (::pwrite(film.fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) err = errno ? errno : EIO;
  }
  if (err == 0 && ::fsync(film.fd) != 0) err = errno;
  if (err == 0) {
    const int fd = film.fd;
    film.fd = -1;
    if (::close(fd) != 0) err = errno;
  }
  if (err == 0 && ::rename(film.tempPath.c_str(), film.path.c_str()) != 0) err = errno;
  if (err != 0) {
    Abandon_Film(film);
    return err;
  }
  film.tempPath.clear();
  // The rename lasts only once the directory is on disk; the film is
  // complete either way, so a failure here is not reported.
  const int dirFd = ::open(Directory_Of(film.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  // The lock is on the file the name has left; a waiting append sees the
  // new one and starts over on it.
  film.createdEmpty = false;
  Unlock_Film(film);
  return 0;
}

void Abandon_Film(FilmWriter& film) {
  if (film.fd >= 0) ::close(film.fd);
  film.fd = -1;
  if (!film.tempPath.empty()) ::unlink(film.tempPath.c_str());
  film.tempPath.clear();
  Unlock_Film(film);
}

void Scale_ToFrame(const FilmSource& source, std::uint32_t width, std::uint32_t height,
                   std::vector<std::uint8_t>& frame) {
  // Filling with white first means that each early return below leaves a complete white frame.
  frame.assign(std::size_t{width} * height, 255);
  if (source.pixels == 0 || source.lines == 0 || source.rows == nullptr || width == 0 || height == 0) return;
  const std::uint32_t depth = source.depth;
  const std::uint32_t values = depth >= 1 && depth <= 8 ? (1u << depth) : 0;
  // A line's pixels must fit into its row: 10 pixels of 4 bits need 40 bits, so at least 5 bytes.
  if (values == 0 || depth * std::uint64_t{source.pixels} > 8 * std::uint64_t{source.rowBytes}) return;
  std::uint8_t grey[256];
  // Each colour is turned into grey once here, so the pixel loop needs only a table lookup.
  for (std::uint32_t v = 0; v < values; ++v) grey[v] = Grey_Of(source.colours[v]);

  std::vector<std::uint32_t> column(width);
  // The source column depends only on x, so it is worked out once for all rows. From 8000 pixels
  // to 800, x = 1 takes column 10 and x = 799 column 7990; the result stays below the source
  // width.
  for (std::uint32_t x = 0; x < width; ++x) column[x] = static_cast<std::uint32_t>(std::uint64_t{x} * source.pixels / width);
  const std::uint32_t perByte = 8 / depth;
  const std::uint32_t mask = values - 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Frame row y (from the top) shows picture line y × lines ÷ height
    // (from the top); the rows lie with the lowest line first.
    const std::uint32_t line = static_cast<std::uint32_t>(std::uint64_t{y} * source.lines / height);
    const std::uint8_t* row = source.rows + std::size_t{source.lines - 1 - line} * source.rowBytes;
    std::uint8_t* out = frame.data() + std::size_t{y} * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t sx = column[x];
      // The leftmost pixel sits in the highest bits. At 4 bits, even columns shift by 4 and odd
      // ones by 0; at 1 bit, column 0 shifts by 7 and column 7 by 0; at 8 bits the shift is 0.
      const std::uint32_t shift = 8 - depth * (sx % perByte + 1);
      out[x] = grey[(row[sx / perByte] >> shift) & mask];
    }
  }
}
