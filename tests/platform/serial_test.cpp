// The tty backend on a pseudo-terminal: what a pty carries (bit rate, line
// control, data, time-outs, flushes, exclusive use) works for real; what it
// cannot do (modem lines) comes back as a clean return code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "platform/thread_probe.h"

using namespace std::chrono_literals;

namespace {

// Points COM2 at the slave side of a fresh pseudo-terminal and every other
// COM port at "none" (never the machine's own serial ports).
class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 8; ++n) {
      const std::string var = "KIVO_COM" + std::to_string(n);
      const char* old = std::getenv(var.c_str());
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(var.c_str(), "none", 1);
    }
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    // The slave cannot be opened until the master has been granted and unlocked, so both come
    // before its name is handed to COM2.
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    char name[128];
    ASSERT_EQ(::ptsname_r(master_, name, sizeof name), 0);
    slave_ = name;
    ::setenv("KIVO_COM2", slave_.c_str(), 1);
  }
  void TearDown() override {
    // The serial handles are closed while the master is still open; a test that closed the master
    // itself has set it to -1.
    for (SerialHandle h : opened_) Serial_Close(h);
    if (master_ >= 0) ::close(master_);
    for (int n = 1; n <= 8; ++n) {
      const std::string var = "KIVO_COM" + std::to_string(n);
      if (saved_[n - 1]) ::setenv(var.c_str(), saved_[n - 1]->c_str(), 1);
      else ::unsetenv(var.c_str());
    }
  }

  // A failed open is noted but does not stop the test, and its handle stays out of the list.
  SerialHandle Open(const char* name = "COM2", bool denyOthers = false) {
    SerialHandle h = SERIAL_NO_PORT;
    EXPECT_EQ(Serial_Open(name, denyOthers, h), 0u) << name;
    if (h != SERIAL_NO_PORT) opened_.push_back(h);
    return h;
  }
  // For handles the test has closed itself: TearDown would otherwise close them again. This closes
  // nothing.
  void Forget(SerialHandle h) { std::erase(opened_, h); }

  // Builds on the default block each time, so only the mode and the read time-out differ from the
  // defaults, whatever was set before.
  static void SetReadMode(SerialHandle h, std::uint8_t mode, std::uint16_t readTimeout) {
    DeviceControlBlock dcb = SERIAL_DEFAULT_DCB;
    dcb.timeouts = mode;
    dcb.readTimeout = readTimeout;
    ASSERT_EQ(Serial_SetDeviceControl(h, dcb), 0u);
  }
  void MasterWrite(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Gathers up to count bytes over several reads, since a pty may hand them over in pieces. Two
  // seconds without data end it, and the short result then fails the caller's comparison.
  std::vector<std::uint8_t> MasterRead(std::size_t count) {
    std::vector<std::uint8_t> got;
    while (got.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      std::uint8_t buf[512];
      const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
  // Waits until written bytes have reached the slave's input queue, seen
  // through a descriptor of our own.
  void AwaitInput() {
    // A poll on a second descriptor only looks at the queue, so the bytes stay there for the read
    // under test.
    const int fd = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 2000), 1);
    ::close(fd);
  }

  int master_ = -1;
  std::string slave_;
  std::vector<std::optional<std::string>> saved_;
  std::vector<SerialHandle> opened_;
};

TEST_F(PtyPort, PortNamesFollowTheEnvironment) {
  EXPECT_EQ(Serial_DevicePath("COM2"), slave_);
  // COM1 and COM8 are valid but set to "none"; the others are no port names at all, since case
  // counts and a single digit from 1 to 8 must follow.
  for (const char* name : {"COM1", "COM8", "COM9", "COM0", "com2", "COM", "COM22", "LPT1", ""}) {
    EXPECT_EQ(Serial_DevicePath(name), "") << name;
    // 77 is a marker: finding it again proves that the failed open wrote nothing.
    SerialHandle h = 77;
    EXPECT_EQ(Serial_Open(name, false, h), 2u) << name;
    EXPECT_EQ(h, 77) << "no handle on failure";
  }
  ::unsetenv("KIVO_COM5");
  EXPECT_EQ(Serial_DevicePath("COM5"), "/dev/ttyS4");  // the name only; never opened here
  ::setenv("KIVO_COM6", "/dev/null", 1);
  SerialHandle h = SERIAL_NO_PORT;
  EXPECT_EQ(Serial_Open("COM6", false, h), 22u) << "not a terminal";
  ::setenv("KIVO_COM6", "/nicht/vorhanden", 1);
  EXPECT_EQ(Serial_Open("COM6", false, h), 2u);
  EXPECT_EQ(h, SERIAL_NO_PORT);
}

