/*
 * Checks how a received picture is written to a bitmap file and read back, using real files in the
 * working directory. A test usually builds the global image store with Make_Store, fills it with
 * Receive_Pattern, then saves or loads and compares file bytes, store rows, message boxes and
 * directory contents. The order matters, because the pattern is drawn into the store made just
 * before and a save reads from that same store. Results also travel through globals such as
 * pictureSaved, currentFileName and colourTable, so tests set them to a known value before the
 * call they judge. Failures are provoked with permissions, a file size limit, damaged bytes and
 * odd file types, and what was there before must survive them.
 */
#include "output/bitmap_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <stdlib.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>

#include "config/records.h"
#include "fsync_probe.h"
#include "output/picture_list.h"
#include "picture_fixture.h"

namespace {

using namespace picture_test;

std::vector<std::pair<std::string, std::string>> Boxes() { return Fake_Ui_ErrorBoxes(); }

// Searches the whole history of the status pane, since a progress text may have been replaced by
// the time the test looks. The lock is held for the search because the history is shared, and the
// text must match in full.
bool Pane_Showed(const std::string& text) {
  std::lock_guard<std::mutex> guard(Fake_Ui().lock);
  for (const auto& [id, shown] : Fake_Ui().paneHistory) {
    if (id == kStatusPane && shown == text) return true;
  }
  return false;
}

// ------------------------------------------------------------------ names

TEST(PictureNames, AutomaticAndShortNamesComeFromTheStartStamp) {
  // The automatic name holds day, month, two-digit year, hour and minute, so 1.1.2005 23:59 gives
  // 010105-2359. The short name drops the year and the separators, which leaves eight digits:
  // 01012359. Seconds appear in neither.
  struct Case {
    DateTime start;
    const char* automatic;
    const char* shortName;
  } cases[] = {
      {Stamp(24, 12, 1996, 6, 5), "MET-241296-0605.BMP", "24120605.BMP"},
      {Stamp(1, 1, 2005, 23, 59), "MET-010105-2359.BMP", "01012359.BMP"},
      {Stamp(31, 7, 2000, 0, 0), "MET-310700-0000.BMP", "31070000.BMP"},
      {DateTime{}, "MET-000000-0000.BMP", "00000000.BMP"},  // no reception run yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Automatic_FileName(c.start), c.automatic);
    EXPECT_EQ(Short_FileName(c.start), c.shortName);
  }
}

// ------------------------------------------------------------------ saving

using PictureSave = PictureTest;

TEST_F(PictureSave, FileLayoutForEachDepth) {
  struct Case {
    // `width` is the store's bitmap and `shown` the part that goes into the file. The pixels start
    // after 78 header bytes and four bytes per colour: 78 + 4 × 16 = 142 at four bits. Rows are
    // padded to 32 bits: 299 pixels of four bits are 1196 bits, which take 38 words or 152 bytes.
    std::uint32_t depth, width, shown, lines, offBits, rowBytes;
  } cases[] = {
      {1, 1000, 1000, 7, 86, 128},  // 1000 pixels pad to 128 bytes
      {1, 1810, 905, 4, 86, 116},
      {4, 300, 299, 5, 142, 152},
      {8, 256, 255, 3, 1102, 256},
  };
  for (const Case& c : cases) {
    // Depth and width together name the case: the two one-bit cases show up as 101000 and 100905.
    SCOPED_TRACE(c.depth * 100000 + c.shown);
    Make_Store(c.width, c.depth, c.shown);
    Receive_Pattern(c.lines);
    ASSERT_EQ(Save_Picture(c.lines, Stamp(24, 12, 1996, 6, 5)), 1);
    const Bytes f = Read_Bytes("MET-241296-0605.BMP");
    // The exact size rules out trailing bytes: seven lines of 1000 pixels give 86 + 7 × 128 = 982.
    ASSERT_EQ(f.size(), c.offBits + c.lines * c.rowBytes);

    // The bytes 'B' and 'M' read as a little-endian 16-bit number.
    EXPECT_EQ(Get16(f, 0), 0x4D42);
    // This field carries the size of the two headers, 14 + 64, and stays 78 whatever the number of
    // rows.
    EXPECT_EQ(Get32(f, 2), 78u);
    EXPECT_EQ(Get32(f, 6), 0u);  // both hotspots
    EXPECT_EQ(Get32(f, 10), c.offBits);
    EXPECT_EQ(Get32(f, 14), 64u);
    // The width in the file is the shown one: a store 1810 pixels wide that shows 905 writes 905.
    EXPECT_EQ(Get32(f, 18), c.shown);
    EXPECT_EQ(Get32(f, 22), c.lines);
    EXPECT_EQ(Get16(f, 26), 1);
    EXPECT_EQ(Get16(f, 28), c.depth);
    EXPECT_EQ(Get32(f, 30), 0u);
    EXPECT_EQ(Get32(f, 38), 70u);
    EXPECT_EQ(Get32(f, 42), 70u);
    EXPECT_EQ(Get32(f, 46), 1u << c.depth);
    EXPECT_EQ(Get32(f, 50), 1u << c.depth);
    for (std::size_t at = 54; at < 74; ++at) EXPECT_EQ(f[at], 0) << "offset " << at;
    // The mark sits in the last four bytes of the headers, directly before the colour table at 78.
    // Loading refuses a file without it.
    EXPECT_EQ(std::string(f.begin() + 74, f.begin() + 78), "KIVO");

    // Colour table: white, black at one bit (a set bit is black); the
    // store's own table otherwise.
    const std::size_t entries = 1u << c.depth;
    for (std::size_t i = 0; i < entries; ++i) {
      const RGB2 want = c.depth == 1 ? (i == 0 ? RGB2{255, 255, 255, 0} : RGB2{0, 0, 0, 0}) : colourTable[i];
      const std::size_t at = 78 + 4 * i;
      // An entry is stored as blue, green, red and a zero byte, so the expected bytes are put in
      // that order.
      EXPECT_EQ((Bytes{f[at], f[at + 1], f[at + 2], f[at + 3]}), (Bytes{want.bBlue, want.bGreen, want.bRed, 0}))
          << "entry " << i;
    }

    // The last received line comes first, the first received line last,
    // each padded with zero bits.
    for (std::uint32_t r = 0; r < c.lines; ++r) {
      const Bytes row(f.begin() + c.offBits + r * c.rowBytes, f.begin() + c.offBits + (r + 1) * c.rowBytes);
      EXPECT_EQ(row, Store_Line(c.lines - r, c.shown)) << "file row " << r;
    }
    // The cases share one stamp and so one file name; removing the file lets the next case start
    // with the name free.
    std::filesystem::remove("MET-241296-0605.BMP");
  }
}

// Reads a file with Pillow (Debian's python3-pil) and prints its size and
// every pixel as rrggbb, top row first.
constexpr const char* kPillowReader = R"(import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
rgb = im.convert("RGB")
w, h = rgb.size
print(w, h)
for y in range(h):
    print(" ".join("%02x%02x%02x" % rgb.getpixel((x, y)) for x in range(w)))
)";

