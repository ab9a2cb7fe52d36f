// Appends to one film at the same time take turns on the film's lock: no
// frame is lost, a wait that lasts too long ends in a refusal that leaves
// the film alone, and copies that killed appends left are cleared away.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "output/flc_file.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own directory, and the destructor removes it with everything in it, even when
// an ASSERT returns from the test early.
struct FilmDir {
  fs::path path;
  FilmDir() {
    char name[] = "/tmp/kivo-flc-lock-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~FilmDir() {
    // With an error code remove_all reports failure instead of throwing, which in a destructor
    // would end the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return (path / name).string(); }
};

// Appends `count` frames of grey `grey`, one film run each. 0 or the
// first failure (refusal -1 or an errno).
int Append_Frames(const std::string& film, int count, std::uint8_t grey) {
  std::vector<std::uint8_t> pixels(160 * 120, grey);
  for (int i = 0; i < count; ++i) {
    // Opening and finishing the film anew for each frame makes two threads compete for the lock at
    // every frame, not just once per thread.
    FilmWriter writer;
    std::string refusal;
    if (int rc = Open_Film(film, 160, 120, 5, writer, refusal)) return rc;
    if (int rc = Write_FilmFrame(writer, pixels.data())) {
      Abandon_Film(writer);
      return rc;
    }
    if (int rc = Finish_Film(writer)) return rc;
  }
  return 0;
}

// 0 stands for a film that can't be opened as well as one that Check_Film rejects; when the open
// fails, `refusal` stays as the caller passed it.
std::uint32_t Frames_Of(const std::string& film, std::string& refusal) {
  const int fd = ::open(film.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  FilmInfo info;
  const int rc = Check_Film(fd, fs::file_size(film), "film", info, refusal);
  ::close(fd);
  return rc == 0 ? info.frames : 0;
}

TEST(FilmLock, ThreadsAppendingAtOnceLoseNoFrame) {
  FilmDir dir;
  const std::string film = dir.File("f.flc");
  // Starting at 1, a result that was never stored counts as a failure. The joins come before the
  // reads, so the threads need no further locking here.
  int first = 1, second = 1;
  std::thread a([&] { first = Append_Frames(film, 30, 10); });
  std::thread b([&] { second = Append_Frames(film, 30, 200); });
  a.join();
  b.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  std::string refusal;
  // Two threads with 30 frames each make 60; an append that overwrote the other's work would leave
  // fewer.
  EXPECT_EQ(Frames_Of(film, refusal), 60u) << refusal;
  for (const auto& e : fs::directory_iterator(dir.path)) EXPECT_EQ(e.path().filename(), "f.flc");
}

TEST(FilmLock, LockHeldTooLongIsRefusedAndTheFilmStays) {
  FilmDir dir;
  const std::string film = dir.File("f.flc");
  ASSERT_EQ(Append_Frames(film, 1, 50), 0);
  const auto before = fs::file_size(film);
  // An flock lock belongs to the open file description, so this separate open blocks Open_Film
  // even within the same process, and closing its last descriptor releases the lock.
  const int holder = ::open(film.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  FilmWriter writer;
  std::string refusal;
  EXPECT_EQ(Open_Film(film, 160, 120, 5, writer, refusal, std::chrono::milliseconds(200)), -1);
  EXPECT_NE(refusal.find("von einem anderen Programm"), std::string::npos) << refusal;
  EXPECT_EQ(fs::file_size(film), before);

  // Released while the next one waits: it goes ahead.
  std::thread release([holder] {
    // The delay gives Open_Film time to start waiting on the held lock; its 20 s limit leaves
    // ample room on a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ::close(holder);
  });
  refusal.clear();
  EXPECT_EQ(Open_Film(film, 160, 120, 5, writer, refusal, std::chrono::seconds(20)), 0) << refusal;
  release.join();
  std::vector<std::uint8_t> pixels(160 * 120, 1);
  ASSERT_EQ(Write_FilmFrame(writer, pixels.data()), 0);
  ASSERT_EQ(Finish_Film(writer), 0);
  // One frame from the set-up and one from the append after the wait: the refused attempt added
  // none.
  EXPECT_EQ(Frames_Of(film, refusal), 2u);
}

TEST(FilmLock, NewFilmThatGetsNoFrameLeavesNoFile) {
  FilmDir dir;
  const std::string film = dir.File("new.flc");
  FilmWriter writer;
  std::string refusal;
  ASSERT_EQ(Open_Film(film, 160, 120, 5, writer, refusal), 0);
  EXPECT_EQ(Finish_Film(writer), 0);
  EXPECT_FALSE(fs::exists(film));
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(FilmLock, StartUpRemovesOnlyCopiesOfProcessesThatAreGone) {
  FilmDir dir;
  const std::string parent = std::to_string(::getppid());  // runs as long as we do
  // The number after the last ".kivo-film-" names the owning process, so the third name, which
  // holds that marker twice, still counts as a copy.
  const struct {
    const char* name;
    bool removed;
  } cases[] = {{".a.flc.kivo-film-4194000-0", true},
               {".a.flc.kivo-film-4194000-17", true},
               {".odd.kivo-film-name.flc.kivo-film-4194000-2", true},
               {"a.flc", false},
               {".a.flc.kivo-film-x-0", false},
               {".kivo-save-4194000-abcdefgh.tmp", false}};
  for (const auto& c : cases) std::ofstream(dir.File(c.name)) << "x";
  const std::string live = ".a.flc.kivo-film-" + parent + "-0";
  std::ofstream(dir.File(live)) << "x";
  EXPECT_EQ(Remove_StaleFilmCopies(dir.path.string()), 3);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.File(c.name)), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir.File(live)));
}

}  // namespace