TEST_F(PtyPort, ClosedHandleIsRefusedByEveryRequest) {
  const SerialHandle h = Open();
  ASSERT_GT(h, 0);
  EXPECT_EQ(Serial_Close(h), 0u);
  Forget(h);
  // Four kinds of dead handle: one just closed, zero, a negative one and a large one. The other
  // arguments below are valid, so code 6 can only come from the handle.
  for (SerialHandle bad : {h, SerialHandle{0}, SerialHandle{-1}, SerialHandle{12345}}) {
    std::uint32_t rate = 0;
    LineControl lc{};
    DeviceControlBlock dcb{};
    std::uint16_t word = 0;
    std::uint8_t signals = 0, byte = 0;
    std::size_t n = 0;
    EXPECT_EQ(Serial_Close(bad), 6u);
    EXPECT_EQ(Serial_SetBitRate(bad, 9600), 6u);
    EXPECT_EQ(Serial_QueryBitRate(bad, rate), 6u);
    EXPECT_EQ(Serial_SetLineControl(bad, {8, 0, 0, 0}), 6u);
    EXPECT_EQ(Serial_QueryLineControl(bad, lc), 6u);
    EXPECT_EQ(Serial_SetDeviceControl(bad, SERIAL_DEFAULT_DCB), 6u);
    EXPECT_EQ(Serial_QueryDeviceControl(bad, dcb), 6u);
    EXPECT_EQ(Serial_SetModemControl(bad, 1, 0xFF, word), 6u);
    EXPECT_EQ(Serial_ModemInput(bad, signals), 6u);
    EXPECT_EQ(Serial_EventWord(bad, word), 6u);
    EXPECT_EQ(Serial_Read(bad, &byte, 1, n), 6u);
    EXPECT_EQ(Serial_Write(bad, &byte, 1, n), 6u);
    EXPECT_EQ(Serial_ResetBuffer(bad), 6u);
  }
}

TEST_F(PtyPort, BitRatesRoundTripIncludingNonStandardOnes) {
  const SerialHandle h = Open();
  // 28800 has no speed constant in Linux termios, so it cannot be set through the standard table.
  // 300 has to stay last: the refused rate below must leave it in force.
  for (std::uint32_t rate : {9600u, 4800u, 28800u, 76800u, 1200u, 115200u, 300u}) {
    EXPECT_EQ(Serial_SetBitRate(h, rate), 0u) << rate;
    std::uint32_t back = 0;
    EXPECT_EQ(Serial_QueryBitRate(h, back), 0u);
    EXPECT_EQ(back, rate);
  }
  EXPECT_EQ(Serial_SetBitRate(h, 0), 87u);
  std::uint32_t back = 0;
  EXPECT_EQ(Serial_QueryBitRate(h, back), 0u);
  EXPECT_EQ(back, 300u) << "a refused rate leaves the old one";
}