// The shell's exit status is zero only if the interpreter exists and the import works, so a
// missing Python counts as unavailable too.
bool Pillow_Available() { return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0; }

// Writes the reader script into the working directory, runs it on `file` and returns what it
// printed. The name is put between single quotes for the shell, so it must not contain one itself.
// An empty result means the pipe could not be opened.
std::string Run_Pillow(const std::string& file) {
  Write_Bytes("read_with_pillow.py", Bytes(kPillowReader, kPillowReader + std::strlen(kPillowReader)));
  // Error output is joined to the normal output, so a Python traceback appears in the failed
  // comparison instead of getting lost.
  FILE* p = ::popen(("/usr/bin/python3 read_with_pillow.py '" + file + "' 2>&1").c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  // The script goes away again so that it does not turn up in a later listing of the directory.
  std::filesystem::remove("read_with_pillow.py");
  return out;
}

TEST_F(PictureSave, PillowSeesThePixelsFirstReceivedLineAtTheTop) {
  if (!Pillow_Available()) GTEST_SKIP() << "/usr/bin/python3 has no PIL (Debian package python3-pil)";
  struct Case {
    // The shown widths are odd and smaller than the store's, so rows end inside a padded 32-bit
    // word and a reader that took padding or hidden pixels for picture would differ.
    std::uint32_t depth, width, shown, lines;
  } cases[] = {{1, 100, 37, 6}, {4, 50, 29, 5}, {8, 40, 23, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    Make_Store(c.width, c.depth, c.shown);
    // A table whose red, green and blue all differ, so a swapped channel
    // order shows.
    Use_DistinctColours();
    Receive_Pattern(c.lines);
    ASSERT_EQ(Save_PictureAs(c.lines, "pillow.BMP", DateTime{}), 1);

    std::ostringstream want;
    want << c.shown << ' ' << c.lines << '\n';
    for (unsigned line = 1; line <= c.lines; ++line) {
      for (unsigned x = 0; x < c.shown; ++x) {
        const unsigned v = Pattern(c.depth, x, line);
        // At one bit a set bit is black, whatever colourTable holds; the deeper formats look their
        // value up in the table set above.
        const RGB2 colour = c.depth == 1 ? (v ? RGB2{0, 0, 0, 0} : RGB2{255, 255, 255, 0}) : colourTable[v];
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x", colour.bRed, colour.bGreen, colour.bBlue);
        // The separator goes before every pixel but the first, to match the script's join, which
        // leaves no space at the end of a line.
        want << (x ? " " : "") << hex;
      }
      want << '\n';
    }
    EXPECT_EQ(Run_Pillow("pillow.BMP"), want.str());
  }
}

TEST_F(PictureSave, BeforeAnyRunTheNameIsAllZerosAndTheFlagIsSet) {
  Make_Store(1810, 1, 905);
  Receive_Pattern(12);
  // Cleared first, so that finding it set afterwards proves the save did it.
  pictureSaved = false;
  EXPECT_EQ(Save_Picture(12, DateTime{}), 1);
  EXPECT_EQ(Dir_Names(), std::vector<std::string>{"MET-000000-0000.BMP"});
  EXPECT_EQ(currentFileName, "MET-000000-0000.BMP");
  EXPECT_TRUE(pictureSaved);
  EXPECT_TRUE(Pane_Showed("speichern..."));
  EXPECT_TRUE(Boxes().empty());
}

// With no lines both ways of saving return 0 before they touch anything: no file, no new name, no
// status text and no change to the menu.
TEST_F(PictureSave, ZeroLinesWritesNothing) {
  Make_Store(1810, 1, 905);
  pictureSaved = false;
  // A marker value: if it is still there after both calls, neither of them set the name.
  currentFileName = "earlier.BMP";
  EXPECT_EQ(Save_Picture(0, Stamp(24, 12, 1996, 6, 5)), 0);
  EXPECT_EQ(Save_PictureAs(0, dir_ + "/chosen.BMP", Stamp(24, 12, 1996, 6, 5)), 0);
  EXPECT_TRUE(Dir_Names().empty());
  EXPECT_FALSE(pictureSaved);
  EXPECT_EQ(currentFileName, "earlier.BMP");
  EXPECT_TRUE(Fake_Ui().paneHistory.empty());
  EXPECT_TRUE(Fake_Ui().menuEnabled.empty());
}

TEST_F(PictureSave, SavingAgainReplacesTheFileAndLeavesNoTemporaryFile) {
  Make_Store(1000, 1, 1000);
  Receive_Pattern(8);
  ASSERT_EQ(Save_Picture(8, Stamp(24, 12, 1996, 6, 5)), 1);
  const Bytes first = Read_Bytes("MET-241296-0605.BMP");
  Receive_Pattern(9, 3);
  ASSERT_EQ(Save_Picture(9, Stamp(24, 12, 1996, 6, 5)), 1);
  const Bytes second = Read_Bytes("MET-241296-0605.BMP");
  EXPECT_NE(first, second);
  EXPECT_EQ(Get32(second, 22), 9u);
  EXPECT_EQ(Bytes(second.begin() + 86, second.begin() + 86 + 128), Store_Line(9, 1000));
  // A single name in the directory shows both that the old file was replaced and that no temporary
  // file stayed behind.
  EXPECT_EQ(Dir_Names(), std::vector<std::string>{"MET-241296-0605.BMP"});
}

// Two transmissions that start within one minute share the automatic name.
// The later picture must not take the file of the earlier one, nor a file
// this program did not write; saving the same picture again still
// replaces its own file.
TEST_F(PictureSave, ADifferentPictureNeverReplacesAnEarlierFile) {
  Make_Store(1000, 1, 1000);
  DateTime first = Stamp(16, 12, 2026, 10, 0);
  // The three stamps differ only in their seconds, which the file name does not show. They all ask
  // for MET-161226-1000.BMP, while the save can still tell the pictures apart.
  first.seconds = 5;
  DateTime second = first;
  second.seconds = 48;
  DateTime third = first;
  third.seconds = 59;

  Receive_Pattern(8);
  ASSERT_EQ(Save_Picture(8, first), 1);
  ASSERT_EQ(Save_Picture(8, first), 1);  // "Sichern" twice: its own file again
  EXPECT_EQ(Dir_Names(), std::vector<std::string>{"MET-161226-1000.BMP"});
  const Bytes firstFile = Read_Bytes("MET-161226-1000.BMP");

  Receive_Pattern(9, 3);
  ASSERT_EQ(Save_Picture(9, second), 1);
  // The first free letter goes in after MET, starting with B.
  EXPECT_EQ(currentFileName, "METB-161226-1000.BMP");
  Receive_Pattern(10, 4);
  // The stamp decides whose file it is: the content has changed to ten lines, but the stamp is
  // still the second one, so METB is overwritten and no new letter is used.
  ASSERT_EQ(Save_Picture(10, second), 1);  // the second picture, saved again
  Receive_Pattern(11, 5);
  ASSERT_EQ(Save_Picture(11, third), 1);
  EXPECT_EQ(currentFileName, "METC-161226-1000.BMP");
  EXPECT_EQ(Dir_Names(),
            (std::vector<std::string>{"MET-161226-1000.BMP", "METB-161226-1000.BMP", "METC-161226-1000.BMP"}));
  EXPECT_EQ(Read_Bytes("MET-161226-1000.BMP"), firstFile);
  EXPECT_EQ(Get32(Read_Bytes("METB-161226-1000.BMP"), 22), 10u);
  EXPECT_EQ(Get32(Read_Bytes("METC-161226-1000.BMP"), 22), 11u);

  // A picture loaded from a file is another picture than the one received
  // under that stamp.
  ASSERT_EQ(Load_ImageFile("MET-161226-1000.BMP"), 0);
  // The stamp is the one that owns METC, yet the store now holds a loaded picture. The save must
  // therefore move on to METD and leave the eleven lines in METC alone.
  ASSERT_EQ(Save_Picture(8, third), 1);
  EXPECT_EQ(currentFileName, "METD-161226-1000.BMP");
  EXPECT_EQ(Get32(Read_Bytes("METC-161226-1000.BMP"), 22), 11u);

  // A file another program (or an earlier run) left there is not ours.
  const Bytes foreign(300, 0x42);
  Write_Bytes("MET-010203-0405.BMP", foreign);
  Receive_Pattern(6);
  ASSERT_EQ(Save_Picture(6, Stamp(1, 2, 2003, 4, 5)), 1);
  EXPECT_EQ(currentFileName, "METB-010203-0405.BMP");
  EXPECT_EQ(Read_Bytes("MET-010203-0405.BMP"), foreign);
  EXPECT_TRUE(Boxes().empty());

  // Once every letter is taken, the save is refused and nothing is replaced.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    // With the plain name and METB taken above, C to Z use up the remaining names.
    Write_Bytes(std::string("MET") + letter + "-010203-0405.BMP", foreign);
  }
  Receive_Pattern(7);
  DateTime another = Stamp(1, 2, 2003, 4, 5);
  // Other seconds make this a different picture from the one in METB, so it may not reuse that
  // file either.
  another.seconds = 30;
  pictureSaved = false;
  EXPECT_EQ(Save_Picture(7, another), 0);
  EXPECT_FALSE(pictureSaved);
  EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::string>>{
                         {"DOS-Control-Fehler", "[082] Datei kann nicht angelegt werden"}}));
  EXPECT_EQ(Read_Bytes("METZ-010203-0405.BMP"), foreign);
  EXPECT_EQ(Get32(Read_Bytes("METB-010203-0405.BMP"), 22), 6u);
  EXPECT_EQ(lastSaveFailure.error, EEXIST);
  // The failure record names the plain file that was wanted first, not the last letter tried.
  EXPECT_EQ(lastSaveFailure.path, "MET-010203-0405.BMP");
  Fake_Ui_Reset();

  // The picture list reads the new names by the same positions.
  const std::vector<std::string> lines = Fill_PictureList();
  // The list shows ten lines for METB, the count from its second save, which means the entry was
  // read from the file as it now stands.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "16.12.26  10:00 Uhr  -  Zeilen:  10  -  METB-161226-1000.BMP"),
            lines.end());
  PictureList picked;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The selection is given as indices into the listed lines, so the wanted entry is searched for
    // by the end of its text and its position handed over.
    if (lines[i].ends_with("METC-161226-1000.BMP")) Collect_Selection(lines, {static_cast<int>(i)}, picked);
  }
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_STREQ(picked[0].fileName, "METC-161226-1000.BMP");
  EXPECT_EQ(picked[0].startTime.day, 16);
  EXPECT_EQ(picked[0].startTime.minutes, 0);
  EXPECT_EQ(picked[0].lineCount, 11u);
}

