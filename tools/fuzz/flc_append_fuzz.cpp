// libFuzzer target for appending to a cloud film: every input is put on
// disk as an existing film and handed to the film writer as the film dialog
// and kivo-film hand it.
//
// Beyond "no crash, no sanitizer report" it checks the writer's promises: a
// refused file is left byte for byte as it was and no copy is left behind;
// an accepted one gets exactly one frame more, keeps every byte before its
// old closing frame apart from the header's size and count, and is again a
// film the writer accepts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/flc_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One read of the whole file: a byte-wise stream iterator, instrumented for
// coverage, used to take most of each run's time.
Bytes Slurp(const std::string& path) {
  Bytes bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  return bytes;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// Nothing but the film itself in the scratch directory.
bool Only_TheFilm(const std::string& dir) {
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++entries;
  }
  return entries == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = [] {
    const std::string d = "/dev/shm/kivo-flc-fuzz-" + std::to_string(::getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  static const std::string path = dir + "/FILM.FLC";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const Bytes before(data, data + size);

  FilmWriter film;
  std::string refusal;
  const int rc = Open_Film(path, 320, 240, 4, film, refusal);
  if (rc != 0) {
    Check(rc > 0 || !refusal.empty());
    Check(Slurp(path) == before);
    Check(Only_TheFilm(dir));
    return 0;
  }
  const std::size_t pixels = std::size_t{film.width} * film.height;
  const Bytes frame(pixels, 0x5A);
  Check(Write_FilmFrame(film, frame.data()) == 0);
  const std::uint32_t startFrame = film.startFrame;
  Check(Finish_Film(film) == 0);
  Check(Only_TheFilm(dir));

  const Bytes after = Slurp(path);
  FILE* f = std::fopen(path.c_str(), "rb");
  Check(f != nullptr);
  FilmInfo info;
  Check(Check_Film(::fileno(f), after.size(), "FILM.FLC", info, refusal) == 0);
  std::fclose(f);
  Check(info.frames == startFrame + 1);
  if (size == 0) {
    Check(after.size() == 128 + (pixels + 800) + (pixels + 22));
  } else {
    Check(after.size() == size + pixels + 22);
    Check(std::memcmp(after.data() + 8, before.data() + 8, size - (pixels + 22) - 8) == 0);
  }
  return 0;
}