TEST_F(PtyPort, LineControlRoundTripsAndRefusesValuesOutOfRange) {
  const SerialHandle h = Open();
  LineControl lc{};
  ASSERT_EQ(Serial_QueryLineControl(h, lc), 0u);
  EXPECT_EQ(lc.dataBits, 8);  // 8N1 at open
  EXPECT_EQ(lc.parity, 0);
  EXPECT_EQ(lc.stopBits, 0);

  // Recent kernels keep a pty at 8 data bits without parity and keep only
  // the stop bits: other settings must then be refused, cleanly, with the
  // line as it was. What is taken must read back exactly.
  const LineControl cases[] = {{8, 0, 2, 0}, {8, 0, 1, 0}, {5, 0, 1, 0}, {6, 3, 0, 0},
                               {7, 2, 2, 0}, {8, 1, 0, 0}, {8, 4, 2, 0}, {8, 0, 0, 0}};
  // Tracks the line as last read back, because a refused setting has to leave just that.
  LineControl before = lc;
  for (const LineControl& want : cases) {
    SCOPED_TRACE(testing::Message() << int(want.dataBits) << "/" << int(want.parity) << "/"
                                    << int(want.stopBits));
    const std::uint32_t rc = Serial_SetLineControl(h, want);
    ASSERT_EQ(Serial_QueryLineControl(h, lc), 0u);
    // When {8, 0, 1, 0} was taken and {5, 0, 1, 0} is then refused, the query must still give
    // 8/0/1.
    const LineControl& expect = rc == 0 ? want : before;
    EXPECT_TRUE(rc == 0 || rc == 87) << rc;
    // Without this a backend that refused every setting would pass the loop.
    if (want.dataBits == 8 && want.parity == 0) {
      EXPECT_EQ(rc, 0u) << "8N is what a pty does";
    }
    EXPECT_EQ(lc.dataBits, expect.dataBits);
    EXPECT_EQ(lc.parity, expect.parity);
    EXPECT_EQ(lc.stopBits, expect.stopBits);
    before = lc;
  }
  const LineControl bad[] = {{4, 0, 0, 0}, {9, 0, 0, 0}, {8, 5, 0, 0}, {8, 0, 3, 0}, {0, 0, 0, 0}};
  // A stopBits value of 2 differs from the 0 at open, so a refusal that fell back to the defaults
  // would show up.
  ASSERT_EQ(Serial_SetLineControl(h, {8, 0, 2, 0}), 0u);
  for (const LineControl& b : bad) {
    EXPECT_EQ(Serial_SetLineControl(h, b), 87u);
    ASSERT_EQ(Serial_QueryLineControl(h, lc), 0u);
    EXPECT_EQ(lc.dataBits, 8);
    EXPECT_EQ(lc.parity, 0);
    EXPECT_EQ(lc.stopBits, 2);
  }
}

TEST_F(PtyPort, BinaryDataPassesBothWaysUnchanged) {
  const SerialHandle h = Open();
  SetReadMode(h, DCB_READ_NORMAL, 99);
  // Every byte value, flow-control and line-editing characters included.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);

  MasterWrite(all);
  std::vector<std::uint8_t> in(256);
  std::size_t got = 0;
  EXPECT_EQ(Serial_Read(h, in.data(), in.size(), got), 0u);
  EXPECT_EQ(got, 256u);
  EXPECT_EQ(in, all);

  std::size_t written = 0;
  EXPECT_EQ(Serial_Write(h, all.data(), all.size(), written), 0u);
  EXPECT_EQ(written, 256u);
  EXPECT_EQ(MasterRead(256), all);
}