// The rename that puts a saved picture in place is itself made durable: a
// crash right after the save must not lose the new name.
TEST_F(PictureSave, SavedNameIsFlushedToDiskWithTheDirectory) {
  Make_Store(1000, 1, 1000);
  Receive_Pattern(4);
  std::filesystem::create_directory("elsewhere");
  struct Case {
    std::function<int()> save;
    // `dir` is the directory whose entry changes: "." for an automatic name, which has no
    // directory part.
    std::string file, dir;
  };
  const Case cases[] = {
      {[] { return Save_Picture(4, Stamp(24, 12, 1996, 6, 5)); }, "MET-241296-0605.BMP", "."},
      {[] { return Save_PictureAs(4, "elsewhere/Sturm.BMP", DateTime{}); }, "elsewhere/Sturm.BMP", "elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Forgets the flushes of the case before, which would otherwise satisfy the checks below.
    Fsync_Probe_Reset();
    ASSERT_EQ(c.save(), 1);
    EXPECT_TRUE(Fsync_Probe_Saw(c.file)) << "the picture itself";
    EXPECT_TRUE(Fsync_Probe_Saw(c.dir)) << "the directory that holds its new name";
    const std::vector<SyncedFile> synced = Fsync_Probe_Synced();
    ASSERT_FALSE(synced.empty());
    // A directory flushed before the rename would not cover the new name, so the last flush seen
    // has to be that of a directory.
    EXPECT_TRUE(synced.back().directory) << "the directory comes after the rename";
  }
}

// Temporary files of a save that was killed half-way are swept away at the
// next start; those of a save still running in another process are not.
TEST_F(PictureSave, StaleTemporaryFilesAreRemovedAtStartUp) {
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  // _exit leaves at once, without running exit handlers or writing out the output buffers copied
  // from the parent.
  if (gone == 0) ::_exit(0);
  // Until it is waited for, an ended child still occupies its process id. After this the id stands
  // for a saver that is gone.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

  const std::string deadSave = ".kivo-save-" + std::to_string(gone) + "-0badf00d.tmp";
  const std::string liveSave = ".kivo-save-1-12345678.tmp";  // process 1 always runs
  const std::string oldStyle = ".kivo-save-89abcdef.tmp";
  const std::string freshOldStyle = ".kivo-save-01234567.tmp";
  for (const std::string& name : {deadSave, liveSave, oldStyle, freshOldStyle, std::string(".kivo-save-notes.txt"),
                                  std::string("kivo-save-1-2.tmp"), std::string("MET-241296-0605.BMP")}) {
    Write_Bytes(name, Bytes(10, 1));
  }
  // A temporary file of the old naming is stale once it is an hour old.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  std::filesystem::last_write_time(oldStyle, old);
  std::filesystem::last_write_time(liveSave, old);  // but a running saver keeps its file

  // The two are the file of the ended process, although it was written just now, and the old-style
  // file set back by two hours.
  EXPECT_EQ(Remove_StaleSaveFiles("."), 2);
  // What stays: a fresh old-style file, the file of a running process in spite of its age, a name
  // with another ending, a picture, and a name without the leading dot.
  EXPECT_EQ(Dir_Names(), (std::vector<std::string>{".kivo-save-01234567.tmp", ".kivo-save-1-12345678.tmp",
                                                   ".kivo-save-notes.txt", "MET-241296-0605.BMP",
                                                   "kivo-save-1-2.tmp"}));
  // A directory that does not exist counts as nothing removed.
  EXPECT_EQ(Remove_StaleSaveFiles(dir_ + "/missing"), 0);
}

TEST_F(PictureSave, ChosenPathIsUsedAndEnablesSave) {
  Make_Store(1810, 1, 905);
  Receive_Pattern(3);
  std::filesystem::create_directory("elsewhere");
  const std::string path = dir_ + "/elsewhere/Sturm.BMP";
  EXPECT_EQ(Save_PictureAs(3, path, Stamp(24, 12, 1996, 6, 5)), 1);
  // The full path is kept as the current name, directory included, unlike the bare name an
  // automatic save leaves.
  EXPECT_EQ(currentFileName, path);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(Fake_Ui().menuEnabled[201]);
  EXPECT_EQ(Dir_Names(), std::vector<std::string>{"elsewhere"});
}

TEST_F(PictureSave, NameTooLongFallsBackToTheShortName) {
  Make_Store(1810, 1, 905);
  Receive_Pattern(3);
  // Linux file systems commonly allow 255 bytes for one name; this one has 304. The save then uses
  // the short name made from the stamp, in the working directory, and reports no error.
  const std::string tooLong = dir_ + "/" + std::string(300, 'W') + ".BMP";
  EXPECT_EQ(Save_PictureAs(3, tooLong, Stamp(24, 12, 1996, 6, 5)), 1);
  EXPECT_EQ(currentFileName, "24120605.BMP");
  EXPECT_EQ(Dir_Names(), std::vector<std::string>{"24120605.BMP"});
  EXPECT_EQ(Get32(Read_Bytes("24120605.BMP"), 22), 3u);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(pictureSaved);
}

TEST_F(PictureSave, RefusedTargetKeepsTheOldFileAndReportsAccessDenied) {
  struct Case {
    const char* what;
    // The two cases need separate refusals. A read-only directory stops new names from being made
    // in it, but a rename over a read-only file needs only a writable directory, so the file's own
    // permission has to be respected as well.
    std::filesystem::perms dirPerms, filePerms;
  } cases[] = {
      {"read-only directory", std::filesystem::perms(0555), std::filesystem::perms(0644)},
      {"read-only file", std::filesystem::perms(0755), std::filesystem::perms(0444)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fake_Ui_Reset();
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    Make_Store(1000, 1, 1000);
    Receive_Pattern(5);
    ASSERT_EQ(Save_Picture(5, Stamp(24, 12, 1996, 6, 5)), 1);
    const Bytes old = Read_Bytes("MET-241296-0605.BMP");

    Receive_Pattern(6, 1);
    pictureSaved = false;
    std::filesystem::permissions("MET-241296-0605.BMP", c.filePerms);
    std::filesystem::permissions(dir_, c.dirPerms);
    {
      // A process with root's capabilities passes permission checks regardless of the mode bits.
      // They are dropped for this block only, and the test is skipped where that cannot be done,
      // because the refusal would then not happen.
      NoPermissionOverride asUser;
      if (!asUser.Effective()) GTEST_SKIP() << "cannot drop the file-permission capabilities";
      EXPECT_EQ(Save_Picture(6, Stamp(24, 12, 1996, 6, 5)), 0);
    }
    // Writable again, so that the next case can save its first picture.
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    EXPECT_EQ(Read_Bytes("MET-241296-0605.BMP"), old);
    EXPECT_FALSE(pictureSaved);
    EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::string>>{
                           {"DOS-Control-Fehler", "[005] Zugriff verweigert"}}));
    EXPECT_EQ(Dir_Names(), std::vector<std::string>{"MET-241296-0605.BMP"});
    std::filesystem::permissions("MET-241296-0605.BMP", std::filesystem::perms(0644));
  }
}

