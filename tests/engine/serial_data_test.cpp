// The serial data converter on a real pseudo-terminal: the run sets the
// port up, each line period takes exactly its characters (after the line
// correction's dropped ones), a silent port repeats the previous line and a
// failed read ends the acquisition without ending the run.
#include "engine/serial_data.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "detection_support.h"
#include "engine/converters.h"
#include "engine/line_step.h"
#include "engine/reception_run.h"
#include "platform/beep.h"
#include "platform/crit_sec.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "support/fake_ui.h"

using namespace std::chrono_literals;

namespace {

// Distinct characters, so that a shift by one shows.
std::vector<std::uint8_t> Pattern(std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 7 * i + i / 251);
  return bytes;
}

// COM3 is the slave side of a fresh pseudo-terminal, every other port
// "none"; the test plays the converter on the master side.
class SerialDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 8; ++n) setenv(("KIVO_COM" + std::to_string(n)).c_str(), "none", 1);
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    char name[128];
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
    slave = name;
    setenv("KIVO_COM3", slave.c_str(), 1);

    Fake_Ui_Reset();
    Beep_SetAudible(false);
    converterType = 3;
    commandSettings = CommandSettings{};
    startStopSettings = StartStopSettings{};
    for (auto& row : correctionTable) std::fill(std::begin(row), std::end(row), 0);
    currentStation.drumSpeed = 240;
    currentStation.drumSpeedIndex = 4;

    port = SerialPortSettings{};
    std::snprintf(port.portName, sizeof port.portName, "COM3");
    port.baudRate = 9600;
    port.dataBits = 8;
    port.deviceControl = SERIAL_DEFAULT_DCB;
    port.deviceControl.readTimeout = 9;  // 100 ms without a character ends a read
  }

  void TearDown() override {
    Finish_SteppedRun(stepped);
    Delete_Bitmaps(imageStore);
    if (master >= 0) ::close(master);
    startStopSettings = StartStopSettings{};
  }

  // A stepped run in mode "mm" whose acquisition is the serial data line.
  void Prepare() {
    imageStore.width = SerialData_SampleRate(port);
    imageStore.height = kBitmapHeight;
    imageStore.bitsPerPixel = 1;
    imageStore.colourCount = 2;
    imageStore.lineBlitPoints = 3;
    ASSERT_EQ(Init_Bitmaps(imageStore), 1);
    ASSERT_EQ(Prepare_SteppedRun(stepped, kModeManual, port, Default_LineStages(kModeManual)), 1);
  }

  void Send(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The bytes must sit in the slave's input queue before a line reads them.
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 2000), 1);
    ::close(fd);
  }

  std::vector<std::uint8_t> Line(std::size_t from, std::size_t count) {
    CritSecGuard section;
    const auto& line = stepped.run->buffers->line;
    return {line.begin() + static_cast<std::ptrdiff_t>(from),
            line.begin() + static_cast<std::ptrdiff_t>(from + count)};
  }

  // A line as the two-level writer stores it: bit 0 of each sample, eight
  // pixels a byte, the row padded with zeros.
  std::vector<std::uint8_t> Packed(const std::vector<std::uint8_t>& samples) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(imageStore.scanBytes), 0);
    for (std::size_t i = 0; i < samples.size(); ++i) bytes[i / 8] |= (samples[i] & 1) << (7 - i % 8);
    return bytes;
  }

  // The stored row of picture line `line`, as packed bytes.
  std::vector<std::uint8_t> Row(std::uint32_t line) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(imageStore.scanBytes));
    Query_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(line), 1,
                     imageStore.displayWidth.load(), bytes.data(), bytes.size());
    return bytes;
  }

  int master = -1;
  std::string slave;
  SerialPortSettings port{};
  SteppedRun stepped;
};

TEST(SerialDataRate, CharactersPerSecondFollowTheLineControl) {
  struct Case {
    std::uint16_t baud;
    std::uint8_t dataBits, stopBits;
    std::uint32_t rate;
  } cases[] = {
      {9600, 8, 0, 960},   // 8N1: ten bits a character
      {9600, 8, 2, 872},   // two stop bits: eleven
      {9600, 8, 1, 872},   // one and a half count as a whole one more
      {9600, 5, 0, 1371},  // 5 data bits
      {0, 8, 0, 0},        // an empty record
  };
  for (const Case& c : cases) {
    SerialPortSettings p{};
    p.baudRate = c.baud;
    p.dataBits = c.dataBits;
    p.stopBits = c.stopBits;
    EXPECT_EQ(SerialData_SampleRate(p), c.rate) << c.baud << " " << int(c.dataBits) << " " << int(c.stopBits);
  }
}