TEST_F(PtyPort, ReadModesReturnWhatArrived) {
  const SerialHandle h = Open();
  std::uint8_t buf[100];
  // 99 cannot be mistaken for a result of zero, so it shows that the read sets the count even when
  // nothing came.
  std::size_t got = 99;

  // Normal mode, short time-out: fewer bytes than asked for is no error.
  SetReadMode(h, DCB_READ_NORMAL, 4);
  EXPECT_EQ(Serial_Read(h, buf, sizeof buf, got), 0u);
  EXPECT_EQ(got, 0u);
  MasterWrite({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(Serial_Read(h, buf, sizeof buf, got), 0u);
  EXPECT_EQ(got, 10u);

  // Normal mode waits through a gap shorter than the time-out.
  SetReadMode(h, DCB_READ_NORMAL, 299);
  std::thread late([&] {
    MasterWrite({1, 2, 3});
    std::this_thread::sleep_for(50ms);
    MasterWrite({4, 5, 6});
  });
  // Asks for just the six bytes the thread sends, so the read ends with the last one rather than
  // by its time-out.
  EXPECT_EQ(Serial_Read(h, buf, 6, got), 0u);
  late.join();
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(buf[5], 6);

  // No-wait: what is there, at once.
  SetReadMode(h, DCB_READ_NO_WAIT, 65535);
  EXPECT_EQ(Serial_Read(h, buf, sizeof buf, got), 0u);
  EXPECT_EQ(got, 0u);
  MasterWrite({7, 8, 9});
  // A read that does not wait would miss bytes still on their way through the pty, so their
  // arrival is awaited first.
  AwaitInput();
  EXPECT_EQ(Serial_Read(h, buf, sizeof buf, got), 0u);
  EXPECT_EQ(got, 3u);

  // Wait for something: the first bytes end the wait, however long it may be.
  SetReadMode(h, DCB_READ_WAIT_FOR_SOMETHING, 65535);
  std::thread first([&] {
    std::this_thread::sleep_for(20ms);
    MasterWrite({42, 43});
  });
  EXPECT_EQ(Serial_Read(h, buf, sizeof buf, got), 0u);
  first.join();
  // The read may return with 42 alone if 43 comes a moment later, so only one byte is certain here
  // and the second read picks up the rest. A short time-out ends that read if nothing is left.
  ASSERT_GE(got, 1u);
  EXPECT_EQ(buf[0], 42);
  SetReadMode(h, DCB_READ_WAIT_FOR_SOMETHING, 4);
  std::size_t rest = 0;
  EXPECT_EQ(Serial_Read(h, buf, sizeof buf, rest), 0u);
  EXPECT_EQ(got + rest, 2u);
}

TEST_F(PtyPort, ResetBufferDiscardsPendingInput) {
  const SerialHandle h = Open();
  MasterWrite(std::vector<std::uint8_t>(20, 0x55));
  // A reset made before the 20 bytes had arrived would let them through afterwards.
  AwaitInput();
  EXPECT_EQ(Serial_ResetBuffer(h), 0u);
  SetReadMode(h, DCB_READ_NO_WAIT, 0);
  std::uint8_t buf[32];
  std::size_t got = 99;
  EXPECT_EQ(Serial_Read(h, buf, sizeof buf, got), 0u);
  EXPECT_EQ(got, 0u);
  // Shows that input arriving after the reset still gets through.
  MasterWrite({0x66});
  AwaitInput();
  EXPECT_EQ(Serial_Read(h, buf, sizeof buf, got), 0u);
  ASSERT_EQ(got, 1u);
  EXPECT_EQ(buf[0], 0x66);
}

TEST_F(PtyPort, LineWhoseOtherEndIsGoneFailsInsteadOfTimingOut) {
  const SerialHandle h = Open();
  SetReadMode(h, DCB_READ_NORMAL, 65535);  // a quiet line would keep this read for minutes
  ::close(master_);
  // Keeps TearDown from closing this number again, which by then may belong to another file.
  master_ = -1;
  std::uint8_t buf[10];
  std::size_t got = 99;
  // 31 with a count of 0, unlike a quiet line, whose time-out gives 0 as the code.
  EXPECT_EQ(Serial_Read(h, buf, sizeof buf, got), 31u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Serial_SetDeviceControl(h, SERIAL_DEFAULT_DCB), 31u) << "settings fail alike";
  EXPECT_EQ(Serial_Read(h, buf, sizeof buf, got), 31u);
}

TEST_F(PtyPort, ModemLineRequestsGiveACleanCodeOnAPty) {
  const SerialHandle h = Open();
  std::uint16_t word = 0xFFFF;
  std::uint8_t signals = 0;
  EXPECT_EQ(Serial_SetModemControl(h, MODEM_RTS, 0xFE, word), 22u);
  EXPECT_EQ(Serial_ModemInput(h, signals), 22u);
  EXPECT_EQ(Serial_EventWord(h, word), 22u);
  // Raising and dropping the same line is refused before the device is asked.
  EXPECT_EQ(Serial_SetModemControl(h, MODEM_DTR, 0xFE, word), 87u);

  // The block is kept even though the pty has no lines to set.
  const DeviceControlBlock dcb{0, 10, 0x78, 0x80, 0x02, 0x80, 0x00, 0x11, 0x13, 0x5A};
  EXPECT_EQ(Serial_SetDeviceControl(h, dcb), 0u);
  DeviceControlBlock back{};
  EXPECT_EQ(Serial_QueryDeviceControl(h, back), 0u);
  EXPECT_EQ(std::memcmp(&back, &dcb, sizeof dcb), 0);
}

TEST_F(PtyPort, ExclusiveOpenKeepsOthersOut) {
  // The process id in the name keeps parallel runs apart; the link gives the same device a second
  // path.
  ASSERT_EQ(::symlink(slave_.c_str(), ("/tmp/kivo-pty-" + std::to_string(::getpid())).c_str()), 0);
  const std::string alias = "/tmp/kivo-pty-" + std::to_string(::getpid());
  ::setenv("KIVO_COM3", alias.c_str(), 1);

  const SerialHandle h = Open("COM2", true);
  SerialHandle second = SERIAL_NO_PORT;
  EXPECT_EQ(Serial_Open("COM2", false, second), 99u);
  EXPECT_EQ(Serial_Open("COM2", true, second), 99u);
  EXPECT_EQ(Serial_Open("COM3", false, second), 99u) << "the same device under another name";
  // Other processes are kept out by the terminal itself (root excepted).
  const int fd = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // For an ordinary user the open fails and there is nothing more to check. If it succeeds, as for
  // root, the exclusive flag itself must be set.
  if (fd >= 0) {
    int excl = 0;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1);
    ::close(fd);
  }
  EXPECT_EQ(Serial_Close(h), 0u);
  Forget(h);

  const SerialHandle shared = Open("COM2", false);
  // Sharing works across the two names as well, and gives two separate handles.
  const SerialHandle shared2 = Open("COM3", false);
  EXPECT_NE(shared, shared2);
  EXPECT_EQ(Serial_Open("COM2", true, second), 99u) << "open elsewhere: no exclusive use";
  const int fd2 = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd2, 0);
  int excl = 1;
  EXPECT_EQ(::ioctl(fd2, TIOCGEXCL, &excl), 0);
  EXPECT_EQ(excl, 0) << "released at close";
  ::close(fd2);
  ::unlink(alias.c_str());
}