// Writes beyond `limit` bytes of any file fail with EFBIG while it lasts.
class FileSizeLimit {
 public:
  // Lowers the process-wide limit on file size. SIGXFSZ would by default end the process at the
  // first write beyond it, so the signal is ignored before the limit goes down; the write then
  // fails with an error the code can handle.
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit reduced = saved_;
    // Only the soft limit changes. The hard limit stays, which lets the destructor raise the soft
    // one again without privileges.
    reduced.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &reduced);
  }
  // Undoes the steps in reverse: the limit is back up before the signal gets its old handling, so
  // the two are never active together.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(PictureSave, FailedWriteKeepsTheOldFileAndDoesNotMarkSaved) {
  // Header and colour table take 86 bytes, the rows 5 × 128 more: the first
  // limit fails the header, the second the rows.
  for (rlim_t limit : {rlim_t{40}, rlim_t{300}}) {
    SCOPED_TRACE(limit);
    Fake_Ui_Reset();
    Make_Store(1000, 1, 1000);
    Receive_Pattern(5);
    ASSERT_EQ(Save_Picture(5, Stamp(24, 12, 1996, 6, 5)), 1);
    const Bytes old = Read_Bytes("MET-241296-0605.BMP");

    Receive_Pattern(5, 2);
    pictureSaved = false;
    {
      // The limit holds for any file this process writes, so it lasts just for the one save.
      FileSizeLimit small(limit);
      EXPECT_EQ(Save_Picture(5, Stamp(24, 12, 1996, 6, 5)), 0);
    }
    EXPECT_FALSE(pictureSaved);
    EXPECT_EQ(Read_Bytes("MET-241296-0605.BMP"), old);
    // A write stopped by the limit is reported with the same text as a full disk.
    EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::string>>{
                           {"DOS-Control-Fehler", "[112] Diskette ist voll"}}));
    EXPECT_EQ(Dir_Names(), std::vector<std::string>{"MET-241296-0605.BMP"});
  }
}