// Each line period takes exactly one line of characters from a real tty set
// to the port's bit rate and line control, with one and two stop bits.
TEST_F(SerialDataTest, EachLineTakesItsCharactersFromThePort) {
  struct Case {
    std::uint8_t stopBits;
    std::uint32_t rate, pixels;
  } cases[] = {{0, 960, 240}, {2, 872, 218}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.stopBits));
    port.stopBits = c.stopBits;
    Prepare();
    EXPECT_EQ(imageStore.width, c.rate);
    ASSERT_EQ(imageStore.displayWidth.load(), c.pixels);

    // The run set the tty as the port record says.
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stopBits != 0);

    const std::size_t n = c.pixels;
    const auto bytes = Pattern(3 * n, 11);
    Send(bytes);
    for (std::size_t k = 0; k < 3; ++k) {
      ASSERT_TRUE(Step_Line(stepped).ran);
      const std::vector<std::uint8_t> expected(bytes.begin() + k * n, bytes.begin() + (k + 1) * n);
      EXPECT_EQ(Line(0, n), expected) << "line " << k;
      EXPECT_EQ(Line(n, n), expected) << "copy of line " << k;
    }
    EXPECT_EQ(receptionState.runActive.load(), 1u);
    Finish_SteppedRun(stepped);
    Delete_Bitmaps(imageStore);
  }
}

// The correction entry of the line (rowCounter mod 9) drops its low 8 bits'
// worth of characters before the line; the next line's entry is 0.
TEST_F(SerialDataTest, CorrectionDropsCharactersBeforeTheLine) {
  struct Case {
    std::int16_t entry;
    std::size_t dropped;
  } cases[] = {{3, 3}, {256, 0}, {259, 3}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    correctionTable[4][0] = c.entry;
    Prepare();
    const std::size_t n = imageStore.displayWidth.load();
    const auto bytes = Pattern(2 * n + c.dropped, 3);
    Send(bytes);
    ASSERT_TRUE(Step_Line(stepped).ran);
    EXPECT_EQ(Line(0, n), std::vector<std::uint8_t>(bytes.begin() + c.dropped, bytes.begin() + c.dropped + n));
    ASSERT_TRUE(Step_Line(stepped).ran);
    EXPECT_EQ(Line(0, n), std::vector<std::uint8_t>(bytes.begin() + c.dropped + n, bytes.end()))
        << "line 1 has no correction";
    Finish_SteppedRun(stepped);
    Delete_Bitmaps(imageStore);
  }
}

// A silent port: the read ends at the time-out and the line keeps what it
// had, so the writer writes the previous line again; a short burst replaces
// only the start of the line.
TEST_F(SerialDataTest, SilentPortRepeatsThePreviousLine) {
  Prepare();
  const std::size_t n = imageStore.displayWidth.load();
  const auto first = Pattern(n, 1);
  Send(first);
  ASSERT_TRUE(Step_Line(stepped).written);  // line 0 has no bitmap row

  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(Step_Line(stepped).written);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 90ms) << "the read waited for its time-out";
  EXPECT_EQ(Line(0, n), first);
  EXPECT_EQ(Row(1), Packed(first)) << "line 1 repeats line 0";
  EXPECT_EQ(receptionState.runActive.load(), 1u) << "a time-out is not a failure";

  const std::vector<std::uint8_t> burst = {0xEE, 0xEF, 0xF0};
  Send(burst);
  ASSERT_TRUE(Step_Line(stepped).written);
  std::vector<std::uint8_t> expected = first;
  std::copy(burst.begin(), burst.end(), expected.begin());
  EXPECT_EQ(Line(0, n), expected);
  EXPECT_EQ(Line(n, n), expected);
}