TEST_F(PtyPort, WriteGivesUpAfterItsTimeOut) {
  const SerialHandle h = Open();
  DeviceControlBlock dcb = SERIAL_DEFAULT_DCB;
  dcb.writeTimeout = 4;
  ASSERT_EQ(Serial_SetDeviceControl(h, dcb), 0u);
  // Nobody reads the master: the pty's buffers fill up and stay full.
  const std::vector<std::uint8_t> lots(1 << 20, 0x41);
  std::size_t written = 0;
  // Code 640 comes together with the number of bytes that did go out: more than none, fewer than
  // the 1048576 asked for.
  EXPECT_EQ(Serial_Write(h, lots.data(), lots.size(), written), 640u);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, lots.size());
}

TEST_F(PtyPort, CloseEndsAReadWaitingInAnotherThread) {
  const SerialHandle h = Open();
  SetReadMode(h, DCB_READ_NORMAL, 65535);  // more than ten minutes
  // Shared with the reader by reference; reader.get() at the end waits for the thread, so the
  // buffer outlives the read.
  std::uint8_t buf[8];
  std::atomic<pid_t> tid{0};
  auto reader = std::async(std::launch::async, [&] {
    tid = ::gettid();
    std::size_t got = 0;
    return Serial_Read(h, buf, sizeof buf, got);
  });
  while (tid == 0) std::this_thread::yield();
  // Closing before the thread sits in its poll would leave the wake-up untested. Two calls are
  // named because the C library may use either for poll().
  EXPECT_TRUE(AwaitSyscall(tid, {SYS_poll, SYS_ppoll}));
  EXPECT_EQ(Serial_Close(h), 0u);
  Forget(h);
  // Ten seconds is far below the read's own time-out, so an end within it is the work of the
  // close.
  const bool ended = reader.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the close did not wake the read";
  if (!ended) MasterWrite(std::vector<std::uint8_t>(8, 0));  // free it so the test can end
  // A read ended by a close returns 0, not an error.
  EXPECT_EQ(reader.get(), 0u);
}

}  // namespace