// ------------------------------------------------------------------ loading

class PictureLoad : public PictureTest {
 protected:
  // Receives a picture of the given format and saves it as `name`; returns
  // its received lines as they went into the file.
  static std::vector<Bytes> Save_Sample(const std::string& name, std::uint32_t width, std::uint32_t depth,
                                        std::uint32_t shown, std::uint32_t lines) {
    Make_Store(width, depth, shown);
    Receive_Pattern(lines);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return.
    EXPECT_EQ(Save_PictureAs(lines, name, DateTime{}), 1);
    std::vector<Bytes> rows;
    for (unsigned line = 1; line <= lines; ++line) rows.push_back(Store_Line(line, shown));
    return rows;
  }
};

TEST_F(PictureLoad, RoundTripGivesIdenticalRows) {
  struct Case {
    // The case with 2700 lines fills the bitmap to its full height and leaves nothing below to be
    // cleared.
    std::uint32_t depth, width, shown, lines;
  } cases[] = {{1, 1000, 1000, 7}, {1, 1810, 905, 2700}, {4, 300, 299, 9}, {8, 256, 255, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth * 100000 + c.lines);
    const std::vector<Bytes> saved = Save_Sample("round.BMP", c.width, c.depth, c.shown, c.lines);
    // Something else in the store, lower down too, that the load must clear.
    Receive_Pattern(std::min<std::uint32_t>(c.lines + 20, kBitmapHeight), 7);
    // The second pattern ends at most 20 lines below the picture, so for the short pictures the
    // bottom line is still blank and can serve as the sample of an erased line.
    const Bytes erased = Store_Line(kBitmapHeight, c.width);
    const bool belowShows = c.lines < kBitmapHeight;
    if (belowShows) {
      // Makes sure there is something below the picture before loading; on a line that was blank
      // already the later check would prove nothing.
      ASSERT_NE(Store_Line(c.lines + 1, c.width), erased);
    }
    pictureSaved = false;
    currentFileName = "before.BMP";
    Fake_Ui_Reset();

    ASSERT_EQ(Load_ImageFile("round.BMP"), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(Pane_Showed("laden..."));
    EXPECT_EQ(imageStore.lineCount.load(), c.lines);
    EXPECT_EQ(imageStore.displayWidth.load(), c.shown);
    EXPECT_EQ(imageStore.colourCount, static_cast<std::int32_t>(1u << c.depth));
    for (unsigned line = 1; line <= c.lines; ++line) {
      // ASSERT stops at the first wrong line, which keeps a broken load of 2700 lines from filling
      // the log.
      ASSERT_EQ(Store_Line(line, c.shown), saved[line - 1]) << "line " << line;
    }
    if (belowShows) {
      EXPECT_EQ(Store_Line(c.lines + 1, c.width), erased);
    }
    // Loading is not saving, and the name belongs to the open command.
    EXPECT_FALSE(pictureSaved);
    EXPECT_EQ(currentFileName, "before.BMP");
  }
}

// A picture of the grey depth: saved as an 8-bit bitmap with the 256-entry
// grey table (what other programs show it by), and loaded back into a
// one-bit store whose colourTable still holds the start-up table, it must
// come back as the same greys, not through that table.
TEST_F(PictureLoad, GreyPictureTravelsAsAnEightBitGreyBitmap) {
  Make_Store(600, 8, 512);
  // Confirms that this store really counts as the grey depth, on which the rest of the test
  // depends.
  ASSERT_EQ(Depth_Choice(imageStore.colourCount, imageStore.bitsPerPixel), kDepthChoiceGrey);
  // Line n: grey (x + n) mod 256, so every grey appears on every line.
  Bytes row(static_cast<std::size_t>(imageStore.scanBytes));
  for (unsigned line = 1; line <= 3; ++line) {
    for (unsigned x = 0; x < row.size(); ++x) row[x] = static_cast<std::uint8_t>(x + line);
    Set_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(line), 1, 600, row.data(), row.size());
  }
  ASSERT_EQ(Save_PictureAs(3, "grey.BMP", DateTime{}), 1);
  const Bytes f = Read_Bytes("grey.BMP");
  // Only the 512 shown pixels of the 600 in the store are written.
  ASSERT_EQ(f.size(), 1102u + 3 * 512);
  EXPECT_EQ(Get32(f, 10), 1102u);
  EXPECT_EQ(Get16(f, 28), 8);
  EXPECT_EQ(Get32(f, 46), 256u);
  for (std::size_t k = 0; k < 256; ++k) {
    const std::size_t at = 78 + 4 * k;
    ASSERT_EQ((Bytes{f[at], f[at + 1], f[at + 2], f[at + 3]}), (Bytes{std::uint8_t(k), std::uint8_t(k), std::uint8_t(k), 0}))
        << "entry " << k;
  }
  // The first received line is the file's last row.
  EXPECT_EQ(f[1102 + 2 * 512 + 0], 1);
  EXPECT_EQ(f[1102 + 2 * 512 + 300], 301 % 256);

  Make_Store(1810, 1, 905);
  // Sixteen greys falling from white to black, then black: entry 1 is 238 and entry 15 is 0. A
  // picture shown through this table would turn grey 1 into 238, which the palette check below
  // would notice.
  for (int i = 0; i < 256; ++i) colourTable[i] = i < 16 ? RGB2{std::uint8_t(255 - 17 * i), std::uint8_t(255 - 17 * i), std::uint8_t(255 - 17 * i), 0} : RGB2{};
  ASSERT_EQ(Load_ImageFile("grey.BMP"), 0);
  EXPECT_EQ(imageStore.bitsPerPixel, 8u);
  EXPECT_EQ(imageStore.colourCount, 256);
  EXPECT_EQ(Depth_Choice(imageStore.colourCount, imageStore.bitsPerPixel), kDepthChoiceGrey);
  RGB2 palette[256];
  ASSERT_EQ(Bitmap_Palette(imageStore, palette), 256u);
  for (int k = 0; k < 256; ++k) {
    ASSERT_TRUE(palette[k].bRed == k && palette[k].bGreen == k && palette[k].bBlue == k) << "entry " << k;
  }
  for (unsigned line = 1; line <= 3; ++line) {
    const Bytes got = Store_Line(line, 512);
    for (unsigned x = 0; x < 512; ++x) ASSERT_EQ(got[x], static_cast<std::uint8_t>(x + line)) << line << ":" << x;
  }
  // An extra check where Pillow exists; the rest of the test counts without it, so nothing is
  // skipped.
  if (Pillow_Available()) {
    // Pillow sees the same greys, first line at the top.
    const std::string seen = Run_Pillow("grey.BMP");
    std::istringstream in(seen);
    unsigned w = 0, h = 0;
    in >> w >> h;
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 3u);
    std::string pixel;
    for (unsigned x = 0; x < 5 && in >> pixel; ++x) {
      char want[8];
      std::snprintf(want, sizeof want, "%02x%02x%02x", x + 1, x + 1, x + 1);
      EXPECT_EQ(pixel, want) << "line 1, x " << x;
    }
  }
}