// The reads of a line can wait up to the user's read time-out (minutes);
// the critical section, which every error report takes too, must not be
// held meanwhile. Half a line arrives, the acquisition takes it and waits
// for the rest; the rest is sent from inside the critical section. Were the
// acquisition holding the section, the sender would wait for it and the
// read would time out with half a line.
TEST_F(SerialDataTest, ReadsWaitForCharactersOutsideTheCriticalSection) {
  port.deviceControl.readTimeout = 49;  // 500 ms per missing character
  Prepare();
  const std::size_t n = imageStore.displayWidth.load();
  const auto bytes = Pattern(n, 21);
  const std::size_t half = n / 2;
  Send({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(half)});

  const std::shared_ptr<RunContext> run = stepped.run;
  std::thread acquisition([run] { Acquire_SerialDataLine(*run); });
  // Once the first half has left the input queue, the acquisition is inside
  // its read, waiting for the rest.
  const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  int queued = 1;
  for (int i = 0; i < 2000 && queued != 0; ++i) {
    ASSERT_EQ(::ioctl(fd, TIOCINQ, &queued), 0);
    if (queued != 0) std::this_thread::sleep_for(1ms);
  }
  ::close(fd);
  ASSERT_EQ(queued, 0);
  {
    CritSecGuard section;
    const std::vector<std::uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(half), bytes.end());
    ASSERT_EQ(::write(master, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  }
  acquisition.join();
  EXPECT_EQ(Line(0, n), bytes);
  EXPECT_EQ(Line(n, n), bytes);
}

// A read that fails (the converter's side of the tty is gone) ends the
// acquisition: runActive 0, but the run stays open and the writer goes on
// repeating the last line; nothing is reported or posted.
TEST_F(SerialDataTest, FailedReadEndsTheAcquisitionButNotTheRun) {
  Prepare();
  const std::size_t n = imageStore.displayWidth.load();
  const auto first = Pattern(n, 9);
  Send(first);
  ASSERT_TRUE(Step_Line(stepped).written);  // line 0 has no bitmap row
  ::close(master);
  master = -1;

  ASSERT_TRUE(Step_Line(stepped).written);
  EXPECT_EQ(receptionState.runActive.load(), 0u);
  EXPECT_EQ(receptionState.startMode.load(), kModeManual) << "the run is still open";
  EXPECT_EQ(Line(0, n), first);
  ASSERT_TRUE(Step_Line(stepped).written) << "the writer goes on";
  EXPECT_EQ(Row(1), Packed(first));
  EXPECT_EQ(Row(2), Packed(first));
  EXPECT_TRUE(Fake_Ui_Commands().empty());
  EXPECT_TRUE(Fake_Ui_ErrorBoxes().empty());
}

// Posts a semaphore has had since it was made (never reset).
std::uint64_t Posts(EventSem& sem) {
  LockGuard guard(sem.lock);
  return sem.generation;
}

// The thread: paced by "\SEM32\KIVO_Input", it reads one line per post and
// wakes the writer once the line is in; after a failed read it clears
// runActive and reads no more, but still passes every tick on to the
// writer (which repeats the last line) until the stop ends the line clock.
TEST_F(SerialDataTest, ThreadReadsPerPostAndOnlyPassesTicksOnAfterAFailedRead) {
  Prepare();
  const std::size_t n = imageStore.displayWidth.load();
  const auto bytes = Pattern(2 * n, 5);
  Send(bytes);
  const std::shared_ptr<RunContext> run = stepped.run;
  std::atomic<bool> ended{false};
  std::thread worker([&] {
    Acquisition_Thread(run);
    ended = true;
  });
  Sem_Post(*run->sems.startGate);

  const auto Await_Writes = [&](std::uint64_t count) {
    for (int i = 0; i < 300 && Posts(*run->sems.output) < count; ++i) std::this_thread::sleep_for(10ms);
    return Posts(*run->sems.output) >= count;
  };
  const std::uint64_t output0 = Posts(*run->sems.output);
  Sem_Post(*run->sems.input);
  ASSERT_TRUE(Await_Writes(output0 + 1));
  EXPECT_EQ(Line(0, n), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
  Sem_Post(*run->sems.input);
  ASSERT_TRUE(Await_Writes(output0 + 2));
  const std::vector<std::uint8_t> second(bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end());
  EXPECT_EQ(Line(0, n), second);

  ::close(master);
  master = -1;
  Sem_Post(*run->sems.input);
  ASSERT_TRUE(Await_Writes(output0 + 3));
  EXPECT_EQ(receptionState.runActive.load(), 0u);
  Sem_Post(*run->sems.input);
  EXPECT_TRUE(Await_Writes(output0 + 4)) << "the ticks still reach the writer";
  EXPECT_EQ(Line(0, n), second);
  EXPECT_FALSE(ended.load());

  receptionState.lineClockRunning = 0;  // as the stop sequence does
  Sem_Post(*run->sems.input);
  for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended.load());
  worker.join();
}

// Two pixels per character: the high part first, the low pixelBits bits
// second; a line of n pixels takes ⌈n ÷ 2⌉ characters, so the next line
// starts with the right character even when n is odd.
TEST_F(SerialDataTest, TwoPixelsPerCharacterSplitHighPartFirst) {
  std::uint8_t first = 0, second = 0;
  SerialData_SplitPair(0xA5, 4, first, second);
  EXPECT_EQ(first, 0x0A);
  EXPECT_EQ(second, 0x05);
  SerialData_SplitPair(0x2B, 3, first, second);  // 6 data bits, 3 bits a pixel
  EXPECT_EQ(first, 0x05);
  EXPECT_EQ(second, 0x03);
  EXPECT_EQ(SerialData_CharsPerLine(7, true), 4u);
  EXPECT_EQ(SerialData_CharsPerLine(8, true), 4u);
  EXPECT_EQ(SerialData_CharsPerLine(7, false), 7u);

  startStopSettings.twoPixelsPerUnit = 1;
  startStopSettings.pixelBitsChoice = 3;  // "4 Bits"
  Prepare();
  // An odd line length: 9600 ÷ 10 characters a second taken as the pixel
  // rate, at 240 lines per minute 240 pixels; 239 set by hand.
  Set_DisplayWidth(imageStore, 239);
  const std::size_t n = 239, chars = 120;
  const auto bytes = Pattern(2 * chars, 0x21);
  Send(bytes);
  for (std::size_t k = 0; k < 2; ++k) {
    ASSERT_TRUE(Step_Line(stepped).ran);
    std::vector<std::uint8_t> expected(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t c = bytes[k * chars + i / 2];
      expected[i] = i % 2 == 0 ? c >> 4 : c & 0x0F;
    }
    EXPECT_EQ(Line(0, n), expected) << "line " << k;
    EXPECT_EQ(Line(n, n), expected) << "copy of line " << k;
  }
}

}  // namespace
