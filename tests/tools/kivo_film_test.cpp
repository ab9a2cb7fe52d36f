// kivo-film from the outside: the films it writes are read back with
// nothing but the FLC layout (and with Debian's ffmpeg), refused files are
// compared byte for byte, and a write that fails half-way is provoked with
// a real file-size limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

#ifdef KIVO_FILM_PATH
const std::string kFilmTool = KIVO_FILM_PATH;
#else
const std::string kFilmTool = std::string(KIVO_BINARY_DIR) + "/tools/kivo-film";
#endif

using Bytes = std::vector<std::uint8_t>;

// A file that can't be opened yields an empty vector and no error, so callers assert a size or
// compare the bytes before relying on the content.
Bytes Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncation lets a test write the same name again, as the loop over refused films does with
// bad.flc, without old bytes left at the end.
void Spill(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian. Each byte is widened before its shift, so a top byte of 128 or more doesn't land
// in the sign bit of an int. at() throws on a short buffer, which fails the test instead of
// reading past the end.
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
         std::uint32_t{b.at(at + 3)} << 24;
}
std::uint16_t U16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8); }
// Writes the low byte first, the counterpart of U32. It overwrites four existing bytes and doesn't
// grow the buffer.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// A KIVO picture file of depth 1 (colour table white, black), `cx` × `cy`,
// written from its documented layout: black where black(x, line) is true,
// line 0 at the top.
template <typename Black>
Bytes Picture(std::uint32_t cx, std::uint32_t cy, Black black) {
  // Rows are padded to 32 bits: 1810 pixels take 57 words or 228 bytes, 905 take 116, 64 take 8.
  const std::uint32_t rowBytes = ((cx + 31) / 32) * 4;
  // File header, 64-byte info header and two colour entries of four bytes, so the pixels start at
  // byte 86. The zero fill below makes every pixel white until a bit is set.
  const std::uint32_t offBits = 14 + 64 + 8;
  Bytes b(offBits + std::size_t{rowBytes} * cy, 0);
  b[0] = 'B';
  b[1] = 'M';
  // 78 is 14 + 64, the two headers together; the colour table begins right behind them.
  Put32(b, 2, 78);
  Put32(b, 10, offBits);
  Put32(b, 14, 64);
  Put32(b, 18, cx);
  Put32(b, 22, cy);
  b[26] = 1;  // planes
  b[28] = 1;  // bits per pixel
  Put32(b, 14 + 24, 70);
  Put32(b, 14 + 28, 70);
  Put32(b, 14 + 32, 2);
  Put32(b, 14 + 36, 2);
  // These four letters fill bytes 74 to 77, the last ones of the 64-byte header.
  b[74] = 'K';
  b[75] = 'I';
  b[76] = 'V';
  b[77] = 'O';
  b[82] = b[83] = b[84] = 0;  // entry 1 black
  b[78] = b[79] = b[80] = 255;  // entry 0 white
  for (std::uint32_t line = 0; line < cy; ++line) {
    std::uint8_t* row = b.data() + offBits + std::size_t{cy - 1 - line} * rowBytes;  // lowest line first
    for (std::uint32_t x = 0; x < cx; ++x) {
      // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x20 in byte 1.
      if (black(x, line)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return b;
}

// A film read with nothing but the FLC layout.
struct Film {
  // Header fields stay 0 when the file is shorter than the 128-byte header. They are what the
  // header claims, while frames_ and whole are found by walking the chunks, so a test can compare
  // the two.
  std::uint32_t size = 0, speed = 0;
  std::uint16_t type = 0, frames = 0, width = 0, height = 0, depth = 0;
  std::string creator;
  // One frame chunk, with its place in the file. pixels stays empty unless an uncompressed picture
  // chunk was found in it.
  struct Frame {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint16_t chunks = 0;
    bool palette = false;
    Bytes pixels;
  };
  std::vector<Frame> frames_;  // every frame chunk in the file, closing frame included
  bool whole = false;          // the chunks end exactly at the end of the file
};

// Reads the header, then steps from frame chunk to frame chunk by their size fields. It reports no
// error: at the first chunk that doesn't fit it returns what it has, with whole still false.
Film Read_Film(const Bytes& b) {
  Film f;
  if (b.size() < 128) return f;
  f.size = U32(b, 0);
  f.type = U16(b, 4);
  f.frames = U16(b, 6);
  f.width = U16(b, 8);
  f.height = U16(b, 10);
  f.depth = U16(b, 12);
  f.speed = U32(b, 16);
  f.creator.assign(b.begin() + 26, b.begin() + 30);
  std::size_t at = 128;
  // A frame header takes 16 bytes. A shorter remainder ends the loop and leaves `at` before the
  // end of the file, so whole becomes false.
  while (at + 16 <= b.size()) {
    Film::Frame fr;
    fr.offset = at;
    fr.size = U32(b, at);
    // 0xF1FA marks a frame chunk. A size below 16 couldn't even hold the chunk's own header, and a
    // size of 0 would keep the walk on the same spot forever.
    if (U16(b, at + 4) != 0xF1FA || fr.size < 16 || at + fr.size > b.size()) return f;
    fr.chunks = U16(b, at + 6);
    std::size_t c = at + 16;
    for (int i = 0; i < fr.chunks && c + 6 <= at + fr.size; ++i) {
      const std::uint32_t cs = U32(b, c);
      const std::uint16_t ct = U16(b, c + 4);
      // Type 11 is a palette with six-bit components, type 16 an uncompressed picture. Both start
      // with six bytes of size and type, and the size counts those six, so the pixels run from c +
      // 6 to c + cs.
      if (ct == 11) fr.palette = true;
      if (ct == 16) fr.pixels.assign(b.begin() + static_cast<long>(c + 6), b.begin() + static_cast<long>(c + cs));
      c += cs;
    }
    f.frames_.push_back(fr);
    at += fr.size;
  }
  f.whole = at == b.size();
  return f;
}

// The status of -1 stands for a run that gave no exit code; the tool's own codes tested here are
// 0, 1 and 2.
struct RunResult {
  int status = -1;
  std::string err;
};

class KivoFilmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the template has to be a writable array. Every test
    // gets a directory of its own.
    char tmpl[] = "/tmp/kivo-film-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Three pictures told apart by where they are black.
    Spill(dir / "top.bmp", Picture(1810, 800, [](std::uint32_t, std::uint32_t line) { return line < 400; }));
    Spill(dir / "left.bmp", Picture(905, 600, [](std::uint32_t x, std::uint32_t) { return x < 452; }));
    Spill(dir / "white.bmp", Picture(64, 10, [](std::uint32_t, std::uint32_t) { return false; }));
  }
  void TearDown() override {
    // With an error code remove_all doesn't throw, so a failed clean-up can't turn a passed test
    // into a failed one.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Runs the tool through the shell and waits for it. args must already be quoted, which P does
  // for file names. prefix is put in front of the command in the same shell, so a limit set there
  // also holds for the tool.
  RunResult Run(const std::string& args, const std::string& prefix = "") {
    RunResult r;
    const fs::path err = dir / "stderr.txt";
    const std::string command = prefix + "'" + kFilmTool + "' " + args + " >/dev/null 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // stderr.txt is written anew by each run, so the text belongs to this run alone.
    const Bytes e = Slurp(err);
    r.err.assign(e.begin(), e.end());
    return r;
  }
  std::string P(const std::string& name) { return "'" + (dir / name).string() + "'"; }

  // Files in the directory whose name starts with '.' (a copy left behind).
  int Hidden_Files() {
    int n = 0;
    // Each comparison adds 0 or 1. The tests expect 0 after successful and refused runs alike.
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string()[0] == '.';
    return n;
  }

  fs::path dir;
};

TEST_F(KivoFilmTest, SpeedIsTheFrameRateRoundedUpInMilliseconds) {
  const struct {
    const char* fps;
    // 1000 / fps rounded up: 3 gives 333.3 and so 334, 7 gives 142.9 and so 143. Plain rounding
    // would give 333 for the first.
    std::uint32_t speed;
  } cases[] = {{"4", 250}, {"3", 334}, {"1", 1000}, {"25", 40}, {"7", 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    // An existing film keeps its rate, so without this removal every case after the first would
    // read back 250.
    fs::remove(dir / "f.flc");
    ASSERT_EQ(Run(std::string("--fps ") + c.fps + " " + P("f.flc") + " " + P("top.bmp")).status, 0);
    const Film f = Read_Film(Slurp(dir / "f.flc"));
    EXPECT_EQ(f.speed, c.speed);
    EXPECT_EQ(f.type, 0xAF12);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
  }
}

TEST_F(KivoFilmTest, TwoPicturesThenOneMoreAppendOverTheClosingFrame) {
  ASSERT_EQ(Run(P("f.flc") + " " + P("top.bmp") + " " + P("left.bmp")).status, 0);
  const Bytes two = Slurp(dir / "f.flc");
  // 128 bytes of header, a first frame of 77600 and two of 76822, the second of them the closing
  // frame.
  ASSERT_EQ(two.size(), 231372u);
  Film f = Read_Film(two);
  EXPECT_EQ(f.size, 231372u);
  EXPECT_EQ(f.frames, 2);
  EXPECT_EQ(f.depth, 8);
  EXPECT_EQ(f.creator, "KIVO");
  // The two aspect fields of the FLC header repeat the frame's width and height.
  EXPECT_EQ(U16(two, 38), 320);
  EXPECT_EQ(U16(two, 40), 240);
  ASSERT_TRUE(f.whole);
  ASSERT_EQ(f.frames_.size(), 3u);  // two frames and the closing frame
  // 16 bytes of frame header, 778 of palette, 6 of picture chunk header and 320 x 240 pixels. The
  // later frames carry no palette: 16 + 6 + 76800 = 76822.
  EXPECT_EQ(f.frames_[0].size, 77600u);
  EXPECT_EQ(f.frames_[0].chunks, 2);
  EXPECT_TRUE(f.frames_[0].palette);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(f.frames_[i].size, 76822u);
    EXPECT_EQ(f.frames_[i].chunks, 1);
    EXPECT_FALSE(f.frames_[i].palette);
  }
  // 128 + 77600 + 76822. The next run must put its new frame at exactly this offset.
  EXPECT_EQ(f.frames_[2].offset, 154550u);
  // The palette chunk: 778 bytes, one packet of 256 greys in six bits.
  EXPECT_EQ(U32(two, 128 + 16), 778u);
  // The 778 bytes are 6 of chunk header, 2 of packet count, 2 of skip and count, and 256 x 3
  // components. The components therefore start at 128 + 26, and grey k is stored as k / 4: 255 as
  // 63, 128 as 32.
  EXPECT_EQ(U16(two, 128 + 20), 11);
  EXPECT_EQ(two[128 + 26 + 3 * 255], 63);
  EXPECT_EQ(two[128 + 26 + 3 * 128 + 1], 32);

  // Frame 1: black top half; frame 2: black left half; the closing frame
  // repeats frame 2.
  const Bytes& a = f.frames_[0].pixels;
  ASSERT_EQ(a.size(), 320u * 240);
  EXPECT_EQ(a[10 * 320 + 5], 0);
  // 400 of 800 source lines are black, which scales to 120 of 240: row 119 is the last black one,
  // row 120 the first white one.
  EXPECT_EQ(a[119 * 320 + 319], 0);
  EXPECT_EQ(a[120 * 320 + 5], 255);
  EXPECT_EQ(a[239 * 320 + 319], 255);
  const Bytes& b = f.frames_[1].pixels;
  ASSERT_EQ(b.size(), 320u * 240);
  EXPECT_EQ(b[100 * 320 + 0], 0);
  // 452 of 905 columns scale to 159.8 of 320, so column 159 is still expected black and column 160
  // white.
  EXPECT_EQ(b[100 * 320 + 159], 0);
  EXPECT_EQ(b[100 * 320 + 160], 255);
  EXPECT_EQ(f.frames_[2].pixels, b);

  ASSERT_EQ(Run(P("f.flc") + " " + P("white.bmp")).status, 0);
  const Bytes three = Slurp(dir / "f.flc");
  // Only 76822 bytes more than before: the new picture takes the place of the old closing frame,
  // and a new closing frame follows it.
  ASSERT_EQ(three.size(), 308194u);
  f = Read_Film(three);
  EXPECT_EQ(f.size, 308194u);
  EXPECT_EQ(f.frames, 3);
  ASSERT_TRUE(f.whole);
  ASSERT_EQ(f.frames_.size(), 4u);
  EXPECT_FALSE(f.frames_[2].palette);
  EXPECT_EQ(f.frames_[2].offset, 154550u);
  EXPECT_EQ(f.frames_[2].pixels, Bytes(320u * 240, 255));
  EXPECT_EQ(f.frames_[3].pixels, f.frames_[2].pixels);
  // Everything before the old closing frame is kept, apart from the header's
  // size and frame count.
  for (std::size_t i = 128; i < 154550; ++i) {
    // Stops at the first difference; an EXPECT here could print a line for each of some 154000
    // bytes.
    if (two[i] != three[i]) FAIL() << "byte " << i << " changed";
  }
  EXPECT_EQ(Hidden_Files(), 0);
}

TEST_F(KivoFilmTest, FfmpegDecodesEveryFrameWithTheGreysWeWrote) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    const char* options;
    const char* pictures;
    int width, height, frames;
  } cases[] = {{"", "top.bmp left.bmp", 320, 240, 2},
               {"--size 160x120 --fps 10", "left.bmp top.bmp white.bmp", 160, 120, 3},
               {"--size 600x800", "top.bmp", 600, 800, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove(dir / "f.flc");
    std::string pictures;
    // Splits the names at spaces and quotes each one. For the last name find returns npos, with
    // which substr takes the whole rest.
    for (std::string rest = c.pictures; !rest.empty();) {
      const std::size_t space = rest.find(' ');
      pictures += " " + P(rest.substr(0, space));
      rest = space == std::string::npos ? "" : rest.substr(space + 1);
    }
    ASSERT_EQ(Run(std::string(c.options) + " " + P("f.flc") + pictures).status, 0);
    const fs::path raw = dir / "frames.gray";
    const std::string command = "ffmpeg -v error -y -i '" + (dir / "f.flc").string() +
                                "' -f rawvideo -pix_fmt gray '" + raw.string() + "' 2>'" +
                                (dir / "ffmpeg.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << Slurp(dir / "ffmpeg.txt").size();
    const Bytes decoded = Slurp(raw);
    const std::size_t frameBytes = std::size_t(c.width) * c.height;
    // ffmpeg shows the closing frame as one more frame.
    ASSERT_EQ(decoded.size(), frameBytes * (c.frames + 1));
    const Film f = Read_Film(Slurp(dir / "f.flc"));
    ASSERT_EQ(f.frames_.size(), std::size_t(c.frames + 1));
    for (int i = 0; i <= c.frames; ++i) {
      for (std::size_t p = 0; p < frameBytes; p += 97) {
        // Six bits are widened to eight by repeating the top two: 63 becomes 252 + 3 = 255, so
        // white stays full white, and 32 becomes 128 + 2 = 130.
        const unsigned six = f.frames_[i].pixels[p] >> 2;  // our palette: index k is grey k in six bits
        ASSERT_EQ(decoded[i * frameBytes + p], (six << 2) | (six >> 4)) << "frame " << i << " pixel " << p;
      }
    }
  }
}

TEST_F(KivoFilmTest, AnExistingFilmKeepsItsOwnSizeAndRate) {
  ASSERT_EQ(Run("--size 640x480 --fps 10 " + P("f.flc") + " " + P("top.bmp")).status, 0);
  // The differing options are no error: the run succeeds and the film's own header wins.
  ASSERT_EQ(Run("--size 160x120 --fps 2 " + P("f.flc") + " " + P("left.bmp")).status, 0);
  const Bytes b = Slurp(dir / "f.flc");
  const Film f = Read_Film(b);
  EXPECT_EQ(f.width, 640);
  EXPECT_EQ(f.height, 480);
  EXPECT_EQ(f.speed, 100u);
  EXPECT_EQ(f.frames, 2);
  // The first frame has 800 bytes beside its pixels (16 + 778 + 6), the second and the closing
  // frame 22 each. Had the second picture been drawn at 160 x 120, the total would be smaller.
  EXPECT_EQ(b.size(), 128 + (640u * 480 + 800) + 2 * (640u * 480 + 22));
}

TEST_F(KivoFilmTest, FilesThatCannotBeAppendedToAreRefusedAndLeftAlone) {
  ASSERT_EQ(Run(P("good.flc") + " " + P("top.bmp") + " " + P("left.bmp")).status, 0);
  const Bytes good = Slurp(dir / "good.flc");
  const std::size_t closing = 154550;

  struct Case {
    const char* name;
    Bytes bytes;
    // Part of the message expected on stderr. It proves that the film was refused for the intended
    // fault and not for another one met earlier.
    const char* says;
  };
  std::vector<Case> cases;
  cases.push_back({"picture", Slurp(dir / "top.bmp"), "kein Wolkenfilm"});
  cases.push_back({"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "kein Wolkenfilm"});
  Bytes b = good;
  Put32(b, 16, 0);
  cases.push_back({"speed 0", b, "Geschwindigkeit 0"});
  b = good;
  b.resize(b.size() - 100);
  // The size field is brought into line with the shortened file, so the check of the closing frame
  // has to find the damage. The next case leaves the field alone and meets the size check instead.
  Put32(b, 0, static_cast<std::uint32_t>(b.size()));
  cases.push_back({"truncated", b, "Schlussbild"});
  b = good;
  b.resize(b.size() - 100);
  cases.push_back({"truncated, header not updated", b, "abgeschnitten"});
  b = good;
  Put32(b, 0, 0);
  cases.push_back({"never finished", b, "nicht abgeschlossen"});
  b = good;  // the closing frame is missing: the film ends with frame 2
  b.resize(closing);
  Put32(b, 0, static_cast<std::uint32_t>(b.size()));
  cases.push_back({"no closing frame", b, "Schlussbild"});
  b = good;  // a closing frame of another size
  b.resize(b.size() - 1000);
  Put32(b, 0, static_cast<std::uint32_t>(b.size()));
  // The chunk's own size is lowered as well, so the file is consistent in itself and only the
  // length of the closing frame is wrong: 75822 where 76822 is due.
  Put32(b, closing, 76822 - 1000);
  cases.push_back({"short closing frame", b, "Schlussbild von 76822 Bytes"});
  b = good;
  b[26] = 'X';
  cases.push_back({"another creator", b, "nicht von KIVO"});
  b = good;
  b[8] = 100;  // width 100
  b[9] = 0;
  cases.push_back({"frame size not on offer", b, "Bildgröße 100 x 240"});
  b = good;
  // The file holds three frame chunks, two pictures and the closing frame, so the fourth is the
  // first one that can't be found.
  b[6] = 5;  // claims five frames
  cases.push_back({"frame count too high", b, "Bild 4 ist kein vollständiges Filmbild"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spill(dir / "bad.flc", c.bytes);
    const RunResult r = Run(P("bad.flc") + " " + P("white.bmp"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Comparing the whole content also catches a tool that repairs or shortens the file before it
    // gives up.
    EXPECT_EQ(Slurp(dir / "bad.flc"), c.bytes);
    EXPECT_EQ(Hidden_Files(), 0);
  }
}

TEST_F(KivoFilmTest, AWriteFailingHalfWayLeavesThePreviousFilm) {
  ASSERT_EQ(Run(P("f.flc") + " " + P("top.bmp") + " " + P("left.bmp")).status, 0);
  const Bytes before = Slurp(dir / "f.flc");
  // 300 KiB (system()'s shell counts in 512-byte blocks): the copy of the
  // film fits, the frames appended to it do not.
  const RunResult r = Run(P("f.flc") + " " + P("white.bmp") + " " + P("top.bmp") + " " + P("left.bmp"),
                          "ulimit -f 600; ");
  // The limit is 600 x 512 = 307200 bytes. The old film has 231372, but one more frame already
  // makes 308194, so the write fails while the new film is being built.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unchanged"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(dir / "f.flc"), before);
  EXPECT_EQ(Hidden_Files(), 0);
}

TEST_F(KivoFilmTest, TwoAppendingAtOnceLoseNoFrame) {
  // Two shells append one picture at a time, 20 times each, at the same time.
  const std::string one = "'" + kFilmTool + "' --size 160x120 " + P("f.flc") + " " + P("white.bmp") +
                          " >/dev/null 2>>'" + (dir / "errors.txt").string() + "' || echo x >>'" +
                          (dir / "failed.txt").string() + "'";
  const std::string loop = "( for i in $(seq 20); do " + one + "; done )";
  ASSERT_EQ(std::system((loop + " & " + loop + " & wait").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir / "failed.txt")) << Slurp(dir / "errors.txt").size();
  const Film f = Read_Film(Slurp(dir / "f.flc"));
  EXPECT_TRUE(f.whole);
  EXPECT_EQ(f.frames, 40);
  EXPECT_EQ(f.frames_.size(), 41u);
  EXPECT_EQ(Hidden_Files(), 0);
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
  const std::string probe = "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                            "-of csv=p=0 '" + (dir / "f.flc").string() + "' >'" + (dir / "count.txt").string() + "'";
  ASSERT_EQ(std::system(probe.c_str()), 0);
  const Bytes count = Slurp(dir / "count.txt");
  // ffmpeg counts the closing frame as one more.
  EXPECT_EQ(std::atoi(std::string(count.begin(), count.end()).c_str()), 41);
}

TEST_F(KivoFilmTest, WriteProtectedFilmIsNotAppendedTo) {
  ASSERT_EQ(Run(P("f.flc") + " " + P("top.bmp")).status, 0);
  const Bytes before = Slurp(dir / "f.flc");
  fs::permissions(dir / "f.flc", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // As the owner, and (when the tests run as root) as a user for whom the
  // permission bits are all there is.
  std::vector<std::string> prefixes = {""};
  if (::geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") == 0) {
    fs::permissions(dir, fs::perms::all);
    prefixes.push_back("setpriv --reuid=65534 --regid=65534 --clear-groups ");
  }
  for (const std::string& prefix : prefixes) {
    SCOPED_TRACE(prefix);
    const RunResult r = Run(P("f.flc") + " " + P("left.bmp"), prefix);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("schreibgeschützt"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(dir / "f.flc"), before);
    EXPECT_EQ(Hidden_Files(), 0);
  }
}

TEST_F(KivoFilmTest, CopiesLeftByKilledAppendsGoAtTheNextAppend) {
  ASSERT_EQ(Run(P("f.flc") + " " + P("top.bmp")).status, 0);
  // A copy as a killed append leaves it: its maker's id and a counter.
  Spill(dir / ".f.flc.kivo-film-4194000-0", Bytes(300000, 7));
  Spill(dir / ".f.flc.kivo-film-4194000-1", Bytes(10, 7));
  Spill(dir / ".other.flc.kivo-film-4194000-0", Bytes(10, 7));  // another film's: not ours to judge now
  Spill(dir / ".f.flc.kivo-film-2.flc.kivo-film-4194000-0", Bytes(10, 7));  // of the film "f.flc.kivo-film-2.flc"
  ASSERT_EQ(Run(P("f.flc") + " " + P("left.bmp")).status, 0);
  EXPECT_FALSE(fs::exists(dir / ".f.flc.kivo-film-4194000-0"));
  EXPECT_FALSE(fs::exists(dir / ".f.flc.kivo-film-4194000-1"));
  EXPECT_TRUE(fs::exists(dir / ".other.flc.kivo-film-4194000-0"));
  EXPECT_TRUE(fs::exists(dir / ".f.flc.kivo-film-2.flc.kivo-film-4194000-0"));
  EXPECT_EQ(Read_Film(Slurp(dir / "f.flc")).frames, 2);
}

TEST_F(KivoFilmTest, UnreadablePicturesAreLeftOutAndBadUsageIsRefused) {
  Spill(dir / "broken.bmp", Bytes{'B', 'M', 1, 2, 3});
  RunResult r = Run(P("f.flc") + " " + P("top.bmp") + " " + P("broken.bmp") + " " + P("missing.bmp"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("broken.bmp"), std::string::npos);
  EXPECT_NE(r.err.find("missing.bmp"), std::string::npos);
  EXPECT_EQ(Read_Film(Slurp(dir / "f.flc")).frames, 1);

  // Nothing readable: no film is made at all.
  r = Run(P("g.flc") + " " + P("broken.bmp"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir / "g.flc"));

  // The refusals read as they did before the options went through CLI11.
  const struct {
    const char* args;
    const char* message;
  } refusals[] = {
      {"--size 320x200 x.flc top.bmp", "--size must be one of 160x120, 320x240, 640x480, 800x600 or these upright, "
                                       "not '320x200'"},
      {"--fps 0 x.flc top.bmp", "--fps needs a whole number from 1 to 25, not '0'"},
      {"--fps 26 x.flc top.bmp", "--fps needs a whole number from 1 to 25, not '26'"},
      {"--fps 4x x.flc top.bmp", "--fps needs a whole number from 1 to 25, not '4x'"},
      {"x.flc", "no picture given"},
      {"", "no film given"},
      {"--bogus x.flc top.bmp", "unknown option '--bogus'"},
      {"--size", "--size needs a value"},
      {"--help=1", "--help takes no value"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.args);
    r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("kivo-film: ") + c.message + "\nTry 'kivo-film --help'.\n");
  }
  EXPECT_FALSE(fs::exists("x.flc"));
}

// After "--" every word is a file, even one that looks like an option.
TEST_F(KivoFilmTest, WordsAfterTheEndOfOptionsAreFiles) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  const RunResult r = Run("--fps 2 -- -film.flc top.bmp");
  fs::current_path(cwd);
  ASSERT_EQ(r.status, 0) << r.err;
  const Film f = Read_Film(Slurp(dir / "-film.flc"));
  EXPECT_EQ(f.frames, 1);
  EXPECT_EQ(f.speed, 500u);
}

}  // namespace