TEST_F(PictureLoad, BitmapIsKeptOrRebuiltByWidthAndDepth) {
  struct Case {
    const char* what;
    std::uint32_t fileWidth, fileDepth;      // the file's cx and depth
    std::uint32_t storeWidth, storeDepth;    // the store before (width 0: no bitmap)
    // The wider of file and store: a narrower file of another depth still gets a new bitmap of
    // 1810, while a file wider than the store brings its own width.
    std::uint32_t wantWidth;
    bool rebuilt;
  } cases[] = {
      {"narrower, same depth", 905, 1, 1810, 1, 1810, false},
      {"wider", 1810, 1, 1000, 1, 1810, true},
      {"narrower, other depth", 300, 4, 1810, 1, 1810, true},
      {"wider, other depth", 1000, 4, 300, 8, 1000, true},
      {"no bitmap yet", 100, 8, 0, 1, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Bytes> saved = Save_Sample("format.BMP", c.fileWidth, c.fileDepth, c.fileWidth, 4);
    Clear_ImageStore(imageStore);
    // The case without a bitmap does not go through Make_Store, so the height is given here.
    imageStore.height = kBitmapHeight;
    if (c.storeWidth != 0) {
      Make_Store(c.storeWidth, c.storeDepth, c.storeWidth);
      imageStore.colourCount = 256;  // dithering: the file's depth decides after the load
    }
    // A rebuilt bitmap starts at zoom 1:1; a kept one keeps the view's zoom.
    imageStore.zoom = 4.0f;

    ASSERT_EQ(Load_ImageFile("format.BMP"), 0);
    EXPECT_EQ(imageStore.width, c.wantWidth);
    EXPECT_EQ(imageStore.bitsPerPixel, c.fileDepth);
    EXPECT_EQ(imageStore.displayWidth.load(), c.fileWidth);
    // The displayed row length follows the file and not the bitmap: 905 one-bit pixels take 116
    // bytes, even in a bitmap of 1810.
    EXPECT_EQ(imageStore.displayScanBytes.load(), Scan_Bytes(c.fileDepth, c.fileWidth));
    EXPECT_EQ(imageStore.colourCount, static_cast<std::int32_t>(1u << c.fileDepth));
    EXPECT_EQ(imageStore.zoom, c.rebuilt ? 1.0f : 4.0f);
    // The store keeps its own colours for the depth.
    const RGB2* own = c.fileDepth == 1 ? blackWhiteTable : colourTable;
    // Four bytes per colour: 8 bytes are compared at one bit, 64 at four and 1024 at eight.
    EXPECT_EQ(std::memcmp(imageStore.formatBlock.argbColor, own, 4u << c.fileDepth), 0);
    for (unsigned line = 1; line <= 4; ++line) EXPECT_EQ(Store_Line(line, c.fileWidth), saved[line - 1]);
  }
}

TEST_F(PictureLoad, DamagedFilesAreRefusedAndTheStoreIsUntouched) {
  const std::vector<Bytes> saved = Save_Sample("good.BMP", 100, 1, 37, 5);
  const Bytes good = Read_Bytes("good.BMP");
  // 37 one-bit pixels pad to 8 bytes a row, so the good file has 126 bytes. The length cases rest
  // on this: six rows would need 134.
  ASSERT_EQ(good.size(), 86u + 5 * 8);
  // What the store holds while the damaged files come in.
  Make_Store(1810, 1, 905);
  Receive_Pattern(30, 4);
  // Taken once, before the first damaged file. The store is compared with it after every case, so
  // a change by any one of them shows.
  const StoreSnapshot before = StoreSnapshot::Take(imageStore);

  const std::string notKivo = "Es können nur KIVO-Bilder geladen werden!";
  const std::string header = "Kopf dieser Bilddatei ist beschädigt";
  const std::string depth = "Bit pro Bildpunkt";
  const std::string size = "Zeilen Höhe";
  const std::string shorter = "kürzer, als ihr Kopf angibt";
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    // A part of the expected message, which tells the checks apart. Some files are wrong in two
    // ways: a huge cy also asks for more rows than the file has, and there the size message must
    // come, not the one about a short file.
    std::string text;
  } cases[] = {
      {"no identifier", [](Bytes& f) { Put32(f, 74, 0); }, notKivo},
      {"identifier of another product", [](Bytes& f) { f[74] = 'k'; }, notKivo},
      {"empty file", [](Bytes& f) { f.clear(); }, notKivo},
      {"header cut short", [](Bytes& f) { f.resize(77); }, notKivo},
      {"not BM", [](Bytes& f) { Put16(f, 0, 0x4142); }, header},
      {"cbFix 40", [](Bytes& f) { Put32(f, 14, 40); }, header},
      {"two planes", [](Bytes& f) { Put16(f, 26, 2); }, header},
      {"compressed", [](Bytes& f) { Put32(f, 30, 1); }, header},
      {"depth 0", [](Bytes& f) { Put16(f, 28, 0); }, depth},
      {"depth 2", [](Bytes& f) { Put16(f, 28, 2); }, depth},
      {"depth 24", [](Bytes& f) { Put16(f, 28, 24); }, depth},
      {"depth 65535", [](Bytes& f) { Put16(f, 28, 0xFFFF); }, depth},
      {"cx 0", [](Bytes& f) { Put32(f, 18, 0); }, size},
      {"cx 16385", [](Bytes& f) { Put32(f, 18, 16385); }, size},
      {"cx huge", [](Bytes& f) { Put32(f, 18, 0xFFFFFFFF); }, size},
      {"cy 0", [](Bytes& f) { Put32(f, 22, 0); }, size},
      {"cy 2701", [](Bytes& f) { Put32(f, 22, 2701); }, size},
      {"cy huge", [](Bytes& f) { Put32(f, 22, 0x80000000); }, size},
      {"offBits 78", [](Bytes& f) { Put32(f, 10, 78); }, header},
      {"offBits of depth 4", [](Bytes& f) { Put32(f, 10, 142); }, header},
      {"offBits huge", [](Bytes& f) { Put32(f, 10, 0xFFFFFFFF); }, header},
      {"colour table cut", [](Bytes& f) { f.resize(82); }, shorter},
      {"last row byte missing", [](Bytes& f) { f.pop_back(); }, shorter},
      {"one row more than present", [](Bytes& f) { Put32(f, 22, 6); }, shorter},
      {"wider than its rows", [](Bytes& f) { Put32(f, 18, 16384); }, shorter},
      {"depth 8 on one-bit data", [](Bytes& f) { Put16(f, 28, 8); Put32(f, 10, 1102); }, shorter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Damage is done to a fresh copy, so the cases do not add up.
    Bytes f = good;
    c.damage(f);
    Write_Bytes("damaged.BMP", f);
    Fake_Ui_Reset();
    EXPECT_NE(Load_ImageFile("damaged.BMP"), 0);
    EXPECT_TRUE(StoreSnapshot::Take(imageStore) == before);
    const auto boxes = Boxes();
    // ASSERT, because the lines below read the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "KIVO für OS/2");
    EXPECT_NE(boxes[0].second.find(c.text), std::string::npos) << boxes[0].second;
  }

  // And the undamaged file still loads, so the refusals were the damage.
  Fake_Ui_Reset();
  EXPECT_EQ(Load_ImageFile("good.BMP"), 0);
  EXPECT_EQ(Store_Line(5, 37), saved[4]);
}

TEST_F(PictureLoad, FilesThatCannotBeReadGoToTheDosErrorReport) {
  Make_Store(1810, 1, 905);
  Receive_Pattern(30, 4);
  const StoreSnapshot before = StoreSnapshot::Take(imageStore);
  std::filesystem::create_directory("MET-010101-0000.BMP");
  // Opening a pipe for reading normally waits until someone writes to it. Nobody does here, so a
  // load that waited would hang the test.
  ASSERT_EQ(::mkfifo("pipe.BMP", 0644), 0);
  Write_Bytes("locked.BMP", Bytes(200, 0));
  std::filesystem::permissions("locked.BMP", std::filesystem::perms(0));
  // A terminal is opened without waiting for its lines and refused.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // The path is copied at once, as ptsname returns a buffer that a later call may overwrite.
  const std::string terminal = ::ptsname(master);

  struct Case {
    const char* path;
    const char* text;
  } cases[] = {
      {"missing.BMP", "[002] Datei nicht gefunden"},
      {"pipe.BMP", "[005] Zugriff verweigert"},
      {"locked.BMP", "[005] Zugriff verweigert"},
      {"MET-010101-0000.BMP", nullptr},            // a directory: any system text
      {terminal.c_str(), "[005] Zugriff verweigert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Fake_Ui_Reset();
    // Declared outside the block so that the checks run with the permissions restored, and set to
    // 0, the value for success, so that only a failing load can pass.
    int result = 0;
    {
      NoPermissionOverride asUser;
      if (!asUser.Effective()) GTEST_SKIP() << "cannot drop the file-permission capabilities";
      result = Load_ImageFile(c.path);
    }
    EXPECT_NE(result, 0);
    EXPECT_TRUE(StoreSnapshot::Take(imageStore) == before);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "DOS-Control-Fehler");
    if (c.text) {
      EXPECT_EQ(boxes[0].second, c.text);
    }
  }
  ::close(master);
}

// Reading a picture needs no right to write it: a picture on a read-only
// medium or write-protected by its owner loads.
TEST_F(PictureLoad, ReadOnlyPictureLoads) {
  const std::vector<Bytes> saved = Save_Sample("archived.BMP", 1000, 1, 1000, 6);
  std::filesystem::permissions("archived.BMP", std::filesystem::perms(0444));
  Make_Store(1000, 1, 1000);
  Fake_Ui_Reset();
  // Starts as a failure, so that the 0 expected below can only come from the load.
  int result = -1;
  {
    NoPermissionOverride asUser;
    // With the override still in force a load that asked for write access would succeed too, and
    // the test would prove nothing.
    if (!asUser.Effective()) GTEST_SKIP() << "cannot drop the file-permission capabilities";
    result = Load_ImageFile("archived.BMP");
  }
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(imageStore.lineCount.load(), 6u);
  EXPECT_EQ(Store_Line(6, 1000), saved[5]);
}

TEST_F(PictureLoad, BitmapOfAnotherProgramIsRefused) {
  if (!Pillow_Available()) GTEST_SKIP() << "/usr/bin/python3 has no PIL (Debian package python3-pil)";
  ASSERT_EQ(std::system("/usr/bin/python3 -c 'from PIL import Image; "
                        "Image.linear_gradient(\"L\").resize((300, 40)).convert(\"P\").save(\"other.BMP\")'"),
            0);
  const Bytes other = Read_Bytes("other.BMP");
  // A standard eight-bit bitmap has 14 + 40 header bytes and 1024 of colours, so more than 1078
  // means there are pixels as well.
  ASSERT_GT(other.size(), 1078u);
  ASSERT_EQ(Get16(other, 28), 8);  // a genuine eight-bit bitmap
  Make_Store(1810, 1, 905);
  Receive_Pattern(30, 4);
  const StoreSnapshot before = StoreSnapshot::Take(imageStore);

  EXPECT_NE(Load_ImageFile("other.BMP"), 0);
  EXPECT_TRUE(StoreSnapshot::Take(imageStore) == before);
  EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::string>>{
                         {"KIVO für OS/2", "Es können nur KIVO-Bilder geladen werden!"}}));
}

TEST_F(PictureLoad, OpenSetsTheNameShowsThePictureAndEnablesTheCommands) {
  // The printer setting is a global, so it is put back at the end for the tests that follow.
  const std::uint32_t savedPrinter = printerConfigured;
  Save_Sample("open.BMP", 1810, 1, 905, 6);
  Write_Bytes("foreign.BMP", Bytes(500, 0));
  struct Case {
    const char* file;
    std::uint32_t printer;
    bool loads;
  } cases[] = {{"open.BMP", 0, true}, {"open.BMP", 1, true}, {"foreign.BMP", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.printer ? " with printer" : ""));
    Fake_Ui_Reset();
    printerConfigured = c.printer;
    // The store shows its full 1810 pixels, so that the 905 of the file can be told from what was
    // there before.
    Make_Store(1810, 1, 1810);
    EXPECT_EQ(Open_Picture(c.file) == 0, c.loads);
    // The name is taken over even when the file is refused.
    EXPECT_EQ(currentFileName, c.file);
    FakeUi& ui = Fake_Ui();
    EXPECT_EQ(ui.pictureCx, c.loads ? 905u : 1810u);
    // The height passed on is that of the whole bitmap, not the six lines of the picture.
    EXPECT_EQ(ui.pictureCy, static_cast<std::uint32_t>(kBitmapHeight));
    for (int id : {200, 201, 202, 300, 301, 302, 303, 304, 305, 306, 307}) EXPECT_TRUE(ui.menuEnabled[id]) << id;
    EXPECT_TRUE(ui.barEnabled[9801]);
    // Counts entries instead of reading a value: without a printer the print commands must not be
    // touched at all, not even to disable them.
    EXPECT_EQ(ui.menuEnabled.count(204), c.printer ? 1u : 0u);
    EXPECT_EQ(ui.barEnabled.count(9802), c.printer ? 1u : 0u);
  }
  printerConfigured = savedPrinter;
}

}  // namespace
